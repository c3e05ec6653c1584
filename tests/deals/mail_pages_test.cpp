/*
 * Tests how market mails show on the trades page: settled deals carry a mark, and the mails left
 * over wait on a tab of their own. There a mail can be assigned to a deal, recorded as a new sale
 * or dismissed, and the deal menu can undo a settlement. MailPage bundles a shown page with the
 * lookups the tests need. The last test has a mail arrive while the edit dialog is open and checks
 * that settling waits until the dialog has saved.
 */
#include "deals/mail_settle.h"
#include "deals/page/deal_dialogs.h"
#include "deals/page/trades_page.h"

#include "deal_fixture.h"
#include "storage/database.h"

#include <QCoreApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::DEAL_NOW;
using korvane::test::Journal;
using korvane::test::MenuAnswer;

namespace {

const QString BOW = QStringLiteral("T6_2H_BOW@1");

// Builds a sale notice. The caller picks the mail id, since two notices with the same id count as
// one mail.
MarketNotice sale(qint64 mail_id, qint64 amount, qint64 price, const QString& item = BOW)
{
    MarketNotice n;
    n.mail_id = mail_id;
    n.kind = NOTICE_SALE;
    n.character = QStringLiteral("Osrik");
    n.item_id = item;
    n.location_id = QStringLiteral("3003");
    n.amount = amount;
    n.unit_price = price;
    n.received = QStringLiteral("2026-12-15T13:00:00");
    return n;
}

// Holds the journal by reference, so the Journal must be declared first and outlive it. The page
// is shown and reloaded under the fixed clock, because visibility and row positions are read from
// it.
struct MailPage {
    Journal& j;
    TradesPage page;
    explicit MailPage(Journal& journal)
        : j(journal)
        , page(journal.db())
    {
        page.set_clock(manual_clock(DEAL_NOW).second);
        page.resize(1500, 900);
        page.show();
        page.reload();
    }
    // The picker is static and captures locals of the test, so it must not stay behind when the
    // test ends.
    ~MailPage() { TradesPage::set_deal_picker({}); }
    QString status(qint64 id) const
    {
        const int row = page.table_model()->row_of(id);
        // row_of gives a negative row for a deal that is not in the table. A readable marker makes
        // a failed comparison clear and avoids asking the model for that row.
        return row < 0 ? QStringLiteral("<absent>") : page.table_model()->text(row, DealTableModel::STATUS);
    }
    // The tab's text carries the number of waiting mails in brackets, and no brackets at all when
    // none wait.
    QString mail_tab() const { return page.view_tabs()->tabText(TradesPage::MAIL); }
    // Assigning, recording and dismissing act on the selected mail, so a row has to be selected
    // before each of them.
    void select_mail(int row) { page.mail_table()->selectRow(row); }
};

TEST(MailOnMyDeals, SettledDealsAreMarkedAndTheRestWaitsInTheList)
{
    Journal j;
    const qint64 listed = j.add(QStringLiteral("Лук"), 100000, 3, BOW);
    j.t->deals().set_listed(listed, 152300);
    const qint64 bought = j.add(QStringLiteral("Сумка"), 500, 2, QStringLiteral("T4_BAG"));
    j.t->notices().add_notices(
        {sale(1, 3, 152300), sale(2, 2, 900, QStringLiteral("T4_BAG")), sale(3, 1, 10), sale(4, 1, 20)});
    // One of four mails settles. Mail 1 sells all three listed bows, which leaves none for mails 3
    // and 4. The bag of mail 2 was bought but never listed, and automatic settling takes listed
    // deals alone.
    ASSERT_EQ(settle_new_notices(j.db()).size(), 1);

    MailPage p(j);
    EXPECT_EQ(p.status(listed), QStringLiteral("✉ ✅ Продано"));
    EXPECT_EQ(p.status(bought), QStringLiteral("🛒 Куплено"));
    EXPECT_EQ(p.mail_tab(), QStringLiteral("✉ Из почты (3)"));
    p.page.view_tabs()->setCurrentIndex(TradesPage::MAIL);
    EXPECT_TRUE(p.page.mail_table()->isVisible());
    EXPECT_FALSE(p.page.table()->isVisible());
    ASSERT_EQ(p.page.mail_table()->rowCount(), 3);

    // Assign the bag's mail to the bought bag deal (the picker offers only deals that fit).
    QList<qint64> offered;
    TradesPage::set_deal_picker([&](QWidget*, const QList<Deal>& choices) -> std::optional<qint64> {
        for (const Deal& d : choices)
            offered << d.id;
        return bought;
    });
    // Row 0 is the bag's mail: the picker offering just the bag's deal below confirms it.
    p.select_mail(0);
    p.page.assign_mail();
    EXPECT_EQ(offered, QList<qint64>{bought}); // the sold bow's deal is not offered
    EXPECT_EQ(j.deal(bought)["status"].toString(), QStringLiteral("sold"));
    EXPECT_EQ(p.status(bought), QStringLiteral("✉ ✅ Продано"));
    EXPECT_EQ(p.mail_tab(), QStringLiteral("✉ Из почты (2)"));

    // Record the next as a new sale, dismiss the last.
    const qint64 before = j.t->deals().journal().size();
    // Each handled mail leaves the list, so row 0 is a different mail every time.
    p.select_mail(0);
    p.page.record_mail();
    EXPECT_EQ(j.t->deals().journal().size(), before + 1);
    p.select_mail(0);
    p.page.dismiss_mail();
    EXPECT_EQ(p.mail_tab(), QStringLiteral("✉ Из почты"));
    EXPECT_EQ(p.page.mail_table()->rowCount(), 0);

    // The deal menu undoes a settlement; the mail is back in the list.
    p.page.view_tabs()->setCurrentIndex(TradesPage::LIST);
    MenuAnswer menu;
    menu.choose = QStringLiteral("✉ Отменить закрытие по почте");
    const int row = p.page.table_model()->row_of(listed);
    p.page.table()->selectRow(row);
    // Choosing the entry runs the undo. The lot goes back on sale and its mail waits again. The
    // page does not settle it a second time by itself, although the two would still match.
    p.page.open_menu_at(p.page.table()->visualRect(p.page.table_model()->index(row, DealTableModel::ITEM)).center());
    EXPECT_TRUE(menu.offered.contains(menu.choose));
    // Only the undo takes a mail's sale back: a plain cancel would leave the mail settled.
    EXPECT_FALSE(menu.offered.contains(QStringLiteral("↩ Отменить продажу")));
    EXPECT_EQ(j.deal(listed)["status"].toString(), QStringLiteral("listed"));
    EXPECT_EQ(p.status(listed), QStringLiteral("📤 На продаже"));
    EXPECT_EQ(p.mail_tab(), QStringLiteral("✉ Из почты (1)"));

    // A deal no mail settled has no such entry.
    menu.choose.clear();
    // The row is looked up again because the undo refreshed the table and may have moved the deal.
    const int other = p.page.table_model()->row_of(listed);
    p.page.table()->selectRow(other);
    p.page.open_menu_at(p.page.table()->visualRect(p.page.table_model()->index(other, DealTableModel::ITEM)).center());
    EXPECT_FALSE(menu.offered.contains(QStringLiteral("✉ Отменить закрытие по почте")));
}

// The dialog saves the quantity it read when it opened. Had the mail been settled in between, the
// lot would have been cut to 2 with 3 split off, and saving 5 would leave 8 bows in the journal
// where there were 5.
TEST(MailOnMyDeals, AMailArrivingWhileTheEditDialogIsOpenIsNotWrittenOver)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 100000, 5, BOW);
    j.t->deals().set_listed(id, 152300);
    MailSettler settler(j.db());
    QSignalSpy settled(&settler, &MailSettler::settled);
    deal_seams::set_dialog_runner([&](QDialog&) {
        // The mail comes in while the player edits; the dialog then saves the five it read.
        j.t->notices().add_notices({sale(9, 3, 152300)});
        settler.settle();
        // Gives a settlement that was merely queued the chance to run, so the count of 0 shows
        // that the open dialog holds it back.
        QCoreApplication::processEvents();
        EXPECT_EQ(settled.count(), 0);
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(edit_deal_dialog(nullptr, j.db(), id));
    // With the dialog closed, the waiting request runs from the event loop and splits the saved
    // lot of 5 into 2 still held and 3 sold.
    QCoreApplication::processEvents();
    ASSERT_EQ(settled.count(), 1);
    const QList<Deal> deals = j.t->deals().journal();
    ASSERT_EQ(deals.size(), 2);
    EXPECT_EQ(deals[0].qty.value_or(0), 2);
    EXPECT_EQ(deals[1].qty.value_or(0), 3);
    EXPECT_EQ(deals[1].status.value_or(QString()), QStringLiteral("sold"));
}

} // namespace
