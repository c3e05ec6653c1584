/*
 * Tests the page that lists deals still held: its table, its three summary cards, its context menu
 * and its character filter. Each test fills a Journal, builds an InventoryPage over it and reads
 * cells and cards as formatted text. Data written after the page was built shows up after
 * reload(), while a sale made from the page's own menu refreshes it at once. The cards give, in
 * order, the money spent, the value at list prices and the market estimate.
 */
#include "deal_fixture.h"

#include "deals/page/inventory_page.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "ui/card.h"
#include "ui/widgets.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::card_values;
using korvane::test::Journal;
using korvane::test::MenuAnswer;
using korvane::test::PriceAnswer;

namespace {

// Returns the displayed text, so numbers come with a space between thousands and a missing value
// comes as a dash. The row is the one on screen and follows the current sort.
QString text_at(const InventoryPage& page, int row, int column)
{
    return page.table()->model()->index(row, column).data().toString();
}

} // namespace

TEST(InventoryPage, OnlySoldDealsLeaveItEmpty)
{
    Journal j;
    j.db().deals().set_sold(j.add(), 2000);
    InventoryPage page(j.db());
    EXPECT_EQ(page.table()->model()->rowCount(), 0);
    // With nothing held, the money spent is a true 0, while the list value and the market estimate
    // are unknown and show a dash.
    EXPECT_EQ(card_values(page), (QStringList{QStringLiteral("0"), QStringLiteral("—"), QStringLiteral("—")}));
}

// The market price is the lowest sell price over cities and qualities: 5000 in Lymhurst beats 5200
// in Martlock. The Black Market entry is left out, or its 100 would win.
TEST(InventoryPage, MarketEstimateCountsOnlyPricedPositions)
{
    Journal j;
    j.db().scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5200, 0);
    j.db().scans().save_price(QStringLiteral("T4_BAG"), 2, QStringLiteral("Lymhurst"), 5000, 0);
    j.db().scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Black Market"), 100, 9000);
    const qint64 priced = j.add(QStringLiteral("Сумка"), 4000, 3, QStringLiteral("T4_BAG"));
    // An empty item id stands for something typed in by hand. The lot still counts as money spent,
    // but it has no icon and no market price.
    j.add(QStringLiteral("Что-то своё"), 1000, 2, QString());
    j.db().deals().set_listed(priced, 6000);
    InventoryPage page(j.db());
    ASSERT_EQ(page.table()->model()->rowCount(), 2);
    EXPECT_EQ(text_at(page, 0, InventoryPage::MARKET), QStringLiteral("5 000"));
    EXPECT_EQ(text_at(page, 1, InventoryPage::MARKET), QStringLiteral("—")) << "no item id, no market price";
    EXPECT_TRUE(page.table()->model()->index(1, InventoryPage::ICON).data(Qt::DecorationRole).isNull());
    // The value column is the purchase cost of the lot, 3 * 4000, and not its market worth.
    EXPECT_EQ(text_at(page, 0, InventoryPage::VALUE), QStringLiteral("12 000"));
    EXPECT_EQ(text_at(page, 0, InventoryPage::STATUS), QStringLiteral("📤 На продаже"));
    // Spent is 12 000 for the bags plus 2 * 1000 for the other lot. The list value is 3 * 6000, as
    // one lot is listed, and the estimate is 3 * 5000, as one lot has a price.
    EXPECT_EQ(card_values(page),
              (QStringList{QStringLiteral("14 000"), QStringLiteral("18 000"), QStringLiteral("15 000")}));
}

TEST(InventoryPage, SellingFromTheMenuRemovesThePositionAtOnce)
{
    Journal j;
    j.add(QStringLiteral("Лук"), 1000, 2, QStringLiteral("T4_2H_BOW"), QStringLiteral("Вася"));
    j.add(QStringLiteral("Сумка"), 3000, 1, QStringLiteral("T4_BAG"), QStringLiteral("Петя"));
    InventoryPage page(j.db());
    page.resize(1200, 700);
    // The page is sized and shown so that the table has a real layout; the menu is opened at a
    // point taken from visualRect.
    page.show();
    // Sorting by name fixes which lot is in row 0, the row the menu is opened on.
    page.table()->sortByColumn(InventoryPage::ITEM, Qt::AscendingOrder);
    ASSERT_EQ(text_at(page, 0, InventoryPage::ITEM), QStringLiteral("Лук"));
    EXPECT_EQ(card_values(page)[0], QStringLiteral("5 000"));

    // These two answer the menu and the price prompt in place of a user, so they must exist before
    // the menu is opened.
    MenuAnswer menu;
    PriceAnswer price;
    menu.choose = QStringLiteral("✅ Продалось (мгновенно)…");
    price.answer = 1500;
    page.open_menu_at(page.table()->visualRect(page.table()->model()->index(0, InventoryPage::ITEM)).center());
    // The price prompt starts from the lot's purchase price per unit, 1000, and not from the 2000
    // paid for both.
    EXPECT_EQ(price.starts, QList<qint64>{1000});
    ASSERT_EQ(page.table()->model()->rowCount(), 1);
    // Of the 5 000 spent, the 2 * 1000 of the sold lot are gone from the table and from the card
    // together.
    EXPECT_EQ(text_at(page, 0, InventoryPage::ITEM), QStringLiteral("Сумка"));
    EXPECT_EQ(card_values(page)[0], QStringLiteral("3 000"));

    // A click below the last row opens nothing.
    menu.shown = 0;
    // One row is left in a page 700 high, so a point two pixels above the bottom edge lies under
    // it.
    page.open_menu_at(QPoint(5, page.table()->viewport()->height() - 2));
    EXPECT_EQ(menu.shown, 0);

    // The character filter narrows table and cards.
    j.add(QStringLiteral("Шлем"), 700, 1, QStringLiteral("T4_HEAD_PLATE_SET1"), QStringLiteral("Вася"));
    page.reload();
    // Two characters own deals here, so one of the three entries is not a character's name.
    EXPECT_EQ(page.character_filter()->count(), 3);
    page.character_filter()->setCurrentIndex(page.character_filter()->findText(QStringLiteral("Вася")));
    // The bow sold above also belonged to this character, but a sold deal stays out whatever the
    // filter says, so the helmet alone is left.
    ASSERT_EQ(page.table()->model()->rowCount(), 1);
    EXPECT_EQ(text_at(page, 0, InventoryPage::ITEM), QStringLiteral("Шлем"));
    EXPECT_EQ(card_values(page)[0], QStringLiteral("700"));
}

// Thousands of lots are in the table as soon as the reload returns, in the order the player
// sorted them, and a reload replaces every row.
TEST(InventoryPage, ThousandsOfLotsShowAtOnceAndAReloadReplacesThem)
{
    Journal j;
    j.db().scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 50, 0);
    const int lots = 2001;
    QList<QVariantList> rows;
    // Quantities run from 1 to 7 again and again. 2001 lots make 285 full rounds of 28 and a rest
    // of 1 to 6, which is 7980 + 21 = 8001 units.
    for (int i = 0; i < lots; ++i)
        rows.append({QStringLiteral("Основной"), QStringLiteral("T4_BAG"), QStringLiteral("Сумка %1").arg(i), 1 + i % 7,
                     10.0, QStringLiteral("Martlock"), QStringLiteral("2026-12-01 10:00:00"),
                     QStringLiteral("bought")});
    // The rows are written with one batch statement, past the deals interface and before the page
    // exists.
    j.db().raw().executemany(
        QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts,"
                       " status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        rows);

    InventoryPage page(j.db());
    // 8001 units at 10 give 80 010 spent and, at the market price of 50, 400 050. No lot is
    // listed, so the middle card shows a dash.
    EXPECT_EQ(card_values(page),
              (QStringList{QStringLiteral("80 010"), QStringLiteral("—"), QStringLiteral("400 050")}));
    // No events are processed between building the page and this count, so rows added later in
    // portions would make it fail.
    ASSERT_EQ(page.table()->model()->rowCount(), lots);
    EXPECT_EQ(text_at(page, lots - 1, InventoryPage::MARKET), QStringLiteral("50"));
    EXPECT_EQ(text_at(page, lots - 1, InventoryPage::ITEM), QStringLiteral("Сумка 2000"));

    // Sorted by quantity (by value: 7 after 1, not as text), the order holds across a reload
    // that renames every lot.
    page.table()->sortByColumn(InventoryPage::QTY, Qt::DescendingOrder);
    // Renaming every lot behind the page's back makes a stale row visible: one that still reads as
    // a bag was not replaced.
    j.db().raw().execute(QStringLiteral("UPDATE deals SET name = 'Шлем'"));
    page.reload();
    ASSERT_EQ(page.table()->model()->rowCount(), lots);
    for (int r = 0; r < lots; ++r) {
        ASSERT_EQ(text_at(page, r, InventoryPage::ITEM), QStringLiteral("Шлем")) << "row " << r;
        if (r > 0) {
            // Equal quantities are common, so neighbours may be equal; what must not happen is a
            // rise from one row to the next.
            ASSERT_LE(text_at(page, r, InventoryPage::QTY).toInt(), text_at(page, r - 1, InventoryPage::QTY).toInt())
                << "row " << r;
        }
    }
    EXPECT_EQ(text_at(page, 0, InventoryPage::QTY), QStringLiteral("7"));
}

// A screen reader reads each visible cell's text, the amounts as shown.
TEST(InventoryPage, ScreenReaderReadsTheCells)
{
    Journal j;
    j.db().scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 0);
    j.add(QStringLiteral("Сумка"), 4000, 3, QStringLiteral("T4_BAG"), QStringLiteral("Вася"));
    InventoryPage page(j.db());
    page.resize(1400, 600);
    page.show();
    // Accessibility is switched on for the whole process, which is why the test switches it off
    // again at its end.
    QAccessible::setActive(true);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(page.table());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->rowCount(), 1);
    const auto text = [&](int col) {
        QAccessibleInterface* cell = cells->cellAt(0, col);
        // A missing cell becomes an empty text, so the comparison below fails with a message
        // instead of reading through a null pointer.
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(text(InventoryPage::ITEM), QStringLiteral("Сумка"));
    EXPECT_EQ(text(InventoryPage::CHARACTER), QStringLiteral("Вася"));
    EXPECT_EQ(text(InventoryPage::QTY), QStringLiteral("3"));
    EXPECT_EQ(text(InventoryPage::MARKET), QStringLiteral("5 000"));
    // The lot was never put on sale, and the reader must get the dash that is on screen.
    EXPECT_EQ(text(InventoryPage::LISTED), QStringLiteral("—"));
    QAccessible::setActive(false);
}
