#pragma once

#include "base/clock.h"
#include "live/live_compute.h"
#include "records/flip.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

namespace korvane {

class Database;

// One live order as the depth walk sees it: whole silver per unit and the units it holds.
struct DepthOrder {
    qint64 price = 0;
    qint64 amount = 0;
};

// How much of a live flip the order books really hold: the units that can be bought from
// the city's offers and sold at once into the Black Market's buy orders at a profit.
struct LiveDepth {
    qint64 units = 0;
    qint64 cost = 0;   // silver paid in the city for those units
    qint64 profit = 0; // net Black Market silver minus that cost
};

// Walks the Black Market buy orders from the highest price down and the city offers from
// the lowest up, matching units while the Black Market price after `tax` (truncated, as
// for a flip) stays above the city price. Orders without a positive price or amount hold
// nothing. Sums that would not fit saturate instead of wrapping round.
LiveDepth live_depth(QList<DepthOrder> bm_buys, QList<DepthOrder> city_offers, double tax);

// Where a live flip's depth is filed: the flip's item, quality and buy city.
struct DepthKey {
    QString item_id;
    int quality = 0;
    QString city;
    bool operator==(const DepthKey&) const = default;
};
size_t qHash(const DepthKey& key, size_t seed = 0) noexcept;

using LiveDepths = QHash<DepthKey, LiveDepth>;

// The depths of the flips whose city price is live, from the orders in the live store
// seen within the last `max_age_min` minutes and the data server's price levels
// (`server_levels`, as fetched for the flips). Only flips with at least one unit get an
// entry. Cached city prices have no order book and give none; database failures reach
// the caller.
// `clock` gives the "now" of the age window, as for the flips themselves.
LiveDepths live_depths(Database& db, const FlipList& flips, qint64 max_age_min, double tax, const Clock& clock = {},
                       const QList<LiveEntry>& server_levels = {});

} // namespace korvane

Q_DECLARE_METATYPE(korvane::LiveDepths)
