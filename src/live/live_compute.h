#pragma once

#include "base/clock.h"
#include "records/flip.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

// Live orders into flips: the Black Market side from live buy orders only (ours and the
// data server's), the city side from the cheaper of a live sell order and the scanner's
// cached sell price.
namespace korvane {

class Database;

inline constexpr int SERVER_LIVE_TTL_SEC = 30;

// One live order in the form both sources share.
struct LiveEntry {
    QString item_id;
    QString city; // city name; "Black Market" for the Black Market
    int quality = 0;
    QString auction_type; // "offer" or "request"
    qint64 price = 0;     // whole silver per unit
    qint64 amount = 0;
    std::optional<qint64> age; // minutes since last seen / updated; absent when unreadable
};

// What the live page hands to a computation.
struct LiveConfig {
    QStringList tiers;
    QStringList enchants; // "", "@1" … "@4"
    QStringList base_items;
    QSet<int> qualities;
    QStringList buy_cities;
    double tax = TAX_PREMIUM;
    QString fee_text;   // which fee `tax` is, for the profit column's tool tip
    qint64 max_age = 0; // minutes, for stored live orders
    double min_profit = 0;
    double min_roi = 0;
    qint64 max_price = 0; // 0: no limit
    QString lang = QStringLiteral("RU-RU");
    bool favorites_only = false;
    bool use_server_live = false;
    QString data_server_url;
    Clock clock; // "now" of the ages and of the age limit; the system's unless a test sets one
};

struct BestBmBuy {
    QString item_id;
    int quality = 0;
    qint64 price = 0;
    qint64 amount = 0;
    std::optional<qint64> age;
    qint32 slot = 0; // the merge's own numbers of item id and quality
    qint32 quality_index = 0;
};

struct BestCitySell {
    QString item_id;
    int quality = 0;
    QString city;
    qint64 price = 0;
    std::optional<qint64> age;
};

// The best prices of a merge, each list in the order its keys were first met. The merge
// numbers the in-scope item ids it meets (slots), the chosen qualities and the chosen buy
// cities, so that a best price is found by position instead of by hashing texts.
struct MergedLive {
    QList<BestBmBuy> bm_buys;
    QList<BestCitySell> city_sells;

    QHash<QString, qint32> item_slots; // item id -> slot
    QList<int> qualities;              // chosen qualities, ascending
    QStringList cities;                // chosen buy cities
    QList<qsizetype> bm_at;            // [slot][quality]: position in bm_buys, or -1
    QList<qsizetype> city_at;          // [slot][quality][city]: position in city_sells, or -1

    const BestBmBuy* bm(const QString& item_id, int quality) const;
    const BestCitySell* city(const QString& item_id, int quality, const QString& city) const;
    int quality_index(int quality) const;      // -1: not chosen
    int city_index(const QString& city) const; // -1: not chosen
};

// A stored unit price (ten-thousandths of a silver) as whole silver, halves to even;
// 0 when it is not a whole number.
qint64 _to_silver(const QVariant& price);
qint64 _to_silver(qint64 units);

// A live entry; an absent or null amount becomes 0.
LiveEntry _entry(const QString& item_id, const QString& city, int quality, const QString& auction_type, qint64 price,
                 const QVariant& amount, std::optional<qint64> age);
LiveEntry _entry(const QString& item_id, const QString& city, int quality, const QString& auction_type, qint64 price,
                 qint64 amount, std::optional<qint64> age);

// Live entries of the data server for `item_ids`, in batches, cached for 30 s under the
// sorted id list; empty (and nothing cached) on any failure.
QList<LiveEntry> fetch_server_live_orders(const QString& server, const QSet<QString>& item_ids, qint64 max_age_min);
// The same on `clock`: the cache's life and the orders' ages are counted on it.
QList<LiveEntry> fetch_server_live_orders(const QString& server, const QSet<QString>& item_ids, qint64 max_age_min,
                                          const Clock& clock);

// What the last fetch of `server` brought, while it is cached: the depth walk reads the
// server's price levels the computation has just fetched, without asking again.
QList<LiveEntry> cached_server_live_orders(const QString& server);

MergedLive merge_live_orders(const QList<LiveEntry>& entries, const QSet<QString>& scope, const QSet<int>& qualities,
                             const QSet<QString>& buy_cities);

// What one live computation reads, gathered before it computes: the store's live orders and
// cached sells as visits over the store's in-memory copies (a computation reads every live
// order; copying them out first would cost more than the computation), the data server's
// orders for the computation's items, the favourites, and a look-up of names.
struct LiveInputs {
    QStringList favorites; // read only when the configuration asks for favourites alone
    std::function<void(const QString& since_utc, const LiveStore::LiveOrderVisit& visit)> live_orders;
    std::function<void(const LiveStore::CachedSellVisit& visit)> cached_sells;
    QList<LiveEntry> server_orders;
    std::function<QHash<QString, QString>(const QList<QString>& item_ids, const QString& locale)> names;
};

// The item ids a configuration asks about: tiers x base items x enchantments, narrowed to
// the favourites when it says so.
QSet<QString> live_scope(const LiveConfig& cfg, const QStringList& favorites);

// Reads a computation's inputs: the store's copies, the favourites and, when the
// configuration uses it, the data server. Database failures reach the caller.
LiveInputs read_live_inputs(Database& db, const LiveConfig& cfg);

// Live flips of `inputs`, highest profit first, with ages counted from `now` (UTC). Nothing
// outside its arguments is read.
FlipList compute_live_flips(const LiveInputs& inputs, const LiveConfig& cfg, const QDateTime& now);

// Both steps at the configuration's clock. Database failures reach the caller.
FlipList compute_live_flips(Database& db, const LiveConfig& cfg);

// Test seams for the shared server cache.
void clear_server_live_cache();
void set_server_live_clock(Clock clock); // for the calls without a clock of their own
void set_server_live_timeout_ms(int ms); // 0: SERVER_LIVE_TIMEOUT

} // namespace korvane

Q_DECLARE_METATYPE(korvane::LiveConfig)
