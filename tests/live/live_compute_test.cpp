/*
 * Checks how live market orders turn into flips, which pair a city sell offer with a Black Market
 * buy order. The first tests call the price conversion and the merge directly. The fixture then
 * runs the whole path: a test stores orders and cached prices in a temporary database, adjusts the
 * shared configuration and calls run(), which computes from what both hold at that moment. Some
 * tests add a fake data server, whose cached answers are cleared around each fixture test. The
 * last test passes hand-made inputs and a given moment straight to the computation, so no database
 * takes part.
 */
#include "live/live_compute.h"
#include "storage/raw_sql.h"

#include "fake_data_server.h"
#include "temp_database.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The text is UTC without a zone suffix. addSecs moves forward, so the factor is negative: 5
// minutes ago is addSecs(-300).
QString utc_minutes_ago(int minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

TEST(LiveCompute, UnitPricesToWholeSilverHalvesToEven)
{
    // Stored prices are ten-thousandths of a silver. 98755000 is 9875.5 and goes to the even 9876,
    // while 98745000 is 9874.5 and goes down to 9874. One unit above a half, as in 98765001,
    // always rounds up to 9877. A whole number may also arrive as a double or as text; unreadable
    // text, a fraction such as 1.5 and an empty value all become 0, which the merge treats as no
    // price.
    const QList<QPair<QVariant, qint64>> cases = {
        {QVariant::fromValue<qint64>(98750000), 9875},
        {QVariant::fromValue<qint64>(98755000), 9876},
        {QVariant::fromValue<qint64>(98745000), 9874},
        {QVariant::fromValue<qint64>(98765000), 9876},
        {QVariant::fromValue<qint64>(98765001), 9877},
        {QVariant::fromValue<qint64>(24398720000LL), 2439872},
        {QVariant::fromValue<qint64>(-15000), -2},
        {QVariant(98755000.0), 9876},
        {QVariant(QStringLiteral("98755000")), 9876},
        {QVariant(QStringLiteral("abc")), 0},
        {QVariant(1.5), 0},
        {QVariant(), 0},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(_to_silver(in), want) << in.toString().toStdString();
}

// Puts the fields that vary in these tests first and defaults the rest; _entry takes them in
// another order, with the item first. An age of std::nullopt stands for an order whose age is not
// known.
LiveEntry entry(const QString& city, const QString& type, qint64 price, std::optional<qint64> age = 1,
                qint64 amount = 1, const QString& item = QStringLiteral("T4_BAG"), int quality = 1)
{
    return _entry(item, city, quality, type, price, amount, age);
}

TEST(LiveCompute, MergeKeepsTheBestPriceWithItsOwnAge)
{
    const QString BM = QStringLiteral("Black Market"), REQ = QStringLiteral("request"), OFFER = QStringLiteral("offer");
    const QString ML = QStringLiteral("Martlock");
    // The position in this list matters, because a tie is settled by which entry comes first. Each
    // entry that must be left out carries a price that would win if its filter failed: 5000 beats
    // the 1000 buy orders, and 10 or 1 undercuts the 500 offers.
    const QList<LiveEntry> entries = {
        entry(BM, REQ, 900, 1, 10),
        entry(BM, REQ, 1000, 45, 20),
        entry(BM, REQ, 1000, 2, 30),                             // equal: the earlier stays
        entry(BM, REQ, 5000, 1, 1, QStringLiteral("T9_NOPE")),   // outside the scope
        entry(BM, REQ, 5000, 1, 1, QStringLiteral("T4_BAG"), 4), // quality not chosen
        entry(BM, REQ, 0),                                       // no price
        entry(BM, OFFER, 10),                                    // Black Market sell order
        entry(ML, OFFER, 600, 3),
        entry(ML, OFFER, 500, std::nullopt),
        entry(ML, OFFER, 500, 7),                    // equal: the earlier stays
        entry(ML, REQ, 1),                           // city buy order
        entry(QStringLiteral("Caerleon"), OFFER, 1), // city not chosen
    };
    // The scope is given as item ids, qualities and buy cities. The Black Market is not listed
    // among the cities; its buy orders are taken regardless.
    const MergedLive m = merge_live_orders(entries, {QStringLiteral("T4_BAG")}, {1}, {ML});
    ASSERT_EQ(m.bm_buys.size(), 1);
    EXPECT_EQ(m.bm_buys[0].price, 1000);
    // Age and amount come from the winning order as a unit. The 900 order is fresher (1 minute)
    // and the other 1000 order is fresher too (2 minutes), yet neither lends its age to the
    // winner.
    EXPECT_EQ(m.bm_buys[0].age, 45);
    EXPECT_EQ(m.bm_buys[0].amount, 20);
    ASSERT_EQ(m.city_sells.size(), 1);
    ASSERT_NE(m.city(QStringLiteral("T4_BAG"), 1, ML), nullptr);
    EXPECT_EQ(m.city(QStringLiteral("T4_BAG"), 1, ML)->price, 500);
    // The winning 500 offer has no known age, and the equal offer aged 7 must not fill that gap.
    EXPECT_EQ(m.city(QStringLiteral("T4_BAG"), 1, ML)->age, std::nullopt);
    // Looking up a city outside the scope gives a null pointer, so callers have to test the result
    // before reading it.
    EXPECT_EQ(m.city(QStringLiteral("T4_BAG"), 1, QStringLiteral("Caerleon")), nullptr);
}

// Holds a temporary database and a configuration whose scope is T4_BAG and T4_BAG@1, in qualities
// 1 and 2, bought in Martlock or Thetford. A test changes cfg or the store and calls run() again;
// nothing is carried over between runs except those two and the server cache.
class LiveFlips : public testing::Test {
protected:
    void SetUp() override
    {
        // The cache of server answers is not part of the fixture, so it would outlive it. Without
        // clearing, a test that counts requests could be served an answer fetched by an earlier
        // test.
        clear_server_live_cache();
        cfg.tiers = {QStringLiteral("T4")};
        cfg.base_items = {QStringLiteral("BAG")};
        cfg.enchants = {QString(), QStringLiteral("@1")};
        cfg.qualities = {1, 2};
        cfg.buy_cities = {QStringLiteral("Martlock"), QStringLiteral("Thetford")};
        // The share taken from a Black Market sale: 10000 silver leaves 9350.
        cfg.tax = 0.065;
        // Minutes. This bounds which stored orders are read at all; a separate limit of 30 minutes
        // decides whether a price is fresh enough for a flip, so an order of 45 minutes is read
        // but still cannot make one.
        cfg.max_age = 120;
    }
    void TearDown() override { clear_server_live_cache(); }

    // A stored live order; the price in whole silver, stored in the client's unit.
    void order(const QString& location, const QString& type, qint64 silver, int minutes_ago, qint64 amount = 5,
               const QString& item = QStringLiteral("T4_BAG"), int quality = 1)
    {
        LiveOrderRow r;
        // A fresh id for every call keeps each order a row of its own; the store keeps one row per
        // order id.
        r.order_id = ++m_id;
        r.item_id = item;
        r.location_id = location;
        r.quality = quality;
        r.price_silver = silver * 10000;
        r.amount = amount;
        r.auction_type = type;
        r.received = utc_minutes_ago(minutes_ago);
        tdb->live().ingest_orders({r});
    }
    // 3003 is the Black Market's location id, and only "request" orders there count as buyers.
    void bm(qint64 silver, int minutes_ago, qint64 amount = 5, const QString& item = QStringLiteral("T4_BAG"))
    {
        order(QStringLiteral("3003"), QStringLiteral("request"), silver, minutes_ago, amount, item);
    }
    // 3008 is Martlock's location id. The amount is fixed at 1, which lets a test tell the city
    // amount from the Black Market amount.
    void martlock(qint64 silver, int minutes_ago, const QString& item = QStringLiteral("T4_BAG"))
    {
        order(QStringLiteral("3008"), QStringLiteral("offer"), silver, minutes_ago, 1, item);
    }
    // Computes anew from the store and cfg on each call, so a test can change either and compare
    // two results.
    FlipList run() { return compute_live_flips(tdb.db(), cfg); }

    TempDatabase tdb;
    LiveConfig cfg;
    qint64 m_id = 0;
};

// One flip traced field by field: 10000 less 6.5 % is 9350, minus the 9000 paid leaves 350, and
// 350 / 9000 is 3.888… %, shown as 3.89.
TEST_F(LiveFlips, FlipFieldsFromALiveBuyOrderAndALiveCitySell)
{
    bm(10000, 2, 17);
    martlock(9000, 5);
    tdb->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Adept's Bag"));
    cfg.lang = QStringLiteral("EN-US");
    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 1);
    const Flip& f = flips[0];
    EXPECT_EQ(f.item_id, "T4_BAG");
    EXPECT_EQ(f.quality, 1);
    EXPECT_EQ(f.city, "Martlock");
    EXPECT_EQ(f.tier, "T4");
    EXPECT_EQ(f.ench, 0);
    EXPECT_EQ(f.buy, 9000);
    EXPECT_EQ(f.bm_gross, 10000);
    EXPECT_EQ(f.bm, 9350);
    EXPECT_EQ(f.profit, 350);
    EXPECT_DOUBLE_EQ(f.pct, 3.89);
    // With the default minimum profit the most one may pay is the full net price.
    EXPECT_EQ(f.max_buy, 9350);
    // A flip is as old as the older of its two prices, here 5 minutes for the city against 2 for
    // the Black Market.
    EXPECT_EQ(f.age, 5);
    // The volume is the Black Market order's amount; the Martlock offer holds only 1.
    EXPECT_EQ(f.volume, 17);
    EXPECT_EQ(f.name, "Adept's Bag");
    EXPECT_EQ(f.bm_source, "live");
    EXPECT_EQ(f.city_source, "live");
    EXPECT_EQ(f.mode, "realtime");

    cfg.lang = QStringLiteral("RU-RU"); // no name in that language: the id
    // value(0) gives a default Flip when the list is empty, so a missing flip fails the comparison
    // instead of reading past the end.
    EXPECT_EQ(run().value(0).name, "T4_BAG");
}

TEST_F(LiveFlips, EveryKeptItemGetsItsOwnNameAndUnreadablePricesAreSkipped)
{
    bm(10000, 2);
    martlock(9000, 2);
    bm(20000, 2, 5, QStringLiteral("T4_BAG@1"));
    martlock(15000, 2, QStringLiteral("T4_BAG@1"));
    // A Black Market order whose stored price is no whole number takes no part, nor one whose
    // quality is out of every range (it must not wrap around to quality 1).
    tdb->raw().execute(QStringLiteral("INSERT INTO live_orders(order_id, item_id, location_id, quality, enchantment,"
                                      " price_silver, amount, auction_type, last_seen)"
                                      " VALUES (900, 'T4_BAG', '3003', 1, 0, 'lots', 1, 'request', ?),"
                                      " (901, 'T4_BAG', '3003', 4294967297, 0, 990000000, 1, 'request', ?)"),
                       {utc_minutes_ago(1), utc_minutes_ago(1)});
    // Only the plain bag has a name stored. The enchanted one must fall back to its own id and not
    // borrow its neighbour's name.
    tdb->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Adept's Bag"));
    cfg.lang = QStringLiteral("EN-US");
    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 2);
    // Higher profit comes first: 20000 nets 18700, less 15000 is 3700, against 350 for the plain
    // bag.
    EXPECT_EQ(flips[0].item_id, "T4_BAG@1");
    EXPECT_EQ(flips[0].name, "T4_BAG@1");
    EXPECT_EQ(flips[1].item_id, "T4_BAG");
    EXPECT_EQ(flips[1].name, "Adept's Bag");
    // Had 4294967297 (2^32 + 1) been cut to 32 bits it would read as quality 1, and its order at
    // 99000 silver would have replaced this 10000.
    EXPECT_EQ(flips[1].bm_gross, 10000);
}

// 1/800, 3/800 and 5/800 are 0.125, 0.375 and 0.625 percent units times a hundred-fold shift away
// from a rounding tie: the returns 0.125, 0.375 and 0.625 have exact binary forms, so they are
// true halves and go to 0.12, 0.38 and 0.62.
TEST_F(LiveFlips, ReturnsRoundToTwoDecimalsWithHalvesToEven)
{
    cfg.tax = 0;
    // Both limits are lowered so that the last case, a loss of 100 on 900, still comes out as a
    // flip.
    cfg.min_profit = -1e9;
    cfg.min_roi = -1e9;
    struct Case {
        qint64 buy, bm_gross;
        double pct;
    };
    for (const Case& c : {Case{800, 801, 0.12}, Case{800, 803, 0.38}, Case{800, 805, 0.62}, Case{1000, 1001, 0.1},
                          Case{3, 4, 33.33}, Case{7, 8, 14.29}, Case{9000, 9350, 3.89}, Case{900, 800, -11.11}}) {
        // Without this the best prices of earlier cases would stay in the store and win: the 805
        // buy order would hide the 4 of a later case.
        tdb->live().clear_live();
        bm(c.bm_gross, 1);
        martlock(c.buy, 1);
        const FlipList flips = run();
        ASSERT_EQ(flips.size(), 1) << c.buy << " " << c.bm_gross;
        EXPECT_EQ(flips[0].pct, c.pct) << c.buy << " " << c.bm_gross;
    }
}

// Each rule is tried alone on one flip with a profit of 350 and a return of 3.89, first just past
// its limit and, where it has a value, exactly at it.
TEST_F(LiveFlips, DropRules)
{
    bm(10000, 1);
    martlock(9000, 1);
    struct Case {
        const char* name;
        std::function<void(LiveConfig&)> change;
        bool kept;
    };
    // Limits are inclusive. The minimum return is compared with the rounded figure: 350 / 9000 is
    // 3.888…, below 3.89, yet a minimum of 3.89 keeps the flip.
    const QList<Case> cases = {
        {"min_profit_above", [](LiveConfig& c) { c.min_profit = 2500.7; }, false},
        {"min_profit_equal", [](LiveConfig& c) { c.min_profit = 350; }, true},
        {"min_roi_above", [](LiveConfig& c) { c.min_roi = 3.9; }, false},
        {"min_roi_equal", [](LiveConfig& c) { c.min_roi = 3.89; }, true},
        {"max_price_below", [](LiveConfig& c) { c.max_price = 8999; }, false},
        {"max_price_equal", [](LiveConfig& c) { c.max_price = 9000; }, true},
        {"no_premium", [](LiveConfig& c) { c.tax = 0.105; }, false}, // 8950 - 9000 < 0
        {"city_not_chosen", [](LiveConfig& c) { c.buy_cities = {QStringLiteral("Thetford")}; }, false},
        {"quality_not_chosen", [](LiveConfig& c) { c.qualities = {2}; }, false},
        {"enchant_not_chosen", [](LiveConfig& c) { c.enchants = {QStringLiteral("@1")}; }, false},
    };
    for (const Case& c : cases) {
        // The change is made on the shared cfg because run() reads it, so the copy is put back
        // before the next case.
        LiveConfig saved = cfg;
        // Lifts the profit limit for the cases that do not set it. The loss of 50 in "no_premium"
        // is then dropped by the minimum return, which stays at its default.
        cfg.min_profit = -1e9;
        c.change(cfg);
        EXPECT_EQ(run().size(), c.kept ? 1 : 0) << c.name;
        cfg = saved;
    }
    // Only the whole part counts, so 100.9 acts as 100 and the highest purchase price is 9350 -
    // 100 = 9250.
    cfg.min_profit = 100.9;
    ASSERT_EQ(run().size(), 1);
    EXPECT_EQ(run()[0].max_buy, 9250); // bm minus the whole part of the minimum profit
}

// The best price is picked before its age is looked at. The 1000 order wins, is too old at 45
// minutes, and the fresh 900 order is not tried in its place, although 841 net against the cached
// 500 would pay.
TEST_F(LiveFlips, AnOlderHigherBlackMarketOrderShadowsAFresherOne)
{
    bm(1000, 45);
    bm(900, 1);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 500, 0);
    EXPECT_TRUE(run().isEmpty());
}

// The same order of steps on the city side: the live 500 beats the cached 520, then fails on its
// 40 minutes, and the dearer cached price does not step in.
TEST_F(LiveFlips, TheCheaperCityPriceIsChosenBeforeTheStalenessTest)
{
    bm(1000, 1);
    martlock(500, 40);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 520, 0);
    EXPECT_TRUE(run().isEmpty());

    // 30 minutes old passes, 31 does not.
    martlock(480, 30, QStringLiteral("T4_BAG@1"));
    bm(1000, 1, 5, QStringLiteral("T4_BAG@1"));
    // The plain bag is still blocked by its stale offer, so the single flip belongs to the
    // enchanted one.
    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 1);
    EXPECT_EQ(flips[0].item_id, "T4_BAG@1");
    EXPECT_EQ(flips[0].age, 30);
    EXPECT_EQ(flips[0].ench, 1);
}

// At an equal price of 500 the live offer is preferred to the cached one. The cache supplies
// Thetford, which has no live offer, but cannot add a city outside buy_cities.
TEST_F(LiveFlips, CityPriceTieGoesToLiveAndCacheFillsMissingCities)
{
    bm(1000, 3);
    martlock(500, 2);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 500, 0);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Thetford"), 400, 0);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Lymhurst"), 100, 0); // not a buy city
    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 2);
    // 1000 nets 935, so Thetford at 400 earns 535 and Martlock at 500 earns 435.
    EXPECT_EQ(flips[0].city, "Thetford"); // higher profit first
    EXPECT_EQ(flips[0].city_source, "cache");
    // With only one age known, the flip takes it: the Black Market order's 3 minutes.
    EXPECT_EQ(flips[0].age, 3); // the cached price has no age
    EXPECT_EQ(flips[1].city, "Martlock");
    EXPECT_EQ(flips[1].city_source, "live");
}

TEST_F(LiveFlips, BlackMarketOffersAndOtherMarketsNeverMakeFlips)
{
    order(QStringLiteral("3003"), QStringLiteral("offer"), 2000, 1);   // a Black Market sell order
    order(QStringLiteral("3005"), QStringLiteral("request"), 2000, 1); // a Caerleon buy order
    order(QStringLiteral("3003-HellDen"), QStringLiteral("request"), 2000, 1);
    order(QStringLiteral("3005"), QStringLiteral("offer"), 10, 1); // Caerleon is no buy city
    martlock(500, 1);
    EXPECT_TRUE(run().isEmpty());
    // Making Caerleon a buy city admits its offer of 10, but there is still no Black Market buyer,
    // and the Caerleon request must not stand in for one.
    cfg.buy_cities.append(QStringLiteral("Caerleon"));
    EXPECT_TRUE(run().isEmpty());

    // Thetford in the zero-padded form of newer clients is Thetford.
    bm(1000, 1);
    order(QStringLiteral("0007"), QStringLiteral("offer"), 600, 1);
    QStringList cities;
    for (const Flip& f : run())
        cities << f.city;
    // Flips come sorted by profit; sorting the names makes this a check of which cities appear,
    // not of their order.
    cities.sort();
    EXPECT_EQ(cities,
              (QStringList{QStringLiteral("Caerleon"), QStringLiteral("Martlock"), QStringLiteral("Thetford")}));
}

// The Black Market order is 90 minutes old against a limit of 60, so the fresh Martlock offer has
// nothing to pair with.
TEST_F(LiveFlips, StoredOrdersOlderThanMaxAgeAreNotRead)
{
    bm(1000, 90);
    martlock(500, 1);
    cfg.max_age = 60;
    EXPECT_TRUE(run().isEmpty());
}

// Local and server orders go through one merge with the local ones first, which is why a local
// order wins at an equal price.
TEST_F(LiveFlips, ServerOrdersJoinLocalOnesAndLocalWinsATie)
{
    FakeDataServer server;
    cfg.use_server_live = true;
    cfg.data_server_url = server.base_url();
    bm(1000, 1, 7);
    // Same price as the local order but an amount of 99, so the volume checked below tells which
    // of the two was kept.
    server.add_live_order(QJsonObject{{"item_id", "T4_BAG"},
                                      {"city", "Black Market"},
                                      {"quality", 1},
                                      {"auction_type", "request"},
                                      {"price", 1000},
                                      {"amount", 99},
                                      {"updated_at", utc_minutes_ago(1)}});
    // A server buy order without a readable time, paired with a cached price only: age 0.
    server.add_live_order(QJsonObject{{"item_id", "T4_BAG@1"},
                                      {"city", "Black Market"},
                                      {"quality", 2},
                                      {"auction_type", "request"},
                                      {"price", 3000},
                                      {"amount", 1}});
    server.add_live_order(QJsonObject{{"item_id", "T4_BAG"},
                                      {"city", "Thetford"},
                                      {"quality", 1},
                                      {"auction_type", "offer"},
                                      {"price", 600},
                                      {"amount", 1},
                                      {"updated_at", utc_minutes_ago(4)}});
    tdb->scans().save_price(QStringLiteral("T4_BAG@1"), 2, QStringLiteral("Martlock"), 2000, 0);

    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 2);
    // 3000 nets 2805, less 2000 is 805; the bag earns 935 - 600 = 335 and comes second.
    EXPECT_EQ(flips[0].item_id, "T4_BAG@1");
    EXPECT_EQ(flips[0].age, 0);
    EXPECT_EQ(flips[0].city_source, "cache");
    EXPECT_EQ(flips[1].city, "Thetford");
    EXPECT_EQ(flips[1].city_source, "live"); // a server sell order is a live price too
    EXPECT_EQ(flips[1].volume, 7);           // the local order of the same price
    // The older side again: the server offer's 4 minutes against 1 for the buy order.
    EXPECT_EQ(flips[1].age, 4);

    const auto reqs = server.http().requests_to(QLatin1String(FakeDataServer::LIVE_PATH));
    // A single request serves the whole computation, both markets and both items.
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_TRUE(reqs[0].query.startsWith(QStringLiteral("max_age_min=30&"))); // the smaller of 120 and 30
}

// Three situations in turn: a scope emptied by the favourites, a scope with one item, and a blank
// address. Only the second may reach the server.
TEST_F(LiveFlips, NoScopeOrNoServerAddressMeansNoRequest)
{
    FakeDataServer server;
    cfg.use_server_live = true;
    cfg.data_server_url = server.base_url();
    cfg.favorites_only = true;
    tdb->favorites().add(QStringLiteral("T8_CAPE")); // outside the filter
    bm(1000, 1);
    martlock(500, 1);
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(server.http().request_count(), 0);

    // Favourites narrow the filter and do not widen it, so the cape stays out and the bag alone
    // makes the scope.
    tdb->favorites().add(QStringLiteral("T4_BAG"));
    EXPECT_EQ(run().size(), 1);
    EXPECT_EQ(server.http().request_count(), 1);

    cfg.favorites_only = false;
    // An address of blanks counts as none. The local orders still give their flip while the
    // request count stays at 1.
    cfg.data_server_url = QStringLiteral("   ");
    EXPECT_EQ(run().size(), 1);
    EXPECT_EQ(server.http().request_count(), 1);
}

} // namespace

TEST_F(LiveFlips, TheComputationRunsOnTheClockItIsGiven)
{
    // Orders stamped on a clock far from the real one: the age limit and the flips' ages are
    // counted on the configuration's clock.
    const QDateTime now(QDate(2031, 6, 1), QTime(12, 0), Qt::UTC);
    // Like the fixture's order(), but the receipt time is counted back from `now` and not from the
    // real clock.
    const auto at = [&](const char* location, const char* type, qint64 silver, int minutes_ago, int quality) {
        LiveOrderRow r;
        r.order_id = ++m_id;
        r.item_id = QStringLiteral("T4_BAG");
        r.location_id = QString::fromLatin1(location);
        r.quality = quality;
        r.price_silver = silver * 10000;
        r.amount = 5;
        r.auction_type = QString::fromLatin1(type);
        r.received = now.addSecs(-60LL * minutes_ago).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        tdb->live().ingest_orders({r});
    };
    at("3003", "request", 10000, 2, 1);
    at("3008", "offer", 9000, 7, 1); // age 7
    at("3003", "request", 10000, 1, 2);
    at("3008", "offer", 9000, 200, 2); // beyond max_age on that clock: no city price
    // manual_clock returns the handle that moves the time and the clock that reads it; time stands
    // still here, so only the second is used.
    cfg.clock = manual_clock(now).second;
    const FlipList flips = run();
    ASSERT_EQ(flips.size(), 1);
    EXPECT_EQ(flips[0].quality, 1);
    EXPECT_EQ(flips[0].age, 7);
}

// The computation alone, over inputs made by hand: no store, no server, no clock but `now`.
TEST(LiveComputeInputs, FlipsComeFromTheInputsAndAgeFromTheGivenMoment)
{
    // The orders below refer to these texts by position, so inserting or moving an entry changes
    // what they mean.
    const QStringList texts{QString(),
                            QStringLiteral("T4_BAG"),
                            QStringLiteral("3003"),
                            QStringLiteral("0007"),
                            QStringLiteral("request"),
                            QStringLiteral("offer"),
                            QStringLiteral("2026-07-01T12:00:00")};
    LiveInputs in;
    // Stands in for the store: it hands each order to the visitor. The first four numbers are
    // positions in `texts` for item, location, order type and time, so 1, 2, 4, 6 is a T4_BAG
    // request at 3003 stamped 12:00. Prices are in ten-thousandths of a silver.
    in.live_orders = [&](const QString&, const LiveStore::LiveOrderVisit& visit) {
        visit(texts, LiveOrderView{1, 2, 4, 6, 1, 0, 20'000 * 10'000LL, 3}); // Black Market buys at 20 000
        visit(texts, LiveOrderView{1, 3, 5, 6, 1, 0, 10'000 * 10'000LL, 5}); // Thetford sells at 10 000
    };
    // Gives every id the same name, which shows that the name on a flip comes from this function.
    in.names = [](const QList<QString>& ids, const QString&) {
        QHash<QString, QString> out;
        for (const QString& id : ids)
            out.insert(id, QStringLiteral("Сумка"));
        return out;
    };
    LiveConfig cfg;
    cfg.tiers = {QStringLiteral("T4")};
    cfg.base_items = {QStringLiteral("BAG")};
    cfg.enchants = {QString()};
    cfg.qualities = {1};
    cfg.buy_cities = {QStringLiteral("Thetford")};
    cfg.max_age = 600;

    struct Case {
        const char* now;
        qint64 age; // minutes
    } cases[] = {{"2026-07-01T12:00:00", 0}, {"2026-07-01T12:07:00", 7}};
    // The orders never change between the cases; only `now` does. Both sides are stamped 12:00, so
    // 12:07 gives an age of 7.
    for (const Case& c : cases) {
        QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), Qt::ISODate);
        // Text without a zone is parsed as local time. This relabels the same clock reading as
        // UTC; otherwise the age would be off by the machine's offset from UTC.
        now.setTimeSpec(Qt::UTC);
        const FlipList flips = compute_live_flips(in, cfg, now);
        ASSERT_EQ(flips.size(), 1) << c.now;
        EXPECT_EQ(flips[0].city, QStringLiteral("Thetford"));
        EXPECT_EQ(flips[0].buy, 10'000);
        EXPECT_EQ(flips[0].bm_gross, 20'000);
        EXPECT_EQ(flips[0].name, QStringLiteral("Сумка"));
        EXPECT_EQ(flips[0].age, c.age) << c.now;
    }
    // Inputs with no source set yield an empty list and no failure.
    EXPECT_TRUE(compute_live_flips(LiveInputs{}, cfg, QDateTime::currentDateTimeUtc()).isEmpty());
}
