/*
 * Checks that a purchase made on the scanner page shows up in the trades and inventory pages
 * without either being opened. The three pages live in one MainWindow over one test journal; the
 * test writes a deal, emits the scanner's signal and reads the row counts of the other two. The
 * window's seams are static, so they are set before it is built and reset after it has gone.
 */
#include "deal_fixture.h"

#include "app/main_window.h"
#include "deals/page/inventory_page.h"
#include "deals/page/trades_page.h"
#include "scanner/page/scanner_page.h"
#include "storage/database.h"
#include "ui/widgets.h"

#include <QTableView>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::Journal;

TEST(DealPagesWiring, APurchaseOnTheScannerReachesBothJournalPagesUnvisited)
{
    Journal j;
    auto& seams = MainWindow::seams();
    seams.tray_available = [] { return false; };
    seams.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    {
        const auto entry = [](const char* key, int rank, decltype(PageEntry::factory) factory) {
            return PageEntry{QString::fromLatin1(key),
                             QStringLiteral("x"),
                             QString::fromLatin1(key),
                             QString::fromLatin1(key),
                             false,
                             rank,
                             std::move(factory)};
        };
        MainWindow window(j.db(),
                          {entry("scanner", 0, make_plain_page<ScannerPage>), entry("deals", 1, make_page<TradesPage>),
                           entry("inventory", 2, make_page<InventoryPage>)});
        auto* scanner = window.page_as<ScannerPage>(QStringLiteral("scanner"));
        auto* deals = window.page_as<TradesPage>(QStringLiteral("deals"));
        auto* inventory = window.page_as<InventoryPage>(QStringLiteral("inventory"));
        ASSERT_TRUE(scanner && deals && inventory);
        // An empty table here proves that the page had loaded before the purchase, so the later
        // count of 1 can come only from a refresh.
        ASSERT_EQ(deals->table_model()->rowCount(), 0);

        j.add(QStringLiteral("Лук"), 1000, 2);
        emit scanner->purchase_added();
        EXPECT_EQ(deals->table_model()->rowCount(), 1);
        EXPECT_EQ(inventory->table()->model()->rowCount(), 1);
    }
    // The inner block has already destroyed the window, so nothing still uses the seams when they
    // are cleared for later tests.
    MainWindow::seams() = {};
}
