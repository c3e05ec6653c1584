/*
 * Checks how trade routes are priced, limited and ranked, along with the sale fees, trip table and
 * typed minutes they rest on. The route tests mostly build a small price table with Cache, take a
 * RouteConfig from config(), run compute_routes and look at single results, often through find();
 * the purchase list test feeds the routes on into plan_routes. Their ages count from the fixed
 * NOW, which config() also hands to the calculation, so the results do not depend on the day of
 * the run. Tests of stored settings open a TempDatabase of their own, and the one that compares
 * both scanners dates its prices by the real clock instead.
 */
#include "routes/routes.h"

#include "live/live_calc_worker.h"
#include "live/live_compute.h"
#include "reference/data.h"
#include "scanner/flip_eval.h"
#include "scanner/page/scanner_page.h"
#include "storage/setting_values.h"
#include "temp_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString ML = QStringLiteral("Martlock");
const QString LY = QStringLiteral("Lymhurst");
const QString TH = QStringLiteral("Thetford");
const QString BAG = QStringLiteral("T4_BAG"); // 3.4 kg
const QDateTime NOW(QDate(2026, 5, 1), QTime(12, 0));

// Gives a date in the zone-less text form that the price rows carry. It must be derived from the
// same NOW that config() passes on, or the ages expected below would drift.
QString minutes_ago(int minutes)
{
    return NOW.addSecs(-60 * minutes).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// A price cache as the store hands it over, built row by row.
struct Cache {
    RouteInput input;
    // Slot 0 of the text table is taken by the null string before any row arrives, so index 0 in a
    // row means "no text" and real texts start at 1.
    Cache() { input.cache.texts.append(QString()); }
    // Returns the index of a text and stores each distinct one once, so two rows for the same city
    // share an index.
    qint32 text(const QString& t)
    {
        if (t.isNull())
            return 0;
        const qsizetype i = input.cache.texts.indexOf(t);
        // The test is > 0 and not >= 0 because Qt holds an empty string equal to the null one in
        // slot 0; an empty text that is not null must not be taken for a missing one.
        if (i > 0)
            return qint32(i);
        input.cache.texts.append(t);
        return qint32(input.cache.texts.size() - 1);
    }
    // Adds one market's row for an item and returns the cache itself, so that rows can be chained.
    // The single date covers both the offer and the buy order of the row; a price of 0 stands for
    // no order.
    Cache& row(const QString& item, int quality, const QString& city, qint64 sell_min, qint64 buy_max,
               const QString& updated)
    {
        PriceCacheView v;
        v.item_id = text(item);
        v.city = text(city);
        v.updated = text(updated);
        v.quality = quality;
        v.sell_min = sell_min;
        v.buy_max = buy_max;
        input.cache.rows.append(v);
        return *this;
    }
    // Short form for quality 1 with an age in minutes in place of a date. The second argument
    // picks the overload: a city leads here, a quality number leads to the full form, which the
    // tests use for odd dates.
    Cache& row(const QString& item, const QString& city, qint64 sell_min, qint64 buy_max, int age = 10)
    {
        return row(item, 1, city, sell_min, buy_max, minutes_ago(age));
    }
};

// The common starting point, which each test changes where it needs to. With these values the
// slots bind first for a bag: 100 fit by weight and 10 000 by budget at 1000 silver, but only 48
// by slots. The ways of selling stay at their defaults, which the figures below rely on: instantly
// in a city, by a sell order on the Black Market, with premium.
RouteConfig config()
{
    RouteConfig c;
    c.now = NOW;
    c.carrier.capacity = 340.0; // 100 bags
    c.carrier.slot_limit = 48;
    c.carrier.budget = 10'000'000;
    // A route must earn at least 1 silver, so break-even and losing routes are absent from the
    // results, not listed with a negative profit.
    c.filter.min_profit = 1;
    return c;
}

// Returns the first match, or nullptr when there is no such route, which some tests expect.
// Quality is not compared. The pointer leads into the list passed in, so that list has to outlive
// it.
const Route* find(const QList<Route>& routes, const QString& item, const QString& from, const QString& to)
{
    for (const Route& r : routes)
        if (r.item_id == item && r.buy_market == from && r.sell_market == to)
            return &r;
    return nullptr;
}

// Pins the fee for both ways of selling with and without premium: a sell order costs 0.025 more
// than an instant sale in either case. It then checks that the choice survives being written as
// text and that unknown values fall back to the sell order.
TEST(SaleFee, FourValuesAndTheStoredChoice)
{
    struct Case {
        SaleWay way;
        bool premium;
        double fee;
    };
    const Case cases[] = {
        {SaleWay::sell_order, true, 0.065},
        {SaleWay::sell_order, false, 0.105},
        {SaleWay::instant, true, 0.04},
        {SaleWay::instant, false, 0.08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fee);
        EXPECT_DOUBLE_EQ(sale_fee(c.way, c.premium), c.fee);
        // The key written to the settings has to read back as the same way, or a saved choice
        // would change at the next start.
        EXPECT_EQ(sale_way_from_text(sale_way_key(c.way)), c.way);
    }
    for (const char* junk : {"", "maybe", "INSTANT", "1"})
        EXPECT_EQ(sale_way_from_text(QString::fromLatin1(junk)), SaleWay::sell_order) << junk;

    TempDatabase t;
    EXPECT_EQ(settings::read_bm_sale_way(t.db()), SaleWay::sell_order);
    t->settings().set(BM_SALE_WAY_KEY, QStringLiteral("instant"));
    EXPECT_EQ(settings::read_bm_sale_way(t.db()), SaleWay::instant);
    // A number in place of the text must also end in the default, even though a valid choice was
    // stored just before.
    t->settings().set(BM_SALE_WAY_KEY, 42);
    EXPECT_EQ(settings::read_bm_sale_way(t.db()), SaleWay::sell_order);
}

// Buy 930, Black Market 1000, premium: by a sell order 5, instantly 30. The setting reaches
// both scanners and a flip's profit moves by exactly the difference of the two fees.
TEST(SaleFee, TheScannersFollowTheSetting)
{
    TempDatabase t;
    t->settings().set(QStringLiteral("premium"), true);
    // compute_live_flips gets no moment from this test, so the prices are dated by the machine's
    // clock; with the fixed NOW they would have the wrong age.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString now_utc = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QList<PriceEntry> prices = {
        {BAG, BLACK_MARKET, 1, 0, {}, 1000, now_utc},
        {BAG, ML, 1, 930, now_utc, 0, {}},
    };
    // Stores one live order. The live table counts in ten-thousandths of a silver, so 930 goes in
    // as 9 300 000, while the profits expected below are in whole silver.
    const auto live_order = [&](qint64 id, const QString& location, const QString& type, qint64 silver) {
        LiveOrderRow r;
        r.order_id = id;
        r.item_id = BAG;
        r.location_id = location;
        r.quality = 1;
        r.price_silver = silver * 10000;
        r.amount = 5;
        r.auction_type = type;
        r.received = now_utc;
        t->live().ingest_orders({r});
    };
    // The same trade as in the price list above: the request at 1000 plays the Black Market's buy
    // order and the offer at 930 plays Martlock's. Both scanners therefore have to arrive at the
    // same profit.
    live_order(1, QStringLiteral("3003"), QStringLiteral("request"), 1000);
    live_order(2, QStringLiteral("3008"), QStringLiteral("offer"), 930);

    struct Case {
        const char* setting;
        double fee;
        qint64 profit;
    };
    const Case cases[] = {{"order", TAX_PREMIUM, 5}, {"instant", SALES_TAX_PREMIUM, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        t->settings().set(BM_SALE_WAY_KEY, QString::fromLatin1(c.setting));

        // The page is built after the setting was written, once per case, so its configuration has
        // to come from the stored value and not from the case before.
        ScannerPage page(t.db());
        const ScanConfig scan = page.read_config();
        EXPECT_DOUBLE_EQ(scan.tax, c.fee);
        EXPECT_FALSE(scan.fee_text.isEmpty());
        // After tax 1000 becomes 935 or 960, and taking off the 930 paid leaves 5 or 30.
        const FlipList flips = find_flips(prices, {1}, 60, scan.tax, {ML}, now);
        ASSERT_EQ(flips.size(), 1);
        EXPECT_EQ(flips[0].profit, c.profit);

        LiveConfig live;
        // The live filters name an item by its parts: T4_BAG is tier T4 and base item BAG.
        live.tiers = {QStringLiteral("T4")};
        live.base_items = {QStringLiteral("BAG")};
        live.enchants = {QString()};
        live.qualities = {1};
        live.buy_cities = {ML};
        // Fills in the tax from the stored settings. The filters set above have to stay as they
        // are, or the one flip expected below would not be found.
        read_live_settings(t.db(), live);
        EXPECT_DOUBLE_EQ(live.tax, c.fee);
        const FlipList live_flips = compute_live_flips(t.db(), live);
        ASSERT_EQ(live_flips.size(), 1);
        EXPECT_EQ(live_flips[0].profit, c.profit);
    }
}

// Martlock sells at 1000 (buys at 900), Lymhurst at 1300 (buys at 1200), the Black Market
// buys at 1400. Every figure worked out by hand.
TEST(Routes, HandCheckedPerWayOfSellingAndPremium)
{
    Cache cache;
    // The two prices of a row are the cheapest offer and then the highest buy order. The Black
    // Market's offer is 0, so nothing can be bought there.
    cache.row(BAG, ML, 1000, 900).row(BAG, LY, 1300, 1200).row(BAG, BLACK_MARKET, 0, 1400);
    struct Case {
        const char* name;
        SaleWay city;
        SaleWay bm;
        bool premium;
        qint64 to_lymhurst;       // chosen way
        qint64 to_lymhurst_other; // the other way, for the tool tip
        qint64 to_bm;
        qint64 to_bm_other;
    };
    const Case cases[] = {
        // instant: 1200 * 0.96 = 1152; order: 1299 * 0.935 = 1214.565; BM 1400 * 0.96 = 1344, * 0.935 = 1309
        {"instant, premium", SaleWay::instant, SaleWay::instant, true, 152, 214, 344, 309},
        // 1200 * 0.92 = 1104; 1299 * 0.895 = 1162.605; 1400 * 0.92 = 1288, * 0.895 = 1253
        {"instant, no premium", SaleWay::instant, SaleWay::instant, false, 104, 162, 288, 253},
        {"order, premium", SaleWay::sell_order, SaleWay::sell_order, true, 214, 152, 309, 344},
        {"order, no premium", SaleWay::sell_order, SaleWay::sell_order, false, 162, 104, 253, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteConfig cfg = config();
        cfg.city_sale = c.city;
        cfg.bm_sale = c.bm;
        cfg.carrier.premium = c.premium;
        // One call works out both ways of selling: the chosen one fills profit and the other fills
        // other_profit. The last two cases swap the columns of the first two for that reason.
        const QList<Route> routes = compute_routes(cache.input, cfg);
        const Route* ly = find(routes, BAG, ML, LY);
        ASSERT_NE(ly, nullptr);
        EXPECT_EQ(ly->buy, 1000);
        // An instant sale takes the buy order at 1200. A sell order has to undercut the cheapest
        // offer by one silver, so it stands at 1299.
        EXPECT_EQ(ly->sell_price, c.city == SaleWay::instant ? 1200 : 1299);
        EXPECT_DOUBLE_EQ(ly->fee, sale_fee(c.city, c.premium));
        EXPECT_EQ(ly->profit, c.to_lymhurst);
        EXPECT_EQ(ly->other_profit, c.to_lymhurst_other);
        // The return is a percentage of the buy price. At 1000 silver that is the profit divided
        // by 10: 152 gives 15.2.
        EXPECT_DOUBLE_EQ(ly->roi, double(c.to_lymhurst) / 10.0);
        EXPECT_EQ(ly->buy_age, 10);
        EXPECT_EQ(ly->sell_age, 10);
        const Route* bm = find(routes, BAG, ML, BLACK_MARKET);
        ASSERT_NE(bm, nullptr);
        EXPECT_EQ(bm->sell_price, 1400);
        EXPECT_EQ(bm->other_price, 1400); // the Black Market has no offers: both ways sell into its order
        EXPECT_EQ(bm->profit, c.to_bm);
        EXPECT_EQ(bm->other_profit, c.to_bm_other);
        // Lymhurst's 1300 is above every price it could sell at; the Black Market is never bought at.
        EXPECT_EQ(find(routes, BAG, LY, ML), nullptr);
        // Buying in Lymhurst costs 300 more than in Martlock, so its Black Market profit is to_bm
        // - 300. That is 44 and 9 with premium but -12 and -47 without, and the minimum profit of
        // 1 drops the last two.
        EXPECT_EQ(find(routes, BAG, LY, BLACK_MARKET) != nullptr, c.to_bm - 300 > 0);
        for (const Route& r : routes)
            EXPECT_NE(r.buy_market, BLACK_MARKET);
    }
}

// Checks how trip_load finds the units of one trip and then the trips for the whole plan. The
// units are the smallest of what weight, slots, budget and volume allow, and limit names the one
// that decided. The plan is what budget and volume allow over any number of trips, and trips is
// planned / units rounded up: 40 kg hold 11 bags of 3.4 kg, so the 1000 bags the budget pays for
// take 91 trips.
TEST(Routes, EachLimitDecidesUnitsPerTrip)
{
    struct Case {
        const char* name;
        double capacity;
        int slot_limit;
        double budget;
        // No value means the volume is unknown and sets no bound. That differs from a known volume
        // of 0, which stops the trip altogether.
        std::optional<qint64> volume;
        qint64 units;
        RouteLimit limit;
        qint64 planned;
        qint64 trips;
    };
    // A 3.4 kg bag at 1000 silver.
    const Case cases[] = {
        {"weight", 34.0, 48, 1'000'000, std::nullopt, 10, RouteLimit::weight, 1000, 100},
        {"weight, not a whole multiple", 40.0, 48, 1'000'000, std::nullopt, 11, RouteLimit::weight, 1000, 91},
        {"slots", 1000.0, 5, 1'000'000, std::nullopt, 5, RouteLimit::free_slots, 1000, 200},
        {"budget", 1000.0, 48, 3'999, std::nullopt, 3, RouteLimit::budget, 3, 1},
        {"volume", 1000.0, 48, 1'000'000, 2, 2, RouteLimit::volume, 2, 1},
        {"volume over several trips", 34.0, 48, 1'000'000, 25, 10, RouteLimit::weight, 25, 3},
        {"no volume at all", 1000.0, 48, 1'000'000, 0, 0, RouteLimit::volume, 0, 0},
        {"no budget", 1000.0, 48, 0, std::nullopt, 0, RouteLimit::budget, 0, 0},
        {"capacity zero", 0.0, 48, 1'000'000, std::nullopt, 0, RouteLimit::capacity_zero, 0, 0},
        {"capacity negative", -5.0, 48, 1'000'000, std::nullopt, 0, RouteLimit::capacity_zero, 0, 0},
        {"no slots", 1000.0, 0, 1'000'000, std::nullopt, 0, RouteLimit::no_slots, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Carrier carrier;
        carrier.capacity = c.capacity;
        carrier.slot_limit = c.slot_limit;
        carrier.budget = c.budget;
        // The limit describes a single trip, not the plan: with a volume of 25 and room for 10,
        // weight is still the limit, and the volume only cuts the plan to 25 bags in 3 trips.
        // Where no unit fits, planned and trips are 0 as well, so nothing is divided by zero
        // units.
        const TripLoad load = trip_load(carrier, 3.4, 1000, c.volume);
        EXPECT_EQ(load.units, c.units);
        EXPECT_EQ(load.limit, c.limit);
        EXPECT_EQ(load.planned, c.planned);
        EXPECT_EQ(load.trips, c.trips);
    }
}

// Follows a route from profit per unit to silver per hour, which decides the order of the list. A
// short way can win with a smaller profit: the Black Market trip earns half of what the Lymhurst
// trip does but comes before it.
TEST(Routes, SilverPerHourAndItsOrder)
{
    // 12 minutes Martlock -> Thetford (neighbours), 20 Martlock -> Lymhurst, 8 to the Black Market.
    Cache cache;
    cache.row(BAG, ML, 1000, 0).row(BAG, TH, 0, 1100).row(BAG, LY, 0, 1100).row(BAG, BLACK_MARKET, 0, 1100);
    RouteConfig cfg = config();
    cfg.carrier.capacity = 34.0; // 10 bags
    const QList<Route> routes = compute_routes(cache.input, cfg);
    ASSERT_EQ(routes.size(), 3);
    // Each unit: 1100 * 0.96 = 1056, 56 profit, 560 a trip; BM by a sell order: 1028.5 -> 1028, 28.
    struct Case {
        QString to;
        int minutes;
        qint64 per_trip;
    };
    const Case cases[] = {{TH, 12, 560}, {LY, 20, 560}, {BLACK_MARKET, 8, 280}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        const Route* r = find(routes, BAG, ML, c.to);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->minutes, c.minutes);
        EXPECT_EQ(r->units, 10);
        EXPECT_EQ(r->profit_per_trip, c.per_trip);
        // A cycle is the way there and back plus the default 5 minutes of handling, for example 2
        // * 12 + 5 = 29 for Thetford.
        EXPECT_EQ(r->cycle_min, 2 * c.minutes + 5);
        EXPECT_DOUBLE_EQ(r->silver_per_hour, double(c.per_trip) * 60.0 / double(2 * c.minutes + 5));
    }
    // 560 * 60 / 29 = 1158.6 an hour, 280 * 60 / 21 = 800, 560 * 60 / 45 = 746.7
    EXPECT_EQ(routes[0].sell_market, TH);
    EXPECT_EQ(routes[1].sell_market, BLACK_MARKET);
    EXPECT_EQ(routes[2].sell_market, LY);

    // Only the best come back as records; the count says how many there were.
    cfg.max_routes = 2;
    // Receives the number of routes before the cut to max_routes, so a caller can tell that some
    // were left out.
    qsizetype found = 0;
    const QList<Route> best = compute_routes(cache.input, cfg, nullptr, &found);
    EXPECT_EQ(found, 3);
    ASSERT_EQ(best.size(), 2);
    EXPECT_EQ(best[0].sell_market, TH);
    EXPECT_EQ(best[1].sell_market, BLACK_MARKET);
    // The cut only shortens the list: the second route has the same figures as in the full run.
    EXPECT_DOUBLE_EQ(best[1].silver_per_hour, routes[1].silver_per_hour);
}

// safe_only judges the danger of the leg in the trip table, not the name of the market. The Black
// Market comes back as soon as its leg is marked safe, while Caerleon and Brecilien stay hidden.
TEST(Routes, SafeOnlyHidesRedAndBlackWays)
{
    Cache cache;
    cache.row(BAG, ML, 1000, 0)
        .row(BAG, TH, 0, 2000)
        .row(BAG, QStringLiteral("Caerleon"), 0, 2000)
        .row(BAG, QStringLiteral("Brecilien"), 0, 2000)
        .row(BAG, BLACK_MARKET, 0, 2000);
    RouteConfig cfg = config();
    // Computes the routes anew on every call with cfg as it stands then, so each change below
    // takes effect. The names are sorted because the routes come back by silver per hour, which is
    // not what is checked here.
    const auto sells = [&] {
        QStringList out;
        for (const Route& r : compute_routes(cache.input, cfg))
            out << r.sell_market;
        out.sort();
        return out;
    };
    EXPECT_EQ(sells(), (QStringList{BLACK_MARKET, QStringLiteral("Brecilien"), QStringLiteral("Caerleon"), TH}));
    cfg.filter.safe_only = true;
    EXPECT_EQ(sells(), QStringList{TH}); // yellow stays, red and black go
    // Replaces one leg in this configuration's own table; the Caerleon leg keeps its red.
    cfg.trips.set_leg(ML, BLACK_MARKET, {8, Danger::safe});
    EXPECT_EQ(sells(), (QStringList{BLACK_MARKET, TH}));
    // The filters add up: the Black Market's leg is safe by now, but it is not on the list of
    // markets.
    cfg.filter.sell_markets = {TH};
    EXPECT_EQ(sells(), QStringList{TH});
}

// The base case gives one route, and each further case spoils it in one respect, so a 0 can be put
// down to that one cause. Bad rows are passed over quietly and must not stop the calculation.
TEST(Routes, RowsThatCannotBePricedTakeNoPart)
{
    struct Case {
        const char* name;
        Cache cache;
        qsizetype routes;
    };
    // As old as the default age in Cache::row, so the rows that need the long form do not fail for
    // being stale.
    const QString fresh = minutes_ago(10);
    std::vector<Case> cases;
    cases.push_back({"the base case", Cache().row(BAG, ML, 1000, 0).row(BAG, TH, 0, 2000), 1});
    cases.push_back({"a stale buy row", Cache().row(BAG, ML, 1000, 0, 13 * 60).row(BAG, TH, 0, 2000), 0});
    // At 721 minutes, one past twelve hours, a row is too old for the default filter. The age is
    // checked on each side of the route, hence the separate buy case above.
    cases.push_back({"a stale sell row", Cache().row(BAG, ML, 1000, 0).row(BAG, TH, 0, 2000, 12 * 60 + 1), 0});
    cases.push_back({"the sentinel date",
                     Cache().row(BAG, ML, 1000, 0).row(BAG, 1, TH, 0, 2000, QStringLiteral("0001-01-01T00:00:00")), 0});
    cases.push_back(
        {"an unreadable date", Cache().row(BAG, ML, 1000, 0).row(BAG, 1, TH, 0, 2000, QStringLiteral("soon")), 0});
    cases.push_back({"no date", Cache().row(BAG, ML, 1000, 0).row(BAG, 1, TH, 0, 2000, QString()), 0});
    cases.push_back({"zero prices", Cache().row(BAG, ML, 0, 0).row(BAG, TH, 0, 0), 0});
    cases.push_back({"negative prices", Cache().row(BAG, ML, -5, 0).row(BAG, TH, 0, 2000), 0});
    // Buying at 1000 and selling at 2000 would pay, but a route needs two different markets.
    cases.push_back({"one market only", Cache().row(BAG, ML, 1000, 2000), 0});
    cases.push_back({"no city", Cache().row(BAG, ML, 1000, 0).row(BAG, 1, QString(), 0, 2000, fresh), 0});
    cases.push_back(
        {"a foreign market", Cache().row(BAG, ML, 1000, 0).row(BAG, 1, QStringLiteral("Mars"), 0, 2000, fresh), 0});
    // Both rows are fresh and priced, but goods of quality 1 are not matched with a buy order for
    // quality 2.
    cases.push_back({"another quality", Cache().row(BAG, ML, 1000, 0).row(BAG, 2, TH, 0, 2000, fresh), 0});
    cases.push_back({"no item id", Cache().row(QString(), ML, 1000, 0).row(QString(), TH, 0, 2000), 0});
    cases.push_back({"a foreign item id",
                     Cache().row(QStringLiteral("GOLD"), ML, 1000, 0).row(QStringLiteral("GOLD"), TH, 0, 2000), 0});
    // Without a weight the load of a trip cannot be worked out, so the item is left out instead of
    // being counted as weightless.
    cases.push_back({"no weight known",
                     Cache().row(QStringLiteral("T3_BAG"), ML, 1000, 0).row(QStringLiteral("T3_BAG"), TH, 0, 2000), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Route> routes = compute_routes(c.cache.input, config());
        EXPECT_EQ(routes.size(), c.routes);
        for (const Route& r : routes) {
            EXPECT_GT(r.buy, 0);
            EXPECT_GT(r.sell_price, 0);
        }
    }
}

// Sets up three routes to the Black Market and lets each filter cut them down by itself. After tax
// the bags earn 870 each (87 %) and the sword 402 (40.2 %), so a minimum profit of 500 or a
// minimum return of 60 keeps just the two bags.
TEST(Routes, FiltersAndTheBlackMarketVolume)
{
    Cache cache;
    const QString sword = QStringLiteral("T6_MAIN_SWORD@1");
    cache.row(BAG, ML, 1000, 0).row(BAG, BLACK_MARKET, 0, 2000);
    cache.row(sword, ML, 1000, 0).row(sword, BLACK_MARKET, 0, 1500);
    cache.row(BAG, 3, ML, 1000, 0, minutes_ago(1)).row(BAG, 3, BLACK_MARKET, 0, 2000, minutes_ago(1));
    // Volumes are kept per item and quality, so this one holds for the quality 1 bag and leaves
    // the quality 3 bag without a figure.
    cache.input.volumes.insert({BAG, 1}, 4);
    RouteConfig cfg = config();
    EXPECT_EQ(compute_routes(cache.input, cfg).size(), 3);

    const QList<Route> all = compute_routes(cache.input, cfg);
    for (const Route& r : all)
        if (r.item_id == BAG && r.quality == 1) {
            EXPECT_EQ(r.volume, 4);
            // Four units are fewer than the 48 slots allow, so the volume becomes the limit of the
            // trip.
            EXPECT_EQ(r.units, 4);
            EXPECT_EQ(r.limit, RouteLimit::volume);
        } else {
            EXPECT_EQ(r.volume, std::nullopt);
        }

    struct Case {
        const char* name;
        // Changes one field of a filter that is otherwise as config() left it.
        std::function<void(RouteFilter&)> set;
        qsizetype routes;
    };
    const Case cases[] = {
        {"tier", [](RouteFilter& f) { f.tiers = {QStringLiteral("T6")}; }, 1},
        {"enchantment", [](RouteFilter& f) { f.enchants = {0}; }, 2},
        {"quality", [](RouteFilter& f) { f.qualities = {3}; }, 1},
        {"base items", [](RouteFilter& f) { f.base_items = {QStringLiteral("MAIN_SWORD")}; }, 1},
        {"min profit", [](RouteFilter& f) { f.min_profit = 500; }, 2},
        {"min ROI", [](RouteFilter& f) { f.min_roi = 60; }, 2},
        {"max age", [](RouteFilter& f) { f.max_age_min = 5; }, 1},
        {"buy markets", [](RouteFilter& f) { f.buy_markets = {TH}; }, 0},
        {"sell markets", [](RouteFilter& f) { f.sell_markets = {BLACK_MARKET}; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh configuration, so filters do not pile up from one case to
        // the next.
        RouteConfig filtered = config();
        c.set(filtered.filter);
        EXPECT_EQ(compute_routes(cache.input, filtered).size(), c.routes);
    }
}

// Takes routes to a shopping list: route_candidates keeps one route per item, then plan_routes
// spends the budget on them. Per unit the bag earns 1920 - 1000 = 920 in Thetford and 1824 - 1000
// = 824 in Lymhurst, and the sword 7680 - 5000 = 2680.
TEST(Routes, PurchaseListForTheBudget)
{
    Cache cache;
    const QString sword = QStringLiteral("T6_MAIN_SWORD"); // 11.4 kg
    cache.row(BAG, ML, 1000, 0).row(BAG, TH, 0, 2000).row(BAG, LY, 0, 1900);
    cache.row(sword, ML, 5000, 0).row(sword, TH, 0, 8000);
    RouteConfig cfg = config();
    const QList<Route> routes = compute_routes(cache.input, cfg);
    ASSERT_EQ(routes.size(), 3);
    // One candidate per item: the bag's better route (Thetford).
    const QList<Candidate> cands = route_candidates(routes);
    ASSERT_EQ(cands.size(), 2);

    // A copy with its own budget and capacity: the plan follows the carrier it is given, not the
    // one the routes were computed with.
    Carrier carrier = cfg.carrier;
    carrier.budget = 23'000;
    carrier.capacity = 1000;
    // Ranked by profit per unit the sword leads, although the bag returns 92 % against the sword's
    // 53.6 %. A fifth sword would need 25 000 silver, so the remaining 3000 go into bags; weight
    // and slots are far from full.
    const RoutePlan plan = plan_routes(routes, carrier, QStringLiteral("profit"), 5);
    // The sword's 2680 a unit first: 4 of them for 20 000, then 3 bags of 920.
    ASSERT_EQ(plan.plan.rows.size(), 2);
    EXPECT_EQ(plan.plan.rows[0].item_id, sword);
    EXPECT_EQ(plan.plan.rows[0].qty, 4);
    EXPECT_EQ(plan.plan.rows[1].item_id, BAG);
    EXPECT_EQ(plan.plan.rows[1].qty, 3);
    EXPECT_EQ(plan.plan.summary.spent, 23'000);
    EXPECT_EQ(plan.plan.summary.profit, 4 * 2680 + 3 * 920);
    EXPECT_EQ(plan.minutes, 2 * 12 + 5); // both go Martlock -> Thetford: one round trip
    EXPECT_DOUBLE_EQ(plan.silver_per_hour, double(plan.plan.summary.profit) * 60.0 / 29.0);

    // With no capacity the plan is empty but says why, using the same label that a route's own
    // limit has.
    carrier.capacity = 0;
    const RoutePlan none = plan_routes(routes, carrier, QStringLiteral("profit"), 5);
    EXPECT_TRUE(none.plan.rows.isEmpty());
    EXPECT_EQ(none.plan.warnings, QStringList{route_limit_label(RouteLimit::capacity_zero)});
}

// Checks the built-in legs, then that a changed table survives being stored, and last that damaged
// settings do no more harm than they must. A leg holds in both directions with the same minutes
// and danger.
TEST(TripTable, DefaultsStoredAndReadBack)
{
    const TripTable d = TripTable::defaults();
    struct Case {
        QString from;
        QString to;
        int minutes;
        Danger danger;
    };
    const Case cases[] = {
        {ML, TH, 12, Danger::yellow},
        {QStringLiteral("Fort Sterling"), TH, 12, Danger::yellow},
        {ML, LY, 20, Danger::yellow},
        {ML, QStringLiteral("Caerleon"), 8, Danger::red},
        {QStringLiteral("Bridgewatch"), BLACK_MARKET, 8, Danger::red},
        {QStringLiteral("Caerleon"), BLACK_MARKET, 0, Danger::red},
        {ML, QStringLiteral("Brecilien"), 25, Danger::black},
        {QStringLiteral("Brecilien"), BLACK_MARKET, 25, Danger::black},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + QStringLiteral("->") + c.to).toStdString());
        EXPECT_EQ(d.leg(c.from, c.to), (TripLeg{c.minutes, c.danger}));
        EXPECT_EQ(d.leg(c.to, c.from), (TripLeg{c.minutes, c.danger}));
    }
    EXPECT_EQ(d.leg(ML, ML), std::nullopt);
    EXPECT_EQ(d.leg(ML, QStringLiteral("Mars")), std::nullopt);

    TempDatabase t;
    // With nothing stored yet, reading gives the defaults.
    EXPECT_EQ(read_trip_table(t.db()), d);
    TripTable changed = d;
    changed.set_leg(ML, TH, {7, Danger::safe});
    store_trip_table(t.db(), changed);
    // The changed table is compared after reopening the database, so it has to come back from its
    // stored form.
    t.reopen();
    EXPECT_EQ(read_trip_table(t.db()), changed);

    // Junk in the stored value: the pair keeps its default, the rest is read.
    QVariantList stored = changed.to_setting().toList();
    stored.prepend(QVariantMap{{QStringLiteral("from"), ML},
                               {QStringLiteral("to"), LY},
                               {QStringLiteral("minutes"), QStringLiteral("-3")},
                               {QStringLiteral("danger"), QStringLiteral("red")}});
    stored.append(QVariantMap{{QStringLiteral("from"), ML},
                              {QStringLiteral("to"), LY},
                              {QStringLiteral("minutes"), 9000},
                              {QStringLiteral("danger"), QStringLiteral("red")}});
    // An element that is not a map is skipped by itself and does not spoil the list around it.
    stored.append(QStringLiteral("junk"));
    t->settings().set(ROUTE_TRIPS_KEY, stored);
    EXPECT_EQ(read_trip_table(t.db()), changed);
    // When the whole value is no list there is nothing to rescue, and even the changed leg returns
    // to its default.
    t->settings().set(ROUTE_TRIPS_KEY, QStringLiteral("junk"));
    EXPECT_EQ(read_trip_table(t.db()), d);
}

// Typed minutes must be a whole number up to 1440, one day; spaces around it are ignored. Signs,
// fractions and exponents are refused, not rounded or cut. The two readers differ at 0, which is
// allowed for a trip but not for handling.
TEST(TripTable, TypedMinutes)
{
    struct Case {
        const char* text;
        std::optional<int> trip;
        std::optional<int> handling;
    };
    const Case cases[] = {
        {"12", 12, 12},
        {" 5 ", 5, 5},
        {"0", 0, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"2,5", std::nullopt, std::nullopt},
        {"1440", 1440, 1440},
        {"1441", std::nullopt, std::nullopt},
        {"1e9", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_trip_minutes(QString::fromLatin1(c.text)), c.trip);
        EXPECT_EQ(read_handling_minutes(QString::fromLatin1(c.text)), c.handling);
    }
}

} // namespace
