#pragma once

#include "live/live_compute.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <stdexcept>

// The live orders request of the data server, and a small blocking GET for it.
namespace korvane {

inline constexpr int SERVER_LIVE_BATCH = 100;
inline constexpr int SERVER_LIVE_MAX_URL = 8000;
inline constexpr int SERVER_LIVE_TIMEOUT_MS = 12000;
inline constexpr const char* LIVE_USER_AGENT = "Korvane/live";

// A failed request or an answer that cannot be read; what() says which.
class DataServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every byte of the UTF-8 form but ASCII letters, digits and "_.-~/" as "%XX" (upper-case hex).
QString percent_encode(const QString& text);

// Trimmed, without trailing "/".
QString data_server_base(const QString& url);

// base + "/api/live/orders?max_age_min=N&items=" + all the ids joined by "," and
// percent-encoded, as text: its length is what the address limit is checked against.
QString live_orders_address(const QString& base, qint64 max_age_min, const QStringList& item_ids);

// The "orders" of an answer as live entries, ages counted to `now_utc`. Throws
// DataServerError for a body that is not a JSON object, an element that is not an
// object, or a price that is not a whole number.
QList<LiveEntry> parse_live_orders_reply(const QByteArray& body, const QDateTime& now_utc);

// GET with the given headers, waiting at most `timeout_ms` for the whole answer. Returns
// the body of a 2xx answer; throws DataServerError otherwise.
QByteArray blocking_get(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers, int timeout_ms);

} // namespace korvane
