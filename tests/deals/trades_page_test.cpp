/*
 * Drives the trades page the way a player would and checks the result in the table and tree
 * models, the summary cards and the database. A test usually fills a Journal with deals, builds a
 * page over its database, acts through the page's widgets or methods, then reads back what is
 * shown and stored. Message boxes and file dialogs are scripted: an answer or file name is pushed
 * before the action, and dialogs::take_shown() afterwards hands over the messages and empties the
 * list, so each check sees just its own. MenuAnswer and PriceAnswer do the same for the context
 * menu and the price prompt. After a direct change to the database the page must be reloaded
 * before its models are read.
 */
#include "deal_fixture.h"
#include "event_wait.h"
#include "fake_game_services.h"
#include "xlsx_read.h"

#include "deals/page/trades_page.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "ui/card.h"
#include "ui/fold_panel.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>
#include <QtTest/QTest>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::card_values;
using korvane::test::DEAL_NOW;
using korvane::test::Journal;
using korvane::test::MenuAnswer;
using korvane::test::PriceAnswer;

namespace {

QStringList combo_items(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// The ids the table shows, top to bottom.
QList<qint64> shown_ids(const TradesPage& page)
{
    // Read from the model in its current order, so a test that compares whole lists first sorts by
    // ID to make that order certain.
    QList<qint64> out;
    for (int r = 0; r < page.table_model()->rowCount(); ++r)
        out << page.table_model()->line_at(r).id;
    return out;
}

// Replaces the selection rather than adding to it, so an empty list leaves nothing selected. Rows
// are positions in the current sort order, not deal ids.
void select_rows(TradesPage& page, const QList<int>& rows)
{
    QItemSelectionModel* s = page.table()->selectionModel();
    s->clearSelection();
    for (int r : rows)
        s->select(page.table_model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Gives the centre of the row's item cell in viewport coordinates, as visualRect() reports them.
// Mouse events made from it must therefore go to the table's viewport, not to the table itself.
QPoint row_point(TradesPage& page, int row)
{
    return page.table()->visualRect(page.table_model()->index(row, DealTableModel::ITEM)).center();
}

// Finds the row by deal id, so the result does not depend on sorting. A deal that is filtered out
// gives "<absent>", which makes a failed comparison readable instead of asking the model for a
// negative row.
QString cell(const TradesPage& page, qint64 id, int column)
{
    const int row = page.table_model()->row_of(id);
    return row < 0 ? QStringLiteral("<absent>") : page.table_model()->text(row, column);
}

// A shown page with a fixed clock over a journal that the test owns. The page works on the
// journal's database, so the Journal must be declared first and thus destroyed last.
struct Page {
    Journal& j;
    TradesPage page;
    explicit Page(Journal& journal)
        : j(journal)
        , page(journal.db())
    {
        // The constructor has already begun reading before the clock can be set, so the reload()
        // below repeats the read with DEAL_NOW as the current time. Without it, anything that
        // depends on today would follow the real date.
        page.set_clock(manual_clock(DEAL_NOW).second);
        // The size and show() matter to the tests that use row positions or isVisible(): a hidden
        // widget is never visible, and its rows may not be laid out yet.
        page.resize(1500, 900);
        page.show();
        page.reload();
    }
};

} // namespace

TEST(TradesPage, AnEmptyJournal)
{
    Journal j;
    Page p(j);
    // Other tests use these positions too: 1 is revenue, 2 profit, 3 expected profit with its "~",
    // 4 the number of unsold deals, and 5 the share of profitable sales. With no sales that share
    // has no divisor, so it reads "—" and not 0%.
    EXPECT_EQ(card_values(p.page).mid(0, 6),
              (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("~0"),
                           QStringLiteral("0"), QStringLiteral("—")}));
    // The filter has one entry more than the add form: "Все" can select deals, but a new deal
    // needs a real character.
    EXPECT_EQ(combo_items(p.page.character_filter()), (QStringList{QStringLiteral("Все"), QStringLiteral("Основной")}));
    EXPECT_EQ(combo_items(p.page.add_character()), QStringList{QStringLiteral("Основной")});
    EXPECT_EQ(p.page.table_model()->rowCount(), 0);
    EXPECT_EQ(p.page.tree_model()->rowCount(), 0);
}

TEST(TradesPage, AddFormNamesAndIds)
{
    Journal j;
    // Two levels of one item are named before the page is built. They let the cases below check
    // the lookup by name, and the last line check that completion merges the levels.
    j.db().names().save_name(QStringLiteral("T5_MAIN_SWORD"), QStringLiteral("RU-RU"), QStringLiteral("Палаш адепта"));
    j.db().names().save_name(QStringLiteral("T5_MAIN_SWORD@1"), QStringLiteral("RU-RU"),
                             QStringLiteral("Палаш адепта @1"));
    Page p(j);
    // The typed text is trimmed, then matched either as an item id, in any case, or as a known
    // name. The level is appended to both the name and the id: "Палаш адепта" with level 3 is
    // stored as "Палаш адепта @3" and T5_MAIN_SWORD@3, though only the base and level 1 have saved
    // names. Level 0 appends nothing, and an unknown name is stored without an id.
    const struct {
        const char* typed;
        int ench;
        const char* name;
        const char* item_id;
    } cases[] = {
        {"t6_2h_bow", 2, "t6_2h_bow @2", "T6_2H_BOW@2"},
        {"Палаш адепта", 3, "Палаш адепта @3", "T5_MAIN_SWORD@3"},
        {"  Палаш адепта ", 0, "Палаш адепта", "T5_MAIN_SWORD"},
        {"палаш адепта", 0, "палаш адепта", ""}, // the match is exact, case included
        {"Старый меч", 1, "Старый меч @1", ""},
        {"T4_BAG@2", 3, "T4_BAG@2", "T4_BAG@2"}, // already enchanted: nothing appended
    };
    for (const auto& c : cases) {
        p.page.item_field()->setText(QString::fromUtf8(c.typed));
        // The index in the box is the level itself: index 2 gives "@2".
        p.page.ench_box()->setCurrentIndex(c.ench);
        p.page.price_box()->setValue(1500);
        // The spaces around the comment are there to be trimmed; the stored text is compared
        // without them.
        p.page.comment_field()->setText(QStringLiteral(" заметка "));
        p.page.add_deal();
        const Deal last = j.db().deals().journal().last();
        EXPECT_EQ(last.name.value_or(QString()), QString::fromUtf8(c.name)) << c.typed;
        // value_or() makes a missing id and an empty one equal here, so the cases with "" accept
        // either.
        EXPECT_EQ(last.item_id.value_or(QString()), QString::fromUtf8(c.item_id)) << c.typed;
        EXPECT_EQ(last.comment.value_or(QString()), QStringLiteral("заметка"));
        EXPECT_TRUE(p.page.item_field()->text().isEmpty()) << "the item field empties after adding";
        EXPECT_EQ(p.page.price_box()->value(), 1500) << "the price keeps its value";
    }
    EXPECT_EQ(p.page.completer()->model()->rowCount(), 1) << "one base name for both levels";
}

TEST(TradesPage, AddFormRefusesWhatTheStoreShouldNotKeep)
{
    Journal j;
    Page p(j);
    const struct {
        const char* label;
        const char* item;
        const char* price_text; // typed into the price field; null keeps the value 1500
        const char* qty_text;
        const char* warning;
    } cases[] = {
        {"no item name", "   ", nullptr, nullptr, "Укажите название предмета"},
        {"price 0", "Лук", "0", nullptr, "Укажите цену покупки"},
        {"price field cleared", "Лук", "", nullptr, "Укажите цену покупки"},
        {"quantity field cleared", "Лук", nullptr, "", "Укажите количество"},
    };
    for (const auto& c : cases) {
        // Every field is set to a valid value again for each case, so that only the field under
        // test can cause the refusal.
        p.page.item_field()->setText(QString::fromUtf8(c.item));
        p.page.price_box()->setValue(1500);
        p.page.qty_box()->setValue(3);
        // The text goes into the spin box's inner line edit because setValue() cannot leave a
        // field empty. Null and "" differ here: null skips the step and keeps the valid value,
        // while "" clears the field.
        if (c.price_text)
            p.page.price_box()->findChild<QLineEdit*>()->setText(QString::fromUtf8(c.price_text));
        if (c.qty_text)
            p.page.qty_box()->findChild<QLineEdit*>()->setText(QString::fromUtf8(c.qty_text));
        p.page.add_deal();
        const auto shown = dialogs::take_shown();
        // Must stop the test on failure, since shown[0] is read next. Exactly one message also
        // means that the page stops at the first problem it finds.
        ASSERT_EQ(shown.size(), 1) << c.label;
        EXPECT_EQ(shown[0].title, QStringLiteral("Сделка")) << c.label;
        EXPECT_EQ(shown[0].text, QString::fromUtf8(c.warning)) << c.label;
        EXPECT_TRUE(j.db().deals().journal().isEmpty()) << c.label;
    }
}

TEST(TradesPage, BulkMenuOffersWhatFitsEverySelectedDeal)
{
    Journal j;
    const qint64 a = j.add(), b = j.add(), c = j.add();
    Page p(j);
    MenuAnswer menu;
    const QString list_all = QStringLiteral("📤 Выставить все на продажу…");
    const QString sell_all = QStringLiteral("✅ Отметить все проданными…");
    const QString remove = QStringLiteral("🗑 Удалить выделенные (3)");
    // The changes add up from case to case: b is still listed when c is sold. One listed deal
    // removes the offer to list all, and one sold deal removes the offer to sell all as well.
    // Deleting fits any status, so it stays throughout.
    const struct {
        const char* label;
        std::function<void()> arrange;
        QStringList offered;
    } cases[] = {
        {"three bought", [] {}, {QStringLiteral("Выделено сделок: 3"), list_all, sell_all, remove}},
        {"one listed among them",
         [&] { j.db().deals().set_listed(b, 2000); },
         {QStringLiteral("Выделено сделок: 3"), sell_all, remove}},
        {"one sold among them",
         [&] { j.db().deals().set_sold(c, 2000); },
         {QStringLiteral("Выделено сделок: 3"), remove}},
    };
    for (const auto& k : cases) {
        k.arrange();
        p.page.reload();
        select_rows(p.page, {0, 1, 2});
        // The point lies inside the selection, so the menu is the one for three deals. With
        // nothing to choose yet, the menu is only recorded in menu.offered.
        p.page.open_menu_at(row_point(p.page, 1));
        EXPECT_EQ(menu.offered, k.offered) << k.label;
    }

    // Listing all from the menu prompts with the smallest id's deal and lists every one.
    j.db().deals().unsell(c);
    // b and c have to be back to bought, or the menu would not offer to list all. The page learns
    // of it through the reload() that follows.
    j.db().deals().set_unlisted(b);
    p.page.reload();
    PriceAnswer price;
    price.answer = 1700;
    // From here on the menu answers with this entry, so opening it also carries out the action.
    menu.choose = list_all;
    select_rows(p.page, {0, 1, 2});
    p.page.open_menu_at(row_point(p.page, 0));
    // The single entry shows that one prompt served all three deals; the loop below checks that
    // its answer of 1700 reached each of them.
    EXPECT_EQ(price.starts, QList<qint64>{1300});
    for (qint64 id : {a, b, c})
        EXPECT_EQ(j.deal(id)["list_price"].toDouble(), 1700) << id;
}

TEST(TradesPage, DeletePromptNamesFiveDealsAndCountsTheRest)
{
    Journal j;
    for (int i = 1; i <= 7; ++i)
        j.add(QStringLiteral("Предмет %1").arg(i));
    Page p(j);
    // Sorted by ID, row 0 is "Предмет 1" and row 6 is "Предмет 7", which ties the row numbers in
    // the cases to the names in the prompts.
    p.page.table()->sortByColumn(DealTableModel::ID, Qt::AscendingOrder);
    const QString five_names = QStringLiteral("\n• Предмет 1\n• Предмет 2\n• Предмет 3\n• Предмет 4\n• Предмет 5");
    // Up to five names are listed, and the rest are only counted: 7 selected gives five names and
    // 7 − 5 = 2 more, while exactly 5 gives no closing line. A single deal is named in the
    // question itself, without a list.
    const struct {
        QList<int> rows;
        QString text;
    } cases[] = {
        {{0, 1, 2, 3, 4}, QStringLiteral("Удалить сделок: 5?") + five_names},
        {{0, 1, 2, 3, 4, 5, 6}, QStringLiteral("Удалить сделок: 7?") + five_names + QStringLiteral("\n…и ещё 2")},
        {{1}, QStringLiteral("Удалить сделку «Предмет 2»?")},
    };
    for (const auto& c : cases) {
        select_rows(p.page, c.rows);
        // The answer has to be waiting before the call, because delete_selected() asks its
        // question and acts on the reply before it returns.
        dialogs::push_answer(QMessageBox::No);
        p.page.delete_selected();
        const auto shown = dialogs::take_shown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].title, QStringLiteral("Удаление"));
        EXPECT_EQ(shown[0].text, c.text);
    }
    EXPECT_EQ(j.db().deals().journal().size(), 7) << "No deletes nothing";

    // The prompt is worded when it is shown, so the new language applies to a page that was built
    // earlier.
    i18n::set_lang(QStringLiteral("en"));
    select_rows(p.page, {0, 1, 2, 3, 4, 5, 6});
    dialogs::push_answer(QMessageBox::Yes);
    p.page.delete_selected();
    EXPECT_TRUE(dialogs::take_shown()[0].text.endsWith(QStringLiteral("\n…and 2 more")));
    EXPECT_TRUE(j.db().deals().journal().isEmpty());
    EXPECT_EQ(p.page.table_model()->rowCount(), 0);

    select_rows(p.page, {});
    p.page.delete_selected();
    EXPECT_TRUE(dialogs::take_shown().isEmpty()) << "no selection, no prompt";
}

TEST(TradesPage, PeriodsCountADealByItsLatestTime)
{
    Journal j;
    const QDateTime now = DEAL_NOW;
    // j.at() sets the time that the following journal changes are recorded with, so the order of
    // these calls decides each deal's dates.
    j.at(now.addDays(-1));
    const qint64 bought_yesterday_sold_today = j.add();
    const qint64 bought_yesterday = j.add();
    j.at(now.addDays(-8));
    const qint64 bought_8_listed_2 = j.add();
    const qint64 bought_8 = j.add();
    j.at(now.addDays(-2));
    // Bought 8 days ago but listed 2 days ago, so it belongs to the 7 days. Its twin bought_8 was
    // not touched since and shows only under 30 days and All.
    j.db().deals().set_listed(bought_8_listed_2, 1500);
    j.at(now.addSecs(-3600));
    // The sale moves this deal from yesterday to today: it must appear under Today and be gone
    // from Yesterday.
    j.db().deals().set_sold(bought_yesterday_sold_today, 1500);
    // The first moment of the day is the edge between two periods. It counts as today, so the
    // start of a day is included in it.
    j.at(QDateTime(now.date(), QTime(0, 0)));
    const qint64 at_midnight = j.add();

    Page p(j);
    const struct {
        int tab;
        const char* label;
        QList<qint64> ids;
    } cases[] = {
        {0, "All", {bought_yesterday_sold_today, bought_yesterday, bought_8_listed_2, bought_8, at_midnight}},
        {1, "Today", {bought_yesterday_sold_today, at_midnight}},
        {2, "Yesterday", {bought_yesterday}},
        {3, "7 days", {bought_yesterday_sold_today, bought_yesterday, bought_8_listed_2, at_midnight}},
        {4, "30 days", {bought_yesterday_sold_today, bought_yesterday, bought_8_listed_2, bought_8, at_midnight}},
    };
    p.page.table()->sortByColumn(DealTableModel::ID, Qt::AscendingOrder);
    for (const auto& c : cases) {
        p.page.period_tabs()->setCurrentIndex(c.tab);
        EXPECT_EQ(shown_ids(p.page), c.ids) << c.label;
    }
}

TEST(TradesPage, ListedDealShowsAProjectionCountedAsExpected)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 1000, 10);
    j.db().deals().set_listed(id, 1200);
    const qint64 sold = j.add(QStringLiteral("Сумка"), 1000, 1, QStringLiteral("T4_BAG"), QStringLiteral("Основной"),
                              QStringLiteral("на продажу"));
    // Listing before the sale changes the fee. This deal pays 6.5%, 97.5 of 1500, whereas a deal
    // sold without being listed pays 4%, as the next test has it.
    j.db().deals().set_listed(sold, 1500);
    j.db().deals().set_sold(sold, 1500);
    Page p(j);
    // A listed deal is reckoned as if it sold at its list price: 1200 × 10 = 12 000, a fee of 6.5%
    // is 780, and 12 000 − 780 − 10 000 paid leaves 1 220, which is 12.2% of the 10 000. The "~"
    // marks these as expected, not earned.
    EXPECT_EQ(cell(p.page, id, DealTableModel::FEE), QStringLiteral("~780"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::PROFIT), QStringLiteral("~1 220"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::ROI), QStringLiteral("~12.2"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::SOLD), QStringLiteral("—"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::SELL_DATE), QStringLiteral("—"));
    EXPECT_EQ(cell(p.page, sold, DealTableModel::PROFIT), QStringLiteral("402"))
        << "1500 − 97.5 − 1000, halves to even";
    // The mark before the name appears because this deal has a comment.
    EXPECT_EQ(cell(p.page, sold, DealTableModel::ITEM), QStringLiteral("💬 Сумка"));
    const QStringList cards = card_values(p.page);
    EXPECT_EQ(cards[1], QStringLiteral("1 500")) << "revenue holds only the sale";
    EXPECT_EQ(cards[2], QStringLiteral("402"));
    // Only the open deal's projection is here; the sold deal's 402 is already counted as profit in
    // the card before.
    EXPECT_EQ(cards[3], QStringLiteral("~1 220"));
    EXPECT_EQ(cards[4], QStringLiteral("1"));

    // Unlisting takes the projection away: both list columns read "—" again.
    j.db().deals().set_unlisted(id);
    p.page.reload();
    EXPECT_EQ(cell(p.page, id, DealTableModel::LISTED), QStringLiteral("—"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::LIST_DATE), QStringLiteral("—"));
    EXPECT_EQ(cell(p.page, id, DealTableModel::PROFIT), QStringLiteral("—"));
}

TEST(TradesPage, ProfitableSalesShareAndFiltersThatLeaveTheCards)
{
    Journal j;
    const qint64 win1 = j.add(QStringLiteral("a"), 1000);
    const qint64 win2 = j.add(QStringLiteral("b"), 1000);
    // The price is chosen so that the sale brings a profit of exactly zero, which does not count
    // as profitable.
    const qint64 even = j.add(QStringLiteral("c"), 960);
    const qint64 held = j.add(QStringLiteral("d"), 500);
    j.db().deals().set_sold(win1, 2000);
    j.db().deals().set_sold(win2, 2000);
    j.db().deals().set_sold(even, 1000); // 1000 less 4 % is exactly the 960 paid
    Page p(j);
    // Two of three sales made a profit: 66.7% is shown as 67%. The break-even sale counts in the
    // divisor but not as a win, and the unsold deal counts in neither.
    EXPECT_EQ(card_values(p.page)[5], QStringLiteral("67% из 3"));
    i18n::set_lang(QStringLiteral("en"));
    p.page.reload();
    EXPECT_EQ(card_values(p.page)[5], QStringLiteral("67% of 3"));
    i18n::set_lang(QStringLiteral("ru"));
    p.page.reload();

    // Taken after the language is back to Russian, since the share card's text differs between
    // languages and the comparison below is on the text.
    const QStringList before = card_values(p.page);
    p.page.status_filter()->setCurrentIndex(3); // sold
    EXPECT_EQ(shown_ids(p.page).size(), 3);
    EXPECT_FALSE(shown_ids(p.page).contains(held));
    EXPECT_EQ(card_values(p.page), before) << "the status filter leaves the cards";
    // Unlike the status filter, the period does narrow the cards. These deals were all made today,
    // so yesterday has neither deals nor sales.
    p.page.period_tabs()->setCurrentIndex(2); // yesterday: nothing
    EXPECT_EQ(card_values(p.page)[0], QStringLiteral("0"));
    EXPECT_EQ(card_values(p.page)[5], QStringLiteral("—"));
}

TEST(TradesPage, ByDayViewGroupsNewestFirstWithOnlyTheNewestOpen)
{
    Journal j;
    j.at(DEAL_NOW.addDays(-3));
    j.add(QStringLiteral("old"), 100, 2);
    j.at(DEAL_NOW.addDays(-1));
    const qint64 sold = j.add(QStringLiteral("sold"), 1000);
    j.add(QStringLiteral("held"), 50, 4);
    j.at(DEAL_NOW);
    // The sale gives the deal a new latest time, so it leaves yesterday's group, where only "held"
    // remains. That makes three days with one deal each.
    j.db().deals().set_sold(sold, 2000); // moves to today
    Page p(j);
    p.page.view_tabs()->setCurrentIndex(TradesPage::BY_DAY);
    EXPECT_TRUE(p.page.tree()->isVisible());
    EXPECT_FALSE(p.page.table()->isVisible());
    DayTreeModel* m = p.page.tree_model();
    ASSERT_EQ(m->rowCount(), 3);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("📅 15.12.2026   (1 сделок)"));
    EXPECT_EQ(m->index(1, 0).data().toString(), QStringLiteral("📅 14.12.2026   (1 сделок)"));
    EXPECT_EQ(m->index(1, 3).data().toString(), QStringLiteral("200")) << "bought for: 50 × 4";
    EXPECT_EQ(m->index(0, 6).data().toString(), QStringLiteral("920"))
        << "profit of the day's sales: 2000 less 4 % less 1000";
    EXPECT_TRUE(p.page.tree()->isExpanded(m->index(0, 0)));
    EXPECT_FALSE(p.page.tree()->isExpanded(m->index(1, 0)));
    EXPECT_FALSE(p.page.tree()->isExpanded(m->index(2, 0)));

    // Double-click on a deal row moves it on: bought → listed.
    PriceAnswer price;
    price.answer = 80;
    // The first deal under the second day, which is "held". Its day is still folded, but a model
    // index can be made current without opening the branch.
    const QModelIndex held_row = m->index(0, 0, m->index(1, 0));
    p.page.tree()->selectionModel()->setCurrentIndex(held_row,
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    p.page.advance_selected();
    EXPECT_EQ(price.titles, QStringList{QStringLiteral("Выставил на продажу")});
    // The prompt starts at the purchase price plus 30%: 50 × 1.3 = 65.
    EXPECT_EQ(price.starts, QList<qint64>{65});
    // Only "held" can be the one found: "old" was not touched, and the other deal is already sold.
    EXPECT_EQ(j.db().deals().journal(QStringLiteral("Все"), QStringLiteral("listed")).size(), 1);
}

TEST(TradesPage, ListAndSoldWithoutSelectionAskForARow)
{
    Journal j;
    j.add();
    Page p(j);
    p.page.mark_listed();
    p.page.mark_sold();
    const auto shown = dialogs::take_shown();
    // One message for each of the two calls. The journal does hold a deal, so it is the missing
    // selection that is reported.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0].text, QStringLiteral("Выберите строку в таблице"));
    p.page.advance_selected();
    EXPECT_TRUE(dialogs::take_shown().isEmpty()) << "double-click without a selection does nothing";
}

TEST(TradesPage, TheDeleteKeyAndADoubleClickActOnTheSelection)
{
    Journal j;
    const qint64 first = j.add(QStringLiteral("Лук"));
    const qint64 second = j.add(QStringLiteral("Сумка"));
    Page p(j);
    // A widget can take keyboard focus only in the active window, and the key test below depends
    // on where the focus is.
    QApplication::setActiveWindow(&p.page);
    p.page.table()->sortByColumn(DealTableModel::ID, Qt::AscendingOrder);

    // Delete in the item field edits the text; on the table it asks to delete the selection.
    const struct {
        const char* label;
        QWidget* focus;
        QStringList prompts;
    } keys[] = {
        {"the item field keeps its Delete", p.page.item_field(), {}},
        {"the table's Delete deletes", p.page.table(), {QStringLiteral("Удалить сделку «Сумка»?")}},
    };
    for (const auto& k : keys) {
        p.page.item_field()->setText(QStringLiteral("ab"));
        // With the cursor before "ab", a Delete that reaches the field removes the "a" and leaves
        // "b".
        p.page.item_field()->setCursorPosition(0);
        // The same row is selected in both cases, so the difference in outcome comes from the
        // focus alone.
        select_rows(p.page, {1});
        k.focus->setFocus();
        if (!k.prompts.isEmpty())
            dialogs::push_answer(QMessageBox::No);
        // As the window system delivers it: window shortcuts unless the focus widget claims the key.
        QTest::keyClick(k.focus, Qt::Key_Delete);
        QStringList prompts;
        for (const auto& shown : dialogs::take_shown())
            prompts << shown.text;
        EXPECT_EQ(prompts, k.prompts) << k.label;
        if (k.prompts.isEmpty()) {
            EXPECT_EQ(p.page.item_field()->text(), QStringLiteral("b")) << k.label;
        }
    }
    EXPECT_EQ(j.db().deals().journal().size(), 2) << "No keeps both";

    // A double click on a row moves the deal under the pointer one step on.
    PriceAnswer price;
    price.answer = 1400;
    // The mouse sends a press and release before the double click itself.
    QTest::mouseClick(p.page.table()->viewport(), Qt::LeftButton, {}, row_point(p.page, 0));
    QTest::mouseDClick(p.page.table()->viewport(), Qt::LeftButton, {}, row_point(p.page, 0));
    EXPECT_EQ(price.titles, QStringList{QStringLiteral("Выставил на продажу")});
    EXPECT_EQ(j.deal(first)["status"].toString(), QStringLiteral("listed"));
    EXPECT_EQ(j.deal(second)["status"].toString(), QStringLiteral("bought"));
}

// On a 1366×768 laptop the form and the cards left the table three and a half rows; folded
// (as they start on such a screen, and stay as the player leaves them) it shows ten.
TEST(TradesPage, ALaptopScreenShowsTenRowsWithTheFormFolded)
{
    Journal j;
    // More deals than the table can show, so the screen and not the journal limits the number of
    // visible rows.
    for (int i = 0; i < 30; ++i)
        j.add(QStringLiteral("Лук %1").arg(i), 1000 + i);
    Page p(j);
    // The page's share of the 1326×708 window that opens on such a screen.
    p.page.resize(1116, 660);
    p.page.fold_panel()->set_folded(true);
    // The condition is never true, so this runs events for the whole 50 ms instead of ending
    // early.
    test::wait_until([] { return false; }, 50); // the layout settles
    QTableView* table = p.page.table();
    const int first = table->rowAt(0);
    // Looks at the lowest pixel line of the viewport. rowAt() gives −1 where there is no row, and
    // then the last row of the model is taken. A row cut off by the edge counts as shown: first 0
    // and last 9 make ten.
    const int last = table->rowAt(table->viewport()->height() - 1);
    ASSERT_GE(first, 0);
    EXPECT_GE((last < 0 ? table->model()->rowCount() - 1 : last) - first + 1, 10);

    // Unfolded again the choice is kept for the next start.
    p.page.fold_panel()->set_folded(false);
    EXPECT_EQ(j.db().settings().get(QStringLiteral("fold_deals")), QVariant(false));
}

TEST(TradesPage, ExcelExportWritesTheTableAsShown)
{
    Journal j;
    Page p(j);
    const QString empty_path = j.t.dir().file(QStringLiteral("empty.xlsx"));
    dialogs::push_file_name(empty_path);
    p.page.export_excel();
    auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Сохранено:\n") + empty_path);
    auto book = test::read_xlsx(empty_path);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheet_names, QStringList{QStringLiteral("Сделки")});
    // Cells of the first sheet, keyed by address such as "A1"; a cell without content has no
    // entry, which the size check relies on.
    const QHash<QString, QVariant>& empty = book->cells[0];
    EXPECT_EQ(empty.size(), 17) << "only the header row";
    EXPECT_EQ(empty.value(QStringLiteral("A1")).toString(), QStringLiteral("ID"));
    EXPECT_EQ(empty.value(QStringLiteral("C1")).toString(), QStringLiteral("Иконка"));
    EXPECT_EQ(empty.value(QStringLiteral("P1")).toString(), QStringLiteral("ROI %"));
    EXPECT_EQ(empty.value(QStringLiteral("Q1")).toString(), QStringLiteral("Комментарий"));

    const qint64 id = j.add(QStringLiteral("Лук"), 1234567, 1, QStringLiteral("T4_2H_BOW"), QStringLiteral("Основной"),
                            QStringLiteral("x"));
    j.db().deals().set_listed(id, 2000000);
    p.page.reload();
    const QString path = j.t.dir().file(QStringLiteral("deals.xlsx"));
    dialogs::push_file_name(path);
    p.page.export_excel();
    // Takes away the success message, so that the failing export further down finds only its own.
    dialogs::take_shown();
    book = test::read_xlsx(path);
    ASSERT_TRUE(book);
    const QHash<QString, QVariant>& cells = book->cells[0];
    EXPECT_EQ(cells.value(QStringLiteral("D2")).toString(), QStringLiteral("💬 Лук"));
    // Amounts are numbers, so the sheet sums; their formats show them as the table does.
    EXPECT_EQ(cells.value(QStringLiteral("G2")), QVariant(1234567.0));
    EXPECT_EQ(cells.value(QStringLiteral("J2")), QVariant(2000000.0));
    EXPECT_EQ(cells.value(QStringLiteral("L2")).toString(), QStringLiteral("—")) << "not sold";
    const QString profit = p.page.table_model()->text(0, DealTableModel::PROFIT);
    ASSERT_TRUE(profit.startsWith(QLatin1Char('~')));
    EXPECT_EQ(cells.value(QStringLiteral("O2")).typeId(), QMetaType::Double);
    // The cell holds a plain number and the "~" comes from its format, so the mark is cut from the
    // table's text before comparing: 2 000 000 − 130 000 fee − 1 234 567 = 635 433.
    EXPECT_EQ(fmt_silver(cells.value(QStringLiteral("O2")).toDouble()), profit.mid(1));
    EXPECT_EQ(cells.value(QStringLiteral("P2")).typeId(), QMetaType::Double);
    EXPECT_EQ(cells.value(QStringLiteral("Q2")).toString(), QStringLiteral("x")) << "the comment";
    const auto styles = test::zip_entry(path, QStringLiteral("xl/styles.xml"));
    ASSERT_TRUE(styles);
    // Formats are looked up in the raw styles XML, where the quotes around "~" are written as
    // &quot;. One is for plain amounts, one for expected amounts and one for an expected ROI with
    // one decimal.
    EXPECT_TRUE(styles->contains("formatCode=\"#,##0\""));
    EXPECT_TRUE(styles->contains("formatCode=\"&quot;~&quot;#,##0\""));
    EXPECT_TRUE(styles->contains("formatCode=\"&quot;~&quot;0.0\""));
    EXPECT_FALSE(cells.contains(QStringLiteral("C2"))) << "the icon column stays empty";

    // A folder that cannot be written: the failure's text, and nothing under the chosen name.
    const QString blocked = j.t.dir().file(QStringLiteral("deals.xlsx/inside.xlsx"));
    dialogs::push_file_name(blocked);
    p.page.export_excel();
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Ошибка: "))) << shown[0].text.toStdString();
    EXPECT_GT(shown[0].text.size(), QStringLiteral("Ошибка: ").size());
    EXPECT_FALSE(QFileInfo::exists(blocked));

    // Cancelling the file dialog writes nothing and says nothing.
    p.page.export_excel();
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

TEST(TradesPage, NamesDownloadFetchesOnlyMissingIdsWithProgressOnTheButton)
{
    Journal j;
    test::FakeGameinfoService info;
    info.set_answer_all(true);
    // Every catalog id named but three of the last tier.
    const QStringList all = missing_name_ids({});
    QList<QVariantList> rows;
    // Stops three short of the end: those ids stay without a name and are the only ones left to
    // fetch.
    for (qsizetype i = 0; i + 3 < all.size(); ++i)
        rows << QVariantList{all.at(i), QStringLiteral("Имя %1").arg(i)};
    j.db().raw().executemany(QStringLiteral("INSERT INTO items (item_id, name_ru) VALUES (?, ?)"), rows);
    Page p(j);
    LoaderServices services;
    services.item_info_url = info.base_url();
    // Has to come before load_catalog(), so that the download goes to the local fake service.
    p.page.set_loader_services(services);

    p.page.load_catalog();
    // Checked before any events run, so no answer can have arrived and the count still reads 0 of
    // 3.
    EXPECT_FALSE(p.page.names_button()->isEnabled());
    EXPECT_EQ(p.page.names_button()->text(), QStringLiteral("Загрузка 0/3…"));
    p.page.load_catalog(); // the button is disabled meanwhile; a second press starts nothing
    ASSERT_TRUE(test::wait_until([&] { return !p.page.names_loading(); }));
    EXPECT_TRUE(p.page.names_button()->isEnabled());
    EXPECT_EQ(p.page.names_button()->text(), QStringLiteral("⟳ Справочник названий"));
    auto shown = dialogs::take_shown();
    // One message after two presses: a second download would have reported as well.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Загружено названий: 3. Теперь автоподстановка знает все предметы."));
    EXPECT_EQ(p.page.completer()->model()->rowCount(), all.size()) << "completion rebuilt with the new names";

    // Nothing is missing any more, so the message is there as soon as the call returns, without a
    // download or a wait.
    p.page.load_catalog();
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Все названия уже загружены"));
    EXPECT_FALSE(p.page.names_loading());
}

TEST(TradesPage, ALongJournalIsReadInTheBackgroundAndAChangeMeanwhileIsNotLost)
{
    Journal j;
    j.add(QStringLiteral("a"));
    Page p(j);
    // Lowers the limit so that a journal of one deal is already read in the background.
    p.page.set_background_read_from(1);
    p.page.reload();
    j.add(QStringLiteral("b")); // recorded while the first read may already be done
    p.page.reload();
    // Both conditions are needed. If the second reload() were dropped because a read was running,
    // the page would settle at one row and the wait would time out.
    ASSERT_TRUE(test::wait_until([&] { return !p.page.reading() && p.page.table_model()->rowCount() == 2; }));
    EXPECT_EQ(card_values(p.page)[4], QStringLiteral("2"));
}

TEST(TradesPage, AFilterChosenWhileALongJournalIsFirstReadAppliesToTheRowsThatArrive)
{
    Journal j;
    // One recursive statement inserts as many bought deals as the background limit, which is far
    // quicker than adding them one by one. The sold deal added next is the only one the filter
    // should leave.
    j.db().raw().execute(
        QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1)"
                       " INSERT INTO deals(character, item_id, name, qty, buy_price, buy_city, buy_ts)"
                       " SELECT 'Основной', 'T4_BAG', 'Сумка', 1, 1000, 'Martlock', '2026-12-15T10:00:00'"
                       " FROM c")
            .arg(TradesPage::READ_IN_BACKGROUND_FROM));
    const qint64 sold = j.add(QStringLiteral("Лук"));
    j.db().deals().set_sold(sold, 2000);
    // Built directly and not through Page, whose extra reload() and show() would blur what is
    // tested here: the read that the constructor starts.
    TradesPage page(j.db());
    page.set_clock(manual_clock(DEAL_NOW).second);
    ASSERT_TRUE(page.reading());
    page.status_filter()->setCurrentIndex(3); // sold, before the first read is in
    EXPECT_EQ(page.table_model()->rowCount(), 0) << "the journal is not read a second time on the GUI thread";
    // The finished read must use the filter as it stands on arrival, not as it stood when the read
    // began.
    ASSERT_TRUE(test::wait_until([&] { return !page.reading(); }));
    ASSERT_EQ(page.table_model()->rowCount(), 1);
    EXPECT_EQ(page.table_model()->line_at(0).id, sold);
    // The cards ignore the status filter, so the unsold deals are still counted although the table
    // shows only the sold one.
    EXPECT_EQ(card_values(page)[4], QString::number(TradesPage::READ_IN_BACKGROUND_FROM));
}

TEST(TradesPage, TypedAmountsAreReadAsTheFieldsAllow)
{
    Journal j;
    Page p(j);
    // Keystrokes as a player types them, through the spin boxes' own validation.
    const auto type = [](QAbstractSpinBox* box, const QString& text) {
        box->findChild<QLineEdit*>()->clear();
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(box, &press);
        }
    };
    // Refused characters simply vanish: "1,5" loses its comma and becomes 15, eleven nines stop at
    // nine, and "12345678" stops at 123456 because a seventh digit would pass the limit.
    const struct {
        const char* label;
        const char* price;
        const char* qty;
        double stored_price; // 0: refused with the price warning
        qint64 stored_qty;
    } cases[] = {
        {"a minus sign leaves no readable price", "-500", "2", 0, 0},
        {"no decimal point in whole silver", "1,5", "3", 15, 3},
        {"digits beyond the largest price are not taken", "99999999999", "1", 999999999, 1},
        {"quantity 0 falls back to the last valid one", "700", "0", 700, 1},
        {"a quantity beyond the largest is not taken", "800", "12345678", 800, 123456},
    };
    for (const auto& c : cases) {
        p.page.item_field()->setText(QStringLiteral("Лук"));
        // This is the valid quantity that the field returns to when "0" is typed.
        p.page.qty_box()->setValue(1);
        type(p.page.price_box(), QString::fromUtf8(c.price));
        type(p.page.qty_box(), QString::fromUtf8(c.qty));
        // Counted anew for each case, since the accepted cases leave their deals in the journal.
        const qsizetype before = j.db().deals().journal().size();
        p.page.add_deal();
        const auto shown = dialogs::take_shown();
        if (c.stored_price == 0) {
            ASSERT_EQ(shown.size(), 1) << c.label;
            EXPECT_EQ(shown[0].text, QStringLiteral("Укажите цену покупки")) << c.label;
            EXPECT_EQ(j.db().deals().journal().size(), before) << c.label;
            continue;
        }
        EXPECT_TRUE(shown.isEmpty()) << c.label;
        const Deal last = j.db().deals().journal().last();
        EXPECT_EQ(last.buy_price.value_or(0), c.stored_price) << c.label;
        EXPECT_EQ(last.qty.value_or(0), c.stored_qty) << c.label;
        // The field must not go on showing a typed "0" when 1 was stored.
        EXPECT_EQ(p.page.qty_box()->value(), c.stored_qty) << c.label << ": the field shows what was stored";
    }
}
