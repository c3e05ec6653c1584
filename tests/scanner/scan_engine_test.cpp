/*
 * Runs whole scans against local fake services and a temporary database, then checks what was
 * reported, requested and stored. The fixture prepares a config for the single item T4_BAG; a test
 * adjusts it, sets prices or scripts answers, and calls scan(), which blocks until the controller
 * is idle. Callbacks collect into `seen`, which the assertions read beside the fakes' request
 * records and the database tables. The tests of ids, maximum buy price and volumes call the helper
 * functions directly, without a scan. Tests that stop a scan drive the controller themselves,
 * because scan() returns only after the end.
 */
#include "scanner/scan_engine.h"
#include "storage/raw_sql.h"

#include "base/i18n.h"
#include "event_wait.h"
#include "fake_data_server.h"
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "temp_database.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <limits>
#include <optional>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// bm_gross 10696 with the premium tax nets exactly 10000.
constexpr qint64 BM_GROSS_10000 = 10696;

// What one scan reported, each kind in the order it came. The three ways to end (finished, failed,
// stopped) are collected as lists or a count instead of flags, so an end reported twice, or two
// different ends, would show up.
struct Seen {
    FlipList rows;
    QList<double> progress;
    QStringList status;
    QStringList logs;
    QList<int> finished;
    QStringList failed;
    int stopped = 0;
    QStringList api_errors;
    bool ended() const { return !finished.isEmpty() || !failed.isEmpty() || stopped > 0; }
};

// GoogleTest builds a new fixture for each test, so changes to config, prices or the database do
// not leak between tests. Scans repeated inside one test do share them, including the cached
// names, icons and prices.
class ScanEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::set_lang(QStringLiteral("en"));
        config.base_items = {QStringLiteral("BAG")};
        config.tiers = {QStringLiteral("T4")};
        config.enchants = {QString()};
        config.qualities = {1, 2, 3};
        config.buy_cities = {QStringLiteral("Martlock"), QStringLiteral("Lymhurst")};
        // In minutes, so one day.
        config.max_age = 24 * 60;
        config.tax = TAX_PREMIUM;
        config.lang = QStringLiteral("EN-US");
        config.server_url = market.base_url();
        config.item_info_url = info.base_url();
        config.icon_url = render.base_url();
        // Requests go out without waiting for the rate windows; PacingKeepsUnderTheServicesWindows
        // turns pacing back on.
        config.pacing = false;
        // Pauses last a thousandth of their nominal length, so the 1, 2 and 4 s after throttling
        // take about 7 ms together. The log lines still name the full seconds.
        config.timing.pause_scale = 0.001;
        config.timing.json_timeout_ms = 500;
        config.timing.bytes_timeout_ms = 500;
        info.set_names(QStringLiteral("T4_BAG"), {{QStringLiteral("EN-US"), QStringLiteral("Adept's Bag")},
                                                  {QStringLiteral("RU-RU"), QStringLiteral("Сумка адепта")}});
        // Icons belong to the full id and names to the id without enchantment, so T4_BAG@2 needs
        // an icon of its own but shares the name of T4_BAG.
        render.set_icon(QStringLiteral("T4_BAG"));
        render.set_icon(QStringLiteral("T4_BAG@2"));
    }
    // The language is set globally and outlasts the fixture, so the English of SetUp has to be
    // undone here.
    void TearDown() override { i18n::set_lang(QStringLiteral("ru")); }

    // A flip-making pair of prices for one id and quality.
    void offer(const QString& id, int quality, qint64 city_sell, qint64 bm_gross = BM_GROSS_10000,
               const QString& city = QStringLiteral("Martlock"))
    {
        // The city row carries only a sell price and the Black Market row only a buy price, which
        // is gross. With the default 10696 the net is 10000, so a city_sell of 5000 makes a profit
        // of 5000.
        market.set_price({id, city, quality, city_sell, {}, 0, {}});
        market.set_price({id, QStringLiteral("Black Market"), quality, 0, {}, bm_gross, {}});
    }

    // The callbacks write through `this` into `seen`, so they must not be called once the fixture
    // is gone.
    ScanHandlers handlers()
    {
        ScanHandlers h;
        h.row_found = [this](const Flip& f) { seen.rows.append(f); };
        h.progress = [this](double p) { seen.progress.append(p); };
        h.status = [this](const QString& s) { seen.status.append(s); };
        h.log = [this](const QString& s) { seen.logs.append(s); };
        h.finished = [this](int n) { seen.finished.append(n); };
        h.stopped = [this] { ++seen.stopped; };
        h.failed = [this](const QString& s) { seen.failed.append(s); };
        h.api_error = [this](const QString& s) { seen.api_errors.append(s); };
        return h;
    }

    // Runs one scan to its end, waiting 20 s at most. `seen` is cleared first, so after several
    // scans in a test it describes the last one. A failing ASSERT in here leaves only this
    // function and the calling test goes on, which is why tests check the number of rows before
    // they index into them.
    void scan()
    {
        seen = Seen{};
        ScanController controller(&db.db());
        bool idle = false;
        // Connected before start(), so the signal cannot be missed however short the scan is.
        QObject::connect(&controller, &ScanController::idle, &controller, [&] { idle = true; });
        ASSERT_TRUE(controller.start(config, handlers()));
        ASSERT_TRUE(wait_until([&] { return idle; }, 20000));
        EXPECT_FALSE(controller.running());
    }

    static QStringList ids_of(const HttpRequestRecord& r, const char* prefix)
    {
        return ids_from_path(r.path, QLatin1String(prefix));
    }

    TempDatabase db;
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    ScanConfig config;
    Seen seen;
};

// Two digits are the minimum width, not a limit: 0 gives B00, 79 gives B79 and 100 gives B100. The
// names stay distinct for larger n too.
QStringList numbered_bases(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QStringLiteral("B%1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

} // namespace

TEST(ScanItemIds, TiersOutermostEnchantmentsInnermost)
{
    ScanConfig c;
    c.tiers = {QStringLiteral("T5"), QStringLiteral("T6")};
    c.base_items = {QStringLiteral("2H_BOW"), QStringLiteral("BAG")};
    c.enchants = {QString(), QStringLiteral("@1")};
    // An empty enchantment adds no suffix. The order matters beyond this test: batches are cut
    // from this list in sequence, so other tests recognise a batch by its first id, as T4_B40 for
    // the second batch of 40.
    EXPECT_EQ(scan_item_ids(c), (QStringList{"T5_2H_BOW", "T5_2H_BOW@1", "T5_BAG", "T5_BAG@1", "T6_2H_BOW",
                                             "T6_2H_BOW@1", "T6_BAG", "T6_BAG@1"}));
}

// The result is the net price less the minimum, kept between 0 and the largest qint64. For 10000
// and 2500.9 it is 10000 - 2500 = 7500; -10.7 is cut towards zero to -10 and gives 1010; 100 - 250
// would be negative and becomes 0. Adding 5 to the largest qint64 would overflow, so the result
// stays at that maximum.
TEST(MaxBuy, LeavesAtLeastTheMinimumProfit)
{
    struct Case {
        qint64 bm;
        double min_profit;
        qint64 max_buy;
    };
    // A fractional minimum is cut to whole silver first, as the live computation does.
    for (const Case& c :
         {Case{10000, 2500.9, 7500}, Case{10000, 0, 10000}, Case{10000, 2500, 7500}, Case{100, 250, 0}, Case{0, 0, 0},
          Case{1000, -10, 1010}, Case{1000, -10.7, 1010}, Case{10000, 0.99, 10000}, Case{10000, 1e300, 0},
          Case{std::numeric_limits<qint64>::max(), -5, std::numeric_limits<qint64>::max()}}) {
        EXPECT_EQ(max_buy_for(c.bm, c.min_profit), c.max_buy) << c.bm << " " << c.min_profit;
    }
}

// Means are whole numbers and points with a zero count are part of the divisor: (10 + 20 + 0) / 3
// = 10, and for T5_BAG (7 + 0) / 2 = 3. A quality without a volume of its own gets the sum over
// the qualities, here 10 + 5 = 15.
TEST(Volumes, MeanPerDailyPointLargestPerQualityAndSummedOverQualities)
{
    const auto doc = QJsonDocument::fromJson(R"([
        {"item_id":"T4_BAG","quality":1,"data":[{"item_count":10},{"item_count":20},{"item_count":0}]},
        {"item_id":"T4_BAG","quality":2,"data":[{"item_count":5}]},
        {"item_id":"T4_BAG","quality":3,"data":[{"item_count":0},{}]},
        {"item_id":"T5_BAG","data":[{"item_count":7},{"avg_price":3}]},
        {"item_id":"T6_BAG","quality":1,"data":[]},
        {"item_id":"T7_BAG","quality":1,"data":[{"item_count":9223372036854775807},{"item_count":9223372036854775807}]},
        {"item_id":null,"data":[{"item_count":5}]}, 17, null, "x",
        {"item_id":"T8_BAG","quality":1,"data":[{"item_count":1e300}]}
    ])");
    ASSERT_TRUE(doc.isArray());
    const Volumes v = volumes_from_history(doc.array());
    EXPECT_EQ(v.lookup(QStringLiteral("T4_BAG"), 1), 10);
    EXPECT_EQ(v.lookup(QStringLiteral("T4_BAG"), 2), 5);
    EXPECT_EQ(v.lookup(QStringLiteral("T4_BAG"), 3), 15); // its points add up to 0
    // Quality 5 does not occur in the history at all and takes the same fallback as quality 3.
    EXPECT_EQ(v.lookup(QStringLiteral("T4_BAG"), 5), 15);
    EXPECT_EQ(v.lookup(QStringLiteral("T5_BAG"), 1), 3); // absent quality is 1, absent count 0
    // No points means no value, which lookup() keeps apart from a number. The sum over qualities
    // has nothing for this item either, so the fallback finds nothing.
    EXPECT_FALSE(v.lookup(QStringLiteral("T6_BAG"), 1).has_value());
    EXPECT_FALSE(v.lookup(QStringLiteral("T7_BAG"), 1).has_value()); // overflowing sum
    EXPECT_FALSE(v.lookup(QStringLiteral("T8_BAG"), 1).has_value());
}

// No volumes are written out here: the expected ones are computed by volumes_from_history from
// Qt's document. A change of its rules therefore moves both sides of the comparison, and only the
// test above pins the numbers themselves.
TEST(Volumes, FromTheTextExactlyAsFromQtsDocument)
{
    // The scan's fast reader against the reference one: the same volumes from every text,
    // none from a text Qt's reader does not take as an array.
    const char* const bodies[] = {
        R"([{"item_id":"T4_BAG","quality":1,"data":[{"item_count":10,"avg_price":5,"timestamp":"2026-08-01T00:00:00"},{"item_count":20}]},
            {"item_id":"T4_BAG","quality":2,"data":[{"item_count":5}]}, {"item_id":"T5_BAG","data":[{"item_count":7},{}]}])",
        // Unusable rows and points of every kind beside usable ones.
        R"([{"item_id":"A","quality":"2","data":[{"item_count":5}]}, {"item_id":"B","quality":1.5,"data":[{"item_count":5}]},
            {"item_id":"C","quality":1001,"data":[{"item_count":5}]}, {"item_id":"D","quality":-1,"data":[{"item_count":5}]},
            {"item_id":"E","quality":null,"data":[{"item_count":5}]}, {"item_id":"F","quality":2.0,"data":[{"item_count":4}]},
            {"item_id":"G","data":{"item_count":5}}, {"item_id":7,"data":[{"item_count":5}]}, {"data":[{"item_count":5}]},
            {"item_id":"H","data":[{"item_count":"5"},{"item_count":1.5},{"item_count":null},{"item_count":true},7,null,
                                  {"item_count":8e0},{"item_count":-3},{"item_count":12}]},
            {"item_id":"I","quality":1,"data":[{"item_count":9223372036854775807},{"item_count":1}]},
            {"item_id":"J","quality":1,"data":[{"item_count":18446744073709551615},{"item_count":1e300},{"item_count":4}]},
            {"item_id":"K","quality":1,"data":[{"item_count":-9223372036854775808},{"item_count":-1}]}, 17, "x", [], null])",
        // Members named twice (the last counts), escapes, unknown members.
        R"([{"item_id":"X","item_id":"T6_\u0042AG","quality":5,"quality":3,"data":[{"item_count":1,"item_count":9}],"z":{"y":[1]}}])",
        // Valid JSON simdjson leaves to Qt: a number beyond 64 bits, a lone surrogate.
        R"([{"item_id":"T4_BAG","quality":1,"data":[{"item_count":99999999999999999999},{"item_count":6}]}])",
        R"([{"item_id":"\ud800","quality":1,"data":[{"item_count":6}]}, {"item_id":"T4_BAG","data":[{"item_count":2}]}])",
        // No volumes: not an array, not JSON, cut short, bad UTF-8, empty.
        R"({"item_id":"T4_BAG","data":[{"item_count":5}]})",
        R"([{"item_id":"T4_BAG","data":[{"item_count":5}],}])",
        R"([{"item_id":"T4_BAG","data":[{"item_count":5}])",
        "[{\"item_id\":\"T4_\xff\",\"data\":[{\"item_count\":5}]}]",
        "",
        "[]",
    };
    for (const char* text : bodies) {
        SCOPED_TRACE(text);
        const QByteArray body(text);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // A parse error and a valid document that is not an array lead to the same expectation, an
        // empty Volumes.
        const Volumes want =
            error.error == QJsonParseError::NoError && doc.isArray() ? volumes_from_history(doc.array()) : Volumes{};
        QByteArray copy = body;
        const Volumes got = volumes_from_history_text(copy);
        EXPECT_EQ(copy, body) << "the text itself is left as it was";
        // The two tables are compared directly because lookup() falls back from the first to the
        // second and could hide a missing entry.
        EXPECT_EQ(got.by_quality, want.by_quality);
        EXPECT_EQ(got.all_qualities, want.all_qualities);
    }
}

TEST_F(ScanEngineTest, EightyOneItemsGoInThreeRequestsAndCountDoneByBatch)
{
    // One more than two full batches of 40, so the third request carries a single id.
    config.base_items = numbered_bases(81);
    scan();
    ASSERT_EQ(seen.finished, QList<int>{0});
    EXPECT_EQ(seen.logs.value(0), QStringLiteral("Scan started: 81 items, 3 requests"));
    QList<int> sizes;
    for (const auto& r : market.price_requests())
        sizes.append(int(ids_of(r, FakeMarketService::PRICES_PATH).size()));
    // Requests run side by side, so their order of arrival is not fixed.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{1, 40, 40}));
    ASSERT_EQ(seen.status.size(), 3);
    // Only the last text is certain. The counts may run 40, 80, 81 or 1, 41, 81, depending on
    // which batch is done first.
    EXPECT_EQ(seen.status.last(), QStringLiteral("Scanned 81 of 81"));
    ASSERT_EQ(seen.progress.size(), 4);
    EXPECT_DOUBLE_EQ(seen.progress[2], 1.0);
    EXPECT_DOUBLE_EQ(seen.progress[3], 1.0); // once more at the normal end
    EXPECT_TRUE(seen.logs.last().startsWith(QStringLiteral("Done. Found 0 in ")));
    EXPECT_TRUE(market.history_requests().isEmpty());
    // The query keys the service is asked with.
    EXPECT_EQ(market.price_requests().value(0).query, QStringLiteral("time-scale=24"));
}

TEST_F(ScanEngineTest, FavouritesOnlyWithNoneAmongTheItemsSendsNothing)
{
    // A favourite that the config does not produce, since its tier and base item are not selected.
    db->favorites().add(QStringLiteral("T8_CAPE"));
    config.favorites_only = true;
    scan();
    // Having nothing to scan is a normal end with 0 found, not a failure. The one message replaces
    // both the start and the end line.
    EXPECT_EQ(seen.finished, QList<int>{0});
    EXPECT_EQ(seen.logs, QStringList{QStringLiteral("No items match the selected filters")});
    EXPECT_EQ(market.http().request_count(), 0);
}

TEST_F(ScanEngineTest, FavouritesOnlyKeepsExactlyTheFavourites)
{
    config.enchants = {QString(), QStringLiteral("@1")};
    db->favorites().add(QStringLiteral("T4_BAG@1"));
    config.favorites_only = true;
    scan();
    ASSERT_EQ(market.price_requests().size(), 1);
    // Favourites are matched by the full id: T4_BAG is built from the same base item but is left
    // out.
    EXPECT_EQ(ids_of(market.price_requests()[0], FakeMarketService::PRICES_PATH), QStringList{"T4_BAG@1"});
}

TEST_F(ScanEngineTest, EmittedFlipCarriesEveryScannerField)
{
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    config.min_profit = 2500.9;
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    const Flip& f = seen.rows[0];
    EXPECT_EQ(f.item_id, QStringLiteral("T4_BAG"));
    EXPECT_EQ(f.city, QStringLiteral("Martlock"));
    // The net price, after tax on the gross 10696. Profit is 10000 - 5000, and max_buy is 10000
    // less the minimum cut to 2500.
    EXPECT_EQ(f.bm, 10000);
    EXPECT_EQ(f.profit, 5000);
    EXPECT_EQ(f.max_buy, 7500);
    EXPECT_EQ(f.volume, 0);
    EXPECT_EQ(f.tier, QStringLiteral("T4"));
    EXPECT_EQ(f.ench, 0);
    EXPECT_EQ(f.name, QStringLiteral("Adept's Bag"));
    EXPECT_EQ(seen.finished, QList<int>{1});
    EXPECT_TRUE(market.history_requests().isEmpty()); // minimum volume 0: no lookup
    EXPECT_EQ(db->names().get_icon(QStringLiteral("T4_BAG")), tiny_png());
    // The scan ran in English, yet the Russian name from the same answer is stored as well, ready
    // for a scan in that language.
    EXPECT_EQ(db->names().get_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU")), QStringLiteral("Сумка адепта"));
    const auto cached = db->raw().one(
        QStringLiteral("SELECT sell_min, buy_max FROM prices WHERE item_id = 'T4_BAG' AND city = 'Martlock'"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at(0).toLongLong(), 5000);
    // COUNT(*) returns a row even for an empty table, so the result is used without a check.
    EXPECT_EQ(db->raw().one(QStringLiteral("SELECT COUNT(*) FROM prices"))->at(0).toLongLong(),
              2); // zero rows are not cached
}

TEST_F(ScanEngineTest, FiltersDropFlipsBelowProfitReturnOrAbovePrice)
{
    offer(QStringLiteral("T4_BAG"), 1, 9000);  // profit 1000, 11.11 %
    offer(QStringLiteral("T4_BAG"), 2, 5000);  // profit 5000, 100 %
    offer(QStringLiteral("T4_BAG"), 3, 11000); // loss
    struct Case {
        double min_profit, min_roi;
        qint64 max_price;
        QList<int> qualities;
    };
    // A max_price of 0 means no limit, and the limit is inclusive: 9000 keeps the offer at 9000
    // while 8999 drops it. Quality 3 loses 1000, about -9 %, and so appears only when both
    // minimums are negative enough. The other cases sit just above quality 1, with 1001 against
    // its profit of 1000 and 11.12 against its return of 11.11 %.
    for (const Case& c : {Case{0, 0, 0, {1, 2}}, Case{-5000, -100, 0, {1, 2, 3}}, Case{1001, 0, 0, {2}},
                          Case{0, 11.12, 0, {2}}, Case{0, 0, 8999, {2}}, Case{0, 0, 9000, {1, 2}}}) {
        config.min_profit = c.min_profit;
        config.min_roi = c.min_roi;
        config.max_price = c.max_price;
        scan();
        QList<int> got;
        for (const Flip& f : seen.rows)
            got.append(f.quality);
        // Compared without sorting, so this also expects the rows of an item in order of quality.
        EXPECT_EQ(got, c.qualities) << c.min_profit << " " << c.min_roi << " " << c.max_price;
    }
}

TEST_F(ScanEngineTest, MarketsKnownOnlyByNumberAreNeverBoughtFrom)
{
    config.buy_cities = SCAN_CITIES();
    offer(QStringLiteral("T4_BAG"), 1, 9000);
    // Both numbered markets are far cheaper than Martlock's 9000. If the scan bought from either,
    // an extra row or a lower buy price would show it.
    market.set_price({QStringLiteral("T4_BAG"), QStringLiteral("1234"), 1, 100, {}, 0, {}});
    market.set_price({QStringLiteral("T4_BAG"), QStringLiteral("0"), 1, 50, {}, 0, {}});
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    EXPECT_EQ(seen.rows[0].city, QStringLiteral("Martlock"));
    EXPECT_EQ(seen.rows[0].buy, 9000);
    // The rows did come, and are cached like any other.
    const auto cached =
        db->raw().one(QStringLiteral("SELECT sell_min FROM prices WHERE item_id = 'T4_BAG' AND city = '1234'"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at(0).toLongLong(), 100);
}

TEST_F(ScanEngineTest, VolumesFromOneHistoryRequestPerBatch)
{
    config.base_items = {QStringLiteral("BAG"), QStringLiteral("CAPE")};
    // The cape has prices that make a flip but no history, so only the volume filter can remove
    // it.
    offer(QStringLiteral("T4_CAPE"), 1, 5000);
    for (int q : {1, 2, 3})
        offer(QStringLiteral("T4_BAG"), q, 5000);
    market.set_history(QStringLiteral("T4_BAG"), 1, {10, 20, 0});
    market.set_history(QStringLiteral("T4_BAG"), 2, {5});
    struct Case {
        qint64 min_volume;
        QList<QPair<int, qint64>> bag; // quality, volume of T4_BAG flips emitted
        bool cape;
    };
    // The volumes are 10, 5 and, for quality 3 without history, the sum 15. A minimum of 11
    // therefore leaves just quality 3, and 16 leaves nothing.
    for (const Case& c :
         {Case{1, {{1, 10}, {2, 5}, {3, 15}}, false}, Case{11, {{3, 15}}, false}, Case{16, {}, false}}) {
        // The request records would otherwise add up over the scans of this loop, and the count of
        // one history request below would fail.
        market.http().clear_requests();
        config.min_volume = c.min_volume;
        scan();
        QList<QPair<int, qint64>> bag;
        bool cape = false;
        for (const Flip& f : seen.rows) {
            // No case expects -1, so a flip emitted without a volume fails the comparison.
            if (f.item_id == QLatin1String("T4_BAG"))
                bag.append({f.quality, f.volume.value_or(-1)});
            cape = cape || f.item_id == QLatin1String("T4_CAPE");
        }
        EXPECT_EQ(bag, c.bag) << c.min_volume;
        EXPECT_EQ(cape, c.cape); // no history at all: volume 0, below any minimum
        const auto history = market.history_requests();
        // One request serves both items and the three qualities of the bag, instead of one for
        // each flip.
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(ids_of(history[0], FakeMarketService::HISTORY_PATH), (QStringList{"T4_BAG", "T4_CAPE"}));
        EXPECT_EQ(history[0].query, QStringLiteral("time-scale=24&locations=Black%20Market"));
    }
}

TEST_F(ScanEngineTest, NamesComeFromTheCacheOrTheItemInformationService)
{
    config.enchants = {QStringLiteral("@2")};
    config.lang = QStringLiteral("RU-RU");
    offer(QStringLiteral("T4_BAG@2"), 1, 5000);
    offer(QStringLiteral("T4_BAG@2"), 2, 5000);
    // Replaces the names from SetUp, so that there is no Russian one to find.
    info.set_names(QStringLiteral("T4_BAG"), {{QStringLiteral("EN-US"), QStringLiteral("Adept's Bag")}}, true);
    scan();
    ASSERT_EQ(seen.rows.size(), 2);
    // The service knows the name of the base item only; the enchantment is added to it as " @2".
    EXPECT_EQ(seen.rows[0].name, QStringLiteral("Adept's Bag @2")); // English in Russian mode
    EXPECT_EQ(seen.rows[0].ench, 2);
    EXPECT_EQ(db->names().get_name(QStringLiteral("T4_BAG@2"), QStringLiteral("EN-US")),
              QStringLiteral("Adept's Bag @2"));
    // The English substitute is not stored as the Russian name. If it were, later scans would take
    // it from the cache and never ask for the real one.
    EXPECT_FALSE(db->names().get_name(QStringLiteral("T4_BAG@2"), QStringLiteral("RU-RU")).has_value());
    const auto asked = info.http().requests();
    ASSERT_EQ(asked.size(), 2); // the Russian name is still missing for the second flip
    EXPECT_EQ(asked[0].path, QStringLiteral("/api/gameinfo/items/T4_BAG/data"));
    EXPECT_EQ(render.http().requests().size(), 1); // the icon is cached after the first
    EXPECT_EQ(render.http().requests()[0].path, QStringLiteral("/v1/item/T4_BAG@2.png"));
    EXPECT_EQ(render.http().requests()[0].query, QStringLiteral("size=64"));

    db->names().save_name(QStringLiteral("T4_BAG@2"), QStringLiteral("RU-RU"), QStringLiteral("Сумка @2"));
    // Cleared so that the count below covers the second scan alone, which finds the Russian name
    // in the cache.
    info.http().clear_requests();
    scan();
    ASSERT_EQ(seen.rows.size(), 2);
    EXPECT_EQ(seen.rows[0].name, QStringLiteral("Сумка @2"));
    EXPECT_EQ(info.http().request_count(), 0);
}

TEST_F(ScanEngineTest, AFlipWithoutNameOrIconIsStillEmitted)
{
    config.base_items = {QStringLiteral("CAPE")};
    offer(QStringLiteral("T4_CAPE"), 1, 5000); // unknown to both game services
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    EXPECT_EQ(seen.rows[0].name, QStringLiteral("T4_CAPE"));
    // The id shown in place of a name is not cached, so it cannot be mistaken for a real name
    // later.
    EXPECT_FALSE(db->names().get_name(QStringLiteral("T4_CAPE"), QStringLiteral("EN-US")).has_value());
    EXPECT_FALSE(db->names().get_icon(QStringLiteral("T4_CAPE")).has_value());
    EXPECT_EQ(render.http().request_count(), 1); // 404: no second try
}

TEST_F(ScanEngineTest, NameFallbacksWhenTheItemInformationIsMissingOrOdd)
{
    config.base_items = {QStringLiteral("CAPE")};
    config.enchants = {QStringLiteral("@1")};
    offer(QStringLiteral("T4_CAPE@1"), 1, 5000);
    // `ru` and `en` are the names expected in the cache after the scan, none where nothing may be
    // stored. They can differ from flip_name, which is what the user sees in English mode.
    struct Case {
        const char* name;
        QList<HttpReply> script; // empty: the service does not know the id (404)
        QString flip_name;
        std::optional<QString> ru, en;
        int requests;
    };
    // The two fallback texts differ by a space. Without a usable answer the flip shows the full
    // id, T4_CAPE@1; with an answer that lacks the English name it shows the base id with the
    // enchantment added, T4_CAPE @1. An answer that is not JSON is final for this scan, whereas an
    // unknown id is asked for RETRIES times.
    const QList<Case> cases{
        {"unknown id, asked three times", {}, QStringLiteral("T4_CAPE@1"), {}, {}, RETRIES},
        // The flip stays; only its name is lost, and the next scan asks again.
        {"an answer that is not JSON", {HttpReply::json("<html>busy</html>")}, QStringLiteral("T4_CAPE@1"), {}, {}, 1},
        {"no language map", {HttpReply::json(R"({"uniqueName":"T4_CAPE"})")}, QStringLiteral("T4_CAPE @1"), {}, {}, 1},
        {"Russian only in English mode",
         {HttpReply::json(R"({"localizedNames":{"RU-RU":"Накидка","DE-DE":"Umhang"}})")},
         QStringLiteral("T4_CAPE @1"),
         QStringLiteral("Накидка @1"),
         {},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names are cached in this table. The Russian name or any other left from a previous case
        // would change what the next one finds and asks for.
        db->raw().execute(QStringLiteral("DELETE FROM items"));
        info.http().clear_requests();
        info.http().script(c.script);
        scan();
        ASSERT_EQ(seen.rows.size(), 1);
        EXPECT_EQ(seen.rows[0].name, c.flip_name);
        EXPECT_EQ(db->names().get_name(QStringLiteral("T4_CAPE@1"), QStringLiteral("RU-RU")), c.ru);
        EXPECT_EQ(db->names().get_name(QStringLiteral("T4_CAPE@1"), QStringLiteral("EN-US")), c.en);
        EXPECT_EQ(info.http().request_count(), c.requests);
    }
}

TEST_F(ScanEngineTest, AStoreFailureEndsItsBatchQuietly)
{
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    // SQLite refuses every insert into prices from here on, so the answer arrives in order and the
    // batch fails while it is stored.
    db->raw().execute(
        QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON prices BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    scan();
    EXPECT_TRUE(seen.rows.isEmpty());
    EXPECT_TRUE(seen.status.isEmpty()); // not counted as done
    EXPECT_EQ(seen.logs.size(), 2);     // the start and the end line, nothing about the failure
    // The batch reports no progress of its own; this single value is the one sent at the normal
    // end.
    EXPECT_EQ(seen.progress, QList<double>{1.0});
    // The service did answer, so the scan finishes with 0 found. It counts as failed only when no
    // batch got an answer.
    EXPECT_EQ(seen.finished, QList<int>{0});
    EXPECT_TRUE(seen.api_errors.isEmpty());
}

TEST_F(ScanEngineTest, AStoreFailureCostsOnlyItsOwnBatchAmongOthersWrittenMeanwhile)
{
    // Each batch's first price row takes a while to write, so batches whose answers come
    // meanwhile queue up and are written together; the middle batch's rows are refused.
    config.base_items = numbered_bases(81);
    // Delays the answers so that the batches overlap instead of running one after another.
    market.http().set_latency(30);
    // One id for each batch: B00 opens the first, B79 closes the second and B80 is the whole
    // third.
    for (const char* id : {"T4_B00", "T4_B79", "T4_B80"})
        offer(QString::fromLatin1(id), 1, 5000);
    // Building and hexing a random blob of 3 MB costs time and changes no data. The condition on
    // the city makes it run for one of the two rows of each offer.
    db->raw().execute(QStringLiteral("CREATE TRIGGER slow BEFORE INSERT ON prices"
                                     " WHEN NEW.item_id IN ('T4_B00', 'T4_B79', 'T4_B80') AND NEW.city = 'Martlock'"
                                     " BEGIN SELECT length(hex(randomblob(3000000))); END"));
    db->raw().execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON prices WHEN NEW.item_id = 'T4_B79'"
                                     " BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    scan();
    QStringList found;
    for (const Flip& f : seen.rows)
        found.append(f.item_id);
    // The batches may finish in any order.
    found.sort();
    EXPECT_EQ(found, (QStringList{QStringLiteral("T4_B00"), QStringLiteral("T4_B80")}));
    EXPECT_EQ(seen.finished, QList<int>{2});
    const Rows stored = db->raw().query(QStringLiteral("SELECT 1 FROM prices WHERE item_id IN ('T4_B00', 'T4_B80')"));
    // Two rows, Martlock and Black Market, for each of the two items. Rows written together with
    // the refused batch must survive its failure.
    EXPECT_EQ(stored.size(), 4);
}

TEST_F(ScanEngineTest, ThrottledThreeTimesPausesOneTwoFourSecondsThenFails)
{
    // Three throttled answers use up the three attempts of the only batch. The path keeps them for
    // price requests.
    market.http().script({HttpReply::status_only(429), HttpReply::status_only(429), HttpReply::status_only(429)},
                         QLatin1String(FakeMarketService::PRICES_PATH));
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    scan();
    // Skips the start line at index 0. The pauses double from one attempt to the next.
    EXPECT_EQ(seen.logs.mid(1, 3),
              (QStringList{"429 rate limit, pause 1s", "429 rate limit, pause 2s", "429 rate limit, pause 4s"}));
    EXPECT_TRUE(seen.rows.isEmpty());
    // The only batch had no answer: the scan read nothing, which is no empty market.
    EXPECT_TRUE(seen.finished.isEmpty());
    EXPECT_EQ(seen.failed, QStringList{"HTTP 429"});
    EXPECT_TRUE(seen.api_errors.isEmpty()); // one failed batch only
    // A batch whose request failed still counts as scanned, unlike one that could not be stored or
    // whose answer was not usable JSON.
    EXPECT_EQ(seen.status, (QStringList{"Scanned 1 of 1", "Price service unreachable: HTTP 429"}));
}

TEST_F(ScanEngineTest, FromTheFifthFailingBatchOnEachReportsTheApiDown)
{
    config.base_items = numbered_bases(6 * BATCH_SIZE);
    QList<HttpReply> failures;
    // Every attempt of the six batches meets a 500, so none of them can recover.
    for (int i = 0; i < 6 * RETRIES; ++i)
        failures.append(HttpReply::status_only(500));
    market.http().script(failures);
    scan();
    // Six batches fail and the report begins with the fifth, which leaves two messages: one for
    // the fifth and one for the sixth.
    EXPECT_EQ(seen.api_errors, (QStringList{"API not responding", "API not responding"}));
    EXPECT_TRUE(seen.finished.isEmpty());
    ASSERT_EQ(seen.failed.size(), 1);
}

// The service down (every request dropped or refused) ends the scan as failed, with the
// reason where it can be read; one batch answered makes it a scan like any other.
TEST_F(ScanEngineTest, AScanWithNoAnswerAtAllFailsWithTheReason)
{
    config.base_items = numbered_bases(3 * BATCH_SIZE);
    // Twice what the attempts need: Qt sends a request again once when its connection drops.
    market.http().script(QList<HttpReply>(2 * 3 * RETRIES, HttpReply::drop()));
    scan();
    EXPECT_TRUE(seen.finished.isEmpty());
    ASSERT_EQ(seen.failed.size(), 1);
    // The wording comes from the network layer and is not fixed here. The checks below only
    // require the same reason in the status line and in the log.
    EXPECT_FALSE(seen.failed[0].isEmpty());
    ASSERT_FALSE(seen.status.isEmpty());
    EXPECT_EQ(seen.status.last(), QStringLiteral("Price service unreachable: ") + seen.failed[0]);
    EXPECT_EQ(seen.logs.last(), seen.status.last());

    // Fewer failures than the three batches' attempts: some batch is answered.
    market.http().clear_script();
    // This many drops can exhaust at most two of the three batches, so one is sure to be answered.
    // The script is cleared first because the doubled one above may have replies left, which would
    // fail this scan too.
    market.http().script(QList<HttpReply>(2 * RETRIES, HttpReply::drop()));
    scan();
    EXPECT_EQ(seen.finished, QList<int>{0});
    EXPECT_TRUE(seen.failed.isEmpty());
}

TEST_F(ScanEngineTest, DataServerEntriesAreAppendedAndWinInThePriceCache)
{
    FakeDataServer data;
    // The trailing slash is deliberate: the path checked further down must not contain a doubled
    // one.
    config.data_server_url = data.base_url() + QStringLiteral("/");
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    // The same item, city and quality as the public offer of 5000, so the two sources compete for
    // one cache entry.
    data.set_price({QStringLiteral("T4_BAG"), QStringLiteral("Martlock"), 1, 4000, {}, 0, {}});
    // An item the scan did not ask for. The data server sends it anyway, and it must not reach the
    // cache.
    data.set_price({QStringLiteral("T9_OTHER"), QStringLiteral("Martlock"), 1, 10, {}, 0, {}});
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    EXPECT_EQ(seen.rows[0].buy, 4000);
    const auto cached =
        db->raw().one(QStringLiteral("SELECT sell_min FROM prices WHERE item_id = 'T4_BAG' AND city = 'Martlock'"));
    EXPECT_EQ(cached->at(0).toLongLong(), 4000);
    EXPECT_FALSE(db->raw().one(QStringLiteral("SELECT 1 FROM prices WHERE item_id = 'T9_OTHER'")).has_value());
    ASSERT_EQ(data.http().request_count(), 1);
    EXPECT_EQ(data.http().requests()[0].path, QStringLiteral("/api/v2/stats/prices/T4_BAG")); // no doubled slash

    // One attempt only, and its failure costs nothing.
    data.http().clear_requests();
    // Two failures are scripted although one attempt is expected. A second attempt would fail as
    // well and show up in the request count.
    data.http().script({HttpReply::status_only(500), HttpReply::status_only(500)});
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    // Back to the public price: the 4000 that the first scan left in the cache plays no part.
    EXPECT_EQ(seen.rows[0].buy, 5000);
    EXPECT_EQ(data.http().request_count(), 1);
}

TEST_F(ScanEngineTest, PublicFailureLeavesTheDataServerEntriesAlone)
{
    FakeDataServer data;
    config.data_server_url = data.base_url();
    // Exactly the attempts of the single batch, so the public service contributes no price at all.
    market.http().script({HttpReply::status_only(500), HttpReply::status_only(500), HttpReply::status_only(500)},
                         QLatin1String(FakeMarketService::PRICES_PATH));
    data.set_price({QStringLiteral("T4_BAG"), QStringLiteral("Martlock"), 1, 4000, {}, 0, {}});
    data.set_price({QStringLiteral("T4_BAG"), QStringLiteral("Black Market"), 1, 0, {}, BM_GROSS_10000, {}});
    scan();
    ASSERT_EQ(seen.rows.size(), 1);
    // Both sides come from the data server: 10000 net from its Black Market row less its 4000 in
    // Martlock.
    EXPECT_EQ(seen.rows[0].profit, 6000);
}

TEST_F(ScanEngineTest, BadPriceAnswersEndOnlyTheirOwnBatch)
{
    config.base_items = numbered_bases(2 * BATCH_SIZE);
    config.base_items[BATCH_SIZE] = QStringLiteral("BAG"); // T4_BAG leads the second batch
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    struct Case {
        const char* name;
        HttpReply first;
        QStringList status;
    };
    // An answer that cannot be read as an array loses its whole batch, and only the other 40 items
    // are counted. 1e400 fits no double and spoils the entire text, while 1e300 is a valid double
    // but no possible price and costs just its row.
    const QList<Case> cases{
        {"not JSON", HttpReply::json("<html>busy</html>"), {"Scanned 40 of 80"}},
        {"an object", HttpReply::json("{\"error\":\"no\"}"), {"Scanned 40 of 80"}},
        {"a number beyond any double",
         HttpReply::json("[{\"item_id\":\"T4_B00\",\"sell_price_min\":1e400}]"),
         {"Scanned 40 of 80"}},
        // Rows of the wrong shape are skipped; the batch itself is fine.
        {"wrong rows",
         HttpReply::json("[null, 7, \"x\", {\"item_id\":\"T4_B00\",\"city\":null},"
                         "{\"item_id\":\"T4_B01\",\"city\":\"Martlock\",\"quality\":1,\"sell_price_min\":1e300},"
                         "{\"item_id\":\"T4_B02\",\"city\":\"Martlock\",\"sell_price_min\":99999999999999999999999}]"),
         {"Scanned 40 of 80", "Scanned 80 of 80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market.http().clear_script();
        // The first batch alone gets the bad answer, however the two race.
        market.http().script({c.first}, QStringLiteral("/api/v2/stats/prices/T4_B00"));
        scan();
        QStringList status = seen.status;
        // Which batch finishes first is open, so the texts are put in order before they are
        // compared.
        std::sort(status.begin(), status.end());
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(seen.rows.size(), 1);
        EXPECT_EQ(seen.rows[0].item_id, QStringLiteral("T4_BAG"));
        // The normal end reports 1.0 even when a batch was lost and never counted as scanned.
        EXPECT_EQ(seen.progress.last(), 1.0);
        EXPECT_EQ(seen.finished, QList<int>{1});
    }
}

// The stop cuts waits of 30 and 40 s; the bound is in real time (the worker's thread must
// end), generous for a loaded machine and still far below what it cuts.
TEST_F(ScanEngineTest, StopEndsTheScanPromptlyWhereverItWaits)
{
    // Undoes the shortening from SetUp. With pauses of a thousandth the scan could leave the wait
    // under test before stop() is called.
    config.timing.pause_scale = 1.0;
    config.timing.json_timeout_ms = 30000;
    struct Case {
        const char* name;
        HttpReply reply;
    };
    const QList<Case> cases{
        {"waiting for an answer", HttpReply::never()},
        {"in a pause after an error", HttpReply::status_only(500)},
        {"waiting for a throttle reset", HttpReply::rate_limited(QDateTime::currentSecsSinceEpoch() + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market.http().clear_script();
        market.http().clear_requests();
        market.http().script({c.reply});
        seen = Seen{};
        ScanController controller(&db.db());
        bool idle = false;
        QObject::connect(&controller, &ScanController::idle, &controller, [&] { idle = true; });
        ASSERT_TRUE(controller.start(config, handlers()));
        // Stopping makes sense only once the request has reached the service; before that the scan
        // would not yet be in the wait the case names.
        ASSERT_TRUE(wait_until([&] { return market.http().request_count() == 1; }));
        // The condition is never true, so this is a plain wait of 50 ms and its result is ignored.
        wait_until([] { return false; }, 50); // let the answer arrive
        EXPECT_TRUE(controller.running());
        EXPECT_FALSE(controller.start(config, handlers())); // a second scan is refused
        QElapsedTimer t;
        t.start();
        controller.stop();
        ASSERT_TRUE(wait_until([&] { return idle; }, 5000));
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(seen.stopped, 1);
        EXPECT_TRUE(seen.finished.isEmpty());
        EXPECT_EQ(seen.logs.last(), QStringLiteral("Stopped. Found 0 in 0s"));
        // Still the one request from before the stop: a cut pause must not lead to another
        // attempt.
        EXPECT_EQ(market.http().request_count(), 1);
        EXPECT_TRUE(controller.start(config, handlers())); // free again once the thread has ended
        controller.stop();
        // `seen` was not reset, so the second stop brings the count from 1 to 2. Waiting for it
        // lets this scan end before the next case clears the records and scripts a new answer.
        ASSERT_TRUE(wait_until([&] { return seen.stopped == 2; }, 5000));
    }
}

TEST_F(ScanEngineTest, StopAfterSomeRowsKeepsThemAndEndsWithStopped)
{
    config.base_items = numbered_bases(3 * BATCH_SIZE);
    // Puts the item with the offer into the first batch, the only one that gets an answer.
    config.base_items[0] = QStringLiteral("BAG");
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    config.timing.json_timeout_ms = 30000;
    // The second and third batches hang, so the scan cannot finish by itself before the stop. Each
    // is matched by its first id, with the ids of its batch following in the path.
    market.http().script({HttpReply::never()}, QStringLiteral("/api/v2/stats/prices/T4_B40"));
    market.http().script({HttpReply::never()}, QStringLiteral("/api/v2/stats/prices/T4_B80"));
    seen = Seen{};
    ScanController controller(&db.db());
    ASSERT_TRUE(controller.start(config, handlers()));
    // The row has to be there before the stop, or the end line would say 0 found.
    ASSERT_TRUE(wait_until([&] { return seen.rows.size() == 1; }));
    controller.stop();
    ASSERT_TRUE(wait_until([&] { return seen.stopped == 1; }, 5000));
    EXPECT_TRUE(seen.logs.last().startsWith(QStringLiteral("Stopped. Found 1 in ")));
    EXPECT_TRUE(seen.finished.isEmpty());
}

TEST_F(ScanEngineTest, SixPriceRequestsInFlightAtMost)
{
    config.base_items = numbered_bases(20 * BATCH_SIZE);
    // Holds each request open long enough for others to overlap with it. With instant answers the
    // limit might never be reached.
    market.http().set_latency(40);
    scan();
    EXPECT_EQ(market.price_requests().size(), 20);
    // Equality checks both sides: the limit is not exceeded, and the scan really makes full use of
    // it.
    EXPECT_EQ(market.http().max_concurrent(QLatin1String(FakeMarketService::PRICES_PATH)), CONCURRENCY);
}

// On the wall clock: the service counts a request when it arrives, after its way through a
// socket in real time, which no test clock can own. The margin covers that way on a loaded
// machine; the pacing itself is checked on a test clock in RateBudget's tests.
TEST_F(ScanEngineTest, PacingKeepsUnderTheServicesWindows)
{
    config.base_items = numbered_bases(12 * BATCH_SIZE);
    config.pacing = true;
    // The same windows the service enforces below, so the scan avoids refusals by its own pacing
    // and the margin.
    config.rate_windows = {{4, 300}, {8, 1000}};
    config.rate_margin_ms = 150;
    market.http().set_rate_limits({{4, 300}, {8, 1000}});
    QElapsedTimer t;
    t.start();
    scan();
    EXPECT_EQ(market.http().rate_limited_count(), 0);
    EXPECT_EQ(market.price_requests().size(), 12);
    // With 8 requests allowed in 1000 ms, the ninth of the twelve has to wait until the first has
    // left that window.
    EXPECT_GE(t.elapsed(), 1000);
    EXPECT_EQ(seen.status.last(), QStringLiteral("Scanned 480 of 480"));
}

TEST_F(ScanEngineTest, RussianTextsOfTheScan)
{
    i18n::set_lang(QStringLiteral("ru"));
    offer(QStringLiteral("T4_BAG"), 1, 5000);
    scan();
    EXPECT_EQ(seen.logs.first(), QStringLiteral("Старт сканирования: 1 предметов, 1 запросов"));
    EXPECT_EQ(seen.status, QStringList{QStringLiteral("Просканировано 1 из 1")});
    // Elapsed time and rate depend on the machine, so only the beginning and the end of the line
    // are compared.
    EXPECT_TRUE(seen.logs.last().startsWith(QStringLiteral("Готово. Найдено 1 за ")));
    EXPECT_TRUE(seen.logs.last().endsWith(QStringLiteral(" предм/с)")));
}

TEST_F(ScanEngineTest, TheScanRunsOnTheClockItIsGiven)
{
    // A stopped clock far from the real one: the prices' ages and the elapsed time are read
    // on it, so only the prices young on that clock pass and the scan takes 0 s.
    const QDateTime now(QDate(2031, 6, 1), QTime(12, 0), Qt::UTC);
    // Keeps the first 19 characters, which drops the zone mark: 10 minutes ago becomes
    // 2031-06-01T11:50:00.
    const auto text = [&](int minutes_ago) { return now.addSecs(-60LL * minutes_ago).toString(Qt::ISODate).left(19); };
    // Nothing advances this clock, so the time stays at `now` for the whole scan.
    config.clock = manual_clock(now).second;
    config.max_age = 60;
    config.qualities = {1, 2, 3};
    struct Case {
        int quality;
        int city_minutes_ago;
        int bm_minutes_ago;
        // The age of a flip is that of its older price: 10 and 3 minutes give 10, 59 and 0 give
        // 59. With 90 minutes the third exceeds the maximum of 60, although its Black Market price
        // is only 5 minutes old.
        std::optional<qint64> age; // none: no flip
    } cases[] = {{1, 10, 3, 10}, {2, 59, 0, 59}, {3, 90, 5, std::nullopt}};
    for (const Case& c : cases) {
        market.set_price(
            {QStringLiteral("T4_BAG"), QStringLiteral("Martlock"), c.quality, 5000, text(c.city_minutes_ago), 0, {}});
        market.set_price({QStringLiteral("T4_BAG"),
                          QStringLiteral("Black Market"),
                          c.quality,
                          0,
                          {},
                          BM_GROSS_10000,
                          text(c.bm_minutes_ago)});
    }
    scan();
    QMap<int, qint64> ages;
    // Keyed by quality, so the checks below do not depend on the order of the rows.
    for (const Flip& f : seen.rows)
        ages.insert(f.quality, f.age);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        EXPECT_EQ(ages.contains(c.quality), c.age.has_value());
        if (c.age) {
            EXPECT_EQ(ages.value(c.quality), *c.age);
        }
    }
    // The elapsed time is exactly 0, and the rate must still be a finite number: one item gives
    // 1000, as if it had taken 1 ms.
    EXPECT_EQ(seen.logs.last(), QStringLiteral("Done. Found 2 in 0s (1000 items/s)"));
}
