/*
 * Exercises the insight figures in two layers. Tables of cases feed hand-built histories to the
 * functions that work on plain values, with times written out or passed in, so no result hangs on
 * the real clock. The ComputeAll fixture then stores flips through a real database file and reads
 * them back as one map of metrics per item. There the order of calls matters: start a scan, add
 * its flips, finish it, and then ask, because the map changes with finished scans.
 */
#include "insight/analytics.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace korvane {
namespace {

HistoryPoint point(const QString& ts, double roi, double profit = 0)
{
    return {ts, roi, profit};
}

// Puts each value on its own day, counting up from 1 January 2026, so rois({5, 7, 9}) covers the
// 1st to the 3rd. The day is padded to two digits to keep the times valid ISO text; more than 31
// values would run past the end of the month.
History rois(std::initializer_list<double> values)
{
    History h;
    int day = 1;
    for (double v : values)
        h << point(QStringLiteral("2026-01-%1T10:00:00").arg(day++, 2, 10, QLatin1Char('0')), v);
    return h;
}

// The expected stars fit 1 + score / 25 rounded half to even: 12.5 gives 0.5, rounds to 0 and
// shows one star, while 37.5 gives 1.5, rounds to 2 and shows three. 62.5 gives 2.5, which also
// rounds to 2, so it shares three stars with 37.5. Scores outside 0 to 100 take the nearest end,
// and NaN shows one star.
TEST(Stars, BoundariesRoundHalvesToEven)
{
    const struct {
        double score;
        const char* text;
    } cases[] = {
        {0, "★☆☆☆☆"},
        {12.5, "★☆☆☆☆"},
        {12.6, "★★☆☆☆"},
        {37.4, "★★☆☆☆"},
        {37.5, "★★★☆☆"},
        {62.5, "★★★☆☆"},
        {62.6, "★★★★☆"},
        {87.4, "★★★★☆"},
        {87.5, "★★★★★"},
        {100, "★★★★★"},
        {-40, "★☆☆☆☆"},
        {1e300, "★★★★★"},
        {std::numeric_limits<double>::quiet_NaN(), "★☆☆☆☆"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stars(c.score), QString::fromUtf8(c.text)) << c.score;
}

TEST(ItemMetrics, FiguresFollowTheirFormulas)
{
    // Confidence grows by a quarter per find and stops at 1. Stability is 100 * (1 - deviation /
    // |mean|), not below 0: for 10 and 30 the mean is 20 and the population deviation 10, which
    // gives 50, where a sample deviation would be about 14.1. The rate is finds over scans, capped
    // at 1, and is 0 without scans instead of a division by zero. The last term of the reliability
    // is 20 where both finds gain, 10 where one of two does and 0 where both lose.
    const struct {
        const char* name;
        History history;
        qint64 total_scans;
        double rate, avg_roi, roi_std, stability, confidence, reliability;
        const char* stars;
    } cases[] = {
        // 100 * (0.45 * 0.1 + 0.35 * 1 * 0.25 + 0.2 * 1)
        {"one find in ten scans", rois({50}), 10, 0.1, 50, 0, 100, 0.25, 33.25, "★★☆☆☆"},
        {"population deviation", rois({10, 30}), 2, 1, 20, 10, 50, 0.5, 45 + 8.75 + 20, "★★★★☆"},
        // mean 0.5 is below 1, so the deviation 2 is measured against 1
        {"small mean", rois({-1.5, 2.5}), 4, 0.5, 0.5, 2, 0, 0.5, 22.5 + 0 + 10, "★★☆☆☆"},
        {"losses", rois({-10, -30}), 4, 0.5, -20, 10, 50, 0.5, 22.5 + 8.75, "★★☆☆☆"},
        {"no finished scan", rois({20, 20, 20, 20}), 0, 0, 20, 0, 100, 1, 35 + 20, "★★★☆☆"},
        {"rate and confidence capped", rois({5, 5, 5, 5, 5, 5}), 3, 1, 5, 0, 100, 1, 100, "★★★★★"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = item_metrics(c.history, c.total_scans);
        ASSERT_TRUE(m.has_value());
        EXPECT_EQ(m->appearances, c.history.size());
        EXPECT_DOUBLE_EQ(m->appearance_rate, c.rate);
        EXPECT_DOUBLE_EQ(m->avg_roi, c.avg_roi);
        EXPECT_DOUBLE_EQ(m->roi_std, c.roi_std);
        EXPECT_DOUBLE_EQ(m->stability, c.stability);
        EXPECT_DOUBLE_EQ(m->confidence, c.confidence);
        // A sum of weighted terms may round differently from the sum written in the table, hence a
        // tolerance here.
        EXPECT_NEAR(m->reliability, c.reliability, 1e-9);
        EXPECT_EQ(m->stars, QString::fromUtf8(c.stars));
    }
}

TEST(ItemMetrics, EmptyHistoryHasNoneAndTheTrendComesAlong)
{
    // No finds means no metrics at all, which callers can tell from an item whose figures are all
    // zero.
    EXPECT_FALSE(item_metrics({}, 5).has_value());

    const auto m = item_metrics(
        {point(QStringLiteral("2026-01-01T10:00:00"), 5, 100), point(QStringLiteral("2026-01-02T10:00:00"), 7, 300)},
        2);
    ASSERT_TRUE(m.has_value());
    EXPECT_DOUBLE_EQ(m->avg_profit, 200);
    EXPECT_EQ(m->trend_dir, QStringLiteral("up"));
    EXPECT_EQ(m->trend_days, 2);
}

// The walk compares the means of neighbouring days from the newest back and stops when the
// direction changes. Both ends of the run count: in 9, 7, 8 the step from 7 to 8 is a rise and the
// one before it a fall, so the answer is up for 2 days. A flat trend reports 0 days, not 1.
TEST(Trend, WalksBackFromTheLastDay)
{
    const struct {
        const char* name;
        History history;
        const char* dir;
        qint64 days;
    } cases[] = {
        {"steady rise", rois({5, 7, 9}), "up", 3},
        {"rise after a fall", rois({9, 7, 8}), "up", 2},
        {"steady fall", rois({9, 7, 5}), "down", 3},
        {"a rise before the fall ends it", rois({1, 9, 7, 5}), "down", 3},
        {"equal means end the walk", rois({5, 5, 7}), "up", 2},
        {"last two equal", rois({5, 5}), "flat", 0},
        {"rise then equal", rois({3, 5, 5}), "flat", 0},
        {"one day", rois({5}), "flat", 0},
        {"no points", {}, "flat", 0},
        // several points a day count by their mean: 15 then 14
        {"daily means",
         {point(QStringLiteral("2026-01-01T09:00:00"), 10), point(QStringLiteral("2026-01-01T18:00:00"), 20),
          point(QStringLiteral("2026-01-02T09:00:00"), 14)},
         "down",
         2},
        // a point without a time belongs to no day
        {"timeless points skipped",
         {point(QStringLiteral("2026-01-01T09:00:00"), 10), point(QString(), 99),
          point(QStringLiteral("2026-01-02T09:00:00"), 12)},
         "up",
         2},
        {"unordered input",
         {point(QStringLiteral("2026-01-03T09:00:00"), 9), point(QStringLiteral("2026-01-01T09:00:00"), 5),
          point(QStringLiteral("2026-01-02T09:00:00"), 7)},
         "up",
         3},
    };
    for (const auto& c : cases) {
        const Trend t = trend(c.history);
        EXPECT_EQ(t.dir, QLatin1String(c.dir)) << c.name;
        EXPECT_EQ(t.days, c.days) << c.name;
    }
}

TEST(AppearanceWindow, CountsDistinctDaysInsideTheWindow)
{
    // Thirty days back from this moment is 1 March at 12:00:00, and seven days back is 24 March at
    // 12:00:00. The window is cut by the time of day as well as the date, which is why one second
    // decides between the second and third case.
    const QDateTime now(QDate(2026, 3, 31), QTime(12, 0, 0));
    const struct {
        const char* name;
        QStringList times;
        int days;
        qint64 found;
    } cases[] = {
        {"three days, one twice",
         {"2026-03-30T08:00:00", "2026-03-30T20:00:00", "2026-03-15T10:00:00", "2026-03-02T12:00:00"},
         30,
         3},
        {"the limit itself counts", {"2026-03-01T12:00:00"}, 30, 1},
        {"a second before the limit does not", {"2026-03-01T11:59:59"}, 30, 0},
        {"older finds fall out", {"2026-02-27T12:00:00", "2026-03-29T12:00:00"}, 30, 1},
        {"shorter window", {"2026-03-23T12:00:00", "2026-03-25T12:00:00", "2026-03-30T12:00:00"}, 7, 2},
        {"unreadable times skipped", {"", "yesterday", "2026-03-30T12:00:00"}, 30, 1},
        {"nothing", {}, 30, 0},
    };
    for (const auto& c : cases) {
        History h;
        for (const QString& ts : c.times)
            h << point(ts, 1);
        const AppearanceWindow w = appearance_window(h, c.days, now);
        EXPECT_EQ(w.days_found, c.found) << c.name;
        EXPECT_EQ(w.days, c.days) << c.name;
    }
}

class ComputeAll : public ::testing::Test {
protected:
    void add(qint64 scan, const QString& item, double pct, qint64 profit)
    {
        Flip f;
        f.item_id = item;
        f.city = QStringLiteral("Martlock");
        f.pct = pct;
        f.profit = profit;
        f.buy = 1000;
        db.scans().add_flip(scan, f);
    }

    // Declared before the database because members are built in order and destroyed in reverse:
    // the folder must exist when the file is opened and outlive the connection to it.
    test::TempProgramDir dir;
    Database db{dir.file(QStringLiteral("korvane.db"))};
};

TEST_F(ComputeAll, CacheLastsUntilTheNextFinishedScan)
{
    EXPECT_TRUE(compute_all(db).isEmpty());

    const qint64 first = db.scans().start_scan({});
    add(first, QStringLiteral("T4_BAG"), 50, 500);
    add(first, QStringLiteral("T5_CAPE"), 10, 100);
    db.scans().finish_scan(first, 2);

    ItemMetricsMap all = compute_all(db);
    ASSERT_EQ(all.size(), 2);
    // One find in one finished scan. The rate is taken over finished scans, so the cape falls to
    // 0.5 below once a second scan finishes without it.
    EXPECT_DOUBLE_EQ(all.value(QStringLiteral("T4_BAG")).appearance_rate, 1.0);
    EXPECT_DOUBLE_EQ(all.value(QStringLiteral("T4_BAG")).avg_profit, 500);

    // A running scan's finds wait for its finish.
    const qint64 second = db.scans().start_scan({});
    add(second, QStringLiteral("T6_SHOES"), 30, 300);
    add(second, QStringLiteral("T4_BAG"), 30, 300);
    EXPECT_FALSE(compute_all(db).contains(QStringLiteral("T6_SHOES")));

    db.scans().finish_scan(second, 2);
    all = compute_all(db);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all.value(QStringLiteral("T4_BAG")).appearances, 2);
    EXPECT_DOUBLE_EQ(all.value(QStringLiteral("T5_CAPE")).appearance_rate, 0.5);
}

TEST_F(ComputeAll, CacheBelongsToItsDatabase)
{
    const qint64 scan = db.scans().start_scan({});
    add(scan, QStringLiteral("T4_BAG"), 50, 500);
    db.scans().finish_scan(scan, 1);
    ASSERT_EQ(compute_all(db).size(), 1);

    // Another file with the same number of finished scans shares nothing with the first.
    Database other(dir.file(QStringLiteral("other.db")));
    const qint64 s = other.scans().start_scan({});
    // Both databases now count one finished scan, and this one holds no flips. A cache told apart
    // by that count alone would answer with the T4_BAG of the first.
    other.scans().finish_scan(s, 0);
    EXPECT_TRUE(compute_all(other).isEmpty());

    // After closing, the answer must be empty and not the map computed a moment ago.
    db.close();
    EXPECT_TRUE(compute_all(db).isEmpty());
}

TEST_F(ComputeAll, ConcurrentCallersAgree)
{
    for (int n = 0; n < 5; ++n) {
        const qint64 scan = db.scans().start_scan({});
        // Every scan finds the same 40 items, so after five scans the map has 40 entries with 5
        // appearances each. Nothing is written once the threads start, so any other answer comes
        // from the concurrent reading.
        for (int i = 0; i < 40; ++i)
            add(scan, QStringLiteral("T4_ITEM_%1").arg(i), 10 + n, 100);
        db.scans().finish_scan(scan, 40);
    }

    // Both threads count their mismatches here, so it has to be atomic; it is read after the join,
    // when the worker can add no more.
    std::atomic<int> wrong{0};
    auto call = [&] {
        for (int i = 0; i < 50; ++i) {
            const ItemMetricsMap m = compute_all(db);
            if (m.size() != 40 || m.value(QStringLiteral("T4_ITEM_7")).appearances != 5)
                wrong.fetch_add(1);
        }
    };
    std::thread worker(call);
    call();
    worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
} // namespace korvane
