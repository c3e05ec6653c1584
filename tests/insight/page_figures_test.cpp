/*
 * Pins down the plain functions behind the pages' figures: date, duration and trend texts, the
 * comparison of two scans, typed silver amounts, sales totals, best and worst deals, and the
 * reading of stored settings. The functions take values and return values, so most tests are
 * tables of input and expected result with no database or widget. The exception is the interface
 * language, which is shared state: a test that switches it to English sets Russian again before it
 * ends.
 */
#include "insight/page_figures.h"

#include "base/i18n.h"
#include "storage/setting_values.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// A null profit or ROI and an empty name leave the field untouched, so a test can tell a missing
// value from a real 0.
ScanFlip flip_row(const QString& item_id, const QVariant& profit, const QVariant& roi, const QString& name = {})
{
    ScanFlip f;
    f.item_id = item_id;
    if (!name.isEmpty())
        f.name = name;
    if (!profit.isNull())
        f.profit = profit.toLongLong();
    if (!roi.isNull())
        f.roi = roi.toDouble();
    return f;
}

} // namespace

TEST(PageFigures, DatesAndDurations)
{
    const QString start = QStringLiteral("2025-03-15T18:05:00");
    struct Case {
        const char* lang;
        QVariant started;
        QVariant finished;
        const char* expected;
    } cases[] = {
        {"ru", start, QStringLiteral("2025-03-15T18:05:59"), "59с"},
        {"en", start, QStringLiteral("2025-03-15T18:05:59"), "59s"},
        {"ru", start, QStringLiteral("2025-03-15T18:07:05"), "2м 5с"},
        {"en", start, QStringLiteral("2025-03-15T18:07:05"), "2m 5s"},
        {"ru", start, QStringLiteral("2025-03-15T18:06:00"), "1м 0с"},
        {"ru", start, QVariant(), "—"},             // still running
        {"ru", start, QStringLiteral("soon"), "—"}, // unreadable finish
        {"ru", QVariant(), QStringLiteral("2025-03-15T18:06:00"), "—"},
    };
    // The language is set for each case, since the unit letters depend on it. 18:05:00 to 18:07:05
    // is 125 seconds, hence 2 and 5; a full minute still shows its 0 seconds.
    for (const auto& c : cases) {
        i18n::set_lang(QString::fromLatin1(c.lang));
        EXPECT_EQ(duration_text(c.started, c.finished), QString::fromUtf8(c.expected)) << c.expected;
    }
    i18n::set_lang(QStringLiteral("ru"));

    // Seconds are cut off, not rounded: 18:05:42 stays 18:05. Text that is no date is handed back
    // as it is, so a damaged value remains visible.
    EXPECT_EQ(date_text(QStringLiteral("2025-03-15T18:05:42")), QStringLiteral("15.03.2025 18:05"));
    EXPECT_EQ(date_text(QStringLiteral("yesterday")), QStringLiteral("yesterday"));
    EXPECT_EQ(date_text(QString()), QStringLiteral("—"));
    EXPECT_EQ(date_text(QVariant()), QStringLiteral("—"));
}

TEST(PageFigures, TrendAndSignedTexts)
{
    EXPECT_EQ(trend_text(QStringLiteral("flat"), 0), QStringLiteral("→ стабилен"));
    EXPECT_EQ(trend_text(QStringLiteral("up"), 3), QStringLiteral("↑ растёт 3 дн подряд"));
    i18n::set_lang(QStringLiteral("en"));
    EXPECT_EQ(trend_text(QStringLiteral("down"), 2), QStringLiteral("↓ falling 2 days in a row"));
    i18n::set_lang(QStringLiteral("ru"));
    EXPECT_EQ(signed_grouped(12345), QStringLiteral("+12 345"));
    EXPECT_EQ(signed_grouped(-800), QStringLiteral("-800"));
    EXPECT_EQ(signed_grouped(-1234567), QStringLiteral("-1 234 567"));
    // Zero takes the plus sign, so a signed figure does not appear without one.
    EXPECT_EQ(signed_grouped(0), QStringLiteral("+0"));
    EXPECT_EQ(signed_one_decimal(-3.26), QStringLiteral("-3.3"));
    EXPECT_EQ(signed_one_decimal(5), QStringLiteral("+5.0"));
    // Halves go to the even neighbour: 40.5 becomes 40, while 41.5 becomes 42.
    EXPECT_EQ(roi_history_text({12.4, -3.0, 40.5, 41.5}), QStringLiteral("12%, -3%, 40%, 42%"));
}

TEST(PageFigures, CompareRepresentsAnItemByItsLastFlipAndOrdersByProfitChange)
{
    // Newer scan: the bow was found in Martlock (5000) and Lymhurst (3000); the store lists
    // the higher profit first, so the Lymhurst flip is the one that represents it.
    const QList<ScanFlip> a = {flip_row("T6_BOW", 5000, 50, "Bow"), flip_row("T4_AXE", 2200, 20, "Axe"),
                               flip_row("T6_BOW", 3000, 30, "Bow"), flip_row("T5_CAPE", 500, 5)};
    const QList<ScanFlip> b = {flip_row("T4_AXE", 3000, 25, "Axe"), flip_row("T6_BOW", 2500, 28, "Bow"),
                               flip_row("T8_ONLY_OLD", 900, 9)};
    const QList<CompareRow> rows = compare_scans(a, b);
    // Only items found in both scans are compared: the cape is in the first list alone and
    // T8_ONLY_OLD in the second alone, so both drop out.
    ASSERT_EQ(rows.size(), 2);
    // Δ profit -800 (axe) comes before +500 (bow).
    EXPECT_EQ(rows[0].item_id, QStringLiteral("T4_AXE"));
    EXPECT_EQ(rows[0].d_profit, -800);
    EXPECT_DOUBLE_EQ(rows[0].d_roi, -5);
    EXPECT_EQ(rows[1].item_id, QStringLiteral("T6_BOW"));
    EXPECT_EQ(rows[1].d_profit, 500);
    EXPECT_DOUBLE_EQ(rows[1].d_roi, 2);
    // Ranks by the representing flip: in A the bow (3000) leads the axe (2200).
    EXPECT_EQ(rows[1].rank_a, 1);
    EXPECT_EQ(rows[0].rank_a, 2);
    EXPECT_EQ(rows[0].rank_b, 1);
    EXPECT_EQ(rows[1].rank_b, 2);
}

TEST(PageFigures, CompareTiesAndMissingValues)
{
    // Equal |Δ profit|: names in descending text order; a missing name is the item id;
    // equal profits rank in the order the items were first met.
    const QList<ScanFlip> a = {flip_row("T4_A", QVariant(), QVariant()), flip_row("T4_B", 0, 0, "Zed")};
    const QList<ScanFlip> b = {flip_row("T4_B", 0, 0), flip_row("T4_A", 0, 0)};
    const QList<CompareRow> rows = compare_scans(a, b);
    ASSERT_EQ(rows.size(), 2);
    // The name comes from the first list, as the second has none for T4_B. "Zed" precedes "T4_A"
    // because Z sorts after T and the order is descending.
    EXPECT_EQ(rows[0].name, QStringLiteral("Zed"));
    EXPECT_EQ(rows[1].name, QStringLiteral("T4_A"));
    EXPECT_EQ(rows[1].rank_a, 1);
    EXPECT_EQ(rows[1].rank_b, 2);
}

TEST(PageFigures, SilverAsTyped)
{
    struct Case {
        const char* typed;
        std::optional<double> expected;
    } cases[] = {
        {"1 250 000", 1250000.0}, {"12,5", 12.5},          {"", 0.0},        {"   ", 0.0},
        {"abc", std::nullopt},    {"1.2.3", std::nullopt}, {"-300", -300.0}, {"1\u00a0000", 1000.0},
        {"inf", std::nullopt},
    };
    // Spaces, the non-breaking one included, only group digits, and a comma works as the decimal
    // point. No value means the text was refused, which differs from 0; "inf" is refused although
    // number parsers often accept it.
    for (const auto& c : cases)
        EXPECT_EQ(parse_silver(QString::fromUtf8(c.typed)), c.expected) << c.typed;
}

TEST(PageFigures, LastThirtySalesDaysAndTheirRunningTotal)
{
    QMap<QString, double> by_day;
    const QDate first(2025, 1, 1);
    // ISO dates sort as text in calendar order, so the map's last keys are the latest days. Of the
    // indexes 0 to 39 the last thirty are 10 to 39, which puts the first kept day 20 calendar days
    // after the start and the last one 78.
    for (int i = 0; i < 40; ++i) // every other calendar day, so the gaps do not count
        by_day.insert(first.addDays(2 * i).toString(Qt::ISODate), 100.0 + i);
    const SalesDays kept = last_sales_days(by_day);
    ASSERT_EQ(kept.days.size(), 30);
    EXPECT_EQ(kept.days.first(), first.addDays(20).toString(Qt::ISODate));
    EXPECT_EQ(kept.days.last(), first.addDays(78).toString(Qt::ISODate));
    EXPECT_DOUBLE_EQ(kept.cumulative.first(), 110.0); // starts from the first kept day's profit
    // The kept profits are 110, 111 and so on up to 139: thirty times 110 plus 0 + 1 + ... + 29 =
    // 435, in all 3735.
    EXPECT_DOUBLE_EQ(kept.cumulative.last(), 30 * 110.0 + 29 * 30 / 2.0);

    const SalesDays none = last_sales_days({});
    EXPECT_TRUE(none.days.isEmpty() && none.cumulative.isEmpty());
}

TEST(PageFigures, BestAndWorstTenKeepTheJournalOrderOnTies)
{
    QList<SoldRecord> sold;
    for (int i = 0; i < 12; ++i) {
        SoldRecord r;
        r.id = i;
        // Ids 0, 3, 6 and 9 tie at 500. The others rise with the id, from -30 for id 1 to 70 for
        // id 11, so the worst deal is known and the tie at the top shows whether the order is
        // stable.
        r.profit = i % 3 == 0 ? 500 : i * 10.0 - 40;
        sold << r;
    }
    const auto best = best_deals(sold);
    const auto worst = worst_deals(sold);
    ASSERT_EQ(best.size(), 10);
    ASSERT_EQ(worst.size(), 10);
    EXPECT_EQ((QList<qint64>{best[0].id, best[1].id, best[2].id, best[3].id}), (QList<qint64>{0, 3, 6, 9}));
    EXPECT_EQ(worst[0].id, 1);
    EXPECT_DOUBLE_EQ(worst[0].profit, -30);
    EXPECT_TRUE(best_deals({}).isEmpty());
}

TEST(SettingValues, HandEditedJunkReadsAsTheDefault)
{
    struct Case {
        QVariant stored;
        std::optional<bool> as_switch;
        std::optional<qint64> as_whole;
    } cases[] = {
        {true, true, std::nullopt},
        {qint64(0), false, 0},
        {2.5, true, 2}, // halves to even
        {3.5, true, 4},
        {QStringLiteral("12"), std::nullopt, 12},
        {QStringLiteral(" 1 "), true, 1},
        {QStringLiteral("false"), false, std::nullopt},
        {QStringLiteral(""), false, std::nullopt},
        {QStringLiteral("abc"), std::nullopt, std::nullopt},
        {QVariantList{1, 2}, std::nullopt, std::nullopt},
        {QVariant(), std::nullopt, std::nullopt},
        {1e300, true, std::nullopt},
    };
    // Each stored value is read both ways, and no value means the caller's default applies. The
    // two readings differ on purpose: true is a switch but no number, "12" is a number but no
    // switch, and 1e300 counts as on yet does not fit a 64-bit whole number.
    for (const auto& c : cases) {
        EXPECT_EQ(settings::as_switch(c.stored), c.as_switch) << c.stored.toString().toStdString();
        EXPECT_EQ(settings::as_whole(c.stored), c.as_whole) << c.stored.toString().toStdString();
    }
}
