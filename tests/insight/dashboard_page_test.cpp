/*
 * Checks the dashboard's cards, silver field and table of latest finds against a temporary
 * database. Each test stores settings, deals or scans, builds the page and reads the texts on the
 * cards; where data changes under an open page, reload brings it up to date. Dialogs run headless,
 * so a refused entry is recorded and can be examined instead of blocking the run.
 */
#include "insight/page/dashboard_page.h"
#include "storage/raw_sql.h"

#include "base/i18n.h"
#include "page_fixtures.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::add_scan;
using korvane::test::flip;

namespace {

// Positions in the page's list of cards. The order must stay that of the page: a card inserted
// there but not here makes the later names read their neighbours.
enum { CAPITAL, TODAY, WEEK, MONTH, TURNOVER, ROI, BEST_ITEM, BEST_ROUTE, FOUND, API, DATABASE, LAST_SCAN };

class DashboardTest : public ::testing::Test {
protected:
    // The language is shared between tests, and the one that loops over both ends in English.
    // Headless mode is switched on after the reset so that it holds whatever the reset leaves
    // behind.
    void TearDown() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        i18n::set_lang(QStringLiteral("ru"));
    }
    static QString value(const DashboardPage& page, int card) { return page.cards()[card]->value_label()->text(); }
    test::TempDatabase tdb;
};

} // namespace

TEST_F(DashboardTest, SilverIsStoredAsANumberOrRefused)
{
    DashboardPage page(tdb.db());
    // The cases run in order on one page, and a refused one expects the capital left by the last
    // accepted one: 12 after "12,5". Blanks separate thousands and a comma works as the decimal
    // point. Text that is no number and a number out of range get different messages, so 1e30 is
    // reported as out of range. Both limits are inclusive: 1000000000000 is stored and one more is
    // refused.
    struct Case {
        const char* typed;
        QVariant stored; // invalid: refused, the stored value stays
        const char* capital;
        const char* refusal = "Введите число";
    } cases[] = {
        {"1 250 000", 1250000.0, "1 250 000"},
        {"12,5", 12.5, "12"},
        {"lots", QVariant(), "12"},
        {"-5 000 000", QVariant(), "12", "Серебро — от 0 до 1 000 000 000 000"},
        {"1e30", QVariant(), "12", "Серебро — от 0 до 1 000 000 000 000"},
        {"1000000000001", QVariant(), "12", "Серебро — от 0 до 1 000 000 000 000"},
        {"1000000000000", 1e12, "1 000 000 000 000"},
        {"", 0.0, "0"},
    };
    for (const auto& c : cases) {
        // Read before saving, to show that a refusal leaves the setting as it was.
        const QVariant before = tdb->settings().get(QStringLiteral("silver"));
        page.silver_field()->setText(QString::fromUtf8(c.typed));
        page._save_silver();
        // Collects the messages of this save and empties the record; otherwise the second refusal
        // in a row would count two.
        const auto shown = dialogs::take_shown();
        if (!c.stored.isValid()) {
            ASSERT_EQ(shown.size(), 1) << c.typed;
            EXPECT_EQ(shown[0].title, QStringLiteral("Капитал"));
            EXPECT_EQ(shown[0].text, QString::fromUtf8(c.refusal)) << c.typed;
            EXPECT_EQ(tdb->settings().get(QStringLiteral("silver")), before);
        } else {
            EXPECT_TRUE(shown.isEmpty()) << c.typed;
            EXPECT_DOUBLE_EQ(tdb->settings().get(QStringLiteral("silver")).toDouble(), c.stored.toDouble()) << c.typed;
            // The journal has no deals here, so the capital is the silver alone. 12.5 shows as 12
            // because halves round to even.
            EXPECT_EQ(value(page, CAPITAL), QString::fromUtf8(c.capital)) << c.typed;
        }
    }
}

TEST_F(DashboardTest, EmptyJournalAndJunkSilver)
{
    // Silver typed into the file by hand as text reads as no silver, not as a crash.
    tdb->raw().execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES ('silver', 'a lot')"));
    DashboardPage page(tdb.db());
    EXPECT_EQ(value(page, CAPITAL), QStringLiteral("0"));
    EXPECT_EQ(page.silver_field()->text(), QStringLiteral("0"));
    for (int card : {TODAY, WEEK, MONTH}) {
        EXPECT_EQ(value(page, card), QStringLiteral("0"));
        // A profit of exactly zero takes the colour of a gain.
        EXPECT_TRUE(page.cards()[card]->value_label()->styleSheet().contains(QLatin1String(GREEN)));
    }
    EXPECT_EQ(value(page, ROI), QStringLiteral("0.0%"));
    EXPECT_EQ(value(page, BEST_ITEM), QStringLiteral("—"));
    EXPECT_EQ(value(page, BEST_ROUTE), QStringLiteral("—"));
    EXPECT_EQ(value(page, FOUND), QStringLiteral("0"));
    EXPECT_EQ(value(page, LAST_SCAN), QStringLiteral("—"));
    EXPECT_EQ(value(page, API), QStringLiteral("Проверяется при скане"));
    EXPECT_EQ(value(page, DATABASE), QStringLiteral("✅ OK"));
    EXPECT_EQ(page.finds_table()->rowCount(), 0);

    tdb->settings().set(QStringLiteral("silver"), 1000.5);
    page.reload();
    EXPECT_EQ(page.silver_field()->text(), QStringLiteral("1000")); // halves to even
}

TEST_F(DashboardTest, CapitalProfitsAndBestItemFromTheJournal)
{
    tdb->settings().set(QStringLiteral("silver"), 50000);
    tdb->deals().add_deal(QStringLiteral("Основной"), QStringLiteral("T4_BAG"), QStringLiteral("Bag"), 2, 1000,
                          QStringLiteral("Martlock"));
    tdb->deals().add_deal(QStringLiteral("Основной"), QStringLiteral("T6_BOW"), QStringLiteral("Bow"), 1, 10000,
                          QStringLiteral("Martlock"));
    tdb->deals().add_deal(QStringLiteral("Основной"), QStringLiteral("T5_AXE"), QStringLiteral("Axe"), 1, 5000,
                          QStringLiteral("Martlock"));
    // The deals are found again by name, because set_sold needs the id the journal gave them.
    const QList<Deal> deals = tdb->deals().journal();
    for (const Deal& d : deals) {
        if (d.name.value_or(QString()) == QLatin1String("Bow"))
            tdb->deals().set_sold(d.id, 20000);
        if (d.name.value_or(QString()) == QLatin1String("Axe"))
            tdb->deals().set_sold(d.id, 4000);
    }
    DashboardPage page(tdb.db());
    // 50 000 in silver plus 2 bags at their buying price of 1 000. The bow and the axe are sold,
    // so their 10 000 and 5 000 no longer count, and the sales do not raise the stored silver.
    EXPECT_EQ(value(page, CAPITAL), QStringLiteral("52 000")); // silver + the unsold bags
    EXPECT_EQ(value(page, BEST_ITEM), QStringLiteral("Bow"));
    // Both sales happen during the test, so the day and the month cover the same deals.
    EXPECT_EQ(value(page, TODAY), value(page, MONTH));
    EXPECT_NE(value(page, TODAY), QStringLiteral("0"));
}

TEST_F(DashboardTest, BestRouteLastScanAndLatestFinds)
{
    const QDateTime t0(QDate(2025, 3, 15), QTime(18, 5, 42));
    // Profits add up per city: Martlock has 4000 + 3000 = 7000 and beats Lymhurst, although
    // Lymhurst has the best single flip at 6000.
    add_scan(tdb, t0, 30,
             {flip("T4_BAG", "Martlock", 4000), flip("T5_BAG", "Martlock", 3000), flip("T6_BOW", "Lymhurst", 6000)});
    add_scan(tdb, t0.addDays(1), -1, {flip("T4_CAPE", "Thetford", -200)}); // still running
    // The expected texts are the same in both languages, including the Russian short form in the
    // route.
    for (const char* lang : {"ru", "en"}) {
        i18n::set_lang(QString::fromLatin1(lang));
        DashboardPage page(tdb.db());
        EXPECT_EQ(value(page, BEST_ROUTE), QStringLiteral("Martlock → ЧР"));
        EXPECT_EQ(value(page, LAST_SCAN), QStringLiteral("2025-03-16 18:05")); // the running scan's start
        EXPECT_EQ(value(page, FOUND), QStringLiteral("0"));
        auto* finds = page.finds_table();
        ASSERT_EQ(finds->rowCount(), 4);
        // Newest scan first, and within a scan the last flip added comes first. The order does not
        // follow profit: 6000, 3000, 4000.
        EXPECT_EQ(test::column_texts(finds, 1), (QStringList{"T4_CAPE", "T6_BOW", "T5_BAG", "T4_BAG"}));
        EXPECT_EQ(finds->item(3, 8)->text(), QStringLiteral("03-15 18:05"));
        EXPECT_EQ(finds->item(0, 6)->text(), QStringLiteral("-200"));
    }
}

TEST_F(DashboardTest, BestRouteFollowsNewAndPurgedFlips)
{
    const QDateTime now = QDateTime::currentDateTime();
    add_scan(tdb, now.addDays(-20), 30, {flip("T4_BAG", "Martlock", 9000)});
    add_scan(tdb, now.addDays(-1), 30, {flip("T4_BAG", "Thetford", 5000)});
    tdb.fix_clock(now);
    // This one page stays open through all the changes below, so a best route remembered from an
    // earlier load would show up as a wrong card.
    DashboardPage page(tdb.db());
    EXPECT_EQ(value(page, BEST_ROUTE), QStringLiteral("Martlock → ЧР"));
    // Brings Thetford to 5000 + 5000 = 10 000, just above the 9000 of Martlock.
    add_scan(tdb, now, 30, {flip("T5_BAG", "Thetford", 5000)});
    page.reload();
    EXPECT_EQ(value(page, BEST_ROUTE), QStringLiteral("Thetford → ЧР"));
    // The purge measures age from this clock. With 14 days to keep, the Martlock flip from 20 days
    // ago falls out.
    tdb.fix_clock(now);
    tdb->raw().execute(QStringLiteral("DELETE FROM flips WHERE city = 'Thetford'"));
    tdb->scans().purge_old_prices(14); // the Martlock flip goes as well: nothing is left
    page.reload();
    EXPECT_EQ(value(page, BEST_ROUTE), QStringLiteral("—"));
}
