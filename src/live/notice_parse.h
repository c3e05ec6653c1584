#pragma once

#include "records/market_notice.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// Reading one market mail the capture client posts. Pure: no buffers, no database, no clock.
namespace korvane {

inline const QString TOPIC_MARKET_NOTIFICATIONS = QStringLiteral("marketnotifications");

// Throws PacketError for a body that is not UTF-8 JSON, not an object, or whose
// "Notification" is not an object. A body without "Notification" is no mail: nullopt.
// Fields missing inside it stay absent in the notice. `received` is the local receipt time.
std::optional<MarketNotice> parse_market_notice(QByteArrayView body, const QString& received);

} // namespace korvane
