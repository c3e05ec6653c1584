/*
 * Requests live orders from a data server and turns the JSON answer into records.
 * fetch_live_orders builds the address, with the ids percent-encoded, sends it and waits in a
 * local event loop until the response callback has parsed the body. An absent result means the
 * request or the document failed; an empty list means a valid answer held no usable orders.
 */
#include "scanner/data_server.h"

#include "scanner/http_fetch.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace korvane {

QString percent_encode(const QString& text)
{
    static const char HEX[] = "0123456789ABCDEF";
    QString out;
    // Encoding works on UTF-8 bytes, so one character may give several escapes: "é" becomes
    // "%C3%A9". Three characters per byte is the longest case.
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // char may be signed; without the cast a byte from 0x80 up could give a negative index
        // into HEX.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'
            || c == '.' || c == '-' || c == '~' || c == '/';
        if (plain) {
            out += QLatin1Char(char(c));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(HEX[c >> 4]);
            out += QLatin1Char(HEX[c & 15]);
        }
    }
    return out;
}

QUrl live_orders_url(const QString& base, qint64 max_age_min, const QStringList& item_ids)
{
    QString b = base;
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    // Ids past the limit are dropped without notice, so a caller with more must send batches.
    // Joining comes before encoding, which makes each separator "%2C".
    const QString items = percent_encode(item_ids.mid(0, LIVE_ORDERS_MAX_IDS).join(QLatin1Char(',')));
    // The text is already encoded; fromEncoded keeps "%40" from being escaped again.
    return QUrl::fromEncoded((b + QStringLiteral("/api/live/orders?max_age_min=") + QString::number(max_age_min)
                              + QStringLiteral("&items=") + items)
                                 .toUtf8(),
                             QUrl::StrictMode);
}

std::optional<QList<ServerLiveOrder>> parse_live_orders(const QByteArray& body)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    QList<ServerLiveOrder> out;
    const QJsonValue orders = doc.object().value(QLatin1String("orders"));
    if (!orders.isArray())
        return out;
    // Marks a field that is missing or not a whole number. Zero could not serve, as it may be a
    // real value.
    constexpr qint64 BAD = std::numeric_limits<qint64>::min();
    for (const QJsonValue& v : orders.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        ServerLiveOrder order;
        const QJsonValue id = o.value(QLatin1String("item_id"));
        if (!id.isString() || id.toString().isEmpty())
            continue;
        order.item_id = id.toString();
        order.city = o.value(QLatin1String("city")).toString();
        const QJsonValue q = o.value(QLatin1String("quality"));
        // Only an absent or null quality defaults to 1; a text such as "2" gives BAD and the order
        // is skipped.
        order.quality = q.isUndefined() || q.isNull() ? 1 : q.toInteger(BAD);
        order.auction_type = o.value(QLatin1String("auction_type")).toString();
        order.price = o.value(QLatin1String("price")).toInteger(BAD);
        order.amount = o.value(QLatin1String("amount")).toInteger(BAD);
        order.updated_at = o.value(QLatin1String("updated_at")).toString();
        if (order.quality == BAD || order.price == BAD || order.amount == BAD)
            continue;
        out.append(order);
    }
    return out;
}

std::optional<QList<ServerLiveOrder>> fetch_live_orders(const QString& base, qint64 max_age_min,
                                                        const QStringList& item_ids, int timeout_ms)
{
    if (base.trimmed().isEmpty())
        return std::nullopt;
    HttpFetcher fetcher;
    QEventLoop loop;
    std::optional<QList<ServerLiveOrder>> result;
    fetcher.send(live_orders_url(base, max_age_min, item_ids), timeout_ms,
                 [&](const HttpResponse& r) {
                     if (r.status == 200 && r.error.isEmpty())
                         result = parse_live_orders(r.body);
                     // Runs for failures too, since exec returns only after quit.
                     loop.quit();
                 },
                 {{"User-Agent", LIVE_ORDERS_USER_AGENT}});
    // Other events of this thread are still handled during the wait, so the caller's own handlers
    // may run before this returns. The callback's references to result and loop hold because this
    // frame stays alive meanwhile.
    loop.exec();
    return result;
}

} // namespace korvane
