#pragma once

#include "storage/database.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <stdexcept>

// Turning one packet of the capture client into the rows the live store keeps. Pure:
// no buffers, no database, no clock.
namespace korvane {

inline const QString TOPIC_MARKET_ORDERS = QStringLiteral("marketorders.ingest");
inline const QString TOPIC_GOLD_PRICES = QStringLiteral("goldprices.ingest");

// A packet that cannot be read; its text is what the page's log shows after the topic.
class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedPacket {
    QList<LiveOrderRow> orders;
    QList<GoldPair> gold;
    qsizetype skipped_orders = 0; // orders without a readable "Id": they cannot be keyed
};

// Throws PacketError for a body that is not UTF-8 JSON, not an object for one of the two
// known topics, or an element of "Orders" that is not an object. `received` is the
// packet's receipt time, stamped on every order row.
ParsedPacket parse_packet(const QString& topic, QByteArrayView body, const QString& received);

// ItemTypeId with the enchantment appended as "@n" unless the id already carries one.
QString norm_item_id(const QJsonValue& item_type_id, const QJsonValue& enchantment_level);

// A JSON number or a text of decimal digits as a whole number, exact over the whole
// 64-bit range; fractions are truncated toward zero. Anything else gives nullopt.
std::optional<qint64> json_int(const QJsonValue& v);

} // namespace korvane
