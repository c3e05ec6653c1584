#pragma once

#include "server/order_check.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Where the server keeps the shared orders: one interface, an SQLite engine for one
// machine and a PostgreSQL engine for several server processes sharing one database.
// The engines keep no state of their own beyond connections, so any number of server
// processes may write and read one PostgreSQL database at once.
namespace korvane::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The markets orders are kept for, by name in text order; StoredOrder::city is a position here.
const QStringList& server_cities();
int server_city_index(const char* name, qsizetype length); // -1: none of them

// A live order as the reads see it, without a heap block of its own: reads return
// thousands of them. The price in ten-thousandths of a silver.
struct StoredOrder {
    qint32 item = 0; // position in LiveQuery::item_ids
    qint8 city = -1; // position in server_cities()
    qint8 quality = 0;
    bool offer = false;
    qint64 price = 0;
    qint64 amount = 0;
    std::array<char, 20> last_seen{}; // yyyy-MM-ddTHH:mm:ss and a NUL

    QString last_seen_text() const { return QString::fromLatin1(last_seen.data()); }
    QString city_name() const { return city >= 0 ? server_cities().at(city) : QString(); }
    void set_last_seen(const char* text, qsizetype length);
};

// The item ids of a query by their UTF-8 bytes, for the engines to number what they read.
class ItemIndex {
public:
    explicit ItemIndex(const QStringList& ids);
    qint32 find(const char* text, qsizetype length) const; // -1: not asked for

private:
    QList<QByteArray> m_keys;
    QHash<QByteArray, qint32> m_index;
};

struct LiveQuery {
    QStringList item_ids;
    QString since; // last seen at or after (UTC text)
    QString now;   // not expired before (UTC text)
};

class OrderStore {
public:
    virtual ~OrderStore() = default;

    // One batch in one transaction. An order keeps the version (price, amount, expiry) its
    // last report gave, with the senders who reported that version; a sender not yet counted
    // adds a confirmation, another version starts the count again with its sender. Once
    // `confirmations()` senders reported a version it is the order's confirmed one, which
    // the reads serve until another version is confirmed. Several reports of one order may
    // stand in one batch; they count in their order.
    virtual void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) = 0;
    // The confirmed versions of the orders asked for.
    virtual QList<StoredOrder> live_orders(const LiveQuery& q) = 0;
    // Orders last seen before `orders_before` or expired before `now`, gold older than
    // `gold_before` (ticks). Returns the number of orders removed.
    virtual qint64 prune(const QString& orders_before, const QString& now, qint64 gold_before) = 0;
    qint64 order_count() { return count("SELECT count(*) FROM orders"); }
    qint64 gold_count() { return count("SELECT count(*) FROM gold"); }
    void ping() { count("SELECT 1"); }
    // The first column of the first row of a query without parameters.
    virtual qint64 count(const char* sql) = 0;
    // The key of the sender tags, made once per database and shared by every process on it.
    virtual QByteArray secret() = 0;
    virtual QString engine() const = 0;
    // How many ingest calls may run at once, each with orders no other one holds.
    virtual int parallel_writes() const { return 1; }
    // Distinct senders that make a version confirmed, for the writes from now on.
    virtual void set_confirmations(int k) { m_confirmations = std::max(1, k); }
    int confirmations() const { return m_confirmations; }

protected:
    std::atomic<int> m_confirmations{1};
};

// "postgresql://…" or "postgres://…" opens PostgreSQL, anything else is an SQLite file.
// Throws StoreError.
// `confirmations` also decides, when a file of an earlier version is opened, which of its
// orders count as confirmed.
std::unique_ptr<OrderStore> open_store(const QString& db, int read_connections = 8, int confirmations = 1);
bool is_postgres_address(const QString& db);

// The columns an order is inserted with, and the rule for a report of an order already
// kept, in the SQL both engines speak; `position` and `greatest` name the engine's
// functions for the place of a text in another and the larger of two values.
extern const char* const ORDER_COLUMNS;
// The confirmed version, NULL in confirmed_price until one is.
extern const char* const CONFIRMED_COLUMNS;
// `same` the engine's comparison that takes NULL as equal to NULL, `k` the parameter of
// the confirmations needed.
QByteArray report_update_sql(const char* position, const char* greatest, const char* same, const char* k);
// The confirmed version's values of a new order, from the placeholders of its price,
// amount, expiry and time.
QByteArray new_confirmed_sql(const char* k, const char* price, const char* amount, const char* expires,
                             const char* seen);
// What an order keeps of its reports, for the engine that applies the rule above in C++
// rather than in SQL; the same rule, value for value, NULL as nullopt.
struct KeptOrder {
    qint64 price = 0;
    qint64 amount = 0;
    std::optional<std::string> expires;
    std::string last_seen;
    std::string reporters;
    qint64 confirmations = 0;
    std::optional<qint64> confirmed_price;
    std::optional<qint64> confirmed_amount;
    std::optional<std::string> confirmed_expires;
    std::optional<std::string> confirmed_seen;
    bool operator==(const KeptOrder&) const = default;
};

// One report of an order, its texts in UTF-8.
struct OrderReport {
    qint64 price = 0;
    qint64 amount = 0;
    std::optional<std::string_view> expires;
    std::string_view seen;
    std::string_view reporter;
};

// The order a first report makes, with `k` confirmations needed.
void start_order(KeptOrder& o, const OrderReport& r, int k);
// A further report of a kept order.
void add_report(KeptOrder& o, const OrderReport& r, int k);

// A report that only moves an order's times (the same version from a sender already
// counted: the client sends every order of a market page each time the page is looked at)
// need not be written until its time is this far past the stored one. Most reports of a
// busy market are such repeats, and each write costs as much as the read before it; the
// time an order is served with then trails its last report by less than this, against
// reads that ask for the orders of the last minutes.
inline constexpr int SEEN_STEP_SECONDS = 15;
// Whether `now` is `before` with only its times moved, each by less than SEEN_STEP_SECONDS.
bool only_seen_moved_a_little(const KeptOrder& before, const KeptOrder& now);

// Sets the confirmed version of the orders of a file written before versions were
// confirmed: those reported by `k` senders; run once per database.
QByteArray confirm_earlier_orders_sql(int k);

// A batch split so that no order id stands twice in one round, order kept: PostgreSQL
// cannot touch one row twice in one statement.
QList<QList<const IncomingOrder*>> ingest_rounds(const QList<IncomingOrder>& orders);

// A batch cut into `n` parts by order id, each order's reports in one part and in order.
QList<QList<IncomingOrder>> split_by_order(QList<IncomingOrder>&& orders, int n);

} // namespace korvane::server
