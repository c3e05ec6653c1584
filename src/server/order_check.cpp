/*
 * Judges incoming orders and gold prices by shape and range, and turns a sender's address into a
 * short tag per order. check_order tests from the id to the amount, stops at the first failure and
 * fills its output only when there is none. The tag is made in steps: client_key reduces the
 * address, sender_hash keys it with the secret, and reporter_tag mixes the result with the order
 * id. No function keeps state between calls.
 */
#include "server/order_check.h"

#include "reference/data.h"

#include <QCryptographicHash>

namespace korvane::server {

namespace {

constexpr qint64 MIN_PRICE_UNITS = 10000;                  // one silver
constexpr qint64 MAX_PRICE_UNITS = 100000000000LL * 10000; // a hundred billion silver
constexpr qint64 MAX_AMOUNT = 1000000;
constexpr qint64 MIN_GOLD_UNITS = 100LL * 10000; // silver per gold
constexpr qint64 MAX_GOLD_UNITS = 1000000LL * 10000;
constexpr qint64 TICKS_PER_SECOND = 10000000;
constexpr qint64 UNIX_EPOCH_TICKS = 621355968000000000LL;

// Each step can be undone (adding, xor with a shifted copy, multiplying by an odd number), so two
// different inputs never give one output, while the low bits still influence the top bits that
// reporter_tag keeps.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// yyyy-MM-ddTHH:mm:ss read by hand: QDateTime's parser goes through the local time zone,
// whose lock in the C library the request threads would queue on for every order.
bool utc_time_shape(QStringView t)
{
    static const char shape[] = "dddd-dd-ddTdd:dd:dd";
    if (t.size() != 19)
        return false;
    for (int i = 0; i < 19; ++i) {
        const QChar c = t[i];
        if (shape[i] == 'd' ? (c < u'0' || c > u'9') : c != QLatin1Char(shape[i]))
            return false;
    }
    // Usable only after the loop has shown digits at these places; "07" gives 0 * 10 + 7 = 7.
    const auto two = [&](int at) { return (t[at].unicode() - '0') * 10 + (t[at + 1].unicode() - '0'); };
    return two(5) >= 1 && two(5) <= 12 && two(8) >= 1 && two(8) <= 31 && two(11) < 24 && two(14) < 60 && two(17) < 60;
}

} // namespace

const char* reject_name(Reject r)
{
    switch (r) {
    case Reject::malformed:
        return "malformed";
    case Reject::too_many_orders:
        return "too_many_orders";
    case Reject::order_id:
        return "order_id";
    case Reject::item_id:
        return "item_id";
    case Reject::location:
        return "location";
    case Reject::quality:
        return "quality";
    case Reject::auction_type:
        return "auction_type";
    case Reject::price:
        return "price";
    case Reject::amount:
        return "amount";
    case Reject::gold:
        return "gold";
    }
    return "other";
}

// T4_BAG@2 has 8 characters: the suffix is cut off at end = 6 and the loop tests B, A and G. T4_@1
// has only 5, so its '@' is not taken for a suffix and the loop rejects it.
bool plausible_item_id(const QString& id)
{
    const qsizetype n = id.size();
    if (n < 4 || n > 96 || id[0] != u'T' || id[1] < u'1' || id[1] > u'8' || id[2] != u'_')
        return false;
    qsizetype end = n;
    if (n >= 6 && id[n - 2] == u'@') {
        if (id[n - 1] < u'1' || id[n - 1] > u'4')
            return false;
        end = n - 2;
    }
    if (end <= 3)
        return false;
    for (qsizetype i = 3; i < end; ++i) {
        const QChar c = id[i];
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    }
    return true;
}

std::optional<Reject> check_order(const LiveOrderRow& row, IncomingOrder* out)
{
    if (row.order_id <= 0)
        return Reject::order_id;
    if (!plausible_item_id(row.item_id))
        return Reject::item_id;
    const QString city = location_name(row.location_id);
    if (row.location_id.isEmpty() || !CITY_IDS().contains(city))
        return Reject::location;
    if (row.quality < 1 || row.quality > 5)
        return Reject::quality;
    if (row.auction_type != QLatin1String("offer") && row.auction_type != QLatin1String("request"))
        return Reject::auction_type;
    if (row.price_silver < MIN_PRICE_UNITS || row.price_silver > MAX_PRICE_UNITS)
        return Reject::price;
    if (row.amount < 1 || row.amount > MAX_AMOUNT)
        return Reject::amount;
    out->row = row;
    out->city = city;
    // "2026-07-22T18:01:45.98371": the client's UTC time with a fraction; kept to the second.
    const QString head = row.expires.left(19);
    // An unreadable expiry does not reject the order: it becomes empty, which the PostgreSQL
    // engine stores as NULL and its reads treat as not expired.
    out->expires_at = utc_time_shape(head) ? head : QString();
    return std::nullopt;
}

qint64 dotnet_ticks(const QDateTime& utc)
{
    return UNIX_EPOCH_TICKS + utc.toSecsSinceEpoch() * TICKS_PER_SECOND;
}

bool plausible_gold(const GoldPair& pair, const QDateTime& now_utc, int keep_days)
{
    const qint64 now = dotnet_ticks(now_utc);
    return pair.price >= MIN_GOLD_UNITS && pair.price <= MAX_GOLD_UNITS &&
           pair.ts >= now - qint64(keep_days) * 86400 * TICKS_PER_SECOND && pair.ts <= now + 86400 * TICKS_PER_SECOND;
}

// IPv4 gives at most 10 decimal digits and IPv6 exactly 16 hex digits, so the two kinds never
// share a key.
QByteArray client_key(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        return QByteArray::number(ip4);
    const Q_IPV6ADDR ip6 = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(ip6.c), 8).toHex();
}

quint64 sender_hash(const QByteArray& secret, const QByteArray& client)
{
    const QByteArray h = QCryptographicHash::hash(secret + '\n' + client, QCryptographicHash::Sha256);
    quint64 k = 0;
    // The first byte ends up highest. Without the cast a negative char would be sign-extended and
    // overwrite the bytes already gathered.
    for (int i = 0; i < 8; ++i)
        k = (k << 8) | quint8(h[i]);
    return k;
}

QString reporter_tag(quint64 sender, qint64 order_id)
{
    // Only 16 bits of the secret-keyed sender mixed with the order id are written anywhere.
    const quint64 tag = mix(sender ^ mix(quint64(order_id))) >> 48;
    // The width is fixed: 0x2a becomes "002a,", so report_update_sql can tell from a list's length
    // how many senders it holds.
    return QString::asprintf("%04llx,", static_cast<unsigned long long>(tag));
}

// Fixed width with the largest unit first, so comparing two such texts compares their times.
QString utc_text(const QDateTime& t)
{
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace korvane::server
