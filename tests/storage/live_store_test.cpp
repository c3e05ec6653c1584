/*
 * Runs the live part of the store against a real database file in a temporary directory and checks
 * what can be read back. Each test gets its own fixture with a new file and a clock that stands
 * still, writes orders, gold, counters, prices or names through the store, then reads them through
 * the store's own calls or by raw SQL. Times are texts counted back from that clock, so age limits
 * can be hit to the second. The raw SQL side also does what the store itself would not: odd
 * values, failing triggers, altered tables and open transactions. The compact reads are judged by
 * comparing them with the plain row reads of the same data.
 */
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_dir.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace korvane {
namespace {

// The store's clock in these tests: a fixed UTC moment.
QDateTime g_now = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), QTimeZone::utc());
// The tests depend on the clock not moving: the same number of seconds passed to utc_text() must
// fall on the same side of an age limit however long a test runs.
Clock fixed_clock()
{
    return manual_clock(g_now).second;
}

// Gives a time as the store's kind of text, by its distance from the fixed clock: 60 gives
// 2026-03-01T11:59:00 and 7200 gives 2026-03-01T10:00:00. A larger argument is an older time. The
// fields run from year to second at fixed width, so comparing two texts as text also compares the
// times.
QString utc_text(qint64 seconds_before_now)
{
    return g_now.addSecs(-seconds_before_now).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Builds an order that counts as a Black Market buy order unless the caller says otherwise,
// because the defaults are location 3003 and type request. The feed flag is left as the row type
// sets it; from_feed() turns it on. Quality, enchantment, amount and expiry are the same for each
// order, so a test that needs them to differ sets them on the result.
LiveOrderRow order(qint64 id, const QString& received, qint64 price = 230680000,
                   const QString& location = QStringLiteral("3003"), const QString& auction = QStringLiteral("request"),
                   const QString& item = QStringLiteral("T6_CAPE"))
{
    LiveOrderRow r;
    r.order_id = id;
    r.item_id = item;
    r.location_id = location;
    r.quality = 2;
    r.enchantment = 0;
    r.price_silver = price;
    r.amount = 41;
    r.auction_type = auction;
    r.expires = QStringLiteral("3026-03-06T06:28:46.935876");
    r.received = received;
    return r;
}

class LiveStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file name matters to the tests that open the same file again through dir.file():
        // they must use this name to meet the data written here.
        db = std::make_unique<Database>(dir.file(QStringLiteral("korvane.db")));
        // The clock has to be in place before the first batch, since pruning measures the age of
        // an order against the store's clock and the test orders are dated around g_now.
        db->set_clock(fixed_clock());
    }

    // Returns the first column of the first row as a number. A query without rows gives -1, which
    // keeps "no such row" apart from a count or price of 0.
    qint64 count(const QString& sql)
    {
        const auto r = db->raw().one(sql);
        return r ? r->at(0).toLongLong() : -1;
    }
    // Asks the table itself and not the store's reads, so an order hidden by a time limit still
    // counts as present. The pruning tests need that difference.
    bool has_order(qint64 id)
    {
        return db->raw()
            .one(QStringLiteral("SELECT 1 FROM live_orders WHERE order_id = ?"), {QVariant::fromValue(id)})
            .has_value();
    }

    // Members are destroyed in reverse order, so the database goes first and the directory that
    // holds its file goes after it.
    test::TempProgramDir dir;
    std::unique_ptr<Database> db;
};

// The second row carries the same order id but differs in every other field the test sets, so each
// column shows which row it came from. Price, amount, expiry and last_seen must come from the
// second row, at 11:59:00; first_seen must stay at 11:50:00.
TEST_F(LiveStore, RepeatedOrderUpdatesOnlyItsChangingFieldsAndKeepsFirstSeen)
{
    db->live().ingest_orders({order(9649105993, utc_text(600), 230680000)});
    LiveOrderRow again = order(9649105993, utc_text(60), 231000000, QStringLiteral("0007"), QStringLiteral("offer"),
                               QStringLiteral("T4_BAG"));
    again.quality = 5;
    again.enchantment = 3;
    again.amount = 7;
    again.expires = QStringLiteral("3026-03-07T00:00:00");
    db->live().ingest_orders({again});

    const Rows rows = db->raw().query(QStringLiteral("SELECT * FROM live_orders"));
    // The single row proves that the second batch updated the order and did not add another. It is
    // an ASSERT because rows.first() below needs a row.
    ASSERT_EQ(rows.size(), 1);
    const Row& r = rows.first();
    EXPECT_EQ(r["price_silver"].toLongLong(), 231000000);
    EXPECT_EQ(r["amount"].toLongLong(), 7);
    EXPECT_EQ(r["expires"].toString(), QStringLiteral("3026-03-07T00:00:00"));
    EXPECT_EQ(r["last_seen"].toString(), utc_text(60));
    EXPECT_EQ(r["first_seen"].toString(), utc_text(600));
    // What identifies the order stays as first received.
    EXPECT_EQ(r["item_id"].toString(), QStringLiteral("T6_CAPE"));
    EXPECT_EQ(r["location_id"].toString(), QStringLiteral("3003"));
    EXPECT_EQ(r["quality"].toLongLong(), 2);
    EXPECT_EQ(r["enchantment"].toLongLong(), 0);
    EXPECT_EQ(r["auction_type"].toString(), QStringLiteral("request"));
}

TEST_F(LiveStore, BigUnorderedBatchWithRepeatsStoresEachOrderAsReceivedInTurn)
{
    // Ids out of order and each met twice or three times, some repeats close together, some
    // far apart; texts changing from row to row, a null and an empty expiry, a non-ASCII
    // market. Every order must hold its first row's identity and first time, its last row's
    // price, amount, expiry and time, and no text of a neighbouring row.
    QList<LiveOrderRow> batch;
    // 230 rows over 97 ids, 5000 down to 4904: the first 36 ids come three times and the other 61
    // twice. Id 5000 is met at i = 0, 97 and 194, so it must keep T4_BAG, quality 1, type request
    // and the time utc_text(1000) from row 0, and end with price 1194, amount 194, expiry E194 and
    // the time utc_text(806) from row 194.
    for (int i = 0; i < 230; ++i) {
        LiveOrderRow r = order(5000 - i % 97, utc_text(1000 - i), 1000 + i,
                               i % 5 ? QStringLiteral("3013-Auction2") : QStringLiteral("Форт"),
                               i % 2 ? QStringLiteral("offer") : QStringLiteral("request"),
                               QStringLiteral("T%1_BAG").arg(4 + i % 7));
        r.quality = 1 + i % 5;
        r.amount = i;
        // The null is tested first, so row 143, divisible by both 11 and 13, gets a null and not
        // an empty text. Both kinds also occur among the last rows of the ids, i from 133 on,
        // which are the ones whose expiry is checked.
        r.expires = i % 11 == 0 ? QString() : i % 13 == 0 ? QStringLiteral("") : QStringLiteral("E%1").arg(i);
        batch << r;
    }
    db->live().ingest_orders(batch);

    QHash<qint64, QPair<LiveOrderRow, LiveOrderRow>> want; // first and last row of each id
    for (const LiveOrderRow& r : batch) {
        // An id met for the first time is entered as both its first and its last row; later rows
        // replace only the last one. This repeats by hand the rule the store has to follow.
        auto it = want.find(r.order_id);
        if (it == want.end())
            want.insert(r.order_id, {r, r});
        else
            it->second = r;
    }
    // typeof() is read next to the value because a null and an empty expiry both come back as an
    // empty string, and QString treats the two as equal. Only the SQL type shows whether the store
    // kept them apart.
    const Rows rows = db->raw().query(QStringLiteral("SELECT *, typeof(expires) AS expires_type FROM live_orders"));
    ASSERT_EQ(rows.size(), want.size());
    for (const Row& got : rows) {
        const qint64 id = got["order_id"].toLongLong();
        ASSERT_TRUE(want.contains(id)) << id;
        const LiveOrderRow& first = want[id].first;
        const LiveOrderRow& last = want[id].second;
        EXPECT_EQ(got["item_id"].toString(), first.item_id) << id;
        EXPECT_EQ(got["location_id"].toString(), first.location_id) << id;
        EXPECT_EQ(got["quality"].toLongLong(), first.quality) << id;
        EXPECT_EQ(got["auction_type"].toString(), first.auction_type) << id;
        EXPECT_EQ(got["first_seen"].toString(), first.received) << id;
        EXPECT_EQ(got["price_silver"].toLongLong(), last.price_silver) << id;
        EXPECT_EQ(got["amount"].toLongLong(), last.amount) << id;
        EXPECT_EQ(got["last_seen"].toString(), last.received) << id;
        // A null expiry must be stored as SQL NULL and an empty one as text of length zero. The
        // comparison of the text further down could not tell these two apart.
        EXPECT_EQ(got["expires_type"].toString(),
                  last.expires.isNull() ? QStringLiteral("null") : QStringLiteral("text"))
            << id;
        EXPECT_EQ(got["expires"].toString(), last.expires) << id;
    }
}

// The buy orders of many items in one read: by item, best price first, offers and orders
// older than the limit left out, over more items than one statement takes.
TEST_F(LiveStore, RecentBuyOrdersOfManyItemsComeByItemBestFirst)
{
    const QString cape = QStringLiteral("T6_CAPE"), bag = QStringLiteral("T4_BAG"), sword = QStringLiteral("T5_SWORD");
    // With a limit of one hour, 11:00:00, order 5 from 10:00:00 drops out although it has the
    // highest price of the cape's buy orders. Order 4 and order 7 drop out as offers, and as the
    // sword has nothing else, it must not appear in the result at all.
    db->live().ingest_orders({
        order(1, utc_text(60), 100, QStringLiteral("3003"), QStringLiteral("request"), cape),
        order(2, utc_text(60), 300, QStringLiteral("3003"), QStringLiteral("request"), cape),
        order(3, utc_text(60), 300, QStringLiteral("3005"), QStringLiteral("request"), cape),   // same price: id order
        order(4, utc_text(60), 900, QStringLiteral("3003"), QStringLiteral("offer"), cape),     // an offer
        order(5, utc_text(7200), 999, QStringLiteral("3003"), QStringLiteral("request"), cape), // too old
        order(6, utc_text(60), 50, QStringLiteral("3003"), QStringLiteral("request"), bag),
        order(7, utc_text(60), 70, QStringLiteral("3003"), QStringLiteral("offer"), sword),
    });
    // 603 item ids in the end, nearly all without orders. The cape sits near the front and the bag
    // far behind it, so a read that handled only the first part of the list would lose the bag,
    // and one that mixed up its parts would put orders under the wrong item.
    QStringList items;
    for (int i = 0; i < 600; ++i)
        items << QStringLiteral("T4_NONE_%1").arg(i);
    items.insert(10, cape);
    items.insert(550, bag); // in the second part
    items << sword;
    const auto got = db->live().recent_buy_orders(items, utc_text(3600));
    ASSERT_EQ(got.size(), 2) << "only items with buy orders";
    QList<qint64> cape_ids;
    for (const BuyOrder& o : got.value(cape))
        cape_ids << o.order_id;
    // Orders 2 and 3 share the price 300, so the lower id comes first; order 1 at 100 comes last.
    // QList compares in order, which makes this a check of the sorting too.
    EXPECT_EQ(cape_ids, (QList<qint64>{2, 3, 1}));
    ASSERT_EQ(got.value(bag).size(), 1);
    EXPECT_EQ(got.value(bag)[0].price_silver.toLongLong(), 50);
    EXPECT_EQ(got.value(bag)[0].quality, 2);
    // An empty list of items is allowed and gives an empty result.
    EXPECT_TRUE(db->live().recent_buy_orders({}, utc_text(3600)).isEmpty());
}

TEST_F(LiveStore, LargeIdsPricesAndTickStampsRoundTripExactly)
{
    // Values a double cannot hold exactly, or that overflow 32 bits.
    const qint64 big_id = (qint64(1) << 53) + 1;
    // Above the 32-bit range, so a narrowing to int anywhere on the way would change it. The id
    // above it, 9007199254740993, would become 9007199254740992 as a double.
    const qint64 big_price = 24398720001;
    // Doubles of this size are 128 apart, so this stamp and the one before it would fall together
    // if either passed through floating point. The two gold rows below differ by exactly one.
    const qint64 ticks = 639117216000000001;
    db->live().ingest_orders({order(big_id, utc_text(0), big_price), order(15083190320, utc_text(0))});
    db->live().ingest_gold({{ticks, 45120000}, {ticks - 1, 1}});

    const auto o = db->raw().one(QStringLiteral("SELECT order_id, price_silver FROM live_orders WHERE order_id = ?"),
                                 {QVariant::fromValue(big_id)});
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->at(0).toLongLong(), big_id);
    EXPECT_EQ(o->at(1).toLongLong(), big_price);
    const auto g = db->raw().one(QStringLiteral("SELECT ts, typeof(ts) FROM live_gold ORDER BY ts DESC LIMIT 1"));
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->at(0).toLongLong(), ticks);
    // The type is checked as well as the value: a stamp stored as text or as a real number would
    // be a different thing to compare and sort in SQL.
    EXPECT_EQ(g->at(1).toString(), QStringLiteral("integer"));
    // The price belongs to the newest stamp, although the row with the older stamp was handed over
    // after it.
    EXPECT_EQ(db->live().live_stats().gold, std::optional<qint64>(45120000));
}

TEST_F(LiveStore, EveryFiftiethBatchForgetsOrdersUnseenForADay)
{
    const qint64 hour = 3600;
    // The first batch sets one order on each side of the limit of 24 hours, and one exactly on it
    // at 2026-02-28T12:00:00. Only what is strictly older than the limit goes.
    db->live().ingest_orders(
        {order(1, utc_text(25 * hour)), order(2, utc_text(23 * hour)), order(3, utc_text(24 * hour))});
    // Batches 2 to 49. The empty hand-overs between them must not move the counter, or the
    // fiftieth batch would be reached inside this loop and order 1 would be gone too early for the
    // check after it.
    for (int batch = 2; batch <= 49; ++batch) {
        db->live().ingest_orders({order(100 + batch, utc_text(0))});
        db->live().ingest_orders({}); // an empty hand-over is no batch
    }
    EXPECT_TRUE(has_order(1)) << "pruned before the 50th batch";

    // The fiftieth batch. Its own order is stored and the pruning of the old ones happens within
    // the same call, so the checks can follow at once.
    db->live().ingest_orders({order(150, utc_text(0))});
    EXPECT_FALSE(has_order(1));
    EXPECT_TRUE(has_order(2));
    EXPECT_TRUE(has_order(3)) << "exactly 24 hours is not before the limit";
    EXPECT_TRUE(has_order(150));
}

// Takes the row by value, marks the copy as coming from the feed and hands it back, so it can wrap
// order() inside a batch list.
LiveOrderRow from_feed(LiveOrderRow r)
{
    r.feed = true;
    return r;
}

TEST_F(LiveStore, TheFeedNeverTakesAnOrderFromThePlayersOwnClient)
{
    // Reads where an order came from along with the two values the feed may or may not change. The
    // id is bound as a 64-bit variant.
    const auto source = [&](qint64 id) {
        return db->raw().one(QStringLiteral("SELECT source, price_silver, amount FROM live_orders WHERE order_id = ?"),
                             {QVariant::fromValue(id)});
    };
    // 1: seen by the client, then by the feed at the same whole silver and a new amount.
    // 2: seen by the client, then by the feed at another price.
    // 3: seen by the feed, then by the client.  4: the feed only.
    db->live().ingest_orders({order(1, utc_text(60), 230685000), order(2, utc_text(60), 230685000),
                              from_feed(order(3, utc_text(60), 1000000)), from_feed(order(4, utc_text(60), 1000000))});
    // The feed's 230680000 is the client's 230685000 without its fraction. The stored price is the
    // finer one and has to stay, while the new amount of 5 is still taken over.
    LiveOrderRow fewer = from_feed(order(1, utc_text(0), 230680000));
    fewer.amount = 5;
    db->live().ingest_orders({fewer, from_feed(order(2, utc_text(0), 250000000)), order(3, utc_text(0), 1234567)});

    const auto one = source(1);
    EXPECT_EQ(one->at(0).toString(), "live");
    EXPECT_EQ(one->at(1).toLongLong(), 230685000) << "the feed's whole silver would drop the fraction";
    EXPECT_EQ(one->at(2).toLongLong(), 5);
    // A feed price that really differs does replace the client's price, yet the order keeps its
    // source live. The source decides which age limit applies to the order, so a feed update must
    // not shorten its life.
    EXPECT_EQ(source(2)->at(0).toString(), "live");
    EXPECT_EQ(source(2)->at(1).toLongLong(), 250000000);
    // The other direction does change the source: once the player's client reports an order the
    // feed brought, it becomes live and takes the client's price in full.
    EXPECT_EQ(source(3)->at(0).toString(), "live");
    EXPECT_EQ(source(3)->at(1).toLongLong(), 1234567);
    EXPECT_EQ(source(4)->at(0).toString(), "feed");
}

TEST_F(LiveStore, FeedOrdersUnseenForTwoHoursGoAtTheFiftiethBatch)
{
    const qint64 hour = 3600;
    // The feed's limit is 10:00:00 by the fixed clock. Order 1 at 09:59:59 is past it, order 2
    // stands right on it, and order 3 at 09:00:00 is older than both but came from the client, for
    // which the limit is a day.
    db->live().ingest_orders({from_feed(order(1, utc_text(2 * hour + 1))), from_feed(order(2, utc_text(2 * hour))),
                              order(3, utc_text(3 * hour))});
    // This loop runs through batch 50, so pruning has happened when it ends. The orders it adds
    // are dated now and are not touched.
    for (int batch = 2; batch <= 50; ++batch)
        db->live().ingest_orders({from_feed(order(100 + batch, utc_text(0)))});
    EXPECT_FALSE(has_order(1));
    EXPECT_TRUE(has_order(2)) << "exactly two hours is not before the limit";
    EXPECT_TRUE(has_order(3)) << "the client's own orders keep their day";
}

TEST_F(LiveStore, AFileFromBeforeTheFeedGainsTheSourceColumnAsLive)
{
    db->live().ingest_orders({order(1, utc_text(0))});
    // Makes the file look like one written before the column existed. The row stays, so opening
    // the file again has to add the column and also give this old row a value.
    db->raw().execute(QStringLiteral("ALTER TABLE live_orders DROP COLUMN source"));
    // The old database must be gone before the file is opened again. Assigning the new one
    // directly would construct it first, while the old connection was still open.
    db.reset();
    db = std::make_unique<Database>(dir.file(QStringLiteral("korvane.db")));
    EXPECT_EQ(db->raw().one(QStringLiteral("SELECT source FROM live_orders WHERE order_id = 1"))->at(0).toString(),
              "live");
}

// The rejected row stands third of four, behind an update of a stored order and a new order, so
// there is earlier work of both kinds to undo and one row that is not reached.
TEST_F(LiveStore, FailingBatchLeavesNothingOfItselfBehind)
{
    db->live().ingest_orders({order(1, utc_text(0))});
    // The trigger lets every item but BAD through. ABORT by itself undoes the failing statement
    // and leaves an open transaction open, which is why the test goes on to hand over another
    // batch at the end.
    db->raw().execute(QStringLiteral("CREATE TRIGGER reject_bad BEFORE INSERT ON live_orders WHEN NEW.item_id = 'BAD'"
                                     " BEGIN SELECT RAISE(ABORT, 'rejected'); END"));

    const QList<LiveOrderRow> batch{
        order(1, utc_text(0), 999), order(2, utc_text(0)),
        order(3, utc_text(0), 1, QStringLiteral("3003"), QStringLiteral("request"), QStringLiteral("BAD")),
        order(4, utc_text(0))};
    EXPECT_THROW(db->live().ingest_orders(batch), DbError);
    // Order 2 must not have stayed, and order 1 must show its first price, not 999. The count
    // alone would miss a lost rollback of the update.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM live_orders")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT price_silver FROM live_orders WHERE order_id = 1")), 230680000)
        << "the update of an existing order was not rolled back";

    // The connection is usable again: no transaction was left open.
    db->live().ingest_orders({order(5, utc_text(0))});
    EXPECT_TRUE(has_order(5));
}

TEST_F(LiveStore, PruneFailureKeepsTheCommittedBatchAndStaysQuiet)
{
    // At 30 hours this order is due for pruning. Without such a row the pruning would delete
    // nothing, a row trigger would not fire and the test would show nothing.
    db->live().ingest_orders({order(1, utc_text(30 * 3600))});
    db->raw().execute(QStringLiteral("CREATE TRIGGER no_delete BEFORE DELETE ON live_orders"
                                     " BEGIN SELECT RAISE(ABORT, 'no delete'); END"));
    for (int batch = 2; batch <= 49; ++batch)
        db->live().ingest_orders({order(batch, utc_text(0))});
    // The order of the fiftieth batch must survive the failed clean-up after it, and the caller
    // must not hear of the failure. Order 1 simply stays in the table.
    EXPECT_NO_THROW(db->live().ingest_orders({order(50, utc_text(0))}));
    EXPECT_TRUE(has_order(50));
    EXPECT_TRUE(has_order(1));
}

// Two bumps of 3 add up to 6 and keep the later time; a bump without a number counts as 1. Of the
// two gold prices with the same stamp the second, 200, stays.
TEST_F(LiveStore, CountersAddUpAndGoldKeepsTheLaterPriceOfATimeStamp)
{
    db->live().bump_stat(QStringLiteral("marketorders.ingest"), QStringLiteral("2026-03-01T11:00:00"), 3);
    db->live().bump_stat(QStringLiteral("marketorders.ingest"), QStringLiteral("2026-03-01T11:00:05"), 3);
    db->live().bump_stat(QStringLiteral("goldprices.ingest"), QStringLiteral("2026-03-01T11:00:01"));
    // The row with the oldest stamp is handed over last. The current gold price must still be 200,
    // so it is chosen by stamp and not by the order of writing.
    db->live().ingest_gold({{639117216000000000, 100}, {639117216000000000, 200}, {639117000000000000, 50}});

    const LiveStats s = db->live().live_stats();
    EXPECT_EQ(s.topics.value(QStringLiteral("marketorders.ingest")),
              qMakePair(qint64(6), QStringLiteral("2026-03-01T11:00:05")));
    EXPECT_EQ(s.topics.value(QStringLiteral("goldprices.ingest")),
              qMakePair(qint64(1), QStringLiteral("2026-03-01T11:00:01")));
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM live_gold")), 2);
    EXPECT_EQ(s.gold, std::optional<qint64>(200));
}

TEST_F(LiveStore, StatsCountOnlyBlackMarketBuyOrders)
{
    // On an empty store the counts are 0, but the last time and the gold price are absent, not
    // empty or zero.
    const LiveStats empty = db->live().live_stats();
    EXPECT_TRUE(empty.topics.isEmpty());
    EXPECT_EQ(empty.orders, 0);
    EXPECT_EQ(empty.bm_buy_orders, 0);
    EXPECT_FALSE(empty.last_seen.has_value());
    EXPECT_FALSE(empty.gold.has_value());

    // Only "3003" with "request" is a Black Market buy order; the other markets sharing the
    // prefix and the Black Market's sell orders are not.
    db->live().ingest_orders({order(1, utc_text(30), 1, QStringLiteral("3003"), QStringLiteral("request")),
                              order(2, utc_text(10), 1, QStringLiteral("3003"), QStringLiteral("request")),
                              order(3, utc_text(5), 1, QStringLiteral("3003"), QStringLiteral("offer")),
                              order(4, utc_text(1), 1, QStringLiteral("3003-HellDen"), QStringLiteral("request")),
                              order(5, utc_text(20), 1, QStringLiteral("0007"), QStringLiteral("request"))});
    const LiveStats s = db->live().live_stats();
    EXPECT_EQ(s.orders, 5);
    EXPECT_EQ(s.bm_buy_orders, 2);
    // The newest time is that of order 4, which is no Black Market buy order: last_seen covers all
    // orders, while bm_buy_orders counts just orders 1 and 2.
    EXPECT_EQ(s.last_seen, std::optional<QString>(utc_text(1)));
}

TEST_F(LiveStore, LiveOrdersSinceIncludeTheBoundary)
{
    // The three orders lie before, exactly on and after the limit used below. The one on the limit
    // must be included.
    db->live().ingest_orders({order(1, utc_text(120)), order(2, utc_text(60), 24398720000), order(3, utc_text(0))});
    const Rows rows = db->live().all_live_orders(utc_text(60));
    ASSERT_EQ(rows.size(), 2);
    // The names and their order are fixed here. Neither the order id nor first_seen is part of
    // this read.
    EXPECT_EQ(rows.first().columns(),
              (QStringList{QStringLiteral("item_id"), QStringLiteral("location_id"), QStringLiteral("quality"),
                           QStringLiteral("enchantment"), QStringLiteral("price_silver"), QStringLiteral("amount"),
                           QStringLiteral("auction_type"), QStringLiteral("last_seen")}));
    QStringList seen;
    for (const Row& r : rows)
        seen << r["last_seen"].toString();
    // The read is not held to an order here, so the times are sorted before comparing; as texts,
    // 11:59:00 comes before 12:00:00.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{utc_text(60), utc_text(0)}));
}

// Order 1 lies before the limit; orders 2 and 3 and the three rows inserted by hand give the five
// rows compared. Both reads must return them in the same order, since they are matched by
// position.
TEST_F(LiveStore, CompactReadsHoldWhatTheRowReadsHold)
{
    db->live().ingest_orders(
        {order(1, utc_text(120)), order(2, utc_text(60), 24398720000),
         order(3, utc_text(0), 5, QStringLiteral("0007"), QStringLiteral("offer"), QStringLiteral("T4_BAG@1"))});
    // Values the receiver never writes but an older or hand-edited file may hold.
    db->raw().execute(
        QStringLiteral("INSERT INTO live_orders(order_id, item_id, location_id, quality, enchantment, price_silver,"
                       " amount, auction_type, last_seen) VALUES"
                       " (4, 'T6_CAPE', NULL, 3, 1, 'abc', NULL, 'request', ?),"
                       " (5, 'T6_CAPE', '3003', 2, 0, 1.5, 2, NULL, ?),"
                       " (6, 'T6_CAPE', '3003', 2, 0, NULL, 2, 'offer', ?)"),
        {utc_text(0), utc_text(0), utc_text(0)});

    const Rows rows = db->live().all_live_orders(utc_text(60));
    const LiveOrdersRead compact = db->live().live_orders_since(utc_text(60));
    ASSERT_EQ(compact.rows.size(), rows.size());
    ASSERT_EQ(rows.size(), 5);
    // Compact rows hold indexes into a shared list of texts. Index 0 is kept for the null text.
    EXPECT_TRUE(compact.text(0).isNull());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const LiveOrderView& v = compact.rows[i];
        EXPECT_EQ(compact.text(v.item_id), r["item_id"].toString()) << i;
        // Checked apart from the text itself, because a null and an empty QString compare equal.
        // Row 4 has no location and must read as null.
        EXPECT_EQ(compact.text(v.location_id).isNull(), r["location_id"].isNull()) << i;
        EXPECT_EQ(compact.text(v.location_id), r["location_id"].toString()) << i;
        EXPECT_EQ(v.quality, r["quality"].toLongLong()) << i;
        EXPECT_EQ(v.enchantment, r["enchantment"].toLongLong()) << i;
        const QVariant price = r["price_silver"];
        // The compact price is present only when the stored value is a whole number. For 'abc',
        // 1.5 and NULL it must be absent, not 0, which would look like a real price.
        EXPECT_EQ(v.price_silver.has_value(), price.typeId() == QMetaType::LongLong) << i;
        if (v.price_silver) {
            EXPECT_EQ(*v.price_silver, price.toLongLong()) << i;
        }
        // A missing amount has no such marker: toLongLong() on NULL gives 0, and the compact row
        // must say 0 too.
        EXPECT_EQ(v.amount, r["amount"].toLongLong()) << i;
        EXPECT_EQ(compact.text(v.auction_type), r["auction_type"].toString()) << i;
        EXPECT_EQ(compact.text(v.last_seen), r["last_seen"].toString()) << i;
    }
    // Equal texts are kept once.
    EXPECT_EQ(compact.texts.count(QStringLiteral("T6_CAPE")), 1);
    EXPECT_EQ(compact.texts.count(utc_text(0)), 1);

    // Three prices, of which the Black Market one is left out of the sells by both reads, so two
    // rows remain to compare. The last price does not fit in 32 bits.
    db->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 0);
    db->scans().save_price(QStringLiteral("T4_BAG"), 2, QStringLiteral("Black Market"), 7000, 0);
    db->scans().save_price(QStringLiteral("T5_BAG"), 3, QStringLiteral("Martlock"), 24398720000, 0);
    const Rows sells = db->live().all_cached_sells();
    const CachedSellsRead cached = db->live().cached_sells();
    ASSERT_EQ(cached.rows.size(), sells.size());
    ASSERT_EQ(sells.size(), 2);
    for (qsizetype i = 0; i < sells.size(); ++i) {
        EXPECT_EQ(cached.text(cached.rows[i].item_id), sells[i]["item_id"].toString());
        EXPECT_EQ(cached.rows[i].quality, sells[i]["quality"].toLongLong());
        EXPECT_EQ(cached.text(cached.rows[i].city), sells[i]["city"].toString());
        EXPECT_EQ(cached.rows[i].sell_min, sells[i]["sell_min"].toLongLong());
        EXPECT_EQ(cached.text(cached.rows[i].updated), sells[i]["updated"].toString());
    }
}

// Thousands of distinct texts of every length up to several words, many alike but for one
// byte inside, in the runs and repeats of real reads: each row still gets its own text.
TEST_F(LiveStore, CompactReadKeepsThousandsOfAlikeTextsApart)
{
    const QStringList locations{QStringLiteral("3"),           QStringLiteral("30"),   QStringLiteral("300"),
                                QStringLiteral("3003"),        QStringLiteral("3008"), QStringLiteral("0007"),
                                QStringLiteral("3003-HellDen")};
    QList<LiveOrderRow> rows;
    // All 3000 item texts are distinct, since the run of x, the number and the final digit
    // together never repeat in this range. They are 16 to 47 characters long. Locations change
    // every five rows and times every four, so the other texts come in runs and then return.
    for (int i = 0; i < 3000; ++i) {
        // Same first and last words, told apart only by the middle.
        const QString item = QStringLiteral("T8_") + QString(i % 29, u'x') + QString::number(i % 1700) +
                             QStringLiteral("_SAME_TAIL@") + QString::number(i % 3);
        LiveOrderRow r = order(i + 1, utc_text(i / 4), 10000 + i, locations[(i / 5) % locations.size()],
                               i % 2 ? QStringLiteral("offer") : QStringLiteral("request"), item);
        rows.append(r);
    }
    db->live().ingest_orders(rows);

    // The limit lies 100000 seconds back and the oldest order only 749, so the whole table is
    // read.
    const Rows plain = db->live().all_live_orders(utc_text(100000));
    ASSERT_EQ(plain.size(), 3000);
    // Read in one holding of the lock and in many parts of a few rows, resumed after the last
    // row read: the same rows, each once, in the same order.
    for (const qint64 part_rows : {0, 1, 7, 2999}) {
        SCOPED_TRACE(part_rows);
        db->live().set_read_part_rows(part_rows);
        const LiveOrdersRead compact = db->live().live_orders_since(utc_text(100000));
        ASSERT_EQ(compact.rows.size(), plain.size());
        for (qsizetype i = 0; i < plain.size(); ++i) {
            const LiveOrderView& v = compact.rows[i];
            // Pairs each text index of the compact row with the column it stands for, so one check
            // serves all four and the message names the column that differs.
            for (const auto& [index, column] :
                 {std::pair{v.item_id, "item_id"}, std::pair{v.location_id, "location_id"},
                  std::pair{v.auction_type, "auction_type"}, std::pair{v.last_seen, "last_seen"}})
                ASSERT_EQ(compact.text(index), plain[i][column].toString()) << i << " " << column;
            ASSERT_EQ(v.price_silver, plain[i]["price_silver"].toLongLong()) << i;
        }
        // Starts behind the null text at index 0. If the set is as large as the rest of the list,
        // no text was entered twice.
        const QSet<QString> distinct(compact.texts.cbegin() + 1, compact.texts.cend());
        EXPECT_EQ(distinct.size(), compact.texts.size() - 1); // each text once
    }

    QList<PriceRow> prices;
    QList<QString> ids;
    // Every third item, from 0 on, is priced on the Black Market: 167 of 500, which leaves the 333
    // sells expected below. The 250 items with an odd number get a name.
    for (int i = 0; i < 500; ++i) {
        const QString id = QStringLiteral("T4_ITEM") + QString::number(i);
        prices.append(
            PriceRow{id, 1 + i % 5, i % 3 ? QStringLiteral("Martlock") : QStringLiteral("Black Market"), 100 + i, 0});
        ids.append(id);
        if (i % 2)
            db->names().save_name(id, QStringLiteral("EN-US"), QStringLiteral("Name ") + QString::number(i));
    }
    db->scans().save_prices(prices);
    // Back to a single part, so that the reads in small parts have a whole read to be compared
    // with.
    db->live().set_read_part_rows(0);
    const CachedSellsRead whole = db->live().cached_sells();
    const QHash<QString, QString> all_names = db->live().get_names(ids, QStringLiteral("EN-US"));
    ASSERT_EQ(whole.rows.size(), 333);
    ASSERT_EQ(all_names.size(), 250);
    for (const qint64 part_rows : {1, 7}) {
        SCOPED_TRACE(part_rows);
        db->live().set_read_part_rows(part_rows);
        const CachedSellsRead parts = db->live().cached_sells();
        ASSERT_EQ(parts.rows.size(), whole.rows.size());
        for (qsizetype i = 0; i < whole.rows.size(); ++i) {
            EXPECT_EQ(parts.text(parts.rows[i].item_id), whole.text(whole.rows[i].item_id));
            EXPECT_EQ(parts.rows[i].sell_min, whole.rows[i].sell_min);
        }
        // The same setting must not change the result of a look-up of many names either.
        EXPECT_EQ(db->live().get_names(ids, QStringLiteral("EN-US")), all_names);
    }
}

// The compact reads come from copies kept in memory and brought up to date by what was
// written since: after every kind of write, by the store's own paths, by any statement, by
// a transaction rolled back or by another connection, they hold what the table holds.
TEST_F(LiveStore, CompactReadsFollowEveryWrite)
{
    // Turns the compact read into one line of text per row, so that two reads can be compared as
    // lists, order included. A missing price becomes "-". The limit of three days is wide enough
    // to show the order dated two days back, so only pruning can make it vanish.
    const auto live_rows = [&] {
        QStringList out;
        const LiveOrdersRead compact = db->live().live_orders_since(utc_text(86400 * 3));
        for (const LiveOrderView& v : compact.rows)
            out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                       .arg(compact.text(v.item_id), compact.text(v.location_id))
                       .arg(v.quality)
                       .arg(v.enchantment)
                       .arg(v.price_silver ? QString::number(*v.price_silver) : QStringLiteral("-"))
                       .arg(v.amount)
                       .arg(compact.text(v.auction_type), compact.text(v.last_seen));
        return out;
    };
    // The same lines from the plain row read, which serves as the measure. The price is "-" for
    // whatever is not a whole number, matching the empty price of the compact row.
    const auto plain_live_rows = [&] {
        QStringList out;
        for (const Row& r : db->live().all_live_orders(utc_text(86400 * 3))) {
            const QVariant price = r["price_silver"];
            out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                       .arg(r["item_id"].toString(), r["location_id"].toString())
                       .arg(r["quality"].toLongLong())
                       .arg(r["enchantment"].toLongLong())
                       .arg(price.typeId() == QMetaType::LongLong ? price.toString() : QStringLiteral("-"))
                       .arg(r["amount"].toLongLong())
                       .arg(r["auction_type"].toString(), r["last_seen"].toString());
        }
        return out;
    };
    const auto sell_rows = [&] {
        QStringList out;
        const CachedSellsRead compact = db->live().cached_sells();
        for (const CachedSellView& v : compact.rows)
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(compact.text(v.item_id))
                       .arg(v.quality)
                       .arg(compact.text(v.city))
                       .arg(v.sell_min)
                       .arg(compact.text(v.updated));
        return out;
    };
    const auto plain_sell_rows = [&] {
        QStringList out;
        for (const Row& r : db->live().all_cached_sells())
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(r["item_id"].toString())
                       .arg(r["quality"].toLongLong())
                       .arg(r["city"].toString())
                       .arg(r["sell_min"].toLongLong())
                       .arg(r["updated"].toString());
        return out;
    };
    // Makes orders with consecutive ids from first on, times spread over 90 seconds and prices
    // rising by one. Every third is a request at 3003, the rest offers at 0007, over five items.
    // Ids already stored become updates with other prices.
    const auto many = [](qint64 first, int count, qint64 price) {
        QList<LiveOrderRow> rows;
        for (int i = 0; i < count; ++i)
            rows.append(order(
                first + i, utc_text(i % 90), price + i, i % 3 ? QStringLiteral("0007") : QStringLiteral("3003"),
                i % 3 ? QStringLiteral("offer") : QStringLiteral("request"), QStringLiteral("T%1_BAG").arg(4 + i % 5)));
        return rows;
    };
    const QString other_file = db->path();

    // The steps run in this order on one store and build on each other. Moving one changes what
    // the later ones find: the large delete, for example, needs the thousands of rows from the
    // first step.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"new orders", [&] { db->live().ingest_orders(many(1000, 3000, 10000)); }},
        {"updates and new orders in one batch", [&] { db->live().ingest_orders(many(2500, 1000, 70000)); }},
        {"orders older than all the others", [&] { db->live().ingest_orders(many(10, 50, 500)); }},
        {"an update by a statement",
         [&] {
             // Leaves prices that are not whole numbers and amounts that are NULL, so both reads
             // must show "-" and 0 for these rows.
             db->raw().execute(
                 QStringLiteral("UPDATE live_orders SET price_silver = 1.5, amount = NULL WHERE order_id % 7 = 0"));
         }},
        {"a delete by a statement",
         [&] { db->raw().execute(QStringLiteral("DELETE FROM live_orders WHERE order_id % 5 = 0")); }},
        {"thousands deleted, most of the rows",
         [&] { db->raw().execute(QStringLiteral("DELETE FROM live_orders WHERE order_id BETWEEN 1000 AND 3800")); }},
        {"a transaction rolled back",
         [&] {
             // The batch is handed over inside a transaction the test holds, then every item id is
             // overwritten. After ROLLBACK neither the ids from 50000 on nor T8_GONE may be seen
             // in the compact read.
             db->raw().execute(QStringLiteral("BEGIN"));
             db->live().ingest_orders(many(50000, 20, 1));
             db->raw().execute(QStringLiteral("UPDATE live_orders SET item_id = 'T8_GONE'"));
             db->raw().execute(QStringLiteral("ROLLBACK"));
         }},
        {"orders older than a day pruned",
         [&] {
             // Sixty more batches follow the old order, and any fifty in a row contain one that
             // prunes, so it is removed wherever the counter stood before.
             db->live().ingest_orders({order(90000, utc_text(86400 * 2))});
             for (int i = 0; i < 60; ++i)
                 db->live().ingest_orders({order(90001 + i, utc_text(0))});
         }},
        {"written by another connection",
         [&] {
             // A second database on the same file, closed again at the end of the step. None of
             // its writes go through db, whose reads must show the ten new orders and the deleted
             // one even so.
             Database other(other_file);
             other.set_clock(fixed_clock());
             other.live().ingest_orders(many(70000, 10, 3));
             other.raw().execute(QStringLiteral("DELETE FROM live_orders WHERE order_id = 90001"));
         }},
        {"the table made again with half of its rows",
         [&] {
             // The table goes away under its old name and comes back under the same one with other
             // contents. A copy in memory that only followed changes to single rows could keep
             // orders that are no longer there.
             db->raw().execute(QStringLiteral("ALTER TABLE live_orders RENAME TO live_orders_old"));
             // The columns must stand in the same order as in the table being replaced, source
             // last: the SELECT * that fills it copies by position, not by name.
             db->raw().execute(
                 QStringLiteral("CREATE TABLE live_orders (order_id INTEGER PRIMARY KEY, item_id TEXT,"
                                " location_id TEXT, quality INTEGER, enchantment INTEGER, price_silver INTEGER,"
                                " amount INTEGER, auction_type TEXT, expires TEXT, first_seen TEXT, last_seen TEXT,"
                                " source TEXT DEFAULT 'live')"));
             db->raw().execute(
                 QStringLiteral("INSERT INTO live_orders SELECT * FROM live_orders_old WHERE order_id % 2 = 0"));
             db->raw().execute(QStringLiteral("DROP TABLE live_orders_old"));
         }},
        {"cleared", [&] { db->live().clear_live(); }},
        {"after clearing", [&] { db->live().ingest_orders(many(100, 40, 900)); }},
        {"prices saved",
         [&] {
             QList<PriceRow> prices;
             // Gives 300 different rows: items 0 to 99 in three qualities each. The city depends
             // on the item alone, as 100 is divisible by 4, so every fourth item is on the Black
             // Market in all its qualities and 225 sells remain.
             for (int i = 0; i < 300; ++i)
                 prices.append(PriceRow{QStringLiteral("T4_ITEM%1").arg(i % 100), 1 + i % 3,
                                        i % 4 ? QStringLiteral("Martlock") : QStringLiteral("Black Market"), 100 + i,
                                        0});
             db->scans().save_prices(prices);
         }},
        {"prices changed, some no longer of use",
         [&] {
             // Covers the ways a row can enter, change in or leave the sells: item 1 gets a sell
             // price of 0, item 2 a new price, item 5 moves to the Black Market, item 8 moves away
             // from it and so appears for the first time, and item 9 is deleted.
             db->scans().save_price(QStringLiteral("T4_ITEM1"), 2, QStringLiteral("Martlock"), 0, 0);
             db->scans().save_price(QStringLiteral("T4_ITEM2"), 3, QStringLiteral("Martlock"), 77, 0);
             db->raw().execute(QStringLiteral("UPDATE prices SET city = 'Black Market' WHERE item_id = 'T4_ITEM5'"));
             db->raw().execute(QStringLiteral("UPDATE prices SET city = 'Lymhurst' WHERE item_id = 'T4_ITEM8'"));
             db->raw().execute(QStringLiteral("DELETE FROM prices WHERE item_id = 'T4_ITEM9'"));
         }},
    };
    for (const auto& [name, write] : steps) {
        SCOPED_TRACE(name);
        write();
        // Reading after every step brings the copies up to date before the next write, so each
        // step tests the change from a known state. A failed ASSERT ends the test here, with the
        // step named by the trace.
        ASSERT_EQ(live_rows(), plain_live_rows());
        ASSERT_EQ(sell_rows(), plain_sell_rows());
    }
    // Guards against agreement between empty lists, which would pass every comparison above
    // without showing anything.
    EXPECT_FALSE(live_rows().isEmpty());
    EXPECT_FALSE(sell_rows().isEmpty());
}

// The look-up of many names is held to the answer of get_name() for each item and locale, whatever
// that answer is. T6_BAG has an empty name saved and T7_BAG none at all.
TEST_F(LiveStore, NamesOfManyItemsAsGetNameGivesThem)
{
    db->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    db->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Bag"));
    db->names().save_name(QStringLiteral("T5_BAG"), QStringLiteral("EN-US"), QStringLiteral("Expert's Bag"));
    db->names().save_name(QStringLiteral("T6_BAG"), QStringLiteral("EN-US"), QString());
    const QList<QString> ids{QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG"), QStringLiteral("T6_BAG"),
                             QStringLiteral("T7_BAG")};
    for (const QString& locale : {QStringLiteral("RU-RU"), QStringLiteral("EN-US"), QStringLiteral("ru")}) {
        const QHash<QString, QString> names = db->live().get_names(ids, locale);
        for (const QString& id : ids) {
            const std::optional<QString> one = db->names().get_name(id, locale);
            EXPECT_EQ(names.contains(id), one.has_value()) << id.toStdString() << " " << locale.toStdString();
            if (one) {
                EXPECT_EQ(names.value(id), *one);
            }
        }
    }
    // Only T4_BAG and T5_BAG count: the empty name saved for T6_BAG is treated as no name.
    EXPECT_EQ(db->live().get_names(ids, QStringLiteral("EN-US")).size(), 2);

    // Inside a transaction the caller holds, the lookups leave it open for the caller.
    db->raw().execute(QStringLiteral("BEGIN"));
    // If this look-up ended the caller's transaction, the name saved next would be written for
    // good and the ROLLBACK would have nothing to undo. That T7_BAG has no name afterwards shows
    // the transaction was still open.
    EXPECT_EQ(db->live().get_names(ids, QStringLiteral("EN-US")).size(), 2);
    db->names().save_name(QStringLiteral("T7_BAG"), QStringLiteral("EN-US"), QStringLiteral("Master's Bag"));
    db->raw().execute(QStringLiteral("ROLLBACK"));
    EXPECT_FALSE(db->names().get_name(QStringLiteral("T7_BAG"), QStringLiteral("EN-US")).has_value());
}

TEST_F(LiveStore, CachedSellsSkipTheBlackMarketAndEmptyOffers)
{
    // Of the three prices only Martlock's qualifies: the second is on the Black Market despite its
    // sell price of 7000, and the third has a sell price of 0, so its other price of 4000 does not
    // help.
    db->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 0);
    db->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Black Market"), 7000, 6500);
    db->scans().save_price(QStringLiteral("T4_BAG"), 2, QStringLiteral("Lymhurst"), 0, 4000);
    const Rows rows = db->live().all_cached_sells();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()["city"].toString(), QStringLiteral("Martlock"));
    EXPECT_EQ(rows.first()["sell_min"].toLongLong(), 5000);
    EXPECT_EQ(rows.first()["quality"].toLongLong(), 1);
    // The time is set when the price is saved, not by the caller, so the test asks only that there
    // is one.
    EXPECT_FALSE(rows.first()["updated"].toString().isEmpty());
}

TEST_F(LiveStore, ClearEmptiesTheThreeLiveTablesOnly)
{
    db->live().ingest_orders({order(1, utc_text(0))});
    db->live().ingest_gold({{1, 2}});
    db->live().bump_stat(QStringLiteral("goldprices.ingest"), utc_text(0));
    db->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 0);
    db->live().clear_live();
    // A table name cannot be bound as a parameter, so it is put into the statement text; the names
    // are fixed ones from the list.
    for (const char* table : {"live_orders", "live_gold", "live_stats"})
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))), 0) << table;
    // The saved price belongs to the scans and must outlive the clearing of live data.
    EXPECT_EQ(db->live().all_cached_sells().size(), 1);
}

// Closing leaves the object usable: writes are dropped without an exception and reads give the
// same empty results as a new store. One order and one gold price are written before, so there is
// something that could wrongly be read or cleared afterwards.
TEST_F(LiveStore, AfterCloseEverythingIsQuietAndEmpty)
{
    db->live().ingest_orders({order(1, utc_text(0))});
    db->live().ingest_gold({{1, 2}});
    db->close();

    EXPECT_NO_THROW(db->live().ingest_orders({order(2, utc_text(0))}));
    EXPECT_NO_THROW(db->live().ingest_gold({{3, 4}}));
    EXPECT_NO_THROW(db->live().bump_stat(QStringLiteral("marketorders.ingest"), utc_text(0)));
    EXPECT_NO_THROW(db->live().clear_live());
    EXPECT_TRUE(db->live().all_live_orders(QString()).isEmpty());
    EXPECT_TRUE(db->live().all_cached_sells().isEmpty());
    EXPECT_TRUE(db->live().live_orders_since(QString()).rows.isEmpty());
    EXPECT_TRUE(db->live().cached_sells().rows.isEmpty());
    EXPECT_TRUE(db->live().get_names({QStringLiteral("T4_BAG")}, QStringLiteral("EN-US")).isEmpty());
    const LiveStats s = db->live().live_stats();
    EXPECT_TRUE(s.topics.isEmpty());
    EXPECT_EQ(s.orders, 0);
    EXPECT_EQ(s.bm_buy_orders, 0);
    EXPECT_FALSE(s.last_seen.has_value());
    EXPECT_FALSE(s.gold.has_value());

    // Nothing was written or cleared behind the closed flag.
    Database reopened(dir.file(QStringLiteral("korvane.db")));
    EXPECT_EQ(reopened.live().live_stats().orders, 1);
    EXPECT_TRUE(reopened.live().live_stats().topics.isEmpty());
    EXPECT_EQ(reopened.live().live_stats().gold, std::optional<qint64>(2));
}

} // namespace
} // namespace korvane
