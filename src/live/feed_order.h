#pragma once

#include "storage/database.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// One message of the community feed's `marketorders.deduped` subject as a live store row.
namespace korvane {

inline const QString FEED_SUBJECT = QStringLiteral("marketorders.deduped");

// The store's unit for a price is the capture client's ten-thousandths of a silver.
inline constexpr qint64 UNITS_PER_SILVER = 10000;

// Why a message is not an order the store may keep; `reason` is for the log.
struct FeedOrderRead {
    std::optional<LiveOrderRow> row;
    QString reason;
};

// Read by the receiver's own JSON reader and its row rules, then held to what a
// deduplicated order always has: an id, an item, a known market (numeric LocationId), a
// price of at least one silver that still fits once converted, a positive amount and
// "offer" or "request". The whole-silver price becomes ten-thousandths here, once.
FeedOrderRead read_feed_order(QByteArrayView payload, const QString& received);

} // namespace korvane
