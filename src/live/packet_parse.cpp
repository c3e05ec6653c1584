#include "live/packet_parse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace korvane {

namespace {

const QString K_ORDERS = QStringLiteral("Orders");
const QString K_PRICES = QStringLiteral("Prices");
const QString K_TIMESTAMPS = QStringLiteral("Timestamps");
const QString K_ID = QStringLiteral("Id");
const QString K_ITEM = QStringLiteral("ItemTypeId");
const QString K_LOCATION = QStringLiteral("LocationId");
const QString K_QUALITY = QStringLiteral("QualityLevel");
const QString K_ENCHANT = QStringLiteral("EnchantmentLevel");
const QString K_PRICE = QStringLiteral("UnitPriceSilver");
const QString K_AMOUNT = QStringLiteral("Amount");
const QString K_AUCTION = QStringLiteral("AuctionType");
const QString K_EXPIRES = QStringLiteral("Expires");

QString scalar_text(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double: {
        constexpr qint64 NONE = std::numeric_limits<qint64>::min();
        if (const qint64 n = v.toInteger(NONE); n != NONE)
            return QString::number(n);
        return QString::number(v.toDouble(), 'g', 17);
    }
    default:
        return {};
    }
}

QString location_text(const QJsonValue& v)
{
    // Older clients send a number, newer ones text such as "0007" or "3013-Auction2"; the
    // text is kept as it came. Without one the order gets "", which names no market.
    if (v.isDouble()) {
        const qint64 n = v.toInteger(std::numeric_limits<qint64>::min());
        if (n != std::numeric_limits<qint64>::min())
            return QString::number(n);
        return QString::number(v.toDouble(), 'g', 17);
    }
    return v.isString() ? v.toString() : QString();
}

LiveOrderRow order_row(const QJsonObject& o, const QString& received)
{
    LiveOrderRow row;
    row.order_id = *json_int(o.value(K_ID));
    const QJsonValue enchant = o.value(K_ENCHANT);
    row.item_id = norm_item_id(o.value(K_ITEM), enchant);
    row.location_id = location_text(o.value(K_LOCATION));
    row.quality = json_int(o.value(K_QUALITY)).value_or(0);
    row.enchantment = json_int(enchant).value_or(0);
    row.price_silver = json_int(o.value(K_PRICE)).value_or(0);
    row.amount = json_int(o.value(K_AMOUNT)).value_or(0);
    row.auction_type = scalar_text(o.value(K_AUCTION));
    row.expires = scalar_text(o.value(K_EXPIRES));
    row.received = received;
    return row;
}

} // namespace

std::optional<qint64> json_int(const QJsonValue& v)
{
    if (v.isDouble()) {
        constexpr qint64 NONE = std::numeric_limits<qint64>::min();
        const qint64 n = v.toInteger(NONE);
        if (n != NONE)
            return n;
        const double d = v.toDouble();
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return qint64(std::trunc(d));
        return std::nullopt;
    }
    if (v.isString()) {
        const QString s = v.toString();
        if (s.isEmpty())
            return std::nullopt;
        for (QChar c : s)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

QString norm_item_id(const QJsonValue& item_type_id, const QJsonValue& enchantment_level)
{
    QString id = scalar_text(item_type_id);
    if (id.isEmpty())
        return id;
    const qint64 ench = json_int(enchantment_level).value_or(0);
    if (ench > 0 && !id.contains(u'@'))
        id += u'@' + QString::number(ench);
    return id;
}

ParsedPacket parse_packet(const QString& topic, QByteArrayView body, const QString& received)
{
    ParsedPacket out;
    const bool orders_topic = topic == TOPIC_MARKET_ORDERS;
    const bool gold_topic = topic == TOPIC_GOLD_PRICES;

    QJsonDocument doc;
    if (!body.isEmpty()) {
        QJsonParseError err{};
        doc = QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), body.size()), &err);
        if (err.error != QJsonParseError::NoError)
            throw PacketError(QStringLiteral("%1 at offset %2").arg(err.errorString()).arg(err.offset).toStdString());
    } else {
        doc = QJsonDocument(QJsonObject());
    }
    if (!orders_topic && !gold_topic)
        return out;
    if (!doc.isObject())
        throw PacketError("body is not a JSON object");
    const QJsonObject root = doc.object();

    if (orders_topic) {
        const QJsonValue orders = root.value(K_ORDERS);
        if (!orders.isArray())
            return out;
        const QJsonArray list = orders.toArray();
        out.orders.reserve(list.size());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QJsonValue el = list.at(i);
            if (!el.isObject())
                throw PacketError(QStringLiteral("Orders[%1] is not an object").arg(i).toStdString());
            const QJsonObject o = el.toObject();
            // The store keys orders by the game's id; an order without one cannot be kept
            // apart from the next id-less order, so it is left out.
            if (!json_int(o.value(K_ID))) {
                ++out.skipped_orders;
                continue;
            }
            out.orders.append(order_row(o, received));
        }
    } else {
        const QJsonValue prices = root.value(K_PRICES);
        if (!prices.isArray())
            return out;
        const QJsonArray p = prices.toArray();
        const QJsonArray t = root.value(K_TIMESTAMPS).toArray();
        const qsizetype n = std::min(p.size(), t.size());
        out.gold.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            out.gold.append(GoldPair{json_int(t.at(i)).value_or(0), json_int(p.at(i)).value_or(0)});
    }
    return out;
}

} // namespace korvane
