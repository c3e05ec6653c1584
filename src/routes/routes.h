#pragma once

#include "planner/planning.h"
#include "reference/data.h"
#include "routes/trip_table.h"
#include "storage/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Trade routes: buy an item in one market of the price cache, carry it, sell it in another.
// Pure computation over rows read before; no widgets, no threads of its own.
namespace korvane {

// What decided how many units one trip carries.
enum class RouteLimit { weight, free_slots, budget, volume, capacity_zero, no_slots };
QString route_limit_label(RouteLimit limit); // in the interface language

// The character and money of a computation (a planner profile and the page's budget).
struct Carrier {
    double capacity = 0.0; // kg; 0 carries nothing
    int slot_limit = 48;   // free inventory slots, one unit each
    bool premium = true;   // decides the fee
    double budget = 0.0;   // silver
};

struct RouteFilter {
    QSet<QString> base_items;   // empty: every base
    QSet<QString> tiers;        // "T4" …; empty: all
    QSet<qint64> enchants;      // 0 … 4; empty: all
    QSet<int> qualities;        // empty: all
    QSet<QString> buy_markets;  // empty: all
    QSet<QString> sell_markets; // empty: all
    double min_profit = 1.0;    // per unit; a route that earns nothing is never shown
    double min_roi = 0.0;
    qint64 max_age_min = 12 * 60; // an older price cache row is not used
    bool safe_only = false;
};

struct RouteConfig {
    RouteFilter filter;
    Carrier carrier;
    TripTable trips = TripTable::defaults();
    int handling_min = 5;                  // buying, selling and the bank, per round trip
    SaleWay city_sale = SaleWay::instant;  // how the player sells in a city
    SaleWay bm_sale = SaleWay::sell_order; // the setting bm_sale_way
    QDateTime now;                         // local
    qsizetype max_routes = 0;              // 0: every route
};

struct Route {
    QString item_id;
    QString tier;
    qint64 ench = 0;
    int quality = 1;
    QString buy_market;
    QString sell_market;
    qint64 buy = 0;     // the buy market's lowest sell offer
    qint64 buy_age = 0; // minutes since the row was stored
    // The chosen way of selling, and the other one for the tool tip (absent when the market
    // has no price for it).
    SaleWay way = SaleWay::instant;
    qint64 sell_price = 0; // before the fee
    double fee = 0.0;
    qint64 sell_net = 0;
    qint64 sell_age = 0;
    std::optional<qint64> other_price;
    double other_fee = 0.0;
    std::optional<qint64> other_profit;
    qint64 profit = 0;            // per unit, after the fee
    double roi = 0.0;             // percent of buy
    std::optional<qint64> volume; // the Black Market's units per day, where known
    double weight = 0.0;          // kg per unit
    // One trip
    qint64 units = 0;
    RouteLimit limit = RouteLimit::weight;
    qint64 planned = 0; // what the budget buys and the market takes
    qint64 trips = 0;   // to move the planned amount
    qint64 profit_per_trip = 0;
    int minutes = 0; // one way
    Danger danger = Danger::safe;
    int cycle_min = 0; // there, back and handling
    double silver_per_hour = 0.0;
    QString name; // filled in by the caller
};

// The market rows of one computation: the price cache and the latest Black Market volumes.
struct RouteInput {
    PriceCacheRead cache;
    QHash<QPair<QString, qint64>, qint64> volumes; // (item id, quality) -> units per day
};

// Every route of the cache that passes the filter, sorted by silver per hour, highest
// first. Rows that cannot be priced (no offer, a zero price, an unreadable or sentinel date,
// older than the max age, an item without a weight) take part in no route.
// `stop` is looked at now and then; a stopped computation returns what it has.
// With `max_routes` only the best ones come back; `found` receives how many passed.
QList<Route> compute_routes(const RouteInput& input, const RouteConfig& config, const std::atomic<bool>* stop = nullptr,
                            qsizetype* found = nullptr);

// How many units one trip carries and why; a pure part of compute_routes.
struct TripLoad {
    qint64 units = 0;
    RouteLimit limit = RouteLimit::weight;
    qint64 planned = 0;
    qint64 trips = 0;
};
TripLoad trip_load(const Carrier& carrier, double unit_weight, qint64 buy, std::optional<qint64> volume);

// Silver per hour of one round trip: profit over (there and back + handling).
double silver_per_hour(qint64 profit_per_trip, int one_way_min, int handling_min);

// The planner's candidates of a set of routes: one per item id, the most profitable route of it.
QList<Candidate> route_candidates(const QList<Route>& routes);

struct RoutePlan {
    PlanResult plan;
    qint64 minutes = 0; // the round trips of the routes the plan uses
    double silver_per_hour = 0.0;
};
// The planner's purchase for the budget over the chosen routes; the time is that of each
// distinct buy -> sell leg the plan uses, once.
RoutePlan plan_routes(const QList<Route>& routes, const Carrier& carrier, const QString& strategy, int handling_min);

void register_route_metatypes();

} // namespace korvane

Q_DECLARE_METATYPE(korvane::Route)
Q_DECLARE_METATYPE(QList<korvane::Route>)
