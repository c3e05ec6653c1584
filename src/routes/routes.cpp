/*
 * Turns cached market prices into ranked trade routes and a purchase plan. compute_routes sorts
 * usable cache rows into groups of one item and quality, pairs buying with selling markets over
 * open legs, and keeps the pairs that pass the profit limits, with trip_load sizing a trip and
 * silver_per_hour giving the ranking figure. plan_routes reduces such routes to one candidate per
 * item through route_candidates and hands them to the purchase planner. Apart from a one-time
 * metatype registration nothing is kept between calls. Prices and unit profits are whole silver,
 * times are minutes.
 */
#include "routes/routes.h"

#include "base/i18n.h"
#include "reference/weights.h"
#include "scanner/flip_eval.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace korvane {

namespace {

// Marks a limit that does not apply: as the largest value it cannot win a std::min against a real
// limit.
constexpr qint64 NO_LIMIT = std::numeric_limits<qint64>::max();

// One market's row of one item and quality, as far as it can be used.
struct MarketSlot {
    qint64 sell_min = 0; // 0: no usable offer
    qint64 buy_max = 0;  // 0: no usable buy order
    qint64 age = -1;     // minutes; -1: no usable row
};

// markets is indexed by position in the route market list and has an entry for each of them, even
// where no row was read, so the same index also fits the leg table.
struct Group {
    qint32 item = 0;
    int quality = 1;
    std::vector<MarketSlot> markets;
};

// What one item id text stands for; worked out once per distinct text.
struct ItemFacts {
    // While this is false the other fields hold defaults and say nothing about the item.
    bool usable = false;
    QString tier;
    qint64 ench = 0;
    double weight = 0.0;
};

// An item must pass every test: its id parses, its weight is known and positive, and it is in each
// filter list. An empty list lets everything through.
ItemFacts item_facts(const QString& item_id, const RouteFilter& f)
{
    ItemFacts facts;
    ItemIdParts parts;
    try {
        // An id that cannot be split makes just this item unusable instead of ending the whole
        // computation.
        parts = split_item_id(item_id);
    } catch (const std::invalid_argument&) {
        return facts;
    }
    const auto weight = item_weight(item_id);
    // An item without a positive weight is dropped, because trip_load would treat a zero weight as
    // no weight limit at all.
    if (!weight || *weight <= 0.0)
        return facts;
    if (!f.base_items.isEmpty() && !f.base_items.contains(parts.base))
        return facts;
    if (!f.tiers.isEmpty() && !f.tiers.contains(parts.tier))
        return facts;
    if (!f.enchants.isEmpty() && !f.enchants.contains(parts.ench))
        return facts;
    facts.usable = true;
    facts.tier = parts.tier;
    facts.ench = parts.ench;
    facts.weight = *weight;
    return facts;
}

qint64 net_of(qint64 price, double fee)
{
    // The market keeps whole silver: the seller's share is cut toward zero, as the scanners do.
    return qint64(std::trunc(double(price) * (1.0 - fee)));
}

} // namespace

// The switch has no default, so a compiler can warn when a new limit lacks a label; the final
// return covers values outside the enum.
QString route_limit_label(RouteLimit limit)
{
    switch (limit) {
    case RouteLimit::weight:
        return i18n::tr("вес", "weight");
    case RouteLimit::free_slots:
        return i18n::tr("слоты", "slots");
    case RouteLimit::budget:
        return i18n::tr("бюджет", "budget");
    case RouteLimit::volume:
        return i18n::tr("выкуп ЧР", "BM volume");
    case RouteLimit::capacity_zero:
        return i18n::tr("грузоподъёмность 0 — не везёт ничего", "capacity 0 — carries nothing");
    case RouteLimit::no_slots:
        return i18n::tr("0 слотов — не везёт ничего", "0 slots — carries nothing");
    }
    return {};
}

// Finds how many units one trip takes, which limit decided that, and how many trips the whole
// purchase needs. Capacity 100, unit weight 3, 40 slots, price 1,000, budget 100,000 and no
// volume: weight allows 33 and the budget 100, so 100 are planned, 33 go per trip and weight is
// named.
TripLoad trip_load(const Carrier& carrier, double unit_weight, qint64 buy, std::optional<qint64> volume)
{
    TripLoad load;
    // Written as a negation so that NaN is refused along with zero and negative capacity.
    if (!(carrier.capacity > 0.0)) {
        load.limit = RouteLimit::capacity_zero;
        return load;
    }
    if (carrier.slot_limit <= 0) {
        load.limit = RouteLimit::no_slots;
        return load;
    }
    // A whole multiple of the unit weight must not lose a unit to the last binary digit.
    const qint64 by_weight = unit_weight > 0.0 ? qint64(std::floor(carrier.capacity / unit_weight + 1e-9)) : NO_LIMIT;
    // One unit takes one slot.
    const qint64 by_slots = carrier.slot_limit;
    // A missing price or budget means nothing can be bought, so this gives 0 and not NO_LIMIT.
    const qint64 by_budget = buy > 0 && carrier.budget > 0.0 ? qint64(std::floor(carrier.budget / double(buy))) : 0;
    // No volume means no limit, while a known volume of 0 or less means nothing can be sold.
    const qint64 by_volume = volume ? std::max<qint64>(0, *volume) : NO_LIMIT;
    const qint64 carry = std::min(by_weight, by_slots);
    // What is worth buying in total, over all trips; the carrier's weight and slots play no part
    // in it.
    load.planned = std::min(by_budget, by_volume);
    load.units = std::min(carry, load.planned);
    // The first limit in this order that is reached is the one named.
    if (load.units == by_weight)
        load.limit = RouteLimit::weight;
    else if (load.units == by_slots)
        load.limit = RouteLimit::free_slots;
    else if (load.units == by_budget)
        load.limit = RouteLimit::budget;
    else
        load.limit = RouteLimit::volume;
    // Rounds up so the last, partly filled trip counts: (100 + 33 - 1) / 33 = 4. Zero units would
    // divide by zero, so they give no trips.
    load.trips = load.units > 0 ? (load.planned + load.units - 1) / load.units : 0;
    return load;
}

// A cycle is the way there and back plus one handling. A profit of 30,000 over 10 minutes one way
// with 5 of handling is 25 minutes, or 72,000 an hour.
double silver_per_hour(qint64 profit_per_trip, int one_way_min, int handling_min)
{
    const int cycle = 2 * one_way_min + handling_min;
    return cycle > 0 ? double(profit_per_trip) * 60.0 / double(cycle) : 0.0;
}

// found receives the number of routes before the max_routes cut, and a max_routes of 0 or less
// keeps them all. A stopped call still sorts and returns the routes gathered so far, so the caller
// has to look at stop itself to tell a partial result. If the current time cannot be read, the
// result is empty and found is left untouched.
QList<Route> compute_routes(const RouteInput& input, const RouteConfig& config, const std::atomic<bool>* stop,
                            qsizetype* found)
{
    QList<Route> out;
    const PriceCacheRead& cache = input.cache;
    const RouteFilter& f = config.filter;
    const QStringList& markets = ROUTE_MARKETS();
    const qsizetype market_count = markets.size();
    const qsizetype bm = markets.indexOf(BLACK_MARKET);
    const auto now_secs = price_date_seconds(config.now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    if (!now_secs)
        return out;

    // Per distinct text: its market, its age, or what the item id stands for.
    const qsizetype n_texts = cache.texts.size();
    std::vector<qint8> market_of(n_texts, -2); // -2: not yet looked at, -1: no route market
    std::vector<qint64> age_of(n_texts, -2);   // -2: not yet, -1: unusable
    std::vector<qint8> item_state(n_texts, 0); // 0: not yet, 1: usable, 2: not
    QHash<qint32, ItemFacts> facts;

    // Holds positions in groups, not pointers, because push_back may move the elements.
    QHash<quint64, qsizetype> group_of;
    std::vector<Group> groups;
    for (const PriceCacheView& row : cache.rows) {
        // Must come first: these ids index the per-text vectors below. Item id 0 is refused, while
        // 0 is accepted for the city and the update time.
        if (row.item_id <= 0 || row.item_id >= n_texts || row.city < 0 || row.city >= n_texts || row.updated < 0 ||
            row.updated >= n_texts)
            continue;
        if (!f.qualities.isEmpty() && !f.qualities.contains(int(row.quality)))
            continue;
        // Holds even without a quality filter, and keeps the quality within the low 8 bits of the
        // group key.
        if (row.quality < 1 || row.quality > 5)
            continue;
        // A reference into the per-text vector, so the assignment below also stores the answer for
        // later rows; a -1 is remembered too.
        qint8& m = market_of[row.city];
        if (m == -2)
            m = qint8(markets.indexOf(cache.text(row.city)));
        if (m < 0)
            continue;
        qint64& age = age_of[row.updated];
        if (age == -2) {
            const auto then = price_date_seconds(cache.text(row.updated));
            // Whole minutes, so 119 seconds count as 1. A timestamp ahead of now is taken as age
            // 0.
            age = then ? std::max<qint64>(0, (*now_secs - *then) / 60) : -1;
        }
        if (age < 0 || age > f.max_age_min)
            continue;
        qint8& state = item_state[row.item_id];
        // facts gets an entry exactly when the state becomes 1; the lookups further down
        // dereference without checking and depend on that.
        if (state == 0) {
            ItemFacts fa = item_facts(cache.text(row.item_id), f);
            state = fa.usable ? 1 : 2;
            if (fa.usable)
                facts.insert(row.item_id, fa);
        }
        if (state != 1)
            continue;
        // Item id above, quality in the low 8 bits: item 3 with quality 2 gives 3 * 256 + 2 = 770.
        const quint64 key = (quint64(quint32(row.item_id)) << 8) | quint64(row.quality);
        auto it = group_of.find(key);
        if (it == group_of.end()) {
            it = group_of.insert(key, qsizetype(groups.size()));
            groups.push_back(Group{row.item_id, int(row.quality), std::vector<MarketSlot>(size_t(market_count))});
        }
        MarketSlot& slot = groups[size_t(*it)].markets[size_t(m)];
        // A later row for the same item, quality and market replaces the earlier one entirely.
        // Negative prices become 0, which means no price.
        slot.sell_min = std::max<qint64>(0, row.sell_min);
        slot.buy_max = std::max<qint64>(0, row.buy_max);
        slot.age = age;
    }

    const double instant_fee = sale_fee(SaleWay::instant, config.carrier.premium);
    const double order_fee = sale_fee(SaleWay::sell_order, config.carrier.premium);
    const auto fee_of = [&](SaleWay w) { return w == SaleWay::instant ? instant_fee : order_fee; };
    // The price one way of selling gets at a market, or 0 where the market has none.
    const auto price_at = [&](const MarketSlot& s, qsizetype market, SaleWay w) -> qint64 {
        // The Black Market pays its buy order price whichever way is chosen; there the way changes
        // only the fee.
        if (market == bm || w == SaleWay::instant)
            return s.buy_max;
        // A sell order undercuts the cheapest offer by one silver, so 500 becomes 499. An offer of
        // 1 leaves no price to ask.
        return s.sell_min > 1 ? s.sell_min - 1 : 0;
    };

    // The legs once: their minutes, danger and whether the filter lets them through.
    struct LegInfo {
        bool open = false;
        TripLeg leg;
    };
    // A flat square table, buying market times market_count plus selling market: with 8 markets,
    // the leg from 2 to 5 is entry 21. Entries start closed.
    std::vector<LegInfo> legs(size_t(market_count * market_count));
    for (qsizetype b = 0; b < market_count; ++b)
        for (qsizetype s = 0; s < market_count; ++s) {
            // Goods are never bought at the Black Market, nor sold where they were bought.
            if (b == s || b == bm)
                continue;
            if (!f.buy_markets.isEmpty() && !f.buy_markets.contains(markets[b]))
                continue;
            if (!f.sell_markets.isEmpty() && !f.sell_markets.contains(markets[s]))
                continue;
            const auto leg = config.trips.leg(markets[b], markets[s]);
            if (!leg || (f.safe_only && !is_safe_way(leg->danger)))
                continue;
            legs[size_t(b * market_count + s)] = {true, *leg};
        }

    // Every route is first a few numbers; only those that are kept become records with texts.
    struct Hit {
        qint32 group = 0;
        qint8 buy = 0;
        qint8 sell = 0;
        qint64 profit = 0;
        double per_hour = 0.0;
    };
    std::vector<Hit> hits;
    std::vector<std::optional<qint64>> volume_of(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        // Polled once every 1,024 groups, so the check costs little in the loop.
        if (stop && (g & 1023) == 0 && stop->load())
            break;
        const Group& grp = groups[g];
        const ItemFacts& fa = *facts.constFind(grp.item);
        if (const auto v = input.volumes.constFind({cache.text(grp.item), qint64(grp.quality)});
            v != input.volumes.cend())
            volume_of[g] = *v;
        for (qsizetype b = 0; b < market_count; ++b) {
            const MarketSlot& from = grp.markets[size_t(b)];
            if (b == bm || from.age < 0 || from.sell_min <= 0)
                continue;
            for (qsizetype s = 0; s < market_count; ++s) {
                const LegInfo& li = legs[size_t(b * market_count + s)];
                if (!li.open)
                    continue;
                const MarketSlot& to = grp.markets[size_t(s)];
                if (to.age < 0)
                    continue;
                const SaleWay way = s == bm ? config.bm_sale : config.city_sale;
                const qint64 price = price_at(to, s, way);
                if (price <= 0)
                    continue;
                // Bought at 1,000 and sold at 1,210 with a fee of 0.05: 1,149.5 is cut to 1,149,
                // so the profit is 149 and the return 14.9 percent.
                const qint64 profit = net_of(price, fee_of(way)) - from.sell_min;
                const double roi = double(profit) / double(from.sell_min) * 100.0;
                // A route without profit is dropped even when the filter's minimum is negative.
                if (double(profit) < f.min_profit || profit <= 0 || roi < f.min_roi)
                    continue;
                // The Black Market's volume is the only one the cache knows.
                const TripLoad load =
                    trip_load(config.carrier, fa.weight, from.sell_min, s == bm ? volume_of[g] : std::nullopt);
                // A route whose trip carries nothing is still kept; its rate is 0, so it sorts
                // behind those that earn.
                hits.push_back({qint32(g), qint8(b), qint8(s), profit,
                                silver_per_hour(load.units * profit, li.leg.minutes, config.handling_min)});
            }
        }
    }
    if (found)
        *found = qsizetype(hits.size());

    // Best hourly rate first, then unit profit. The remaining keys settle ties, because neither
    // sort below is stable and equal routes could otherwise change places.
    const auto before = [&](const Hit& a, const Hit& b) {
        if (a.per_hour != b.per_hour)
            return a.per_hour > b.per_hour;
        if (a.profit != b.profit)
            return a.profit > b.profit;
        const Group& ga = groups[size_t(a.group)];
        const Group& gb = groups[size_t(b.group)];
        if (ga.item != gb.item)
            return cache.text(ga.item) < cache.text(gb.item);
        if (ga.quality != gb.quality)
            return ga.quality < gb.quality;
        if (a.buy != b.buy)
            return markets[a.buy] < markets[b.buy];
        return markets[a.sell] < markets[b.sell];
    };
    // When there is a cut, partial_sort orders only the kept front; the rest stays unordered and
    // is not read again.
    const size_t keep = config.max_routes > 0 ? std::min(hits.size(), size_t(config.max_routes)) : hits.size();
    if (keep < hits.size())
        std::partial_sort(hits.begin(), hits.begin() + qsizetype(keep), hits.end(), before);
    else
        std::sort(hits.begin(), hits.end(), before);

    out.reserve(qsizetype(keep));
    for (size_t i = 0; i < keep; ++i) {
        const Hit& h = hits[i];
        const Group& grp = groups[size_t(h.group)];
        const ItemFacts& fa = *facts.constFind(grp.item);
        const MarketSlot& from = grp.markets[size_t(h.buy)];
        const MarketSlot& to = grp.markets[size_t(h.sell)];
        const LegInfo& li = legs[size_t(h.buy * market_count + h.sell)];
        Route r;
        r.item_id = cache.text(grp.item);
        r.tier = fa.tier;
        r.ench = fa.ench;
        r.quality = grp.quality;
        r.buy_market = markets[h.buy];
        r.sell_market = markets[h.sell];
        r.buy = from.sell_min;
        r.buy_age = from.age;
        // The same choice as in the pairing loop, so the sale price and net worked out here agree
        // with the profit stored in the hit.
        r.way = h.sell == bm ? config.bm_sale : config.city_sale;
        r.sell_price = price_at(to, h.sell, r.way);
        r.fee = fee_of(r.way);
        r.sell_net = net_of(r.sell_price, r.fee);
        r.sell_age = to.age;
        const SaleWay other = r.way == SaleWay::instant ? SaleWay::sell_order : SaleWay::instant;
        r.other_fee = fee_of(other);
        // The alternative way of selling is for comparison only and is not filtered, so its profit
        // may be negative. Without a price its fields keep their defaults.
        if (const qint64 p = price_at(to, h.sell, other); p > 0) {
            r.other_price = p;
            r.other_profit = net_of(p, r.other_fee) - from.sell_min;
        }
        r.profit = h.profit;
        // Rounded only in the record; the minimum return was tested against the unrounded value.
        r.roi = round_two_decimals(double(h.profit) / double(from.sell_min) * 100.0);
        if (h.sell == bm)
            r.volume = volume_of[size_t(h.group)];
        r.weight = fa.weight;
        // Repeats the load with the same inputs as the ranking did, which keeps units and
        // silver_per_hour consistent without storing the load in each hit.
        const TripLoad load = trip_load(config.carrier, fa.weight, r.buy, r.volume);
        r.units = load.units;
        r.limit = load.limit;
        r.planned = load.planned;
        r.trips = load.trips;
        r.profit_per_trip = r.units * r.profit;
        r.minutes = li.leg.minutes;
        r.danger = li.leg.danger;
        r.cycle_min = 2 * r.minutes + config.handling_min;
        r.silver_per_hour = h.per_hour;
        out.append(std::move(r));
    }
    return out;
}

// Gives one candidate per item id across qualities and markets: the route with the highest unit
// profit, or the earlier one on a tie. Routes that carry nothing are left out.
QList<Candidate> route_candidates(const QList<Route>& routes)
{
    QList<Candidate> out;
    QHash<QString, qsizetype> at;
    for (const Route& r : routes) {
        if (r.units <= 0)
            continue;
        Candidate c;
        c.item_id = r.item_id;
        c.name = r.name.isEmpty() ? r.item_id : r.name;
        c.city = r.buy_market;
        c.quality = r.quality;
        c.buy = r.buy;
        c.unit_profit = r.profit;
        c.roi = r.roi;
        // The planner takes one unit of an item whose volume it does not know; where the market
        // sets no limit, what the budget buys is the limit.
        c.volume = r.volume.value_or(std::max<qint64>(1, r.planned));
        // A candidate is only as fresh as the older of its two prices.
        c.age = std::max(r.buy_age, r.sell_age);
        c.weight = r.weight;
        const auto it = at.constFind(r.item_id);
        if (it == at.cend()) {
            at.insert(r.item_id, out.size());
            out.append(c);
        } else if (c.unit_profit > out[*it].unit_profit) {
            // Replaced in place, so the item keeps the position of its first route.
            out[*it] = c;
        }
    }
    return out;
}

// The plan may mix items from several routes; its time is the sum of the distinct legs they use.
RoutePlan plan_routes(const QList<Route>& routes, const Carrier& carrier, const QString& strategy, int handling_min)
{
    RoutePlan out;
    // Nothing can be carried, so the whole budget is left over and a warning names the reason. If
    // slots and capacity are both lacking, the slots are named.
    if (!(carrier.capacity > 0.0) || carrier.slot_limit <= 0) {
        out.plan.summary.budget = carrier.budget;
        out.plan.summary.left = carrier.budget;
        out.plan.warnings << route_limit_label(carrier.slot_limit <= 0 ? RouteLimit::no_slots
                                                                       : RouteLimit::capacity_zero);
        return out;
    }
    PlanParams p;
    p.budget = carrier.budget;
    p.slot_limit = carrier.slot_limit;
    p.max_weight = carrier.capacity;
    p.max_same = carrier.slot_limit; // a route carries as many of one item as it can
    p.strategy = strategy;
    out.plan = plan_purchase(route_candidates(routes), p);
    // Which route each planned item came from: the most profitable one of it, as above.
    QHash<QString, const Route*> best;
    // The skip and the strict comparison must match route_candidates, or the plan's time would
    // come from a different route than its profit. The pointers refer into routes, which outlives
    // them.
    for (const Route& r : routes) {
        if (r.units <= 0)
            continue;
        const Route*& b = best[r.item_id];
        if (!b || r.profit > b->profit)
            b = &r;
    }
    // Items on the same leg share one cycle: two of them over 10 minutes with 5 of handling add 25
    // minutes, not 50.
    QSet<QPair<QString, QString>> legs;
    for (const PlanRow& row : out.plan.rows) {
        const Route* r = best.value(row.item_id);
        if (r && !legs.contains({r->buy_market, r->sell_market})) {
            legs.insert({r->buy_market, r->sell_market});
            out.minutes += 2 * r->minutes + handling_min;
        }
    }
    // An empty plan has no minutes, and the check avoids dividing by zero.
    out.silver_per_hour = out.minutes > 0 ? double(out.plan.summary.profit) * 60.0 / double(out.minutes) : 0.0;
    return out;
}

// Qt needs these types registered to pass them through queued signals between threads. The static
// initializer runs once, however often this is called.
void register_route_metatypes()
{
    static const bool done = [] {
        qRegisterMetaType<Route>();
        qRegisterMetaType<QList<Route>>();
        return true;
    }();
    (void)done;
}

} // namespace korvane
