/*
 * Checks the favorites page, where ids are typed, completed, listed and removed, and the analytics
 * page, which ranks sold deals and charts their profit by day. Favorites are checked both in the
 * table and in the database, so that the two cannot drift apart. The analytics tests first create
 * sales on consecutive days by moving the database clock, then read the tables and, where Qt
 * Charts is built in, the chart series themselves.
 */
#include "insight/page/analytics_page.h"
#include "insight/page/favorites_page.h"

#include "base/i18n.h"
#include "page_fixtures.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#if KORVANE_HAVE_CHARTS
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QLineSeries>
#endif

#include <gtest/gtest.h>

#include <numeric>

using namespace korvane;
using korvane::test::column_texts;

namespace {

class FavoritesTest : public ::testing::Test {
protected:
    // One test switches to English; without this the following ones would run in that language.
    void TearDown() override { i18n::set_lang(QStringLiteral("ru")); }
    test::TempDatabase tdb;
};

// Sold deals on `days` different days, one a day, each later one more profitable.
void sell_on_days(test::TempDatabase& tdb, int days)
{
    const QDate first(2025, 1, 1);
    // Deals take their times from the clock, so it is moved before each write. Deal i is bought at
    // noon on day i for 1000 and sold an hour later for 1100 + i, which makes the number in its
    // name its rank by profit.
    for (int i = 0; i < days; ++i) {
        tdb.fix_clock(QDateTime(first.addDays(i), QTime(12, 0)));
        tdb->deals().add_deal(QStringLiteral("Основной"), QStringLiteral("T4_BAG"), QStringLiteral("Bag %1").arg(i), 1,
                              1000, QStringLiteral("Martlock"));
    }
    const QList<Deal> deals = tdb->deals().journal();
    for (const Deal& d : deals) {
        // Reads the number back from the name, "Bag 12" giving 12, so that the price and the day
        // do not depend on the order in which the journal lists the deals.
        const int i = d.name.value_or(QString()).mid(4).toInt();
        tdb.fix_clock(QDateTime(first.addDays(i), QTime(13, 0)));
        tdb->deals().set_sold(d.id, 1100.0 + i);
    }
}

} // namespace

TEST_F(FavoritesTest, AddingUpperCasesAndIgnoresBlanksAndRepeats)
{
    FavoritesPage page(tdb.db());
    // Trimmed and upper-cased, the first entry equals the second, so one favorite is stored for
    // both, and the two blank ones add nothing.
    for (const char* typed : {"  t6_2h_bow@1 ", "T6_2H_BOW@1", "   ", ""}) {
        page.id_field()->setText(QString::fromUtf8(typed));
        page._add();
    }
    EXPECT_EQ(tdb->favorites().all(), QStringList{QStringLiteral("T6_2H_BOW@1")});
    EXPECT_EQ(column_texts(page.table(), 1), QStringList{QStringLiteral("T6_2H_BOW@1")});
    EXPECT_TRUE(page.id_field()->text().trimmed().isEmpty());
}

// "ЛУК" or 300 × "X" used to be stored for good, matching no scan and pushing the table's
// columns out of view: only catalog ids go in, a chosen completion stands for its id.
TEST_F(FavoritesTest, OnlyCatalogIdsAreAcceptedAndCompletionsStandForTheirIds)
{
    tdb->names().save_name(QStringLiteral("T6_2H_BOW@1"), QStringLiteral("RU-RU"), QStringLiteral("Лук адепта"));
    FavoritesPage page(tdb.db());
    // An id must exist in full: a wrong enchantment, a wrong tier or an unknown base is enough to
    // refuse it. A completion carries the id and the name joined by a dash, and the part before
    // the dash is what gets stored.
    const struct {
        const char* typed;
        const char* stored; // empty: refused with a message
    } cases[] = {
        {"ЛУК", ""},
        {"T6_2H_BOW@5", ""},
        {"T3_2H_BOW", ""},
        {"T6_NOT_AN_ITEM", ""},
        {"T6_2H_BOW@1 — Лук адепта", "T6_2H_BOW@1"},
        {"t8_bag", "T8_BAG"},
    };
    for (const auto& c : cases) {
        page.id_field()->setText(QString::fromUtf8(c.typed));
        page._add();
        const auto shown = dialogs::take_shown();
        // Tests the first character, so an empty expected id leads to the branch for refusals.
        if (*c.stored) {
            EXPECT_TRUE(shown.isEmpty()) << c.typed;
            EXPECT_TRUE(tdb->favorites().all().contains(QString::fromUtf8(c.stored))) << c.typed;
        } else {
            ASSERT_EQ(shown.size(), 1) << c.typed;
            EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
            EXPECT_EQ(page.id_field()->text(), QString::fromUtf8(c.typed)) << "kept for correcting";
        }
    }
    page.id_field()->setText(QString(300, QLatin1Char('X')));
    page._add();
    EXPECT_EQ(dialogs::take_shown().size(), 1);
    EXPECT_EQ(tdb->favorites().all(), (QStringList{"T6_2H_BOW@1", "T8_BAG"}));

    // Names complete as well as ids.
    page.completer()->setCompletionPrefix(QStringLiteral("лук адеп"));
    // The suggestion begins with the id, so this text is found in the middle of it and in another
    // case. Matching at the start alone would find nothing.
    ASSERT_GE(page.completer()->completionCount(), 1);
    EXPECT_EQ(page.completer()->currentCompletion(), QStringLiteral("T6_2H_BOW@1 — Лук адепта"));
}

TEST_F(FavoritesTest, NamesPricesAndRemoval)
{
    // Written straight to the database, past the check the page makes on typed ids.
    tdb->favorites().add(QStringLiteral("T4_BAG"));
    tdb->favorites().add(QStringLiteral("T5_CAPE"));
    tdb->favorites().add(QStringLiteral("T8_NONE"));
    tdb->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    tdb->names().save_name(QStringLiteral("T5_CAPE"), QStringLiteral("RU-RU"), QStringLiteral("Плащ"));
    tdb->names().save_name(QStringLiteral("T5_CAPE"), QStringLiteral("EN-US"), QStringLiteral("Cape"));
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 4200, 0);
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 2, QStringLiteral("Lymhurst"), 3900, 0);
    // The lowest price of all, yet the table shows 3 900: the Black Market does not count towards
    // the cheapest offer in the cities.
    tdb->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Black Market"), 100, 9000);

    i18n::set_lang(QStringLiteral("en"));
    FavoritesPage page(tdb.db());
    auto* table = page.table();
    EXPECT_EQ(column_texts(table, 1), (QStringList{"T4_BAG", "T5_CAPE", "T8_NONE"}));
    // Only a Russian name: shown in English mode too.
    EXPECT_EQ(column_texts(table, 2), (QStringList{"Сумка", "Cape", "—"}));
    EXPECT_EQ(column_texts(table, 3), (QStringList{"3 900", "—", "—"}));
    table->sortByColumn(3, Qt::AscendingOrder);
    EXPECT_EQ(column_texts(table, 1).last(), QStringLiteral("T4_BAG")); // "—" sorts as 0

    table->clearSelection();
    // The sort has moved the rows, so the cape is looked up by its id. The old selection is
    // cleared first so that no other row is removed with it.
    table->selectRow(int(column_texts(table, 1).indexOf(QStringLiteral("T5_CAPE"))));
    page._remove_selected();
    EXPECT_EQ(tdb->favorites().all(), (QStringList{"T4_BAG", "T8_NONE"}));
    EXPECT_EQ(table->model()->rowCount(), 2);
}

#if KORVANE_HAVE_CHARTS
namespace {
struct ChartData {
    QList<QPointF> line;
    QStringList categories;
    QList<double> bars;
};
// Gathers both charts into one record, telling them apart by the type of their series: a line for
// the running total and bars for the single days. The categories are reached through the axes of
// the bar series, so without bars they stay empty.
ChartData chart_data(const AnalyticsPage& page)
{
    ChartData out;
    const auto views = page.findChildren<QChartView*>();
    // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
    // returns one. It also catches old charts left on the page after a reload.
    EXPECT_EQ(views.size(), 2);
    for (QChartView* v : views) {
        for (QAbstractSeries* s : v->chart()->series()) {
            if (auto* line = qobject_cast<QLineSeries*>(s))
                out.line = line->points();
            if (auto* bars = qobject_cast<QBarSeries*>(s)) {
                for (int i = 0; i < bars->barSets().first()->count(); ++i)
                    out.bars << bars->barSets().first()->at(i);
                for (QAbstractAxis* a : bars->attachedAxes())
                    if (auto* cats = qobject_cast<QBarCategoryAxis*>(a))
                        out.categories = cats->categories();
            }
        }
    }
    return out;
}
} // namespace
#endif

TEST_F(FavoritesTest, AnalyticsWithNoSoldDeal)
{
    AnalyticsPage page(tdb.db());
    EXPECT_EQ(page.best_table()->rowCount(), 0);
    EXPECT_EQ(page.worst_table()->rowCount(), 0);
#if KORVANE_HAVE_CHARTS
    const ChartData data = chart_data(page);
    EXPECT_TRUE(data.line.isEmpty());
    // Without sales the bar chart still exists, with one dash as its category and no bars.
    EXPECT_EQ(data.categories, QStringList{QStringLiteral("—")});
    EXPECT_TRUE(data.bars.isEmpty());
#else
    ASSERT_EQ(page.chart_row()->count(), 1);
#endif
}

TEST_F(FavoritesTest, AnalyticsKeepsTheLastThirtySalesDays)
{
    sell_on_days(tdb, 40);
    AnalyticsPage page(tdb.db());
    page.reload(); // twice: the old charts are gone, not added to
    EXPECT_EQ(page.best_table()->rowCount(), 10);
    EXPECT_EQ(page.worst_table()->rowCount(), 10);
    // Each table starts with its extreme: the highest profit in one, the lowest in the other. They
    // rank all deals, not those of the charted days: Bag 0 was sold on 1 January, before the first
    // charted day.
    EXPECT_EQ(page.best_table()->item(0, 0)->text(), QStringLiteral("Bag 39"));
    EXPECT_EQ(page.worst_table()->item(0, 0)->text(), QStringLiteral("Bag 0"));
    EXPECT_EQ(page.best_table()->item(0, 3)->text(), QStringLiteral("2025-02-09"));
#if KORVANE_HAVE_CHARTS
    const ChartData data = chart_data(page);
    ASSERT_EQ(data.line.size(), 30);
    ASSERT_EQ(data.bars.size(), 30);
    // Forty days from 1 January end on 9 February. Keeping the last thirty drops the first ten, so
    // the charts begin on 11 January.
    EXPECT_EQ(data.categories.first(), QStringLiteral("01-11"));
    EXPECT_EQ(data.categories.last(), QStringLiteral("02-09"));
    // The running total starts with the first kept day, not with the first sale ever.
    EXPECT_NEAR(data.line.first().y(), data.bars.first(), 1e-9);
    // The last point of the line must equal the sum of all 30 bars. Adding up many fractions
    // leaves small rounding errors, hence the wider tolerance.
    EXPECT_NEAR(data.line.last().y(), std::accumulate(data.bars.begin(), data.bars.end(), 0.0), 1e-6);
    // Points are placed by their index, 0 to 29, not by date, which keeps them in step with the
    // bar categories.
    EXPECT_DOUBLE_EQ(data.line.last().x(), 29);
#endif
}

TEST_F(FavoritesTest, AnalyticsOfTwelveDealsListsTenInEach)
{
    sell_on_days(tdb, 12);
    AnalyticsPage page(tdb.db());
    const QStringList best = column_texts(page.best_table(), 0);
    const QStringList worst = column_texts(page.worst_table(), 0);
    ASSERT_EQ(best.size(), 10);
    ASSERT_EQ(worst.size(), 10);
    EXPECT_EQ(best.first(), QStringLiteral("Bag 11"));
    EXPECT_EQ(worst.first(), QStringLiteral("Bag 0"));
    // With 12 deals the best ten are Bag 11 down to Bag 2 and the worst ten Bag 0 up to Bag 9.
    // Bags 2 to 9 belong in both; a deal taken by one table is not withheld from the other.
    EXPECT_TRUE(best.contains(QStringLiteral("Bag 5")) && worst.contains(QStringLiteral("Bag 5")));
}
