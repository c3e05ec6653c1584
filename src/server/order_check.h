#pragma once

#include "storage/database.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <optional>

// Which shared orders and gold prices are believable enough to keep, and the pseudonym
// under which a sender confirms an order.
namespace korvane::server {

inline constexpr int MAX_ORDERS_PER_PACKET = 50; // what the real capture client sends at most

enum class Reject {
    malformed,       // the packet cannot be read
    too_many_orders, // the packet holds more than 50
    order_id,        // no readable or positive id
    item_id,         // not of the shape T<tier>_<BASE>[@level]
    location,        // not a market the program knows
    quality,
    auction_type,
    price,
    amount,
    gold,
};
inline constexpr int REJECT_KINDS = int(Reject::gold) + 1;
const char* reject_name(Reject r);

// T1…T8, "_", upper-case letters, digits and "_", an optional "@1"…"@4".
bool plausible_item_id(const QString& id);

// An order as the server keeps it: the row of the packet reader plus the market's name,
// its expiry as UTC text (empty: none readable) and the sender's tag.
struct IncomingOrder {
    LiveOrderRow row;
    QString city;
    QString expires_at;
    QString reporter; // four hex digits and ","
};

// nullopt when the order is plausible; `city` and `expires_at` are filled then.
std::optional<Reject> check_order(const LiveOrderRow& row, IncomingOrder* out);

// A gold price (ten-thousandths of a silver) at a time stamp in .NET ticks, within the
// kept days up to a day ahead of `now`.
bool plausible_gold(const GoldPair& pair, const QDateTime& now_utc, int keep_days);
qint64 dotnet_ticks(const QDateTime& utc);

// The part of an address that stands for one client: the whole IPv4 address, the /64 of
// an IPv6 one (one household gets a /64), IPv4-mapped IPv6 as IPv4.
QByteArray client_key(const QHostAddress& address);

// A sender's tag for one order: 16 bits of a keyed hash of the client key and the order
// id. The tag tells two senders of one order apart without keeping their address: from
// the database alone it cannot be turned back into an address, nor followed from one
// order to the next. Two senders sharing a tag count as one, which errs on the careful side.
// sender_hash is taken once per packet, reporter_tag once per order.
quint64 sender_hash(const QByteArray& secret, const QByteArray& client);
QString reporter_tag(quint64 sender, qint64 order_id);

// yyyy-MM-ddTHH:mm:ss UTC
QString utc_text(const QDateTime& t);

} // namespace korvane::server
