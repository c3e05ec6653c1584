/*
 * Holds what the two storage engines share: market and item lookups for raw database bytes, the
 * rule for repeated reports of an order, and the cutting of batches. That rule exists twice, as
 * SQL text from report_update_sql and new_confirmed_sql, and as C++ in add_report and start_order.
 * The two must give the same values, so a change to one needs the same change in the other.
 * ingest_rounds and split_by_order both keep the reports of one order in sequence, because the
 * count of confirmations depends on it.
 */
#include "server/order_store.h"

#include "server/pg_store.h"
#include "server/sqlite_store.h"

#include "reference/data.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace korvane::server {

const QStringList& server_cities()
{
    static const QStringList cities = CITY_IDS().keys(); // a QMap: in text order
    return cities;
}

int server_city_index(const char* name, qsizetype length)
{
    // Built from server_cities() in the same order, so a position found here is valid there. UTF-8
    // lets bytes from the database be compared without making a QString.
    static const QList<QByteArray> names = [] {
        QList<QByteArray> out;
        for (const QString& c : server_cities())
            out.append(c.toUtf8());
        return out;
    }();
    // Sizes are compared first, so memcmp stays within both texts and `name` needs no closing NUL.
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].size() == length && std::memcmp(names[i].constData(), name, size_t(length)) == 0)
            return int(i);
    return -1;
}

void StoredOrder::set_last_seen(const char* text, qsizetype length)
{
    // The array has 20 bytes, so at most 19 characters are copied, just the length of
    // yyyy-MM-ddTHH:mm:ss; the rest of a longer text is cut off to leave room for the NUL.
    const size_t n = size_t(std::min<qsizetype>(length, qsizetype(last_seen.size()) - 1));
    std::memcpy(last_seen.data(), text, n);
    last_seen[n] = '\0';
}

ItemIndex::ItemIndex(const QStringList& ids)
{
    m_keys.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        m_keys.append(ids[i].toUtf8());
        // An id listed twice keeps its last position: for A, B, A a search for A gives 2.
        m_index.insert(m_keys.back(), qint32(i));
    }
}

qint32 ItemIndex::find(const char* text, qsizetype length) const
{
    // fromRawData wraps the caller's bytes without a copy, so they need to live only until the
    // lookup returns.
    return m_index.value(QByteArray::fromRawData(text, length), -1);
}

bool is_postgres_address(const QString& db)
{
    // The match is case-sensitive and includes the "://", so a file called postgres.db still opens
    // as SQLite.
    return db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<OrderStore> open_store(const QString& db, int read_connections, int confirmations)
{
    if (is_postgres_address(db))
        return std::make_unique<PgStore>(db, read_connections, confirmations);
    return std::make_unique<SqliteStore>(db, read_connections, 0, confirmations);
}

// The sequence is a contract with the INSERT that uses it: values are matched by position, with
// the report's time given twice, for first_seen and last_seen.
const char* const ORDER_COLUMNS = "order_id, item_id, location_id, city, quality, enchantment, price, amount, "
                                  "auction_type, expires_at, first_seen, last_seen, reporters, confirmations";

const char* const CONFIRMED_COLUMNS = "confirmed_price, confirmed_amount, confirmed_expires, confirmed_seen";

QByteArray report_update_sql(const char* position, const char* greatest, const char* same, const char* k)
{
    const QByteArray is = QByteArray(" ") + same + ' ';
    // The report gives the version already counting; a sender already counted, or a list
    // grown to 16 senders, leaves the count as it is.
    const QByteArray same_version = "(orders.price = EXCLUDED.price AND orders.amount = EXCLUDED.amount AND "
                                    "orders.expires_at" +
                                    is + "EXCLUDED.expires_at)";
    // A tag takes five characters, so 80 is 16 tags. Its closing comma keeps a search from
    // matching across two neighbouring tags.
    const QByteArray counted = "(" + QByteArray(position) +
                               "(orders.reporters, EXCLUDED.reporters) > 0"
                               " OR length(orders.reporters) >= 80)";
    const QByteArray count = "(CASE WHEN NOT " + same_version + " THEN 1 WHEN " + counted +
                             " THEN orders.confirmations ELSE orders.confirmations + 1 END)";
    const QByteArray confirmed_now = "(" + count + " >= " + k + ")";
    // A report of the confirmed version refreshes confirmed_seen even while another, still
    // unconfirmed version is the current one.
    const QByteArray of_confirmed = "(orders.confirmed_price IS NOT NULL AND orders.confirmed_price = EXCLUDED.price"
                                    " AND orders.confirmed_amount = EXCLUDED.amount AND orders.confirmed_expires" +
                                    is + "EXCLUDED.expires_at)";
    const auto take = [&](const char* column, const char* value) {
        return QByteArray(", ") + column + " = CASE WHEN " + confirmed_now + " THEN " + value + " ELSE orders." +
               column + " END";
    };
    // The larger text is the later time because the UTC texts have a fixed width. COALESCE covers
    // the first confirmation, when confirmed_seen is still NULL.
    return " ON CONFLICT (order_id) DO UPDATE SET price = EXCLUDED.price, amount = EXCLUDED.amount,"
           " expires_at = EXCLUDED.expires_at, last_seen = " +
           QByteArray(greatest) + "(orders.last_seen, EXCLUDED.last_seen)," + " reporters = CASE WHEN NOT " +
           same_version + " THEN EXCLUDED.reporters WHEN " + counted +
           " THEN orders.reporters ELSE orders.reporters || EXCLUDED.reporters END, confirmations = " + count +
           take("confirmed_price", "EXCLUDED.price") + take("confirmed_amount", "EXCLUDED.amount") +
           take("confirmed_expires", "EXCLUDED.expires_at") + ", confirmed_seen = CASE WHEN " + confirmed_now + " OR " +
           of_confirmed + " THEN " + greatest +
           "(COALESCE(orders.confirmed_seen, EXCLUDED.last_seen), "
           "EXCLUDED.last_seen) ELSE orders.confirmed_seen END";
}

QByteArray new_confirmed_sql(const char* k, const char* price, const char* amount, const char* expires,
                             const char* seen)
{
    // A CASE without ELSE gives NULL, so with more than one confirmation needed a new order starts
    // without a confirmed version.
    const QByteArray when = QByteArray("CASE WHEN ") + k + " <= 1 THEN ";
    return when + price + " END, " + when + amount + " END, " + when + expires + " END, " + when + seen + " END";
}

void start_order(KeptOrder& o, const OrderReport& r, int k)
{
    o.price = r.price;
    o.amount = r.amount;
    o.expires = r.expires;
    o.last_seen = r.seen;
    o.reporters = r.reporter;
    o.confirmations = 1;
    if (k <= 1) {
        o.confirmed_price = r.price;
        o.confirmed_amount = r.amount;
        o.confirmed_expires = r.expires;
        o.confirmed_seen = std::string(r.seen);
    } else {
        // `o` may still hold another order's values, so the confirmed fields are cleared
        // explicitly.
        o.confirmed_price.reset();
        o.confirmed_amount.reset();
        o.confirmed_expires.reset();
        o.confirmed_seen.reset();
    }
}

// With k = 2, an order at price 100 from "ab12," gets the same version from "cd34,": the count
// becomes 2 and 100 is confirmed. A report of 90 from "ef56," then sets the count to 1 and the
// list to "ef56,", while 100 stays confirmed.
void add_report(KeptOrder& o, const OrderReport& r, int k)
{
    // As report_update_sql: every decision on the values kept before this report.
    const bool same_version = o.price == r.price && o.amount == r.amount && o.expires == r.expires;
    const bool counted = o.reporters.find(r.reporter) != std::string::npos || o.reporters.size() >= 80;
    const qint64 count = !same_version ? 1 : counted ? o.confirmations : o.confirmations + 1;
    const bool confirmed_now = count >= k;
    const bool of_confirmed = o.confirmed_price && *o.confirmed_price == r.price && o.confirmed_amount &&
                              *o.confirmed_amount == r.amount && o.confirmed_expires == r.expires;
    if (confirmed_now || of_confirmed) {
        // Taking the larger time keeps a report that arrives late from moving confirmed_seen back.
        const std::string_view seen = o.confirmed_seen ? std::max<std::string_view>(*o.confirmed_seen, r.seen) : r.seen;
        if (!o.confirmed_seen || seen != *o.confirmed_seen)
            o.confirmed_seen = std::string(seen);
    }
    if (confirmed_now) {
        o.confirmed_price = r.price;
        o.confirmed_amount = r.amount;
        o.confirmed_expires = r.expires;
    }
    if (!same_version)
        o.reporters = r.reporter;
    else if (!counted)
        o.reporters += r.reporter;
    o.confirmations = count;
    o.price = r.price;
    o.amount = r.amount;
    if (o.expires != r.expires)
        o.expires = r.expires;
    if (r.seen > o.last_seen)
        o.last_seen = r.seen;
}

namespace {

// Seconds into its day of a yyyy-MM-ddTHH:mm:ss text; -1 when it is not one.
int day_seconds(std::string_view t)
{
    if (t.size() < 19 || t[10] != 'T')
        return -1;
    const auto two = [&](size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); };
    // 12:30:05 gives 43200 + 1800 + 5 = 45005.
    return two(11) * 3600 + two(14) * 60 + two(17);
}

// Whether `later` is `earlier` moved on by less than SEEN_STEP_SECONDS on the same day.
bool a_little_later(std::string_view earlier, std::string_view later)
{
    // Two times on either side of midnight do not count as close, even 23:59:55 and 00:00:05; the
    // change is then treated as a real one.
    if (earlier.substr(0, 10) != later.substr(0, 10))
        return false;
    const int a = day_seconds(earlier), b = day_seconds(later);
    // From 12:00:00 on, 12:00:14 is still a small step and 12:00:15 is not.
    return a >= 0 && b >= 0 && b - a < SEEN_STEP_SECONDS;
}

} // namespace

bool only_seen_moved_a_little(const KeptOrder& before, const KeptOrder& now)
{
    // An order that has just gained a confirmed version has changed in more than its times. The
    // check also makes the dereference of before.confirmed_seen below valid.
    if (before.confirmed_seen.has_value() != now.confirmed_seen.has_value())
        return false;
    if (!a_little_later(before.last_seen, now.last_seen))
        return false;
    if (now.confirmed_seen && !a_little_later(*before.confirmed_seen, *now.confirmed_seen))
        return false;
    // With the old times put back, the defaulted comparison covers the remaining fields, including
    // ones added to KeptOrder later.
    KeptOrder same_times = now;
    same_times.last_seen = before.last_seen;
    same_times.confirmed_seen = before.confirmed_seen;
    return same_times == before;
}

QByteArray confirm_earlier_orders_sql(int k)
{
    return "UPDATE orders SET confirmed_price = price, confirmed_amount = amount, confirmed_expires = expires_at,"
           " confirmed_seen = last_seen WHERE confirmed_price IS NULL AND confirmations >= " +
           QByteArray::number(std::max(1, k));
}

// Ids 7, 8, 7 give the rounds (7, 8) and (7). The pointers refer into `orders`, which must stay
// alive and unchanged while the rounds are used.
QList<QList<const IncomingOrder*>> ingest_rounds(const QList<IncomingOrder>& orders)
{
    QList<QList<const IncomingOrder*>> rounds;
    QHash<qint64, int> seen;
    seen.reserve(orders.size());
    for (const IncomingOrder& o : orders) {
        int& n = seen[o.row.order_id];
        // The n earlier reports of this id already filled rounds 0 to n - 1, so one new round is
        // enough.
        if (rounds.size() <= n)
            rounds.append(QList<const IncomingOrder*>());
        rounds[n].append(&o);
        ++n;
    }
    return rounds;
}

QList<QList<IncomingOrder>> split_by_order(QList<IncomingOrder>&& orders, int n)
{
    QList<QList<IncomingOrder>> parts(std::max(1, n));
    for (QList<IncomingOrder>& part : parts)
        part.reserve(orders.size() / parts.size() + 1);
    // The unsigned remainder stays in range for a negative id too, and equal ids land in the same
    // part: id 10 with four parts goes to part 2.
    for (IncomingOrder& o : orders)
        parts[qsizetype(quint64(o.row.order_id) % quint64(parts.size()))].append(std::move(o));
    return parts;
}

} // namespace korvane::server
