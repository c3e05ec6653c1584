/*
 * Stores orders and gold prices in PostgreSQL through libpq. The constructor prepares the tables
 * and the shared secret on m_writer, which later serves prune; ingest draws its connections from
 * m_writers, and reads and counts draw theirs from m_idle. A pooled connection is taken out of its
 * list while in use, so the locks guard the lists and not the queries. A batch travels as twelve
 * array parameters, and the conflict rule from order_store.cpp merges it with the kept rows.
 * Failures surface as StoreError, and ingest repeats a transaction for two SQLSTATE codes.
 */
#include "server/pg_store.h"

#include "server/server_core.h"

#include <QRandomGenerator>

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korvane::server {

namespace {

// A report of a known order changes no indexed column: PostgreSQL updates the row in place
// (room left on every page for that) and only new orders touch the item index. Pruning
// scans the table once a minute instead of keeping a time index up to date.
const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS orders(
  order_id BIGINT PRIMARY KEY,
  item_id TEXT NOT NULL,
  location_id TEXT NOT NULL,
  city TEXT NOT NULL,
  quality INT NOT NULL,
  enchantment INT NOT NULL,
  price BIGINT NOT NULL,
  amount BIGINT NOT NULL,
  auction_type TEXT NOT NULL,
  expires_at TEXT,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  reporters TEXT NOT NULL,
  confirmations INT NOT NULL) WITH (fillfactor = 70);
ALTER TABLE orders ADD COLUMN IF NOT EXISTS confirmed_price BIGINT, ADD COLUMN IF NOT EXISTS confirmed_amount BIGINT,
  ADD COLUMN IF NOT EXISTS confirmed_expires TEXT, ADD COLUMN IF NOT EXISTS confirmed_seen TEXT;
CREATE INDEX IF NOT EXISTS orders_item ON orders(item_id);
CREATE TABLE IF NOT EXISTS gold(ts BIGINT PRIMARY KEY, price BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS server_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// The arrays $1 to $12 are unnested side by side, one row per order, so the statement text is the
// same for a batch of any size; $13 is the number of confirmations needed. The seen time fills
// both first_seen and last_seen, and a new order starts with one confirmation.
const QByteArray& upsert_sql()
{
    static const QByteArray sql =
        QByteArray("INSERT INTO orders(") + ORDER_COLUMNS + ", " + CONFIRMED_COLUMNS +
        ") SELECT t.order_id, t.item_id, t.location_id, t.city, t.quality, t.enchantment, t.price, t.amount,"
        " t.auction_type, t.expires_at, t.seen, t.seen, t.reporter, 1, " +
        new_confirmed_sql("$13::int", "t.price", "t.amount", "t.expires_at", "t.seen") +
        " FROM unnest($1::bigint[], $2::text[], $3::text[], $4::text[], $5::int[], $6::int[], $7::bigint[],"
        " $8::bigint[], $9::text[], $10::text[], $11::text[], $12::text[])"
        " AS t(order_id, item_id, location_id, city, quality, enchantment, price, amount, auction_type,"
        " expires_at, seen, reporter)" +
        report_update_sql("strpos", "GREATEST", "IS NOT DISTINCT FROM", "$13::int");
    return sql;
}

// ON CONFLICT DO UPDATE fails if one statement hits the same row twice, so the caller must pass
// distinct time stamps.
const char* GOLD_UPSERT = "INSERT INTO gold(ts, price) SELECT * FROM unnest($1::bigint[], $2::bigint[])"
                          " ON CONFLICT (ts) DO UPDATE SET price = EXCLUDED.price";

// Owns one PGresult and clears it exactly once, which is why copying is disabled. A null result,
// as libpq gives when out of memory, counts as not ok and may be cleared like any other.
class Result {
public:
    explicit Result(PGresult* r)
        : m_r(r)
    {
    }
    ~Result() { PQclear(m_r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    PGresult* get() const { return m_r; }
    bool ok() const
    {
        const ExecStatusType s = PQresultStatus(m_r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    // Empty when the error carries no SQLSTATE, as with a lost connection.
    QByteArray state() const
    {
        const char* s = PQresultErrorField(m_r, PG_DIAG_SQLSTATE);
        return s ? QByteArray(s) : QByteArray();
    }

private:
    PGresult* m_r;
};

// Carries the SQLSTATE so that ingest can tell errors worth repeating from others; callers can
// still catch it as a StoreError.
class PgFailure : public StoreError {
public:
    PgFailure(const std::string& what, QByteArray state)
        : StoreError(what)
        , sqlstate(std::move(state))
    {
    }
    QByteArray sqlstate;
};

// The message is read from the connection, not from the result, so this must run before the next
// command on `c` replaces it.
void check(PGconn* c, const Result& r, const char* where)
{
    if (!r.ok())
        throw PgFailure(std::string("postgresql ") + where + ": " + PQerrorMessage(c), r.state());
}

// PQexec accepts several statements in one string, which SCHEMA relies on.
void exec(PGconn* c, const char* sql, const char* where)
{
    Result r(PQexec(c, sql));
    check(c, r, where);
}

// The pointers refer to the bytes of `params`, which outlive the call. Values go as NUL-terminated
// text, and an empty one arrives as empty text, not NULL; the NULL expiries travel inside an array
// literal instead.
Result exec_params(PGconn* c, const char* sql, const std::vector<QByteArray>& params)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const QByteArray& p : params)
        values.push_back(p.constData());
    return Result(PQexecParams(c, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
}

// Array literals for the text parameters: numbers as they are, texts quoted with '"'
// and '\' escaped, an empty expiry as NULL.
class ArrayText {
public:
    void num(qint64 v)
    {
        sep();
        m_text += QByteArray::number(v);
    }
    void text(const QString& v, bool empty_is_null = false)
    {
        sep();
        if (empty_is_null && v.isEmpty()) {
            m_text += "NULL";
            return;
        }
        // Quotes keep commas, braces, an empty text or the word NULL within a single element; the
        // text a"b is written as "a\"b".
        m_text += '"';
        for (const char ch : v.toUtf8()) {
            if (ch == '"' || ch == '\\')
                m_text += '\\';
            m_text += ch;
        }
        m_text += '"';
    }
    // Closes the literal, as in {5,7}, or {} without elements. The text is moved out, so an
    // ArrayText is good for one use.
    QByteArray take()
    {
        m_text += '}';
        return std::move(m_text);
    }

private:
    void sep()
    {
        // The opening brace is the one character present at the start, so the first element gets
        // no comma.
        if (m_text.size() > 1)
            m_text += ',';
    }
    QByteArray m_text = "{";
};

// live_orders reads these columns by number, so a change to the SELECT list must be carried over
// there. Orders without a confirmed version are left out, and one without an expiry is never
// filtered as expired.
const char* const LIVE_READ = "korvane_live_orders";
const char* const LIVE_READ_SQL =
    "SELECT item_id, city, quality, auction_type, confirmed_price, confirmed_amount, confirmed_seen FROM orders"
    " WHERE item_id = ANY($1::text[]) AND confirmed_price IS NOT NULL AND confirmed_seen >= $2"
    " AND (confirmed_expires IS NULL OR confirmed_expires >= $3)";
constexpr unsigned INT4_OID = 23, INT8_OID = 20;

// A binary integer column: 4 or 8 bytes, most significant first.
qint64 big_endian(QByteArrayView v)
{
    quint64 x = 0;
    for (const char ch : v)
        x = (x << 8) | quint8(ch);
    // Four bytes pass through qint32 to keep their sign: FF FF FF FF becomes -1 and not
    // 4294967295.
    return v.size() == 4 ? qint64(qint32(quint32(x))) : qint64(x);
}

QByteArray text_array(const QStringList& items)
{
    ArrayText a;
    for (const QString& s : items)
        a.text(s);
    return a.take();
}

} // namespace

// The advisory lock belongs to the session, so closing the connection after a failure also
// releases it.
PgStore::PgStore(const QString& address, int read_connections, int confirmations)
    : m_address(address.toUtf8())
    , m_max_idle(std::max(1, read_connections))
{
    set_confirmations(confirmations);
    m_writer = _connect();
    try {
        // Server processes starting together must not race on creating the tables.
        exec(m_writer, "SELECT pg_advisory_lock(7301)", "lock");
        exec(m_writer, SCHEMA, "schema");
        // Every start offers a new value, but ON CONFLICT DO NOTHING keeps the one already stored.
        // Reading it back below gives all processes on the database the same secret.
        const QByteArray fresh = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                 QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        check(m_writer,
              exec_params(m_writer,
                          "INSERT INTO server_meta(key, value) VALUES('reporter_secret', $1) ON CONFLICT DO NOTHING",
                          {fresh}),
              "secret");
        // Orders of the time before confirmed versions: once per database.
        Result done(PQexec(m_writer, "SELECT 1 FROM server_meta WHERE key = 'confirmed_versions'"));
        check(m_writer, done, "versions");
        // The marker row is written after the update. If the process stops between the two, the
        // next start repeats the update, which touches just orders that still have no confirmed
        // version.
        if (PQntuples(done.get()) == 0) {
            exec(m_writer, confirm_earlier_orders_sql(confirmations).constData(), "versions");
            exec(m_writer, "INSERT INTO server_meta(key, value) VALUES('confirmed_versions', '1')", "versions");
        }
        exec(m_writer, "SELECT pg_advisory_unlock(7301)", "unlock");
        Result r(PQexec(m_writer, "SELECT value FROM server_meta WHERE key = 'reporter_secret'"));
        check(m_writer, r, "secret");
        if (PQntuples(r.get()) != 1)
            throw StoreError("postgresql: no reporter secret");
        m_secret = QByteArray(PQgetvalue(r.get(), 0, 0));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection is closed here.
        PQfinish(m_writer);
        throw;
    }
}

// Connections in use by a running ingest or read are in neither list, so such calls must have
// ended before the store is destroyed.
PgStore::~PgStore()
{
    for (PGconn* c : m_writers)
        PQfinish(c);
    for (PGconn* c : m_idle)
        PQfinish(c);
    PQfinish(m_writer);
}

PGconn* PgStore::_connect() const
{
    PGconn* c = PQconnectdb(m_address.constData());
    if (!c)
        throw StoreError("postgresql: out of memory");
    // A failed attempt still returns a connection object that has to be finished. Its message is
    // copied first because PQfinish frees it.
    if (PQstatus(c) != CONNECTION_OK) {
        // The message names host and database, never the password of the address.
        const std::string text = PQerrorMessage(c);
        PQfinish(c);
        throw StoreError("postgresql connect: " + text);
    }
    // The server's warnings come as text of several lines; each goes in as one record with its time.
    PQsetNoticeProcessor(
        c,
        [](void*, const char* message) {
            server_log(QStringLiteral("postgresql: %1").arg(QString::fromUtf8(message)));
        },
        nullptr);
    exec(c, "SET client_min_messages = warning", "settings");
    return c;
}

// The read is parsed and planned once per connection, and its rows come back in binary:
// a read asks for thousands of rows in parts, and turning every number into text and back
// was a good share of its time.
PGconn* PgStore::_reader()
{
    {
        // The lock covers the list alone; connecting happens after it is released, so a slow
        // connect does not hold up other readers. The number of readers open at once has no limit
        // here, just the number kept idle.
        std::lock_guard lock(m_pool_lock);
        if (!m_idle.empty()) {
            PGconn* c = m_idle.back();
            m_idle.pop_back();
            return c;
        }
    }
    PGconn* c = _connect();
    try {
        // A prepared statement lives in its session, so it is made before the connection can enter
        // the pool, and a pooled one needs no second prepare.
        check(c, Result(PQprepare(c, LIVE_READ, LIVE_READ_SQL, 0, nullptr)), "prepare");
    } catch (...) {
        PQfinish(c);
        throw;
    }
    return c;
}

// Keeps a connection only if it works, has no open transaction and the pool has room. With room
// for eight and ten reads ending together, eight connections stay and two are closed.
void PgStore::_give_back(PGconn* c, bool healthy)
{
    if (healthy && PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE) {
        std::lock_guard lock(m_pool_lock);
        if (int(m_idle.size()) < m_max_idle) {
            m_idle.push_back(c);
            return;
        }
    }
    PQfinish(c);
}

// Writes the whole batch or nothing. Rounds run one after another, so a second report of an order
// meets the row its first report left and is counted against it.
void PgStore::_ingest_once(PGconn* c, const QList<IncomingOrder>& orders, const QList<GoldPair>& gold)
{
    exec(c, "BEGIN", "begin");
    try {
        for (QList<const IncomingOrder*> round : ingest_rounds(orders)) {
            // New orders take heap pages in the order they are given, so an item's new orders
            // of one batch lie together and a read of the item visits a few pages instead of
            // one for each of its orders. The order is the same for every writer, so two that
            // report the same orders lock them in the same order.
            std::sort(round.begin(), round.end(), [](const IncomingOrder* a, const IncomingOrder* b) {
                if (const int c = QString::compare(a->row.item_id, b->row.item_id); c != 0)
                    return c < 0;
                return a->row.order_id < b->row.order_id;
            });
            // Position i here is parameter $i+1 of upsert_sql, so both lists must change together.
            std::array<ArrayText, 12> cols;
            for (const IncomingOrder* o : round) {
                const LiveOrderRow& r = o->row;
                cols[0].num(r.order_id);
                cols[1].text(r.item_id);
                cols[2].text(r.location_id);
                cols[3].text(o->city);
                cols[4].num(r.quality);
                cols[5].num(r.enchantment);
                cols[6].num(r.price_silver);
                cols[7].num(r.amount);
                cols[8].text(r.auction_type);
                // An unreadable expiry becomes NULL, which the comparison in the conflict rule
                // treats as equal to another NULL.
                cols[9].text(o->expires_at, true);
                cols[10].text(r.received);
                cols[11].text(o->reporter);
            }
            std::vector<QByteArray> params;
            for (ArrayText& c : cols)
                params.push_back(c.take());
            // Sent as $13, after the twelve arrays.
            params.push_back(QByteArray::number(confirmations()));
            check(c, exec_params(c, upsert_sql().constData(), params), "orders");
        }
        if (!gold.isEmpty()) {
            // One row per time stamp per statement, the last price winning, as in SQLite.
            QList<GoldPair> last;
            // Two prices for one time stamp, 100 and then 120, leave a single entry with 120.
            for (const GoldPair& p : gold) {
                auto it = std::find_if(last.begin(), last.end(), [&](const GoldPair& q) { return q.ts == p.ts; });
                if (it != last.end())
                    it->price = p.price;
                else
                    last.append(p);
            }
            ArrayText ts, price;
            for (const GoldPair& p : last) {
                ts.num(p.ts);
                price.num(p.price);
            }
            check(c, exec_params(c, GOLD_UPSERT, {ts.take(), price.take()}), "gold");
        }
        exec(c, "COMMIT", "commit");
    } catch (...) {
        // Ends the failed transaction so that the connection can start a new one. The outcome is
        // ignored on purpose: the first error is the one to report.
        Result r(PQexec(c, "ROLLBACK"));
        throw;
    }
}

void PgStore::ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold)
{
    if (orders.isEmpty() && gold.isEmpty())
        return;
    PGconn* c = nullptr;
    {
        std::lock_guard lock(m_writers_lock);
        if (!m_writers.empty()) {
            c = m_writers.back();
            m_writers.pop_back();
        }
    }
    // A connection is opened only when none is idle, so the pool grows to the largest number of
    // ingest calls that ran at once.
    if (!c)
        c = _connect();
    // The connection goes back even after a failure; the next ingest to take it checks its state
    // and resets it if it is broken.
    const auto give_back = [&] {
        std::lock_guard lock(m_writers_lock);
        m_writers.push_back(c);
    };
    // At most five attempts. Repeating is correct because the rollback removed the whole batch, so
    // no sender is counted twice.
    for (int attempt = 1;; ++attempt) {
        try {
            if (PQstatus(c) != CONNECTION_OK)
                PQreset(c);
            _ingest_once(c, orders, gold);
            give_back();
            return;
        } catch (const PgFailure& e) {
            // 40P01 is a detected deadlock and 40001 a serialization failure; both can succeed
            // when the same transaction runs again. Other errors go straight to the caller.
            const bool retry = e.sqlstate == "40P01" || e.sqlstate == "40001";
            if (!retry || attempt >= 5) {
                give_back();
                throw;
            }
        } catch (...) {
            give_back();
            throw;
        }
    }
}

QList<StoredOrder> PgStore::live_orders(const LiveQuery& q)
{
    QList<StoredOrder> out;
    if (q.item_ids.isEmpty())
        return out;
    PGconn* c = _reader();
    bool healthy = false;
    try {
        // `values` points into these byte arrays, so they must live until the query has returned.
        const QByteArray params[] = {text_array(q.item_ids), q.since.toUtf8(), q.now.toUtf8()};
        const char* values[] = {params[0].constData(), params[1].constData(), params[2].constData()};
        // The last argument asks for binary results; the parameters are still sent as text.
        const Result r(PQexecPrepared(c, LIVE_READ, 3, values, nullptr, nullptr, 1));
        check(c, r, "live orders");
        const int n = PQntuples(r.get());
        // Binary integers are decoded by their width, so a column of another type would yield
        // wrong numbers without an error. CREATE TABLE IF NOT EXISTS does not alter a table that
        // already exists, hence the check on the result itself.
        if (n > 0 &&
            (PQftype(r.get(), 2) != INT4_OID || PQftype(r.get(), 4) != INT8_OID || PQftype(r.get(), 5) != INT8_OID))
            throw StoreError("postgresql live orders: the orders table has columns of other types");
        out.reserve(n);
        const ItemIndex items(q.item_ids);
        // The view refers to memory of the result, so it is valid only while `r` lives;
        // set_last_seen copies what is kept.
        const auto value = [&](int row, int col) {
            return QByteArrayView(PQgetvalue(r.get(), row, col), PQgetlength(r.get(), row, col));
        };
        for (int i = 0; i < n; ++i) {
            StoredOrder o;
            QByteArrayView v = value(i, 0);
            o.item = items.find(v.data(), v.size());
            v = value(i, 1);
            o.city = qint8(server_city_index(v.data(), v.size()));
            // A row whose market is not in server_cities() is skipped rather than failing the
            // whole read.
            if (o.item < 0 || o.city < 0)
                continue;
            o.quality = qint8(big_endian(value(i, 2)));
            o.offer = value(i, 3) == "offer";
            o.price = big_endian(value(i, 4));
            o.amount = big_endian(value(i, 5));
            v = value(i, 6);
            o.set_last_seen(v.data(), v.size());
            out.append(o);
        }
        healthy = true;
    } catch (...) {
        // After any error the connection is closed instead of pooled, and a later read opens a
        // fresh one.
        _give_back(c, false);
        throw;
    }
    _give_back(c, healthy);
    return out;
}

qint64 PgStore::prune(const QString& orders_before, const QString& now, qint64 gold_before)
{
    // m_writer is a single connection, and libpq does not allow two threads to use one at the same
    // time.
    std::lock_guard lock(m_write_lock);
    if (PQstatus(m_writer) != CONNECTION_OK)
        PQreset(m_writer);
    // The expiry that counts is that of the version being served: the confirmed one if there is
    // one, else the latest. A NULL expiry makes the comparison NULL, so such an order goes by its
    // last_seen alone.
    const Result del = exec_params(m_writer,
                                   "DELETE FROM orders WHERE last_seen < $1 OR CASE WHEN confirmed_price IS NULL"
                                   " THEN expires_at ELSE confirmed_expires END < $2",
                                   {orders_before.toUtf8(), now.toUtf8()});
    check(m_writer, del, "prune");
    // PQcmdTuples returns the number of deleted rows as text.
    const qint64 removed = QByteArray(PQcmdTuples(del.get())).toLongLong();
    check(m_writer, exec_params(m_writer, "DELETE FROM gold WHERE ts < $1", {QByteArray::number(gold_before)}),
          "prune");
    // A table that grew from nothing within a minute still has the statistics of an empty
    // one, and the planner would read all of it for every lookup; autovacuum may be later.
    exec(m_writer, "ANALYZE orders", "analyze");
    return removed;
}

// Uses a reader connection, so it does not wait for a running prune. The result is 0 when the
// query gives no row or a value that is not an integer, while a failed query throws; ping relies
// on that and ignores the number.
qint64 PgStore::count(const char* sql)
{
    PGconn* c = _reader();
    qint64 n = 0;
    try {
        Result r(PQexec(c, sql));
        check(c, r, "count");
        if (PQntuples(r.get()) > 0)
            n = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
    } catch (...) {
        _give_back(c, false);
        throw;
    }
    _give_back(c, true);
    return n;
}

} // namespace korvane::server
