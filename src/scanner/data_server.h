#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The live orders request of the maker's data server (its prices request is the scan
// engine's). Any server answering in this form serves.
namespace korvane {

inline constexpr int LIVE_ORDERS_MAX_IDS = 100;
inline constexpr const char* LIVE_ORDERS_USER_AGENT = "Korvane/live";

struct ServerLiveOrder {
    QString item_id;
    QString city; // "Black Market" for the Black Market
    qint64 quality = 1;
    QString auction_type; // "offer" or "request"
    qint64 price = 0;     // whole silver per unit
    qint64 amount = 0;
    QString updated_at; // UTC yyyy-MM-ddTHH:mm:ss
};

// Every byte but ASCII letters, digits and "_.-~/" as "%XX" (upper-case hex).
QString percent_encode(const QString& text);

// base (trailing "/" dropped) + "/api/live/orders?max_age_min=N&items=<ids joined by ",", encoded>".
// Only the first LIVE_ORDERS_MAX_IDS ids are taken.
QUrl live_orders_url(const QString& base, qint64 max_age_min, const QStringList& item_ids);

// The "orders" of the answer; a missing, null or empty "orders" is none. Orders without a
// text item_id, or with a price or amount that is not a whole number, are skipped.
// Nothing when the body is not a JSON object.
std::optional<QList<ServerLiveOrder>> parse_live_orders(const QByteArray& body);

// Blocking GET on the calling thread with a total time-out; nothing on any failure.
std::optional<QList<ServerLiveOrder>> fetch_live_orders(const QString& base, qint64 max_age_min,
                                                        const QStringList& item_ids, int timeout_ms = 10000);

} // namespace korvane
