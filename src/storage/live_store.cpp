// Live order store: the orders, gold prices and packet counters the receiver hands over in
// batches, and the reads of the live computation and the live page.
#include "storage/live_store.h"

#include "storage/database.h"

#include "base/applog.h"
#include "storage/sqlite_statement.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

namespace {

constexpr qint64 PRUNE_EVERY = 50;     // batches between two prunings
constexpr qint64 KEEP_SECONDS = 86400; // orders not seen for a day are forgotten
// The community feed carries a whole region's orders: kept a day they would be millions of
// rows, and an order the feed has not repeated for two hours is most likely gone.
constexpr qint64 FEED_KEEP_SECONDS = 2 * 3600;
const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Rows go in many to a statement: a statement's own start and end (its cursors on the table
// and both indexes, its savepoint for the conflict clause) cost as much as a row's insert.
constexpr int ROWS_PER_STATEMENT = 64;
constexpr int PARAMS_PER_ROW = 11;

// The upsert of `rows` rows; row k binds ?(11k+1) .. ?(11k+11), its receipt time going into
// both first_seen and last_seen. Within one statement the rows are taken in their order, so a
// later row of the same order id updates the one inserted before it.
// The player's own client outranks the feed: a feed sighting of an order the client saw
// keeps it 'live', and keeps its exact price while the feed's whole silver is the same
// (the feed divides the price by 10 000; taking it would drop the fraction).
std::string upsert_orders_sql(int rows)
{
    std::string sql = "INSERT INTO live_orders(order_id, item_id, location_id, quality, enchantment, price_silver,"
                      " amount, auction_type, expires, first_seen, last_seen, source) VALUES";
    for (int k = 0; k < rows; ++k) {
        sql += k ? ",(" : "(";
        for (int c = 1; c <= 10; ++c)
            sql += '?' + std::to_string(k * PARAMS_PER_ROW + c) + ',';
        sql += '?' + std::to_string(k * PARAMS_PER_ROW + 10) + ',';
        sql += '?' + std::to_string(k * PARAMS_PER_ROW + 11) + ')';
    }
    sql += " ON CONFLICT(order_id) DO UPDATE SET"
           " price_silver = CASE WHEN excluded.source = 'feed' AND live_orders.source IS NOT 'feed'"
           " AND live_orders.price_silver / 10000 = excluded.price_silver / 10000"
           " THEN live_orders.price_silver ELSE excluded.price_silver END,"
           " amount = excluded.amount, expires = excluded.expires, last_seen = excluded.last_seen,"
           " source = CASE WHEN live_orders.source IS NOT 'feed' THEN live_orders.source ELSE excluded.source END";
    return sql;
}

// The unary plus keeps the planner off idx_live_seen: the live page's age limit of hours
// takes in most of a store that forgets orders after a day, and a scan in table order
// reads each page once where the index would fetch every row from the table one by one.
const char* const LIVE_ORDERS_SINCE_SQL =
    "SELECT item_id, location_id, quality, enchantment, price_silver, amount, auction_type, last_seen"
    " FROM live_orders WHERE +last_seen >= ?1";

const char* const CACHED_SELLS_SQL = "SELECT item_id, quality, city, sell_min, updated FROM prices"
                                     " WHERE sell_min > 0 AND city != 'Black Market'";

// A whole-table read holds the lock for parts of about this long, then lets the receiver's
// flush and the GUI thread's reads in before it goes on after the last rowid it read.
constexpr auto READ_PART = std::chrono::milliseconds(5);

// Whether the part that started with this object has lasted READ_PART; looks at the clock
// every 256 rows only.
class ReadPart final {
public:
    explicit ReadPart(qint64 max_rows)
        : m_max_rows(max_rows)
    {
    }
    bool over()
    {
        ++m_rows;
        if (m_max_rows > 0)
            return m_rows >= m_max_rows;
        if (m_rows % 256 != 0)
            return false;
        return std::chrono::steady_clock::now() - m_start >= READ_PART;
    }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    const qint64 m_max_rows;
    qint64 m_rows = 0;
};

const char* const UPSERT_GOLD_SQL =
    "INSERT INTO live_gold(ts, price) VALUES(?1, ?2) ON CONFLICT(ts) DO UPDATE SET price = excluded.price";

// One prepared statement, finalised on every way out.
class BatchStatement final {
    Q_DISABLE_COPY_MOVE(BatchStatement)
public:
    BatchStatement(sqlite3* db, const char* sql)
        : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw_db_error(db, QStringLiteral("prepare"));
    }
    ~BatchStatement() { sqlite3_finalize(m_stmt); }

    void bind(int index, qint64 value) { check(sqlite3_bind_int64(m_stmt, index, value)); }
    // `utf8` must outlive the next step(): it is bound without a copy.
    void bind_text(int index, const QByteArray& utf8)
    {
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_STATIC));
    }
    // A null text (a field the sender left out) is stored as NULL, an empty one as ''.
    void bind(int index, const QString& source, QByteArrayView utf8)
    {
        if (source.isNull())
            check(sqlite3_bind_null(m_stmt, index));
        else
            // A null pointer would bind NULL as well.
            check(sqlite3_bind_text(m_stmt, index, utf8.data() ? utf8.data() : "", static_cast<int>(utf8.size()),
                                    SQLITE_STATIC));
    }
    void bind_literal(int index, const char* text) { check(sqlite3_bind_text(m_stmt, index, text, -1, SQLITE_STATIC)); }
    void run_and_reset()
    {
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            throw_db_error(m_db, QStringLiteral("step"));
        sqlite3_reset(m_stmt);
    }
    // True while a result row is ready, false when done.
    bool next_row()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw_db_error(m_db, QStringLiteral("step"));
        return false;
    }
    void reset() { sqlite3_reset(m_stmt); }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw_db_error(m_db, QStringLiteral("bind"));
    }

    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// The distinct texts of one read, numbered in the order they are met; 0 is a NULL column.
// Every row of a read passes here once per text column, so a lookup stays within a few
// word loads: a column that repeats its previous row's text (one receipt time per packet,
// runs of one market) is matched against that alone, any other text goes through an open
// table keyed by a 64-bit hash whose slots hold the text's place, so that one load finds
// the slot and only a hit of the hash is confirmed byte by byte.
class TextPool final {
    Q_DISABLE_COPY_MOVE(TextPool)
public:
    explicit TextPool(QStringList& texts)
        : m_texts(texts)
        , m_table(INITIAL_SLOTS)
    {
        m_texts.append(QString());
        forget_last();
    }

    qint32 index(sqlite3_stmt* st, int column)
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        if (!bytes)
            return 0;
        const auto size = size_t(sqlite3_column_bytes(st, column));
        const quint64 h = hash(bytes, size);
        size_t& last = m_last[size_t(column) % COLUMNS];
        if (last != NONE && same(m_table[last], h, bytes, size))
            return m_table[last].index;
        const size_t mask = m_table.size() - 1;
        for (size_t at = size_t(h) & mask;; at = (at + 1) & mask) {
            const Slot& slot = m_table[at];
            if (slot.index == 0)
                return add(at, h, bytes, size, last);
            if (same(slot, h, bytes, size)) {
                last = at;
                return slot.index;
            }
        }
    }

private:
    static constexpr size_t COLUMNS = 8;
    static constexpr size_t INITIAL_SLOTS = 1024; // a power of two
    static constexpr size_t NONE = size_t(-1);

    struct Slot {
        quint64 hash = 0;
        size_t offset = 0; // in m_bytes
        quint32 size = 0;  // SQLite keeps a text under 2^31 bytes
        qint32 index = 0;  // in m_texts; 0 marks a free slot
    };

    // Fixed-width loads only: a copy of a variable length would stall the load that reads it back.
    static quint64 word8(const char* p)
    {
        quint64 w;
        std::memcpy(&w, p, 8);
        return w;
    }
    static quint64 word4(const char* p)
    {
        quint32 w;
        std::memcpy(&w, p, 4);
        return w;
    }
    static quint64 mix(quint64 a, quint64 b)
    {
        const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
        return quint64(m) ^ quint64(m >> 64);
    }
    // The tail is read as the last eight (or four) bytes, overlapping what came before.
    static quint64 hash(const char* p, size_t n)
    {
        constexpr quint64 K0 = 0xa0761d6478bd642fULL, K1 = 0xe7037ed1a0b428dbULL;
        quint64 h = K0 ^ n;
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8)
                h = mix(h ^ word8(p + i), K1);
            return mix(mix(h ^ word8(p + n - 8), K1 ^ K0), K0);
        }
        quint64 tail = 0;
        if (n >= 4)
            tail = (word4(p) << 32) | word4(p + n - 4);
        else if (n > 0)
            tail = (quint64(quint8(p[0])) << 16) | (quint64(quint8(p[n / 2])) << 8) | quint8(p[n - 1]);
        return mix(mix(h ^ tail, K1 ^ K0), K0);
    }

    // Word by word, the tail overlapping: item ids, markets and times are a few dozen bytes,
    // too short to pay for a call to memcmp.
    static bool equal_bytes(const char* a, const char* b, size_t n)
    {
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8)
                if (word8(a + i) != word8(b + i))
                    return false;
            return word8(a + n - 8) == word8(b + n - 8);
        }
        if (n >= 4)
            return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    bool same(const Slot& e, quint64 h, const char* bytes, size_t size) const
    {
        return e.hash == h && e.size == size && equal_bytes(m_bytes.data() + e.offset, bytes, size);
    }

    qint32 add(size_t at, quint64 h, const char* bytes, size_t size, size_t& last)
    {
        const auto index = qint32(m_texts.size());
        m_table[at] = Slot{h, m_bytes.size(), quint32(size), index};
        m_bytes.append(bytes, size);
        m_texts.append(QString::fromUtf8(bytes, qsizetype(size)));
        last = at;
        if (size_t(index) * 2 > m_table.size())
            grow();
        return index;
    }

    void grow()
    {
        std::vector<Slot> table(m_table.size() * 2);
        const size_t mask = table.size() - 1;
        for (const Slot& slot : m_table) {
            if (slot.index == 0)
                continue;
            size_t at = size_t(slot.hash) & mask;
            while (table[at].index != 0)
                at = (at + 1) & mask;
            table[at] = slot;
        }
        m_table = std::move(table);
        forget_last(); // the places of the old table mean nothing in the new one
    }

    void forget_last()
    {
        for (size_t& at : m_last)
            at = NONE;
    }

    QStringList& m_texts;
    std::string m_bytes; // the distinct texts, one after another
    std::vector<Slot> m_table;
    size_t m_last[COLUMNS];
};

// The UTF-8 of the text columns of one statement's rows, side by side in one buffer that
// stays put until the statement has run, so they are bound without a copy and without an
// allocation per text. A column that shares its previous row's text (the packet reader
// gives a packet's rows one receipt time, and mostly one market, item and auction type) is
// converted once for them.
class Utf8Chunk final {
    Q_DISABLE_COPY_MOVE(Utf8Chunk)
public:
    static constexpr int COLUMNS = 5;

    Utf8Chunk() = default;

    // Makes room for `count` rows whose texts are `texts(row)`; forgets the previous chunk.
    template <typename Texts> void start(const LiveOrderRow* const* rows, int count, Texts&& texts)
    {
        qsizetype need = 1; // never an empty buffer: a null pointer would bind NULL, not ''
        for (int k = 0; k < count; ++k)
            for (const QString* t : texts(*rows[k]))
                need += m_encoder.requiredSpace(t->size());
        if (qsizetype(m_buffer.size()) < need)
            m_buffer.resize(size_t(need));
        m_end = m_buffer.data();
        for (Last& l : m_last)
            l = Last{};
    }

    QByteArrayView utf8(int column, const QString& text)
    {
        Last& l = m_last[column];
        if (l.source == nullptr || l.source != text.constData() || l.size != text.size()) {
            char* begin = m_end;
            m_end = m_encoder.appendToBuffer(m_end, text);
            l = Last{text.constData(), text.size(), QByteArrayView(begin, m_end - begin)};
        }
        return l.bytes;
    }

private:
    struct Last {
        const QChar* source = nullptr;
        qsizetype size = 0;
        QByteArrayView bytes;
    };

    // Stateless: each text is whole, nothing of one may carry over into the next.
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    std::vector<char> m_buffer;
    char* m_end = nullptr;
    Last m_last[COLUMNS];
};

// Runs `write` as one transaction and commits it; on any failure everything it wrote is
// rolled back and the failure passed on, so nothing is half-written. Inside a transaction
// a caller already holds, it nests as a savepoint and that caller commits.
template <typename Write> void in_transaction(sqlite3* db, Write&& write)
{
    const bool outermost = sqlite3_get_autocommit(db) != 0;
    exec_script(db, outermost ? "BEGIN IMMEDIATE" : "SAVEPOINT korvane_live");
    try {
        write();
        exec_script(db, outermost ? "COMMIT" : "RELEASE korvane_live");
    } catch (...) {
        // A failed COMMIT (busy, full disk) leaves the transaction open, while some errors
        // end it by themselves: roll back only what is still open.
        if (!outermost)
            sqlite3_exec(db, "ROLLBACK TO korvane_live; RELEASE korvane_live", nullptr, nullptr, nullptr);
        else if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The live computation's two reads, as a table's rows by rowid: the statement for all of
// them in parts, the one for a single row, and the reader of a row's columns after the
// rowid. A row a read leaves out (a cached sell of no use) counts as absent.
void read_live_view(sqlite3_stmt* s, TextPool& texts, LiveOrderView& v)
{
    v.item_id = texts.index(s, 1);
    v.location_id = texts.index(s, 2);
    v.quality = sqlite3_column_int64(s, 3);
    v.enchantment = sqlite3_column_int64(s, 4);
    // The column's integer affinity has already turned every whole-number text or real
    // into an integer: whatever else is stored is not a whole number.
    v.price_silver.reset();
    if (sqlite3_column_type(s, 5) == SQLITE_INTEGER)
        v.price_silver = sqlite3_column_int64(s, 5);
    v.amount = sqlite3_column_int64(s, 6);
    v.auction_type = texts.index(s, 7);
    v.last_seen = texts.index(s, 8);
    const auto* source = reinterpret_cast<const char*>(sqlite3_column_text(s, 9));
    v.feed = source && std::strcmp(source, "feed") == 0;
}

void read_sell_view(sqlite3_stmt* s, TextPool& texts, CachedSellView& v)
{
    v.item_id = texts.index(s, 1);
    v.quality = sqlite3_column_int64(s, 2);
    v.city = texts.index(s, 3);
    v.sell_min = sqlite3_column_int64(s, 4);
    v.updated = texts.index(s, 5);
}

#define LIVE_COLUMNS                                                                                                   \
    "order_id, item_id, location_id, quality, enchantment, price_silver, amount, auction_type, last_seen, source"
#define SELL_COLUMNS "rowid, item_id, quality, city, sell_min, updated"
#define SELL_WHERE "sell_min > 0 AND city != 'Black Market'"

} // namespace

// A table's rows as the live computation last read them, by ascending rowid. Reading the
// whole table again every few seconds cost more than all the rest of the computation;
// instead SQLite's update hook notes the rowid of every row this connection inserts,
// updates or deletes there (the receiver's upserts and prunes, a scan's prices, the page's
// clearing, any statement of a test), and a refresh reads just those rows again by rowid:
// a row no longer there is removed, one rolled back reads as it was. Unreported are the
// rows a DELETE without WHERE or a REPLACE takes away and the rowids a VACUUM renumbers;
// the store does none of these to either table except clear_live, which asks for a whole
// read.
template <typename View> struct TableMirror {
    using Read = void (*)(sqlite3_stmt*, TextPool&, View&);
    TableMirror(const char* table_name, const char* whole, const char* one, Read reader)
        : table(table_name)
        , whole_sql(whole)
        , key_sql(one)
        , read(reader)
    {
        reset();
    }

    const char* const table;
    const char* const whole_sql; // ?1: the rowid to go on after
    const char* const key_sql;   // ?1: the rowid
    const Read read;

    // Under the store lock: the hook runs inside the writing statement's step.
    bool tracking = false;
    bool reread = false;                    // some writes went unrecorded: read the whole table again
    std::vector<qint64> changed;            // rowids written since the last refresh, repeats and all
    std::pair<qint64, qint64> file_version; // file_version() when last refreshed

    // Under `mutex`, which is taken before the store lock, never after it.
    std::mutex mutex;
    bool primed = false;
    QStringList texts;
    std::unique_ptr<TextPool> pool;
    std::vector<qint64> ids; // ascending
    std::vector<View> rows;  // beside `ids`; a removed row has item_id REMOVED
    size_t removed = 0;

    static constexpr qint32 REMOVED = -1;
    // Past this many unread writes the list is dropped and the table read again whole.
    static constexpr size_t MAX_CHANGED = size_t(1) << 21;

    void reset()
    {
        pool.reset();
        texts.clear();
        pool = std::make_unique<TextPool>(texts);
        ids.clear();
        rows.clear();
        removed = 0;
        primed = false;
    }

    size_t live_rows() const { return ids.size() - removed; }

    // Whether a whole read costs less or keeps the mirror sound. A receipt time a second
    // makes new texts as the hours go by: past this many more texts than rows, the mirror
    // starts again so that the pool holds only what is still used.
    bool read_whole(size_t writes) const
    {
        return !primed || writes > live_rows() / 2 + 1024 || size_t(texts.size()) > 2 * live_rows() + 65536;
    }

    void note_write(qint64 rowid)
    {
        if (!tracking || reread)
            return;
        if (changed.size() >= MAX_CHANGED) {
            reread = true;
            std::vector<qint64>().swap(changed);
            return;
        }
        changed.push_back(rowid);
    }

    // `fresh`: rows read again by rowid, ascending and distinct; absent ones are removed.
    void apply(std::vector<std::pair<qint64, std::optional<View>>>& fresh)
    {
        std::vector<std::pair<qint64, View>> added;
        for (auto& [id, view] : fresh) {
            const auto at = std::lower_bound(ids.begin(), ids.end(), id);
            if (at != ids.end() && *at == id) {
                View& row = rows[size_t(at - ids.begin())];
                const bool was_removed = row.item_id == REMOVED;
                if (view) {
                    row = *view;
                    removed -= was_removed ? 1 : 0;
                } else if (!was_removed) {
                    row.item_id = REMOVED;
                    ++removed;
                }
            } else if (view) {
                added.emplace_back(id, *view);
            }
        }
        if (!added.empty()) {
            // Order ids grow with time, so new orders mostly go after all the others; the
            // rest are merged in from the end, one pass over the rows.
            size_t i = ids.size(), j = added.size(), k = i + j;
            ids.resize(k);
            rows.resize(k);
            while (j > 0) {
                --k;
                if (i > 0 && ids[i - 1] > added[j - 1].first) {
                    --i;
                    ids[k] = ids[i];
                    rows[k] = rows[i];
                } else {
                    --j;
                    ids[k] = added[j].first;
                    rows[k] = added[j].second;
                }
            }
        }
        if (removed > 1024 && removed * 4 > ids.size()) {
            size_t to = 0;
            for (size_t from = 0; from < ids.size(); ++from)
                if (rows[from].item_id != REMOVED) {
                    ids[to] = ids[from];
                    rows[to] = rows[from];
                    ++to;
                }
            ids.resize(to);
            rows.resize(to);
            removed = 0;
        }
    }
};

struct LiveMirror {
    TableMirror<LiveOrderView> orders{"live_orders",
                                      "SELECT " LIVE_COLUMNS " FROM live_orders WHERE order_id > ?1 ORDER BY order_id",
                                      "SELECT " LIVE_COLUMNS " FROM live_orders WHERE order_id = ?1", read_live_view};
    TableMirror<CachedSellView> sells{
        "prices", "SELECT " SELL_COLUMNS " FROM prices WHERE rowid > ?1 AND " SELL_WHERE " ORDER BY rowid",
        "SELECT " SELL_COLUMNS " FROM prices WHERE rowid = ?1 AND " SELL_WHERE, read_sell_view};

    static void on_write(void* self, int, const char* database, const char* table, sqlite3_int64 rowid)
    {
        if (std::strcmp(database, "main") != 0)
            return;
        auto& m = *static_cast<LiveMirror*>(self);
        if (std::strcmp(table, m.orders.table) == 0)
            m.orders.note_write(rowid);
        else if (std::strcmp(table, m.sells.table) == 0)
            m.sells.note_write(rowid);
    }
};

#undef LIVE_COLUMNS
#undef SELL_COLUMNS
#undef SELL_WHERE

void LiveMirrorDeleter::operator()(LiveMirror* mirror) const
{
    delete mirror;
}

LiveStore::LiveStore(Database& base)
    : StoreBase(base)
{
}

LiveStore::~LiveStore() = default;

namespace {

// What the file holds as of another connection's last commit and of the last change to its
// tables' shape (a table renamed, altered or dropped), one figure for both.
std::pair<qint64, qint64> file_version(sqlite3* db)
{
    BatchStatement data(db, "PRAGMA data_version");
    BatchStatement schema(db, "PRAGMA schema_version");
    return {data.next_row() ? sqlite3_column_int64(data.get(), 0) : 0,
            schema.next_row() ? sqlite3_column_int64(schema.get(), 0) : 0};
}

} // namespace

void LiveStore::ingest_orders(const QList<LiveOrderRow>& rows)
{
    if (rows.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;

    // Written in order-id order: the receiver's batch interleaves the id ranges of many
    // posting clients, and one id after the next keeps each b-tree walk on the pages the
    // previous row just loaded. The sort is stable, so rows of one order id keep their
    // arrival order and the newest still writes last.
    std::vector<const LiveOrderRow*> sorted;
    sorted.reserve(size_t(rows.size()));
    for (const LiveOrderRow& r : rows)
        sorted.push_back(&r);
    const auto by_id = [](const LiveOrderRow* a, const LiveOrderRow* b) { return a->order_id < b->order_id; };
    if (!std::is_sorted(sorted.begin(), sorted.end(), by_id))
        std::stable_sort(sorted.begin(), sorted.end(), by_id);

    in_transaction(m_db, [&] {
        Utf8Chunk texts;
        const auto texts_of = [](const LiveOrderRow& r) {
            return std::array<const QString*, Utf8Chunk::COLUMNS>{&r.item_id, &r.location_id, &r.auction_type,
                                                                  &r.expires, &r.received};
        };
        const auto run = [&](BatchStatement& st, const LiveOrderRow* const* chunk, int count) {
            texts.start(chunk, count, texts_of);
            for (int k = 0; k < count; ++k) {
                const LiveOrderRow& r = *chunk[k];
                const int p = k * PARAMS_PER_ROW;
                st.bind(p + 1, r.order_id);
                st.bind(p + 2, r.item_id, texts.utf8(0, r.item_id));
                st.bind(p + 3, r.location_id, texts.utf8(1, r.location_id));
                st.bind(p + 4, r.quality);
                st.bind(p + 5, r.enchantment);
                st.bind(p + 6, r.price_silver);
                st.bind(p + 7, r.amount);
                st.bind(p + 8, r.auction_type, texts.utf8(2, r.auction_type));
                st.bind(p + 9, r.expires, texts.utf8(3, r.expires));
                st.bind(p + 10, r.received, texts.utf8(4, r.received));
                st.bind_literal(p + 11, r.feed ? "feed" : "live");
            }
            st.run_and_reset();
        };
        const size_t whole = sorted.size() / ROWS_PER_STATEMENT * ROWS_PER_STATEMENT;
        if (whole > 0) {
            BatchStatement st(m_db, upsert_orders_sql(ROWS_PER_STATEMENT).c_str());
            for (size_t at = 0; at < whole; at += ROWS_PER_STATEMENT)
                run(st, sorted.data() + at, ROWS_PER_STATEMENT);
        }
        if (const int rest = int(sorted.size() - whole); rest > 0) {
            BatchStatement st(m_db, upsert_orders_sql(rest).c_str());
            run(st, sorted.data() + whole, rest);
        }
    });

    ++m_live_batches;
    if (m_live_batches % PRUNE_EVERY != 0)
        return;
    // The batch is committed; a failing prune must not undo it or reach the flush thread,
    // the next 50th batch tries again.
    try {
        const QDateTime utc = now().toUTC();
        const QByteArray limit = utc.addSecs(-KEEP_SECONDS).toString(UTC_FORMAT).toUtf8();
        const QByteArray feed_limit = utc.addSecs(-FEED_KEEP_SECONDS).toString(UTC_FORMAT).toUtf8();
        BatchStatement prune(m_db, "DELETE FROM live_orders WHERE last_seen < ?1"
                                   " OR (last_seen < ?2 AND source = 'feed')");
        prune.bind_text(1, limit);
        prune.bind_text(2, feed_limit);
        prune.run_and_reset();
    } catch (...) {
        log_exc(QStringLiteral("Очистка старых живых ордеров"));
    }
}

void LiveStore::ingest_gold(const QList<GoldPair>& pairs)
{
    if (pairs.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;

    // Bound as 64-bit integers: tick stamps near 6.4e17 do not survive a double.
    in_transaction(m_db, [&] {
        BatchStatement st(m_db, UPSERT_GOLD_SQL);
        for (const GoldPair& p : pairs) {
            st.bind(1, p.ts);
            st.bind(2, p.price);
            st.run_and_reset();
        }
    });
}

void LiveStore::bump_stat(const QString& topic, const QString& when, qint64 n)
{
    execute(QStringLiteral("INSERT INTO live_stats(topic, count, last_at) VALUES(?, ?, ?)"
                           " ON CONFLICT(topic) DO UPDATE SET count = count + excluded.count,"
                           " last_at = excluded.last_at"),
            {topic, QVariant::fromValue<qint64>(n), when});
}

Rows LiveStore::all_live_orders(const QString& since_utc)
{
    return query(QString::fromLatin1(LIVE_ORDERS_SINCE_SQL), {since_utc});
}

void StoreLock::let_waiters_in() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (m_waiting.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

// Both reads go in parts (READ_PART): each part is one statement under one holding of the
// lock, so its rows are consistent with each other, while a flush between two parts shows
// in the rows read after it. A computation a few seconds apart from the next cannot tell.
// `bind` binds the statement's parameters, the rowid to resume after among them; `read`
// takes one row, whose first column is its rowid. False when the store closed meanwhile.
template <typename Bind, typename Read>
bool LiveStore::_read_in_parts(const char* sql, const Bind& bind, const Read& read)
{
    qint64 after = std::numeric_limits<qint64>::min();
    for (bool more = true; more; m_lock.let_waiters_in()) {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return false;
        BatchStatement st(m_db, sql);
        bind(st, after);
        sqlite3_stmt* s = st.get();
        ReadPart part(m_read_part_rows);
        more = false;
        while (st.next_row()) {
            after = sqlite3_column_int64(s, 0);
            read(s);
            if (part.over()) {
                more = true;
                break;
            }
        }
    }
    return true;
}

void LiveStore::set_read_part_rows(qint64 rows)
{
    m_read_part_rows = rows;
    std::lock_guard guard(m_lock);
    m_live_mirror->orders.reread = true;
    m_live_mirror->sells.reread = true;
}

void LiveStore::_track_live_changes()
{
    m_live_mirror.reset(new LiveMirror);
    sqlite3_update_hook(m_db, &LiveMirror::on_write, m_live_mirror.get());
}

// Called with the mirror's mutex held. False when the store closed meanwhile; a failure
// leaves the mirror to be read again whole next time.
template <typename View> bool LiveStore::_refresh_mirror(TableMirror<View>& m)
{
    bool whole = false;
    std::vector<qint64> todo;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return false;
        const auto version = file_version(m_db);
        whole = m.reread || version != m.file_version || m.read_whole(m.changed.size());
        m.file_version = version;
        m.tracking = true;
        m.reread = false;
        todo.swap(m.changed);
    }
    try {
        if (whole) {
            m.reset();
            // Writes between two parts are recorded by the hook and read again next time.
            const bool read = _read_in_parts(
                m.whole_sql, [](BatchStatement& st, qint64 after) { st.bind(1, after); },
                [&](sqlite3_stmt* s) {
                    m.ids.push_back(sqlite3_column_int64(s, 0));
                    m.read(s, *m.pool, m.rows.emplace_back());
                });
            m.primed = read;
            return read;
        }
        std::sort(todo.begin(), todo.end());
        todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
        std::vector<std::pair<qint64, std::optional<View>>> fresh;
        fresh.reserve(todo.size());
        for (size_t next = 0; next < todo.size(); m_lock.let_waiters_in()) {
            std::lock_guard guard(m_lock);
            if (m_closed)
                return false;
            BatchStatement st(m_db, m.key_sql);
            ReadPart part(m_read_part_rows);
            while (next < todo.size()) {
                auto& [id, view] = fresh.emplace_back(todo[next++], std::nullopt);
                st.bind(1, id);
                if (st.next_row())
                    m.read(st.get(), *m.pool, view.emplace());
                st.reset();
                if (part.over())
                    break;
            }
        }
        m.apply(fresh);
        return true;
    } catch (...) {
        m.primed = false;
        throw;
    }
}

template <typename View, typename Keep, typename Visit>
bool LiveStore::_visit_mirror(TableMirror<View>& m, const Keep& keep, const Visit& visit)
{
    std::lock_guard mirror_guard(m.mutex);
    if (!_refresh_mirror(m)) {
        m.reset();
        return false;
    }
    for (const View& v : m.rows)
        if (v.item_id != TableMirror<View>::REMOVED && keep(m.texts, v))
            visit(m.texts, v);
    return true;
}

bool LiveStore::visit_live_orders_since(const QString& since_utc, const LiveOrderVisit& visit)
{
    // `+last_seen >= since` of the table's read, decided once per distinct receipt time;
    // a NULL time is never within.
    enum Within : qint8 { UNDECIDED, IN, OUT };
    std::vector<Within> within;
    const auto keep = [&](const QStringList& texts, const LiveOrderView& v) {
        if (within.empty()) {
            within.assign(size_t(texts.size()), UNDECIDED);
            within[0] = OUT;
        }
        Within& w = within[size_t(v.last_seen)];
        if (w == UNDECIDED)
            w = texts.at(v.last_seen) >= since_utc ? IN : OUT;
        return w == IN;
    };
    return _visit_mirror(m_live_mirror->orders, keep, visit);
}

bool LiveStore::visit_cached_sells(const CachedSellVisit& visit)
{
    return _visit_mirror(
        m_live_mirror->sells, [](const QStringList&, const CachedSellView&) { return true; }, visit);
}

namespace {

// The rows a visit hands over, copied out with their texts.
template <typename View> struct Collect {
    TextRows<View>& out;
    void operator()(const QStringList& texts, const View& row) const
    {
        if (out.texts.isEmpty())
            out.texts = texts;
        out.rows.append(row);
    }
};

} // namespace

LiveOrdersRead LiveStore::live_orders_since(const QString& since_utc)
{
    LiveOrdersRead out;
    visit_live_orders_since(since_utc, Collect<LiveOrderView>{out});
    return out;
}

CachedSellsRead LiveStore::cached_sells()
{
    CachedSellsRead out;
    visit_cached_sells(Collect<CachedSellView>{out});
    return out;
}

QHash<QString, QString> LiveStore::get_names(const QList<QString>& item_ids, const QString& locale)
{
    QHash<QString, QString> names;
    names.reserve(item_ids.size());
    const bool russian = locale.toUpper().startsWith(QLatin1String("RU"));
    // In parts like the reads above; each part is one read transaction with the statement
    // of get_name prepared once, instead of one transaction per lookup.
    for (qsizetype next = 0; next < item_ids.size(); m_lock.let_waiters_in()) {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return {};
        BatchStatement st(m_db, russian ? "SELECT name_ru FROM items WHERE item_id = ?1"
                                        : "SELECT name_en FROM items WHERE item_id = ?1");
        const bool own_read = sqlite3_get_autocommit(m_db) != 0;
        if (own_read)
            exec_script(m_db, "BEGIN");
        struct EndRead {
            sqlite3* db;
            bool own;
            ~EndRead()
            {
                if (own)
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        } end_read{m_db, own_read};
        ReadPart part(m_read_part_rows);
        while (next < item_ids.size()) {
            const QString& id = item_ids[next++];
            const QByteArray key = id.toUtf8();
            st.bind(1, id, key);
            if (st.next_row() && sqlite3_column_type(st.get(), 0) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
                const int size = sqlite3_column_bytes(st.get(), 0);
                if (size > 0)
                    names.insert(id, QString::fromUtf8(text, size));
            }
            st.reset();
            if (part.over())
                break;
        }
    }
    return names;
}

Rows LiveStore::all_cached_sells()
{
    return query(QString::fromLatin1(CACHED_SELLS_SQL));
}

LiveStats LiveStore::live_stats()
{
    LiveStats stats;
    // One holding of the lock, so the five figures describe the same moment.
    std::lock_guard guard(m_lock);
    if (m_closed)
        return stats;

    for (const Row& r : query(QStringLiteral("SELECT topic, count, last_at FROM live_stats")))
        stats.topics.insert(r.at(0).toString(), {r.at(1).toLongLong(), r.at(2).toString()});
    if (const auto r = one(QStringLiteral("SELECT COUNT(*) FROM live_orders")))
        stats.orders = r->at(0).toLongLong();
    if (const auto r = one(QStringLiteral("SELECT COUNT(*) FROM live_orders"
                                          " WHERE location_id = '3003' AND auction_type = 'request'")))
        stats.bm_buy_orders = r->at(0).toLongLong();
    // MAX over the indexed column is answered from the end of idx_live_seen.
    if (const auto r = one(QStringLiteral("SELECT MAX(last_seen) FROM live_orders")); r && !r->at(0).isNull())
        stats.last_seen = r->at(0).toString();
    if (const auto r = one(QStringLiteral("SELECT price FROM live_gold ORDER BY ts DESC LIMIT 1"));
        r && !r->at(0).isNull())
        stats.gold = r->at(0).toLongLong();
    return stats;
}

void LiveStore::clear_live()
{
    std::lock_guard guard(m_lock);
    execute(QStringLiteral("DELETE FROM live_orders"));
    // A DELETE without WHERE empties the table at once, without calling the update hook.
    if (m_live_mirror)
        m_live_mirror->orders.reread = true;
    execute(QStringLiteral("DELETE FROM live_stats"));
    execute(QStringLiteral("DELETE FROM live_gold"));
}

PriceCacheRead LiveStore::price_cache()
{
    PriceCacheRead out;
    TextPool pool(out.texts);
    const bool read = _read_in_parts(
        "SELECT rowid, item_id, city, updated, quality, sell_min, buy_max FROM prices WHERE rowid > ?1 ORDER BY rowid",
        [](BatchStatement& st, qint64 after) { st.bind(1, after); },
        [&](sqlite3_stmt* s) {
            PriceCacheView& v = out.rows.emplace_back();
            v.item_id = pool.index(s, 1);
            v.city = pool.index(s, 2);
            v.updated = pool.index(s, 3);
            v.quality = sqlite3_column_int64(s, 4);
            v.sell_min = sqlite3_column_int64(s, 5);
            v.buy_max = sqlite3_column_int64(s, 6);
        });
    return read ? out : PriceCacheRead{};
}

QHash<QString, QList<BuyOrder>> LiveStore::recent_buy_orders(const QStringList& item_ids, const QString& since_utc)
{
    QHash<QString, QList<BuyOrder>> out;
    // Well under SQLite's limit of bound values per statement.
    constexpr qsizetype PART = 500;
    for (qsizetype from = 0; from < item_ids.size(); from += PART) {
        const QStringList part = item_ids.mid(from, PART);
        QString sql = QStringLiteral("SELECT item_id, order_id, quality, price_silver, location_id FROM live_orders"
                                     " WHERE item_id IN (");
        QVariantList params;
        params.reserve(part.size() + 1);
        for (qsizetype i = 0; i < part.size(); ++i) {
            sql += i ? QStringLiteral(",?") : QStringLiteral("?");
            params << part[i];
        }
        sql += QStringLiteral(") AND auction_type = 'request' AND last_seen >= ? ORDER BY price_silver DESC, order_id");
        params << since_utc;
        for (const Row& r : query(sql, params))
            out[r.at(0).toString()] << BuyOrder{r.at(1).toLongLong(), r.at(2).toLongLong(), r.at(3), r.at(4)};
    }
    return out;
}

} // namespace korvane
