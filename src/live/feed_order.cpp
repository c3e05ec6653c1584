#include "live/feed_order.h"

#include "live/packet_parse.h"
#include "reference/data.h"

#include <limits>

namespace korvane {

namespace {

FeedOrderRead refused(const char* why)
{
    return {std::nullopt, QString::fromLatin1(why)};
}

bool all_digits(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace

FeedOrderRead read_feed_order(QByteArrayView payload, const QString& received)
{
    // The packet reader takes the capture client's envelope: one order is wrapped into it
    // rather than read by a second reader with rules of its own. The payload must first be
    // one JSON object by itself, or a crafted one could close the envelope and open another.
    const QByteArrayView trimmed = payload.trimmed();
    if (trimmed.isEmpty() || trimmed.front() != '{')
        return refused("not a JSON order object");
    try {
        parse_packet(QStringLiteral("feed.order"), trimmed, received); // any other topic: checked, not read
    } catch (const PacketError&) {
        return refused("not a JSON order object");
    }
    QByteArray packet;
    packet.reserve(payload.size() + 12);
    packet += "{\"Orders\":[";
    packet += payload;
    packet += "]}";
    ParsedPacket parsed;
    try {
        parsed = parse_packet(TOPIC_MARKET_ORDERS, packet, received);
    } catch (const PacketError&) {
        return refused("not a JSON order object");
    }
    if (parsed.orders.size() != 1)
        return refused(parsed.skipped_orders ? "no order id" : "not a single order");
    LiveOrderRow row = parsed.orders.takeFirst();
    if (row.order_id <= 0)
        return refused("order id not positive");
    if (row.item_id.isEmpty())
        return refused("no item id");
    // The feed sends the numeric form; a text id such as "3013-Auction2" never comes from it.
    if (!all_digits(row.location_id) || location_name(row.location_id) == row.location_id)
        return refused("unknown location");
    if (row.auction_type != QLatin1String("offer") && row.auction_type != QLatin1String("request"))
        return refused("unknown auction type");
    if (row.quality < 1 || row.quality > 5)
        return refused("quality out of range");
    if (row.enchantment < 0 || row.enchantment > 4)
        return refused("enchantment out of range");
    if (row.price_silver <= 0 || row.price_silver > std::numeric_limits<qint64>::max() / UNITS_PER_SILVER)
        return refused("price out of range");
    if (row.amount <= 0)
        return refused("amount not positive");
    row.price_silver *= UNITS_PER_SILVER;
    row.feed = true;
    return {std::move(row), {}};
}

} // namespace korvane
