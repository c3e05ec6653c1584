#include "server/sqlite_store.h"

#include <QByteArrayView>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace korvane::server {

namespace {

// The orders of one item lie together, in the order of their ids: a read of 100 items
// goes through a few hundred pages instead of one page for each of its thousands of
// orders, which under steady posting are seldom all in a reader's cache. A report of a
// known order finds it through the id index and changes no indexed column, so only new
// orders touch that index; pruning scans the table once a minute instead of keeping a time
// index up to date with every report.
const char* ORDERS_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS orders(
  item_id TEXT NOT NULL,
  order_id INTEGER NOT NULL,
  location_id TEXT NOT NULL,
  city TEXT NOT NULL,
  quality INTEGER NOT NULL,
  enchantment INTEGER NOT NULL,
  price INTEGER NOT NULL,
  amount INTEGER NOT NULL,
  auction_type TEXT NOT NULL,
  expires_at TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  reporters TEXT NOT NULL,
  confirmations INTEGER NOT NULL,
  confirmed_price INTEGER,
  confirmed_amount INTEGER,
  confirmed_expires TEXT,
  confirmed_seen TEXT,
  PRIMARY KEY(item_id, order_id)) WITHOUT ROWID;
CREATE UNIQUE INDEX IF NOT EXISTS orders_id ON orders(order_id);
)sql";

const char* OTHER_TABLES = R"sql(
CREATE TABLE IF NOT EXISTS gold(ts INTEGER PRIMARY KEY, price INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS server_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

[[noreturn]] void fail(sqlite3* db, const char* where)
{
    throw StoreError(std::string("sqlite ") + where + ": " + sqlite3_errmsg(db));
}

struct Stmt {
    sqlite3* db;
    sqlite3_stmt* s = nullptr;
    Stmt(sqlite3* d, const char* sql)
        : db(d)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    ~Stmt() { sqlite3_finalize(s); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    void text(int i, const QString& v)
    {
        const QByteArray b = v.toUtf8();
        sqlite3_bind_text(s, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    void num(int i, qint64 v) { sqlite3_bind_int64(s, i, v); }
    // Bound without a copy: the bytes must stay until the next step.
    void bytes(int i, QByteArrayView v)
    {
        sqlite3_bind_text(s, i, v.data() ? v.data() : "", int(v.size()), SQLITE_STATIC);
    }
    bool step()
    {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail(db, "step");
        return false;
    }
    void reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    QString col_text(int i) const
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
    }
    qint64 col_num(int i) const { return sqlite3_column_int64(s, i); }
};

// The texts of a whole batch in UTF-8, in one buffer, so that a row costs no allocation per
// text: the writer binds some 100 000 rows a second. Each order's strings are read once,
// which is most of what converting them costs (they are ASCII but for rare exceptions),
// and the sort compares bytes in the buffer.
class BatchTexts final {
public:
    static constexpr int PER_ROW = 7;
    explicit BatchTexts(qsizetype rows)
    {
        m_buffer.reserve(rows * 96);
        m_spans.reserve(size_t(rows) * PER_ROW);
    }
    void add(const QString& s)
    {
        const qsizetype begin = m_buffer.size();
        const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
        const qsizetype n = s.size();
        qsizetype i = 0;
        while (i < n && p[i] < 0x80)
            ++i;
        if (i == n) {
            m_buffer.resize(begin + n);
            char* out = m_buffer.data() + begin;
            for (qsizetype k = 0; k < n; ++k)
                out[k] = char(p[k]);
        } else {
            m_buffer += s.toUtf8();
        }
        m_spans.push_back({begin, m_buffer.size()});
    }
    // Valid once every text is added: the buffer may move while it grows.
    std::string_view at(qsizetype row, int k) const
    {
        const auto [begin, end] = m_spans[size_t(row * PER_ROW + k)];
        return std::string_view(m_buffer.constData() + begin, size_t(end - begin));
    }

private:
    QByteArray m_buffer;
    std::vector<std::pair<qsizetype, qsizetype>> m_spans;
};

} // namespace

// The writer's statements, prepared once for all its batches.
struct SqliteStore::Statements {
    static constexpr const char* KEPT =
        "price, amount, expires_at, last_seen, reporters, confirmations,"
        " confirmed_price, confirmed_amount, confirmed_expires, confirmed_seen, item_id";
    Stmt by_key, by_id, insert_order, update_order;
    explicit Statements(sqlite3* db)
        : by_key(db, (QByteArray("SELECT ") + KEPT + " FROM orders WHERE item_id = ?1 AND order_id = ?2").constData())
        , by_id(db, (QByteArray("SELECT ") + KEPT + " FROM orders WHERE order_id = ?1").constData())
        , insert_order(db, (QByteArray("INSERT INTO orders(") + ORDER_COLUMNS + ", " + CONFIRMED_COLUMNS +
                            ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)")
                               .constData())
        , update_order(db, "UPDATE orders SET price = ?3, amount = ?4, expires_at = ?5, last_seen = ?6, reporters = ?7,"
                           " confirmations = ?8, confirmed_price = ?9, confirmed_amount = ?10, confirmed_expires = ?11,"
                           " confirmed_seen = ?12 WHERE item_id = ?1 AND order_id = ?2")
    {
    }

    // The order of `id`, looked for under `item` first, where nearly every report finds it.
    bool find(std::string_view item, qint64 id, KeptOrder* out, std::string* out_item)
    {
        by_key.bytes(1, QByteArrayView(item.data(), qsizetype(item.size())));
        by_key.num(2, id);
        if (read(by_key, out, out_item))
            return true;
        by_id.num(1, id);
        return read(by_id, out, out_item);
    }
    void insert(const IncomingOrder& o, const BatchTexts& texts, qsizetype row, const KeptOrder& k)
    {
        Stmt& s = insert_order;
        const auto text = [&](int i, int col) {
            const std::string_view v = texts.at(row, col);
            s.bytes(i, QByteArrayView(v.data(), qsizetype(v.size())));
        };
        s.num(1, o.row.order_id);
        text(2, 0);
        text(3, 1);
        text(4, 2);
        s.num(5, o.row.quality);
        s.num(6, o.row.enchantment);
        text(9, 3);
        text(11, 5); // first seen
        bind_kept(s, INSERT_PLACES, k);
        s.step();
        sqlite3_reset(s.s);
    }
    void update(const std::string& item, qint64 id, const KeptOrder& k)
    {
        Stmt& s = update_order;
        s.bytes(1, QByteArrayView(item.data(), qsizetype(item.size())));
        s.num(2, id);
        bind_kept(s, UPDATE_PLACES, k);
        s.step();
        sqlite3_reset(s.s);
    }

    void reset()
    {
        for (Stmt* s : {&by_key, &by_id, &insert_order, &update_order})
            sqlite3_reset(s->s);
    }

private:
    // Where price, amount, expires_at, last_seen, reporters, confirmations and the four
    // confirmed columns go among a statement's parameters.
    using Places = std::array<int, 10>;
    static constexpr Places INSERT_PLACES{7, 8, 10, 12, 13, 14, 15, 16, 17, 18};
    static constexpr Places UPDATE_PLACES{3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    static void bind_kept(Stmt& s, const Places& at, const KeptOrder& k)
    {
        const auto text = [&](int i, const std::optional<std::string>& v) {
            if (v)
                s.bytes(i, QByteArrayView(v->data(), qsizetype(v->size())));
            else
                sqlite3_bind_null(s.s, i);
        };
        const auto num = [&](int i, const std::optional<qint64>& v) {
            if (v)
                s.num(i, *v);
            else
                sqlite3_bind_null(s.s, i);
        };
        s.num(at[0], k.price);
        s.num(at[1], k.amount);
        text(at[2], k.expires);
        s.bytes(at[3], QByteArrayView(k.last_seen.data(), qsizetype(k.last_seen.size())));
        s.bytes(at[4], QByteArrayView(k.reporters.data(), qsizetype(k.reporters.size())));
        s.num(at[5], k.confirmations);
        num(at[6], k.confirmed_price);
        num(at[7], k.confirmed_amount);
        text(at[8], k.confirmed_expires);
        text(at[9], k.confirmed_seen);
    }
    static bool read(Stmt& s, KeptOrder* o, std::string* item)
    {
        const bool got = s.step();
        if (got) {
            const auto text = [&](int col, std::string& out) {
                const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s.s, col));
                out.assign(p ? p : "", p ? size_t(sqlite3_column_bytes(s.s, col)) : 0);
            };
            const auto opt_text = [&](int col, std::optional<std::string>& out) {
                if (sqlite3_column_type(s.s, col) == SQLITE_NULL) {
                    out.reset();
                    return;
                }
                if (!out)
                    out.emplace();
                text(col, *out);
            };
            const auto opt_num = [&](int col, std::optional<qint64>& out) {
                if (sqlite3_column_type(s.s, col) == SQLITE_NULL)
                    out.reset();
                else
                    out = s.col_num(col);
            };
            o->price = s.col_num(0);
            o->amount = s.col_num(1);
            opt_text(2, o->expires);
            text(3, o->last_seen);
            text(4, o->reporters);
            o->confirmations = s.col_num(5);
            opt_num(6, o->confirmed_price);
            opt_num(7, o->confirmed_amount);
            opt_text(8, o->confirmed_expires);
            opt_text(9, o->confirmed_seen);
            text(10, *item);
        }
        sqlite3_reset(s.s);
        return got;
    }
};

namespace {

// A read looks up every page it needs in the index of the write-ahead log before it goes
// to the file, and under steady posting each batch rewrites nearly every page of the
// table. The checkpointer copies each batch into the file behind the writer, so the part
// of the log a read searches stays short and the writer never stops to copy. While reads
// overlap without a pause SQLite never gets to start the log over on its own, so the log
// file would grow without end; it is started over once it holds this much. Each start
// holds the writer for 50–100 ms (the last copy and the syncs), whatever the size: at
// 64 MiB that came every quarter of a second under full posting, a third of the writer's
// time, at 256 MiB a tenth of it. The file keeps that size on disk.
constexpr qint64 WAL_RESTART_BYTES = qint64(256) << 20;
// A new file's pages. A batch dirties a page for every two of its rows at 4 KiB, since an
// item's orders there fill several pages, and the commit writes each page to the log in
// calls of its own: the commit took 40 % of a batch's write. At 16 KiB a page holds an
// item's orders and a commit writes a quarter of the pages, about as many bytes, in a
// quarter of the time. A file made with other pages keeps them.
constexpr int NEW_FILE_PAGE_BYTES = 16384;
constexpr int RESTART_WAIT_MS = 100;
constexpr int BUSY_WAIT_MS = 10000;
constexpr auto CHECKPOINT_RETRY = std::chrono::milliseconds(2);
constexpr int CHECKPOINT_TRIES = 100;

int on_wal_commit(void* store, sqlite3*, const char*, int frames)
{
    static_cast<SqliteStore*>(store)->_committed(frames);
    return SQLITE_OK;
}

void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string text = err ? err : "unknown";
        sqlite3_free(err);
        throw StoreError("sqlite: " + text);
    }
}

} // namespace

SqliteStore::SqliteStore(const QString& path, int read_connections, qint64 wal_restart_bytes, int confirmations)
    : m_path(path)
    , m_max_idle(std::max(1, read_connections))
{
    set_confirmations(confirmations);
    m_writer = _open(64);
    try {
        // Before anything is written, or it has no effect; a file that exists keeps its pages.
        exec(m_writer, ("PRAGMA page_size=" + std::to_string(NEW_FILE_PAGE_BYTES)).c_str());
        exec(m_writer, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
        {
            Stmt page(m_writer, "PRAGMA page_size");
            const qint64 bytes = page.step() ? std::max<qint64>(512, page.col_num(0)) : 4096;
            m_wal_restart_frames =
                int(std::max<qint64>(1, (wal_restart_bytes > 0 ? wal_restart_bytes : WAL_RESTART_BYTES) / bytes));
        }
        _create_tables();
        _add_confirmed_versions();
        // The tag key is made once and kept with the data, so a restart keeps counting
        // the same senders as the same.
        const QByteArray fresh = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                 QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        {
            Stmt ins(m_writer, "INSERT OR IGNORE INTO server_meta(key, value) VALUES('reporter_secret', ?1)");
            ins.text(1, QString::fromLatin1(fresh));
            ins.step();
        }
        Stmt get(m_writer, "SELECT value FROM server_meta WHERE key = 'reporter_secret'");
        if (!get.step())
            throw StoreError("sqlite: no reporter secret");
        m_secret = get.col_text(0).toUtf8();
    } catch (...) {
        sqlite3_close(m_writer);
        throw;
    }
    // The hook takes the place of the automatic checkpoint the writer would otherwise run
    // itself after its commits; without a second connection that one stays.
    if (m_checkpointer.start(m_path))
        sqlite3_wal_hook(m_writer, &on_wal_commit, this);
}

// A file written before the orders lay by item keeps them in a table by order id; they
// move over in one transaction, so a failed move leaves the file as it was.
void SqliteStore::_create_tables()
{
    bool old_layout = false;
    {
        Stmt st(m_writer, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'orders'");
        old_layout = st.step() && !st.col_text(0).contains(QLatin1String("WITHOUT ROWID"), Qt::CaseInsensitive);
    }
    if (!old_layout) {
        exec(m_writer, ORDERS_TABLE);
        exec(m_writer, OTHER_TABLES);
        return;
    }
    exec(m_writer, "BEGIN IMMEDIATE");
    try {
        exec(m_writer, "ALTER TABLE orders RENAME TO orders_by_id; DROP INDEX IF EXISTS orders_item;");
        exec(m_writer, ORDERS_TABLE);
        const QByteArray move = QByteArray("INSERT INTO orders(") + ORDER_COLUMNS + ") SELECT " + ORDER_COLUMNS +
                                " FROM orders_by_id ORDER BY item_id, order_id; DROP TABLE orders_by_id;";
        exec(m_writer, move.constData());
        exec(m_writer, OTHER_TABLES);
        exec(m_writer, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_writer, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// A file of the time before confirmed versions gets their columns, filled once for the
// orders that had the confirmations asked for now.
void SqliteStore::_add_confirmed_versions()
{
    bool has = false;
    {
        Stmt st(m_writer, "SELECT count(*) FROM pragma_table_info('orders') WHERE name = 'confirmed_price'");
        has = st.step() && st.col_num(0) > 0;
    }
    bool done = false;
    {
        Stmt st(m_writer, "SELECT count(*) FROM server_meta WHERE key = 'confirmed_versions'");
        done = st.step() && st.col_num(0) > 0;
    }
    if (has && done)
        return;
    exec(m_writer, "BEGIN IMMEDIATE");
    try {
        if (!has)
            exec(m_writer, "ALTER TABLE orders ADD COLUMN confirmed_price INTEGER;"
                           " ALTER TABLE orders ADD COLUMN confirmed_amount INTEGER;"
                           " ALTER TABLE orders ADD COLUMN confirmed_expires TEXT;"
                           " ALTER TABLE orders ADD COLUMN confirmed_seen TEXT;");
        exec(m_writer, confirm_earlier_orders_sql(confirmations()).constData());
        exec(m_writer, "INSERT OR REPLACE INTO server_meta(key, value) VALUES('confirmed_versions', '1')");
        exec(m_writer, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_writer, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

SqliteStore::~SqliteStore()
{
    m_checkpointer.stop();
    m_statements.reset();
    for (sqlite3* db : m_idle)
        sqlite3_close(db);
    sqlite3_close(m_writer);
}

sqlite3* SqliteStore::_open(int cache_mib) const
{
    sqlite3* db = nullptr;
    const QByteArray name = m_path.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string text = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw StoreError("sqlite open " + m_path.toStdString() + ": " + text);
    }
    sqlite3_busy_timeout(db, BUSY_WAIT_MS);
    try {
        // Pages are read into each connection's own cache, not mapped: SQLite unmaps the
        // whole file when a read begins after a commit, and with commits several times a
        // second every reader remapped it, each unmapping stalling the page faults of all
        // the other threads of the process.
        const QByteArray pragmas =
            "PRAGMA mmap_size=0; PRAGMA cache_size=-" + QByteArray::number(cache_mib * 1024) + ';';
        exec(db, pragmas.constData());
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    return db;
}

void SqliteStore::_committed(int frames)
{
    m_wal_frames = frames;
    if (frames < m_wal_restart_frames)
        m_checkpointer.request(); // else the writer copies and restarts the log itself
}

void SqliteStore::_restart_large_log()
{
    if (m_wal_frames.load() < m_wal_restart_frames)
        return;
    // On the writer between its transactions: from the checkpointer it would wait for a
    // moment without a write, which under steady posting hardly comes. Reads that overlap
    // without a pause would starve it as well (each new one may take up a snapshot slot
    // the restart waits on), so once the log is copied, new reads wait for the few
    // milliseconds until those in progress have ended and the log is started over.
    // SQLite runs one checkpoint at a time; the checkpointer's last one ends soon.
    int rc = SQLITE_BUSY;
    for (int i = 0; i < CHECKPOINT_TRIES && rc == SQLITE_BUSY; ++i) {
        rc = sqlite3_wal_checkpoint_v2(m_writer, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            std::this_thread::sleep_for(CHECKPOINT_RETRY);
    }
    if (rc != SQLITE_OK)
        return; // the next batch tries again
    {
        std::unique_lock lock(m_pool_lock);
        m_restarting = true;
        m_pool_wake.wait(lock, [this] { return m_reading == 0; });
    }

    // A reader in another process (an administrator's shell) is not held back: then the
    // restart is left to a later batch rather than the posts waiting.
    sqlite3_busy_timeout(m_writer, RESTART_WAIT_MS);
    sqlite3_wal_checkpoint_v2(m_writer, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(m_writer, BUSY_WAIT_MS);
    {
        std::lock_guard lock(m_pool_lock);
        m_restarting = false;
    }
    m_pool_wake.notify_all();
}

sqlite3* SqliteStore::_reader()
{
    {
        std::unique_lock lock(m_pool_lock);
        m_pool_wake.wait(lock, [this] { return !m_restarting; });
        ++m_reading;
        if (!m_idle.empty()) {
            sqlite3* db = m_idle.back();
            m_idle.pop_back();
            return db;
        }
    }
    try {
        return _open(8);
    } catch (...) {
        _give_back(nullptr);
        throw;
    }
}

void SqliteStore::_give_back(sqlite3* db)
{
    std::lock_guard lock(m_pool_lock);
    if (--m_reading == 0 && m_restarting)
        m_pool_wake.notify_all();
    if (!db)
        return;
    if (int(m_idle.size()) < m_max_idle)
        m_idle.push_back(db);
    else
        sqlite3_close(db);
}

void SqliteStore::ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold)
{
    if (orders.isEmpty() && gold.isEmpty())
        return;
    // In the table's key order the B-tree is walked once instead of jumped about. An order
    // sorts under the item of its first report, so that the reports of one order stay
    // together and, the sort being stable, in the order they came, even when a sender gives
    // it another item. This is done before the write begins.
    BatchTexts texts(orders.size());
    for (const IncomingOrder& o : orders)
        for (const QString* t : {&o.row.item_id, &o.row.location_id, &o.city, &o.row.auction_type, &o.expires_at,
                                 &o.row.received, &o.reporter})
            texts.add(*t);
    struct Sorted {
        qsizetype row;
        qsizetype first; // the order's first report in the batch
    };
    std::vector<Sorted> sorted;
    {
        std::unordered_map<qint64, qsizetype> first;
        first.reserve(size_t(orders.size()));
        sorted.reserve(size_t(orders.size()));
        for (qsizetype i = 0; i < orders.size(); ++i)
            sorted.push_back({i, first.try_emplace(orders[i].row.order_id, i).first->second});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Sorted& a, const Sorted& b) {
        if (const int c = texts.at(a.first, 0).compare(texts.at(b.first, 0)); c != 0)
            return c < 0;
        return orders[a.row].row.order_id < orders[b.row].row.order_id;
    });
    const int needed = confirmations();
    const auto report = [&](const Sorted& k) {
        const IncomingOrder& o = orders[k.row];
        OrderReport r;
        r.price = o.row.price_silver;
        r.amount = o.row.amount;
        if (!o.expires_at.isEmpty())
            r.expires = texts.at(k.row, 4);
        r.seen = texts.at(k.row, 5);
        r.reporter = texts.at(k.row, 6);
        return r;
    };
    std::lock_guard lock(m_write_lock);
    Statements& st = _statements();
    exec(m_writer, "BEGIN IMMEDIATE");
    try {
        // Each order is read once, its reports of the batch worked out here, and written once,
        // only when that changes it: a report the order already holds (the same version from
        // a sender counted, within SEEN_STEP_SECONDS of the stored time) costs a read and no
        // write.
        KeptOrder kept, before;
        std::string kept_item;
        for (size_t i = 0; i < sorted.size();) {
            const qint64 id = orders[sorted[i].row].row.order_id;
            size_t end = i + 1;
            while (end < sorted.size() && orders[sorted[end].row].row.order_id == id)
                ++end;
            const std::string_view item = texts.at(sorted[i].row, 0);
            const bool found = st.find(item, id, &kept, &kept_item);
            size_t next = i;
            if (found) {
                before = kept;
            } else {
                start_order(kept, report(sorted[i]), needed);
                next = i + 1;
            }
            for (; next < end; ++next)
                add_report(kept, report(sorted[next]), needed);
            if (!found)
                st.insert(orders[sorted[i].row], texts, sorted[i].row, kept);
            else if (!(kept == before) && !only_seen_moved_a_little(before, kept))
                st.update(kept_item, id, kept);
            i = end;
        }
        if (!gold.isEmpty()) {
            Stmt g(m_writer,
                   "INSERT INTO gold(ts, price) VALUES(?1, ?2) ON CONFLICT(ts) DO UPDATE SET price = excluded.price");
            for (const GoldPair& p : gold) {
                g.num(1, p.ts);
                g.num(2, p.price);
                g.step();
                g.reset();
            }
        }
        exec(m_writer, "COMMIT");
    } catch (...) {
        st.reset(); // a failed step leaves its statement running, bound to this batch's texts
        sqlite3_exec(m_writer, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    _restart_large_log();
}

SqliteStore::Statements& SqliteStore::_statements()
{
    if (!m_statements)
        m_statements = std::make_unique<Statements>(m_writer);
    return *m_statements;
}

QList<StoredOrder> SqliteStore::live_orders(const LiveQuery& q)
{
    QList<StoredOrder> out;
    if (q.item_ids.isEmpty())
        return out;
    QByteArray sql =
        "SELECT item_id, city, quality, auction_type, confirmed_price, confirmed_amount, confirmed_seen FROM orders"
        " WHERE item_id IN (";
    for (qsizetype i = 0; i < q.item_ids.size(); ++i)
        sql += i ? ",?" : "?";
    sql += ") AND confirmed_price IS NOT NULL AND confirmed_seen >= ?"
           " AND (confirmed_expires IS NULL OR confirmed_expires >= ?)";
    const ItemIndex items(q.item_ids);
    sqlite3* db = _reader();
    try {
        Stmt st(db, sql.constData());
        int i = 1;
        for (const QString& id : q.item_ids)
            st.text(i++, id);
        st.text(i++, q.since);
        st.text(i, q.now);
        const auto bytes = [&](int col, const char** text) {
            *text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, col));
            return qsizetype(sqlite3_column_bytes(st.s, col));
        };
        while (st.step()) {
            const char* text = nullptr;
            StoredOrder o;
            qsizetype n = bytes(0, &text);
            o.item = items.find(text, n);
            n = bytes(1, &text);
            o.city = qint8(server_city_index(text, n));
            if (o.item < 0 || o.city < 0)
                continue;
            o.quality = qint8(st.col_num(2));
            n = bytes(3, &text);
            o.offer = n == 5 && std::memcmp(text, "offer", 5) == 0;
            o.price = st.col_num(4);
            o.amount = st.col_num(5);
            n = bytes(6, &text);
            o.set_last_seen(text, n);
            out.append(o);
        }
    } catch (...) {
        _give_back(db);
        throw;
    }
    _give_back(db);
    return out;
}

qint64 SqliteStore::prune(const QString& orders_before, const QString& now, qint64 gold_before)
{
    std::lock_guard lock(m_write_lock);
    // A confirmed order ends at its confirmed expiry: one sender's other expiry cannot end it.
    Stmt del(m_writer, "DELETE FROM orders WHERE last_seen < ?1 OR CASE WHEN confirmed_price IS NULL THEN expires_at"
                       " ELSE confirmed_expires END < ?2");
    del.text(1, orders_before);
    del.text(2, now);
    del.step();
    const qint64 removed = sqlite3_changes64(m_writer);
    Stmt gold(m_writer, "DELETE FROM gold WHERE ts < ?1");
    gold.num(1, gold_before);
    gold.step();
    return removed;
}

qint64 SqliteStore::count(const char* sql)
{
    sqlite3* db = _reader();
    qint64 n = 0;
    try {
        Stmt st(db, sql);
        if (st.step())
            n = st.col_num(0);
    } catch (...) {
        _give_back(db);
        throw;
    }
    _give_back(db);
    return n;
}

} // namespace korvane::server
