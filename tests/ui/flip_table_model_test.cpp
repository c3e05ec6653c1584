/*
 * Checks the flip model, the proxies that filter it by city and search text, and the tabs built on
 * them, then the screen-reader and copy paths of a table view. Records go in through set_flips()
 * or fill(), and the tests read the display text back through a proxy, which is what a view shows.
 * Models and proxies are locals declared in that order, so each proxy goes before the model it
 * reads.
 */
#include "reference/data.h"
#include "ui/cell_table_model.h"
#include "ui/flip_table_model.h"
#include "ui/flip_tabs.h"
#include "ui/table_tools.h"
#include "ui/table_view.h"

#include "temp_database.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The amounts agree with each other: buy is 1000, bm is 1000 + profit, and bm_gross equals bm. pct
// is taken as given and not worked out from the profit. The id is made from the upper-cased name,
// so cape becomes T4_CAPE, the key that the rename test uses.
Flip flip(const QString& name, const QString& city, qint64 profit, double pct = 10)
{
    Flip f;
    f.item_id = QStringLiteral("T4_") + name.toUpper();
    f.name = name;
    f.tier = QStringLiteral("T4");
    f.city = city;
    f.buy = 1000;
    f.bm = 1000 + profit;
    f.bm_gross = f.bm;
    f.profit = profit;
    f.pct = pct;
    return f;
}

// Follows the row order of the model passed in; given a proxy, it returns the rows as filtered and
// sorted.
QStringList column(const QAbstractItemModel& model, int col)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.index(r, col).data().toString();
    return out;
}

} // namespace

// A column of amounts sorts by value, not by its grouped text; names sort as text.
TEST(FlipTableModel, NumericColumnsSortByValueAndTextColumnsByText)
{
    FlipTableModel model(FlipColumns::Scan);
    model.set_flips({flip(QStringLiteral("b"), QStringLiteral("Martlock"), 15000),
                     flip(QStringLiteral("a"), QStringLiteral("Martlock"), 900),
                     flip(QStringLiteral("C"), QStringLiteral("Martlock"), 1200)});
    // An empty city name makes the tab that takes the flips of all cities.
    FlipTabProxy all(&model, QString());
    struct Case {
        int column;
        Qt::SortOrder order;
        QStringList names;
    };
    // As text, 900 would come last, since 9 follows 1; by value it comes first. In the name column
    // the capital C goes before a, because capitals have the lower character codes.
    const QList<Case> cases = {
        {10, Qt::AscendingOrder, {"a", "C", "b"}}, // 900, 1 200, 15 000
        {10, Qt::DescendingOrder, {"b", "C", "a"}},
        {1, Qt::AscendingOrder, {"C", "a", "b"}},  // case-sensitive, as the item tables
        {-1, Qt::AscendingOrder, {"b", "a", "C"}}, // no column: the order they came in
    };
    for (const Case& c : cases) {
        // One proxy serves all the cases, so the last one, column -1, also shows that an earlier
        // sort can be undone and that the source rows kept their order.
        all.sort(c.column, c.order);
        EXPECT_EQ(column(all, 1), c.names) << "column " << c.column;
    }
    all.sort(10, Qt::AscendingOrder);
    EXPECT_EQ(column(all, 10), (QStringList{"900", "1 200", "15 000"}));
}

// Each city tab holds its city's flips; the search folds case the model's way.
TEST(FlipTableModel, TabsFilterByCityAndSearchFoldsCase)
{
    struct Case {
        FlipTableModel::Fold fold;
        QString needle;
        int all_rows;
    };
    // Case folding turns both ΟΔΟΣ and οδος into οδοσ, so they meet. Lower-casing keeps the final
    // ς of the needle while the name ends in σ, so nothing is found. МЕЧ matches twice because a
    // part of a name is enough: Меченосца begins with it. The empty needle lets all three rows
    // through.
    const QList<Case> cases = {
        {FlipTableModel::Fold::CaseFold, QStringLiteral("МЕЧ"), 2},
        {FlipTableModel::Fold::Lower, QStringLiteral("МЕЧ"), 2},
        {FlipTableModel::Fold::CaseFold, QStringLiteral("οδος"), 1}, // a final sigma folds to σ
        {FlipTableModel::Fold::Lower, QStringLiteral("οδος"), 0},
        {FlipTableModel::Fold::Lower, QString(), 3},
    };
    for (const Case& c : cases) {
        FlipTableModel model(FlipColumns::Live, c.fold);
        model.set_flips({flip(QStringLiteral("Плащ Меченосца"), QStringLiteral("Thetford"), 10),
                         flip(QStringLiteral("ΟΔΟΣ"), QStringLiteral("Lymhurst"), 20),
                         flip(QStringLiteral("меч"), QStringLiteral("Thetford"), 30)});
        FlipTabProxy all(&model, QString());
        FlipTabProxy thetford(&model, QStringLiteral("Thetford"));
        EXPECT_EQ(thetford.rowCount(), 2);
        // The needle is folded by the same model that folds the names, so both are compared in one
        // form.
        all.set_needle(model.fold(c.needle));
        EXPECT_EQ(all.rowCount(), c.all_rows) << c.needle.toStdString();
    }
}

// A name loaded later changes the cell and the search, not the record the row was made from;
// a tab not in view holds its rows back until it is shown.
TEST(FlipTabs, RenameKeepsTheRecordAndHiddenTabsWaitUntilShown)
{
    test::TempDatabase t;
    FlipTabs tabs(FlipColumns::Live, FlipTableModel::Fold::Lower, t.db(), QStringLiteral("test"));
    // Tab 0 holds all cities, so a city's tab is its place in SCAN_CITIES plus one. A city missing
    // from the list would give -1 + 1 = 0 and land on the tab for all.
    const int thetford = 1 + int(SCAN_CITIES().indexOf(QStringLiteral("Thetford")));
    tabs.fill({flip(QStringLiteral("cape"), QStringLiteral("Thetford"), 10)}, true);
    EXPECT_EQ(tabs.proxy(0)->rowCount(), 1);
    EXPECT_EQ(tabs.proxy(thetford)->rowCount(), 0);
    tabs.show_tab(thetford);
    EXPECT_EQ(tabs.proxy(thetford)->rowCount(), 1);

    tabs.model()->rename({{QStringLiteral("T4_CAPE"), QStringLiteral("Плащ")}});
    const QModelIndex name = tabs.proxy(0)->index(0, 1);
    EXPECT_EQ(name.data().toString(), QStringLiteral("Плащ"));
    EXPECT_EQ(name.data(FlipTableModel::FLIP_ROLE).value<Flip>().name, QStringLiteral("cape"));
    // The row is found only if the blanks are trimmed, the capitals folded and the new name
    // searched: cape has nothing in common with this text.
    tabs.set_search(QStringLiteral(" ПЛАЩ "));
    EXPECT_EQ(tabs.proxy(0)->rowCount(), 1);

    // Titles are brought up to date by this call, made after each change. One flip with profit 10
    // and pct 10 gives (1 | ⌀10 | 10%); with no flips the brackets go and the bare city name is
    // left.
    tabs.refresh_titles();
    EXPECT_EQ(tabs.tabText(thetford), QStringLiteral("Thetford (1 | ⌀10 | 10%)"));
    tabs.model()->clear();
    tabs.refresh_titles();
    EXPECT_EQ(tabs.tabText(thetford), QStringLiteral("Thetford"));
}

// Headers follow their cells' alignment once there are rows, as the item tables did.
TEST(FlipTableModel, HeadersCentreOverNumericColumnsOnceFilled)
{
    FlipTableModel model(FlipColumns::History);
    // An invalid value means the model states no alignment and leaves it to the header view.
    // clear() has to bring this state back, as the end of the test checks.
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    model.set_flips({flip(QStringLiteral("a"), QStringLiteral("Martlock"), 1)});
    EXPECT_EQ(model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignCenter | Qt::AlignVCenter));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::TextAlignmentRole).isValid()); // the tier is text here
    model.clear();
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
}

// A screen reader reads each visible cell's text through the view.
TEST(FlipTableModel, ScreenReaderReadsCellTexts)
{
    FlipTableModel model(FlipColumns::Scan);
    model.set_flips({flip(QStringLiteral("Сумка"), QStringLiteral("Martlock"), 7000)});
    FlipTabProxy all(&model, QString());
    // The view has no parent, so the test deletes it itself, while the proxy and model it reads
    // are still alive.
    QTableView* view = make_table_view(&all);
    view->resize(1400, 400);
    view->show();
    // Switches accessibility on without a real screen reader being connected.
    QAccessible::setActive(true);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->rowCount(), 1);
    // A missing cell reads as empty text, so the comparison fails with a message instead of a null
    // pointer being followed.
    const auto text = [&](int col) {
        QAccessibleInterface* cell = cells->cellAt(0, col);
        return cell ? cell->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(text(1), QStringLiteral("Сумка"));
    EXPECT_EQ(text(5), QStringLiteral("Martlock"));
    EXPECT_EQ(text(10), QStringLiteral("7 000"));
    delete view;
}

// The copy menu of a view copies the clicked row's name as shown, and offers nothing below
// the rows.
TEST(CellTableModel, CopyMenuOnAViewCopiesTheRowsName)
{
    CellTableModel model({QStringLiteral("ID"), QStringLiteral("Name")});
    model.set_rows({{TableCell::plain(QStringLiteral("T4_BAG")), TableCell::plain(QStringLiteral("Сумка"))},
                    {TableCell::plain(QStringLiteral("T5_CAPE")), TableCell::plain(QStringLiteral("Плащ"))}});
    CellSortProxy shown(&model);
    QTableView* view = make_table_view(&shown, 1);
    view->resize(600, 400);
    // Shown row 0 is now model row 1. A copy that took the shown row number for a model row would
    // give Сумка.
    view->sortByColumn(1, Qt::AscendingOrder); // Плащ first
    attach_copy_menu(view, 1);
    int menus = 0;
    // Answers in place of a person: counts the menu and picks its first action. The lambda refers
    // to the local counter, so it has to be taken out again before the test returns.
    set_menu_runner([&](QMenu& menu, const QPoint&) {
        ++menus;
        return menu.actions().value(0);
    });
    emit view->customContextMenuRequested(view->visualRect(shown.index(0, 0)).center());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Плащ"));
    // Two pixels above the bottom edge, far below the two rows in a view 400 px high, so the count
    // of menus stays at 1.
    emit view->customContextMenuRequested(QPoint(5, view->viewport()->height() - 2));
    EXPECT_EQ(menus, 1);
    set_menu_runner({});
    delete view;
}
