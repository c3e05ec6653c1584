/*
 * Exercises the scan history page and its dialogs on a temporary database. A test stores scans
 * with add_scan, builds and reloads the page, then compares the texts of its tables, so storage,
 * formatting and widgets are checked together. A dialog would wait for a user, so a modal runner
 * set by the test takes its place. That runner, the headless message list and the language outlive
 * a test body, which is why the fixture resets them.
 */
#include "insight/page/history_dialogs.h"
#include "insight/page/history_page.h"
#include "ui/page_tools.h"

#include "base/i18n.h"
#include "page_fixtures.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"
#include "view_table.h"

#include <QDialog>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::add_scan;
using korvane::test::column_texts;
using korvane::test::flip;
using korvane::test::ViewTable;

namespace {

class HistoryPageTest : public ::testing::Test {
protected:
    // The runners set by the tests capture locals of the test body by reference, so one left
    // installed would reach variables that are gone. The language goes back to Russian because the
    // expected texts rely on it.
    void TearDown() override
    {
        set_modal_runner({});
        dialogs::reset();
        dialogs::set_headless(true);
        i18n::set_lang(QStringLiteral("ru"));
    }
    // Leaves exactly the given rows selected: the old selection, including the top row picked by
    // reload, is cleared, then each row is added to the rest. The Rows flag widens column 0 to the
    // whole row.
    void select_rows(HistoryPage& page, const QList<int>& rows)
    {
        auto* table = page.scan_table();
        table->clearSelection();
        for (int r : rows)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    test::TempDatabase tdb;
    const QDateTime t0 = QDateTime(QDate(2025, 3, 15), QTime(18, 5, 0));
};

} // namespace

TEST_F(HistoryPageTest, ScanRowsShowDurationsSummaryAndTheNewestScansFlips)
{
    add_scan(tdb, t0, 59, {flip("T4_BAG", "Martlock", 900, 9)});
    // 125 seconds must read as 2 minutes 5 seconds. The cape has no display name, so it is listed
    // by its item id.
    add_scan(tdb, t0.addDays(1), 125,
             {flip("T6_BOW", "Lymhurst", 12600, 40, "Bow"), flip("T5_CAPE", "Thetford", 300, 3)});
    add_scan(tdb, t0.addDays(40), -1, {}); // still running
    HistoryPage page(tdb.db());
    page.reload();

    auto* scans = page.scan_table();
    // Newest first, as the store lists them, and not re-sorted by the date text.
    EXPECT_EQ(column_texts(scans, 0), (QStringList{"24.04.2025 18:05", "16.03.2025 18:05", "15.03.2025 18:05"}));
    EXPECT_EQ(column_texts(scans, 1), (QStringList{"—", "2м 5с", "59с"}));
    EXPECT_EQ(column_texts(scans, 3), (QStringList{"0", "2", "1"}));
    EXPECT_EQ(column_texts(scans, 5), (QStringList{"—", "Bow  (13k)", "T4_BAG  (900)"}));
    EXPECT_EQ(page.summary_label()->text(), QStringLiteral("Всего сканов: 3"));

    // The top row is selected: the running scan has no flips yet.
    EXPECT_EQ(ViewTable(page.flip_table()).rowCount(), 0);
    select_rows(page, {1});
    const ViewTable flips(page.flip_table());
    ASSERT_EQ(flips.rowCount(), 2);
    EXPECT_EQ(column_texts(flips.view(), 0), (QStringList{"Bow", "T5_CAPE"}));
    EXPECT_EQ(flips.item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("T6_BOW"));
    EXPECT_EQ(flips.item(0, 2)->text(), QStringLiteral("1 Normal"));
    EXPECT_EQ(flips.item(0, 6)->text(), QStringLiteral("12 600"));
    EXPECT_EQ(flips.item(0, 7)->text(), QStringLiteral("40.0"));
    // Two finished scans: every item has metrics.
    EXPECT_EQ(flips.item(0, 8)->text().size(), 5);
    EXPECT_TRUE(flips.item(0, 9)->text().endsWith(QLatin1Char('%')));
}

// A scan that no request answered found nothing because it saw nothing: it says so, in
// either language, while an interrupted one shows the flips it holds.
TEST_F(HistoryPageTest, AFailedScanShowsTheFailureInsteadOfNothingFound)
{
    const qint64 failed = add_scan(tdb, t0, 30, {});
    // add_scan has already stored an end for this scan, so the call changes its outcome. With the
    // same 0 flips but no such status, the column would show a plain 0.
    tdb->scans().finish_scan(failed, 0, QStringLiteral("failed"));
    const qint64 cut = add_scan(tdb, t0.addDays(1), 30, {flip("T4_BAG", "Martlock", 900, 9)});
    tdb->scans().finish_scan(cut, 1, QStringLiteral("interrupted"));
    for (const auto& [lang, text] : {std::pair{"ru", "❌ ошибка"}, std::pair{"en", "❌ failed"}}) {
        i18n::set_lang(QString::fromLatin1(lang));
        // The page is built anew after each language switch, so its texts are made in that
        // language. The interrupted scan is a day newer and comes first.
        HistoryPage page(tdb.db());
        page.reload();
        EXPECT_EQ(column_texts(page.scan_table(), 3), (QStringList{"1", QString::fromUtf8(text)}));
    }
}

TEST_F(HistoryPageTest, CompareNeedsExactlyTwoScans)
{
    for (int i = 0; i < 3; ++i)
        add_scan(tdb, t0.addDays(i), 60, {flip("T4_BAG", "Martlock", 100 * (i + 1))});
    HistoryPage page(tdb.db());
    page.reload();
    int opened = 0;
    // Returns at once in place of a user, so _compare comes back without waiting.
    set_modal_runner([&](QDialog& d) {
        ++opened;
        EXPECT_NE(qobject_cast<CompareDialog*>(&d), nullptr);
        return 0;
    });
    for (const QList<int>& rows : {QList<int>{0}, QList<int>{0, 1, 2}}) {
        select_rows(page, rows);
        page._compare();
        // Taking the messages also empties the list, so each round finds one and the last check of
        // the test finds none.
        const auto shown = dialogs::take_shown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].text, QStringLiteral("Выделите ровно два скана (Ctrl+клик)."));
    }
    EXPECT_EQ(opened, 0);
    select_rows(page, {0, 2});
    page._compare();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

TEST_F(HistoryPageTest, CompareDialogPutsTheNewerScanFirst)
{
    const qint64 older = add_scan(
        tdb, t0, 60, {flip("T4_AXE", "Martlock", 3000, 25, "Axe"), flip("T6_BOW", "Martlock", 2500, 28, "Bow")});
    const qint64 newer =
        add_scan(tdb, t0.addDays(1), 60,
                 {flip("T6_BOW", "Martlock", 5000, 50, "Bow"), flip("T6_BOW", "Lymhurst", 3000, 30, "Bow"),
                  flip("T4_AXE", "Martlock", 2200, 20, "Axe")});
    // Given in either order, the newer scan is A.
    CompareDialog dialog(tdb.db(), older, newer);
    EXPECT_NE(test::label_with_text(dialog, QStringLiteral("16.03.2025 18:05  ↔  15.03.2025 18:05")), nullptr);
    EXPECT_NE(test::label_with_text(dialog, QStringLiteral("Общих предметов: 2")), nullptr);
    // The average runs over flips, not items: (50 + 30 + 20) / 3 = 33.3.
    EXPECT_NE(test::label_with_text(dialog, QStringLiteral("Новее: найдено 3, ср. ROI 33.3%, лучший Bow")), nullptr);
    const ViewTable table(dialog.table());
    EXPECT_EQ(column_texts(table.view(), 0), (QStringList{"Axe", "Bow"}));
    // One flip stands for an item in each scan. For the bow it is the Lymhurst one: ROI 30 - 28 =
    // +2.0, profit 3000 - 2500 = +500. The axe gives 20 - 25 = -5.0 and 2200 - 3000 = -800.
    EXPECT_EQ(column_texts(table.view(), 1), (QStringList{"-5.0", "+2.0"}));
    EXPECT_EQ(column_texts(table.view(), 2), (QStringList{"-800", "+500"}));
    // Ranks read from the older scan to the newer: the axe led with 3000, and its 2200 now stands
    // behind the bow's 3000.
    EXPECT_EQ(column_texts(table.view(), 3), (QStringList{"1 → 2", "2 → 1"}));
    EXPECT_EQ(table.item(0, 2)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(table.item(1, 2)->foreground().color(), QColor(Qt::green));
}

TEST_F(HistoryPageTest, ItemHistoryOfOneDayIsStableWithoutADayCount)
{
    add_scan(tdb, QDateTime::currentDateTime().addSecs(-3600), 60,
             {flip("T6_BOW", "Martlock", 5000, 50, "Bow"), flip("T6_BOW", "Lymhurst", 3000, 30, "Bow")});
    HistoryPage page(tdb.db());
    page.reload();
    QStringList values;
    QString title;
    // The texts are copied out during the call, as the dialog may be gone once the page method
    // returns.
    set_modal_runner([&](QDialog& d) {
        title = d.windowTitle();
        for (QLabel* l : d.findChildren<QLabel*>())
            if (l->property("class").toString() == QLatin1String("cardValue"))
                values << l->text();
        return 0;
    });
    page._open_history(0);
    EXPECT_EQ(title, QStringLiteral("История предмета — Bow"));
    ASSERT_EQ(values.size(), 7);
    // Both flips enter the averages: (50 + 30) / 2 = 40.0 for ROI and (5000 + 3000) / 2 = 4000 for
    // profit.
    EXPECT_EQ(values[2], QStringLiteral("40.0%"));
    EXPECT_EQ(values[3], QStringLiteral("4 000"));
    EXPECT_EQ(values[4], QStringLiteral("→ стабилен"));
    EXPECT_EQ(values[5], QStringLiteral("найден 1 из 30 дней"));
    EXPECT_EQ(values[6], QStringLiteral("2"));
}

TEST_F(HistoryPageTest, ItemWithoutFindsShowsNoFigures)
{
    ItemHistoryDialog dialog(tdb.db(), QStringLiteral("T8_NEVER"), QStringLiteral("Never"));
    int boxes = 0;
    for (QFrame* f : dialog.findChildren<QFrame*>())
        boxes += f->property("class").toString() == QLatin1String("card");
    EXPECT_EQ(boxes, 0);
}
