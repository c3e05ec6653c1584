/*
 * Checks how many units of a flip can be traded at a profit once whole order books are matched,
 * not just the best pair of prices. The first test gives live_depth two books and compares units,
 * cost and profit. The second stores orders, asks live_depths for the books behind a set of flips,
 * and then repeats the query with price levels from a data server laid over the local ones. Its
 * figures rest on the same matching that the first test covers in isolation.
 */
#include "live/live_depth.h"

#include "live/live_compute.h"
#include "temp_database.h"

#include <gtest/gtest.h>

#include <limits>

using namespace korvane;
using namespace korvane::test;

namespace {

// One matching problem and its answer. Book entries are {price, amount}; `want` lists units, cost
// and profit in that order.
struct DepthCase {
    const char* what;
    QList<DepthOrder> bm;
    QList<DepthOrder> city;
    double tax;
    LiveDepth want;
};

// The dearest buyer is matched with the cheapest offer, and the walk goes on while the price after
// tax is above the offer.
TEST(LiveDepth, MatchesBothBooksWhileTheNetPriceStaysAbove)
{
    constexpr qint64 MAX = std::numeric_limits<qint64>::max();
    // The net price is cut to whole silver: 1001 less 6.5 % is 935.935, taken as 935, so an offer
    // at 935 earns nothing and one at 934 earns 1. In the last case the profit of 1999999 on each
    // of MAX / 2 units exceeds the 64-bit range and is held at MAX.
    const QList<DepthCase> cases = {
        // 2 × (1000 − 500), 1 × (1000 − 800), 2 × (900 − 800); the last 800 offer finds no buyer
        {"several orders on both sides", {{1000, 3}, {900, 2}}, {{500, 2}, {800, 4}}, 0.0, {5, 3400, 1400}},
        {"books given in any order", {{900, 2}, {1000, 3}}, {{800, 4}, {500, 2}}, 0.0, {5, 3400, 1400}},
        {"a deeper offer than the buyers want", {{1000, 2}}, {{500, 10}}, 0.0, {2, 1000, 1000}},
        {"equal prices make no profit", {{800, 5}}, {{800, 5}}, 0.0, {0, 0, 0}},
        {"equal after the tax (1001 nets 935)", {{1001, 1}}, {{935, 1}}, 0.065, {0, 0, 0}},
        {"one silver under the net price", {{1001, 1}}, {{934, 1}}, 0.065, {1, 934, 1}},
        {"the walk stops at the first pair without profit",
         {{1000, 1}, {700, 5}},
         {{600, 1}, {700, 5}},
         0.0,
         {1, 600, 400}},
        {"amounts of 0 hold nothing", {{1000, 0}, {900, 1}}, {{100, 0}, {500, 3}}, 0.0, {1, 500, 400}},
        {"prices of 0 hold nothing", {{0, 9}, {900, 1}}, {{0, 9}, {500, 3}}, 0.0, {1, 500, 400}},
        {"a Black Market order below every offer", {{400, 10}}, {{500, 1}, {600, 1}}, 0.0, {0, 0, 0}},
        {"no offers", {{1000, 1}}, {}, 0.0, {0, 0, 0}},
        {"no buyers", {}, {{100, 1}}, 0.0, {0, 0, 0}},
        {"wild amounts saturate instead of wrapping",
         {{2'000'000, MAX / 2}},
         {{1, MAX / 2}},
         0.0,
         {MAX / 2, MAX / 2, MAX}},
    };
    for (const DepthCase& c : cases) {
        const LiveDepth got = live_depth(c.bm, c.city, c.tax);
        EXPECT_EQ(got.units, c.want.units) << c.what;
        EXPECT_EQ(got.cost, c.want.cost) << c.what;
        EXPECT_EQ(got.profit, c.want.profit) << c.what;
    }
}

// The depth of the page's flips comes from the stored orders of the flip's item, quality and
// city alone; cached city prices have no book.
TEST(LiveDepth, StoredBooksOfLiveFlipsOnly)
{
    TempDatabase tdb;
    qint64 id = 0;
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Three hours, well outside the 60 minutes passed to live_depths below.
    const QString old =
        QDateTime::currentDateTimeUtc().addSecs(-3 * 3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Only builds the row; all rows are stored together by the one ingest call. The running id
    // keeps them distinct.
    const auto order = [&](const char* item, const char* location, int quality, const char* type, qint64 silver,
                           qint64 amount, const QString& when) {
        LiveOrderRow r;
        r.order_id = ++id;
        r.item_id = QString::fromLatin1(item);
        r.location_id = QString::fromLatin1(location);
        r.quality = quality;
        r.price_silver = silver * 10000;
        r.amount = amount;
        r.auction_type = QString::fromLatin1(type);
        r.received = when;
        return r;
    };
    // What should remain for T5_BAG in quality 2 is 3 at 1000 and 2 at 900 against Thetford's 2 at
    // 500 and 4 at 800. Each row that must be left out would change the totals if it slipped in.
    tdb->live().ingest_orders({
        order("T5_BAG", "3003", 2, "request", 1000, 3, now),
        order("T5_BAG", "3003", 2, "request", 900, 2, now),
        order("T5_BAG", "3003", 2, "request", 5000, 9, old), // older than the window
        order("T5_BAG", "3003", 1, "request", 5000, 9, now), // another quality
        order("T5_BAG", "0007", 2, "offer", 500, 2, now),    // Thetford, new text form
        order("T5_BAG", "7", 2, "offer", 800, 4, now),       // Thetford, old numeric form
        order("T5_BAG", "3008", 2, "offer", 100, 50, now),   // Martlock: not the flip's city
        order("T5_BAG", "3003", 2, "offer", 10, 50, now),    // a Black Market sell order
        order("T6_BAG", "3003", 1, "request", 2000, 1, now),
        order("T6_BAG", "3008", 1, "offer", 1000, 1, now),
    });

    // Fills in just the item, quality, city and price source.
    const auto flip = [](const char* item, int quality, const char* city, const char* source) {
        Flip f;
        f.item_id = QString::fromLatin1(item);
        f.quality = quality;
        f.city = QString::fromLatin1(city);
        f.city_source = QString::fromLatin1(source);
        return f;
    };
    // The T6_BAG flip has stored orders on both sides but its city price came from the cache, so
    // it gets no depth. Lymhurst has no stored offer, so that flip is absent from the result and
    // not present with zeros.
    const LiveDepths got = live_depths(tdb.db(),
                                       {flip("T5_BAG", 2, "Thetford", "live"), flip("T6_BAG", 1, "Martlock", "cache"),
                                        flip("T5_BAG", 2, "Lymhurst", "live")},
                                       60, 0.0);
    ASSERT_EQ(got.size(), 1);
    const LiveDepth d = got.value(DepthKey{QStringLiteral("T5_BAG"), 2, QStringLiteral("Thetford")});
    // 2 × 500 + 1 × 200 + 2 × 100 = 1400 profit, for 2 × 500 + 3 × 800 = 3400 spent.
    EXPECT_EQ(d.units, 5);
    EXPECT_EQ(d.cost, 3400);
    EXPECT_EQ(d.profit, 1400);

    // The data server's price levels beside the local orders. Its levels hold what this
    // program shared too, so a price it shares with a local order counts the larger amount.
    const auto level = [](const char* city, const char* type, qint64 price, qint64 amount,
                          const char* item = "T5_BAG") {
        return _entry(QString::fromLatin1(item), QString::fromLatin1(city), 2, QString::fromLatin1(type), price,
                      qint64(amount), 0);
    };
    const QList<LiveEntry> server{
        level("Black Market", "request", 1000, 5), // the local 3 at 1000 and 2 more
        level("Black Market", "request", 950, 4),    level("Thetford", "offer", 500, 2), // the local order itself
        level("Lymhurst", "offer", 200, 3),                                              // no local order there
        level("Black Market", "offer", 1, 99),       // a Black Market sell order holds nothing
        level("Thetford", "offer", 1, 99, "T7_BAG"), // no flip of it
    };
    // The buyers are now 5 at 1000, 4 at 950 and 2 at 900. Adding the shared level would give 8 at
    // 1000 and count the same orders twice.
    const LiveDepths both = live_depths(
        tdb.db(), {flip("T5_BAG", 2, "Thetford", "live"), flip("T5_BAG", 2, "Lymhurst", "live")}, 60, 0.0, {}, server);
    ASSERT_EQ(both.size(), 2);
    const LiveDepth thetford = both.value(DepthKey{QStringLiteral("T5_BAG"), 2, QStringLiteral("Thetford")});
    // 2 × (1000 - 500) + 3 × (1000 - 800) + 1 × (950 - 800) = 1750, at a cost of 2 × 500 + 4 × 800
    // = 4200. The two buyers' levels left over find no more offers.
    EXPECT_EQ(thetford.units, 6);
    EXPECT_EQ(thetford.cost, 4200);
    EXPECT_EQ(thetford.profit, 1750);
    const LiveDepth lymhurst = both.value(DepthKey{QStringLiteral("T5_BAG"), 2, QStringLiteral("Lymhurst")});
    // Each flip is matched against the full Black Market book, so Thetford's use of the 1000 level
    // takes nothing away here: 3 × (1000 - 200) = 2400.
    EXPECT_EQ(lymhurst.units, 3);
    EXPECT_EQ(lymhurst.profit, 2400);
}

} // namespace
