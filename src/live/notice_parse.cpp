#include "live/notice_parse.h"

#include "live/packet_parse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// A player reads a few mails a minute at most, so Qt's document reader serves here; the
// single-pass reader of the order packets is for thousands of packets a second.
namespace korvane {

namespace {

QString text_of(const QJsonValue& v)
{
    if (v.isString())
        return v.toString();
    if (const std::optional<qint64> n = v.isDouble() ? json_int(v) : std::nullopt)
        return QString::number(*n);
    return {};
}

} // namespace

std::optional<MarketNotice> parse_market_notice(QByteArrayView body, const QString& received)
{
    if (body.isEmpty())
        return std::nullopt; // an empty body is an empty object, as for the other topics
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        throw PacketError(error.errorString().toStdString());
    if (!doc.isObject())
        throw PacketError("body is not a JSON object");
    const QJsonObject top = doc.object();
    const QJsonValue inner = top.value(QLatin1String("Notification"));
    if (inner.isUndefined())
        return std::nullopt;
    if (!inner.isObject())
        throw PacketError("Notification is not an object");
    const QJsonObject n = inner.toObject();

    MarketNotice notice;
    const QString type = top.value(QLatin1String("NotificationType")).toString();
    if (type == QLatin1String("SalesNotification"))
        notice.kind = NOTICE_SALE;
    else if (type == QLatin1String("ExpiryNotification"))
        notice.kind = NOTICE_EXPIRY;
    else
        notice.kind = type; // kept, never matched
    notice.character_id = top.value(QLatin1String("CharacterId")).toString().trimmed();
    notice.character = top.value(QLatin1String("CharacterName")).toString().trimmed();
    notice.mail_id = json_int(n.value(QLatin1String("Id")));
    notice.item_id = text_of(n.value(QLatin1String("ItemTypeId"))).trimmed();
    notice.location_id = text_of(n.value(QLatin1String("LocationId")));
    notice.amount = json_int(n.value(QLatin1String("Amount")));
    notice.unit_price = json_int(n.value(QLatin1String("UnitPriceSilver")));
    notice.sold = json_int(n.value(QLatin1String("Sold")));
    notice.expires = n.value(QLatin1String("Expires")).toString();
    notice.received = received;
    return notice;
}

} // namespace korvane
