#include "fake_market_service.h"

#include <QDateTime>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace korvane::test {

namespace {

constexpr const char* NEVER = "0001-01-01T00:00:00";

// Writes one price and its date as two JSON members. The leading comma means that the row must
// already hold a member. A price of 0 gets the NEVER date even when a date was passed; a positive
// price without a date gets fresh.
void append_field(QByteArray& out, const char* key, qint64 price, const QString& date, const QByteArray& fresh)
{
    out += ",\"";
    out += key;
    out += "\":";
    out += QByteArray::number(price);
    out += ",\"";
    out += key;
    out += "_date\":\"";
    out += price > 0 ? (date.isEmpty() ? fresh : date.toLatin1()) : QByteArray(NEVER);
    out += '"';
}

QList<int> qualities_from(const QUrlQuery& q)
{
    QList<int> out;
    for (const QString& part :
         q.queryItemValue(QStringLiteral("qualities"), QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts))
        out.append(part.toInt());
    if (out.isEmpty())
        out = {1, 2, 3, 4, 5};
    return out;
}

} // namespace

const QStringList& FakeMarketService::DEFAULT_CITIES()
{
    static const QStringList cities{QStringLiteral("Caerleon"),      QStringLiteral("Thetford"),
                                    QStringLiteral("Fort Sterling"), QStringLiteral("Lymhurst"),
                                    QStringLiteral("Bridgewatch"),   QStringLiteral("Martlock"),
                                    QStringLiteral("Black Market"),  QStringLiteral("Brecilien")};
    return cities;
}

QString fake_price_date(int minutes_ago)
{
    // Going back comes before rounding: at 12:07:40 with minutes_ago 10 this is 11:57:40, which is
    // then cut to 11:55:00. Subtracting from the full date and time also carries over midnight.
    QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-60LL * minutes_ago);
    const QTime tm = t.time();
    t.setTime(QTime(tm.hour(), tm.minute() - tm.minute() % 5, 0));
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QStringList ids_from_path(const QString& path, const QString& prefix)
{
    // Decoding comes before splitting, so an encoded comma separates ids as well, and T4_BAG%401
    // becomes T4_BAG@1. The prefix is cut by length alone; the caller must have matched it.
    const QString rest = QUrl::fromPercentEncoding(path.mid(prefix.size()).toLatin1());
    return rest.split(u',', Qt::SkipEmptyParts);
}

QByteArray price_rows_json(const QStringList& item_ids, const QStringList& cities, const QList<int>& qualities,
                           const std::function<const FakePrice*(const QString&, const QString&, int)>& known)
{
    QStringList ids = QSet<QString>(item_ids.begin(), item_ids.end()).values();
    std::sort(ids.begin(), ids.end());
    QStringList sorted_cities = cities;
    std::sort(sorted_cities.begin(), sorted_cities.end());
    QList<int> qs = qualities;
    std::sort(qs.begin(), qs.end());
    const QByteArray fresh = fake_price_date().toLatin1();
    QByteArray out;
    out.reserve(qsizetype(ids.size() * sorted_cities.size() * qs.size() * 330));
    out += '[';
    bool first = true;
    for (const QString& id : ids) {
        for (const QString& city : sorted_cities) {
            for (int q : qs) {
                const FakePrice* p = known(id, city, q);
                if (!first)
                    out += ',';
                first = false;
                out += "{\"item_id\":\"" + id.toUtf8() + "\",\"city\":\"" + city.toUtf8() +
                       "\",\"quality\":" + QByteArray::number(q);
                const qint64 sell = p ? p->sell_price_min : 0;
                const qint64 buy = p ? p->buy_price_max : 0;
                append_field(out, "sell_price_min", sell, p ? p->sell_price_min_date : QString(), fresh);
                append_field(out, "sell_price_max", sell, p ? p->sell_price_min_date : QString(), fresh);
                // The service's lowest buy order is often a junk order of a few silver.
                append_field(out, "buy_price_min", buy > 0 ? 8 : 0, p ? p->buy_price_max_date : QString(), fresh);
                append_field(out, "buy_price_max", buy, p ? p->buy_price_max_date : QString(), fresh);
                out += '}';
            }
        }
    }
    out += ']';
    return out;
}

FakeMarketService::FakeMarketService()
{
    // m_http is declared last and so destroyed first: the maps this lambda reads outlive the
    // server that holds it.
    m_http.set_handler([this](const HttpRequestRecord& r) {
        if (r.path.startsWith(QLatin1String(PRICES_PATH)))
            return _prices(r);
        if (r.path.startsWith(QLatin1String(HISTORY_PATH)))
            return _history(r);
        return HttpReply::status_only(404);
    });
}

void FakeMarketService::set_price(const FakePrice& price)
{
    std::lock_guard lock(m_mutex);
    m_prices[price.item_id].append(price);
}

void FakeMarketService::set_generator(std::function<QList<FakePrice>(const QString&)> generator)
{
    std::lock_guard lock(m_mutex);
    m_generator = std::move(generator);
}

void FakeMarketService::set_history(const QString& item_id, int quality, const QList<qint64>& item_counts)
{
    std::lock_guard lock(m_mutex);
    m_history[item_id].append({quality, item_counts});
}

QList<HttpRequestRecord> FakeMarketService::price_requests() const
{
    return m_http.requests_to(QLatin1String(PRICES_PATH));
}

QList<HttpRequestRecord> FakeMarketService::history_requests() const
{
    return m_http.requests_to(QLatin1String(HISTORY_PATH));
}

HttpReply FakeMarketService::_prices(const HttpRequestRecord& r)
{
    const QStringList ids = ids_from_path(r.path, QLatin1String(PRICES_PATH));
    const QUrlQuery query = r.query_items();
    QStringList cities =
        query.queryItemValue(QStringLiteral("locations"), QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts);
    const bool default_cities = cities.isEmpty();
    if (default_cities)
        cities = DEFAULT_CITIES();
    QHash<QString, QList<FakePrice>> known;
    {
        std::lock_guard lock(m_mutex);
        for (const QString& id : ids) {
            auto it = m_prices.constFind(id);
            if (it != m_prices.constEnd())
                known.insert(id, *it);
            else if (m_generator)
                known.insert(id, m_generator(id));
        }
    }
    // Markets the service knows only by number ("1234", "0" for an unknown name) come
    // with the default ones, as rows of their own.
    if (default_cities)
        for (const auto& prices : std::as_const(known))
            for (const FakePrice& p : prices)
                if (!cities.contains(p.city))
                    cities.append(p.city);
    HttpReply reply = HttpReply::json(price_rows_json(
        ids, cities, qualities_from(query), [&](const QString& id, const QString& city, int q) -> const FakePrice* {
            auto it = known.constFind(id);
            if (it == known.constEnd())
                return nullptr;
            for (const FakePrice& p : *it)
                if (p.city == city && p.quality == q)
                    return &p;
            return nullptr;
        }));
    m_price_bytes += reply.body.size();
    reply.gzip = m_gzip;
    return reply;
}

HttpReply FakeMarketService::_history(const HttpRequestRecord& r)
{
    QStringList ids = ids_from_path(r.path, QLatin1String(HISTORY_PATH));
    std::sort(ids.begin(), ids.end());
    QByteArray out = "[";
    bool first = true;
    std::lock_guard lock(m_mutex);
    for (const QString& id : ids) {
        for (const auto& [quality, counts] : m_history.value(id)) {
            if (!first)
                out += ',';
            first = false;
            out += "{\"location\":\"Black Market\",\"item_id\":\"" + id.toUtf8() +
                   "\",\"quality\":" + QByteArray::number(quality) + ",\"data\":[";
            for (qsizetype i = 0; i < counts.size(); ++i) {
                if (i)
                    out += ',';
                const QString day =
                    QDateTime::currentDateTimeUtc().date().addDays(i - counts.size()).toString(Qt::ISODate);
                out += "{\"item_count\":" + QByteArray::number(counts[i]) + ",\"avg_price\":11876,\"timestamp\":\"" +
                       day.toLatin1() + "T00:00:00\"}";
            }
            out += "]}";
        }
    }
    out += ']';
    return HttpReply::json(out);
}

} // namespace korvane::test
