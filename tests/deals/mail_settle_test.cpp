/*
 * Tests how market mails are matched to listed deals and written into the journal. plan_settlement
 * picks a deal and the quantities sold and returned without touching storage; settle_new_notices
 * applies such plans to waiting notices; undo_mail_settlement takes one back. A notice is waiting,
 * settled or dismissed, and leaves the waiting state once. When part of a lot is sold, that part
 * becomes a new deal and the original keeps the rest. The other tests cover the player's own
 * choices for a waiting mail, and MailSettler, which delays settling while a dialog edits the
 * journal.
 */
#include "deals/mail_settle.h"

#include "deal_fixture.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString BOW = QStringLiteral("T6_2H_BOW@1");

// The mail id is fixed at 1, so a test that stores several notices has to give each its own id, or
// they count as one mail.
MarketNotice sale(qint64 amount, qint64 price, const QString& character = QStringLiteral("Osrik"),
                  const QString& item = BOW, const QString& location = QStringLiteral("3003"))
{
    MarketNotice n;
    n.mail_id = 1;
    n.kind = NOTICE_SALE;
    n.character = character;
    n.item_id = item;
    n.location_id = location;
    n.amount = amount;
    n.unit_price = price;
    n.received = QStringLiteral("2026-12-15T13:00:00");
    return n;
}

MarketNotice expiry(qint64 amount, qint64 sold, qint64 price, const QString& character = QStringLiteral("Osrik"))
{
    // The item id is set to the amount as text, which names no real item. An expiry therefore has
    // to be matched by price and amount, and a plan that compared items would find nothing.
    MarketNotice n = sale(amount, price, character, QString::number(amount), QStringLiteral("0007"));
    n.kind = NOTICE_EXPIRY;
    n.sold = sold;
    return n;
}

// The default character differs from the one the mails name, so a deal belongs to the mail's
// character only where a case says so.
ListedDeal listed(qint64 id, qint64 qty, double price, const QString& ts,
                  const QString& character = QStringLiteral("Основной"), const QString& item = BOW)
{
    return {id, character, item, qty, price, ts};
}

// For a sale, the item must be the same and the deal must hold at least the amount sold. If the
// mail's character has deals, only those are considered, even when they hold too few. Among the
// rest an equal price wins, then the oldest listing. For an expiry, price and amount must both be
// equal, the item is ignored, and two fitting deals give no plan unless the character decides
// between them.
TEST(MailMatching, ChoosesTheDealAMailIsAbout)
{
    const QString early = QStringLiteral("2026-12-14T09:00:00");
    const QString late = QStringLiteral("2026-12-14T18:00:00");
    struct Case {
        const char* what;
        MarketNotice notice;
        QList<ListedDeal> deals;
        // The plan reads as deal, sold, returned. An empty one has deal 0 and means that the mail
        // is left for the player.
        SettlePlan want;
    };
    // The case for this notice lists a deal at price 0 as well, so it is refused for having no
    // price and not for want of an equal one.
    MarketNotice zero_price = sale(3, 0);
    MarketNotice negative = sale(-1, 100);
    MarketNotice unknown_kind = sale(3, 100);
    unknown_kind.kind = QStringLiteral("Whatever");
    // In the case for the oldest listing, the newer deal comes first, so taking the first of the
    // list would fail. In the case for the mail's own character, the other deal has the exact
    // price, which shows that the character counts before the price. An expiry of 5 with 2 sold
    // returns the other 3, and one with 6 sold out of 5 is refused.
    const QList<Case> cases = {
        {"exact", sale(3, 152300), {listed(1, 3, 152300, early)}, {1, 3, 0}},
        {"partial", sale(3, 152300), {listed(1, 5, 152300, early)}, {1, 3, 0}},
        {"two candidates: the one at the mail's price",
         sale(3, 152300),
         {listed(1, 3, 150000, early), listed(2, 3, 152300, late)},
         {2, 3, 0}},
        {"two candidates, neither at the price: the oldest listing",
         sale(3, 152300),
         {listed(2, 3, 150000, late), listed(1, 3, 149000, early)},
         {1, 3, 0}},
        {"none: another item",
         sale(3, 152300),
         {listed(1, 3, 152300, early, QStringLiteral("Основной"), "T6_2H_BOW")},
         {}},
        {"none: more than any listing holds", sale(4, 152300), {listed(1, 3, 152300, early)}, {}},
        {"none: nothing listed", sale(3, 152300), {}, {}},
        {"another character: the mail's own is preferred",
         sale(3, 152300),
         {listed(1, 3, 152300, early), listed(2, 3, 150000, late, QStringLiteral("Osrik"))},
         {2, 3, 0}},
        {"a character no deal names: all deals are candidates",
         sale(3, 152300, QStringLiteral("Zed")),
         {listed(1, 3, 150000, early, QStringLiteral("Osrik"))},
         {1, 3, 0}},
        {"the mail's character holds too few: another's deal is not taken",
         sale(3, 152300),
         {listed(1, 5, 152300, early), listed(2, 2, 152300, late, QStringLiteral("Osrik"))},
         {}},
        {"another market still settles: the journal keeps no market",
         sale(3, 152300, QStringLiteral("Osrik"), BOW, QStringLiteral("0007")),
         {listed(1, 3, 152300, early)},
         {1, 3, 0}},
        {"expiry with sales",
         expiry(5, 2, 48900),
         {listed(1, 5, 48900, early, QStringLiteral("Основной"), "T4_BAG")},
         {1, 2, 3}},
        {"expiry without sales", expiry(5, 0, 48900), {listed(1, 5, 48900, early)}, {1, 0, 5}},
        {"expiry: two deals of that price and amount",
         expiry(5, 0, 48900),
         {listed(1, 5, 48900, early), listed(2, 5, 48900, late, QStringLiteral("Основной"), "T4_BAG")},
         {}},
        {"expiry: the character decides between two",
         expiry(5, 1, 48900),
         {listed(1, 5, 48900, early), listed(2, 5, 48900, late, QStringLiteral("Osrik"))},
         {2, 1, 4}},
        {"expiry: another amount", expiry(5, 0, 48900), {listed(1, 4, 48900, early)}, {}},
        {"expiry: more sold than listed", expiry(5, 6, 48900), {listed(1, 5, 48900, early)}, {}},
        {"zero price", zero_price, {listed(1, 3, 0, early)}, {}},
        {"negative amount", negative, {listed(1, 3, 100, early)}, {}},
        {"unknown kind", unknown_kind, {listed(1, 3, 100, early)}, {}},
    };
    for (const Case& c : cases) {
        const SettlePlan got = plan_settlement(c.notice, c.deals);
        EXPECT_EQ(got.deal_id, c.want.deal_id) << c.what;
        EXPECT_EQ(got.sold, c.want.sold) << c.what;
        EXPECT_EQ(got.returned, c.want.returned) << c.what;
    }
}

// The journal's columns a settlement may touch, and that an undo must give back.
QVariantList state_of(Journal& j, qint64 id)
{
    // The order of the columns matters: the settlement test reads the list price and the list time
    // from positions 2 and 3.
    const Row d = j.deal(id);
    return {d["qty"], d["status"], d["list_price"], d["list_ts"], d["sold_price"], d["sold_ts"]};
}

qint64 notice_id(Journal& j, qint64 mail_id)
{
    // Dereferences the row without a check, so the mail must be stored already. A notice without a
    // mail id cannot be found this way.
    return j.t->raw().one(QStringLiteral("SELECT id FROM notices WHERE mail_id = ?"), {mail_id})->at(0).toLongLong();
}

QString state(Journal& j, qint64 mail_id)
{
    return j.t->raw().one(QStringLiteral("SELECT state FROM notices WHERE mail_id = ?"), {mail_id})->at(0).toString();
}

// Each case settles one mail on a fresh journal, checks both parts of the lot, then undoes it and
// expects the earlier state. Selling 3 of 5 leaves 2 listed and adds a sold deal of 3. An expiry
// with 2 of 5 sold leaves 3 as bought, since the rest came back, and adds a sold deal of 2. A
// whole lot sold, or returned, changes the deal itself and adds none.
TEST(MailSettlement, SettlesSplitsReturnsAndUndoesWhatItDid)
{
    struct Case {
        const char* what;
        qint64 qty;
        MarketNotice notice;
        bool setting_on;
        // after settling: the original deal's qty and status, and the sold deal's qty (0: none)
        qint64 left_qty;
        const char* left_status;
        qint64 sold_qty;
    };
    const QList<Case> cases = {
        {"exact", 3, sale(3, 152300), true, 3, "sold", 0},
        {"partial", 5, sale(3, 152300), true, 2, "listed", 3},
        {"expiry with sales", 5, expiry(5, 2, 152300), true, 3, "bought", 2},
        {"expiry without sales", 5, expiry(5, 0, 152300), true, 5, "bought", 0},
        {"setting off", 3, sale(3, 152300), false, 3, "listed", 0},
    };
    qint64 mail = 100;
    for (const Case& c : cases) {
        Journal j;
        j.t->settings().set(QStringLiteral("mail_settle"), c.setting_on);
        const qint64 id = j.add(QStringLiteral("Лук"), 100000, c.qty, BOW, QStringLiteral("Osrik"));
        // A minute passes between buying and listing, so the two times differ and a mix-up of
        // their columns would show.
        j.at(DEAL_NOW.addSecs(60));
        j.t->deals().set_listed(id, 152300);
        // Taken after the listing, because the undo has to bring back a listed lot with its price
        // and time.
        const QVariantList before = state_of(j, id);
        const qint64 deals_before = j.t->deals().journal().size();

        MarketNotice n = c.notice;
        n.mail_id = ++mail;
        // The return value counts the notices really added; the second copy has the same mail id
        // and is ignored.
        EXPECT_EQ(j.t->notices().add_notices({n, n}), 1) << c.what; // the same mail read twice
        const QList<MailOutcome> done = settle_new_notices(j.db());

        EXPECT_EQ(j.deal(id)["qty"].toLongLong(), c.left_qty) << c.what;
        EXPECT_EQ(j.deal(id)["status"].toString(), QString::fromLatin1(c.left_status)) << c.what;
        EXPECT_EQ(j.t->deals().journal().size(), deals_before + (c.sold_qty ? 1 : 0)) << c.what;
        // With the setting off the mail is kept and waits, but the deal must be untouched, down to
        // its times.
        if (!c.setting_on) {
            EXPECT_TRUE(done.isEmpty());
            EXPECT_EQ(state(j, mail), NOTICE_WAITING) << c.what;
            EXPECT_EQ(state_of(j, id), before) << c.what;
            continue;
        }
        ASSERT_EQ(done.size(), 1) << c.what;
        EXPECT_EQ(state(j, mail), NOTICE_SETTLED) << c.what;
        // For a split this is the new sold part. Otherwise it is the original deal, even when the
        // expiry sold nothing.
        const qint64 sold_id = done[0].deal_id;
        EXPECT_EQ(done[0].name, QStringLiteral("Лук"));
        EXPECT_EQ(mail_settled_deals(j.db()), QList<qint64>{sold_id}) << c.what;
        if (c.sold_qty) {
            const Row s = j.deal(sold_id);
            EXPECT_NE(sold_id, id) << c.what;
            // The sold part carries the mail's price and the time the mail was received, not the
            // time of settling.
            EXPECT_EQ(s["qty"].toLongLong(), c.sold_qty) << c.what;
            EXPECT_EQ(s["status"].toString(), QStringLiteral("sold")) << c.what;
            EXPECT_EQ(s["sold_price"].toDouble(), 152300.0) << c.what;
            EXPECT_EQ(s["sold_ts"].toString(), QStringLiteral("2026-12-15T13:00:00")) << c.what;
            for (const char* same : {"character", "item_id", "name", "buy_price", "buy_city", "buy_ts"})
                EXPECT_EQ(s[same], j.deal(id)[same]) << c.what << " " << same;
            // Listed as the lot was, so the order tax applies to it.
            EXPECT_EQ(s["list_price"], before[2]) << c.what;
            EXPECT_EQ(s["list_ts"], before[3]) << c.what;
        }
        // Undo from either deal of the settlement gives everything back.
        EXPECT_TRUE(undo_mail_settlement(j.db(), c.sold_qty ? id : sold_id)) << c.what;
        // For a split, the undo was asked through the original deal, not the sold part. The 3 sold
        // go back to the 2 left, and the extra deal disappears from the journal.
        EXPECT_EQ(state_of(j, id), before) << c.what;
        EXPECT_EQ(j.t->deals().journal().size(), deals_before) << c.what;
        EXPECT_EQ(state(j, mail), NOTICE_WAITING) << c.what;
        EXPECT_TRUE(mail_settled_deals(j.db()).isEmpty()) << c.what;
        // The settlement is gone after the first undo, so a second one finds nothing and must
        // report that.
        EXPECT_FALSE(undo_mail_settlement(j.db(), id)) << c.what;
    }
}

// Each mail of a batch is planned against the journal as the one before it left it. The first
// takes 3 of 5, the second the remaining 2, and the third finds no listed bow. Plans made from one
// early reading could sell the same units twice.
TEST(MailSettlement, MailsOfOneBatchTakeTheSameLotInTurn)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 100000, 5, BOW);
    j.t->deals().set_listed(id, 152300);
    MarketNotice first = sale(3, 152300), rest = sale(2, 152300), too_many = sale(1, 152300);
    // Without separate ids the three would be taken for one mail read three times.
    first.mail_id = 1, rest.mail_id = 2, too_many.mail_id = 3;
    j.t->notices().add_notices({first, rest, too_many});
    const QList<MailOutcome> done = settle_new_notices(j.db());
    ASSERT_EQ(done.size(), 2);
    EXPECT_NE(done[0].deal_id, id); // three split off
    EXPECT_EQ(done[1].deal_id, id); // the last two sell the lot itself
    EXPECT_EQ(j.deal(id)["qty"].toLongLong(), 2);
    EXPECT_EQ(j.deal(id)["status"].toString(), QStringLiteral("sold"));
    EXPECT_EQ(state(j, 3), NOTICE_WAITING); // nothing left for a third
}

TEST(MailSettlement, ASaleIsTaxedAsOneFromASellOrderAtTheMailsPrice)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 100000, 3, BOW);
    // Listed at 150000 but sold by the mail at 152300, so the checks below can tell which of the
    // two prices was used.
    j.t->deals().set_listed(id, 150000);
    j.t->notices().add_notices({sale(3, 152300)});
    ASSERT_EQ(settle_new_notices(j.db()).size(), 1);
    const DealStats stats = j.t->deals().deal_stats();
    ASSERT_EQ(stats.sold.size(), 1);
    // Not the client's TotalAfterTaxes (3 %): the journal's premium order tax of 6.5 %.
    EXPECT_DOUBLE_EQ(stats.sold[0].gross, 456900);
    EXPECT_DOUBLE_EQ(stats.sold[0].tax, 0.065);
    // The tax is 29698.5, which leaves 427201.5. Less the 300000 paid for the three bows, the
    // profit is 127201.5.
    EXPECT_DOUBLE_EQ(stats.sold[0].net, 456900 - 456900 * 0.065);
    EXPECT_DOUBLE_EQ(stats.sold[0].profit, 456900 - 456900 * 0.065 - 300000);
}

TEST(MailSettlement, TheListAssignsRecordsAndDismisses)
{
    Journal j;
    // Automatic settling is off, so every mail stays waiting and each step below is the player's
    // own choice.
    j.t->settings().set(QStringLiteral("mail_settle"), false);
    const qint64 bought = j.add(QStringLiteral("Лук"), 100000, 4, BOW);
    MarketNotice a = sale(3, 152300), b = sale(2, 90000), c = sale(1, 5), blank = sale(0, 0);
    a.mail_id = 1, b.mail_id = 2, c.mail_id = 3, blank.mail_id = 4;
    MarketNotice no_id = sale(1, 10);
    // Without a mail id there is nothing to recognise a repeat by, so both copies are stored and
    // the list holds 4 + 2 = 6.
    no_id.mail_id.reset();
    j.t->notices().add_notices({a, b, c, blank, no_id, no_id});
    settle_new_notices(j.db());
    ASSERT_EQ(waiting_notices(j.db()).size(), 6); // a mail without an id is the player's to decide

    // Assigned to a bought deal: listed at the mail's price, so the order tax applies.
    const Row deal = j.deal(bought);
    // Three of the four bought bows are sold. They become a new deal, and the one left over stays
    // bought.
    const std::optional<MailOutcome> assigned =
        apply_settlement(j.db(), notice_id(j, 1), plan_for_deal(a, listed_deal_of(deal_of(deal))));
    ASSERT_TRUE(assigned);
    EXPECT_EQ(j.deal(assigned->deal_id)["list_ts"].toString(), QStringLiteral("2026-12-15T13:00:00"));
    EXPECT_EQ(j.deal(bought)["qty"].toLongLong(), 1);
    EXPECT_EQ(j.deal(bought)["status"].toString(), QStringLiteral("bought"));
    // The plan is built from the row read before the first call, so 3 still fit into its 4. The
    // refusal comes from the notice, which is no longer waiting.
    EXPECT_FALSE(
        apply_settlement(j.db(), notice_id(j, 1), plan_for_deal(a, listed_deal_of(deal_of(deal))))); // once only
    // Only one bow is left in this deal, and a plan with deal 0 means that it cannot take the
    // mail.
    EXPECT_EQ(plan_for_deal(b, listed_deal_of(deal_of(j.deal(bought)))).deal_id, 0); // 2 into 1 does not fit

    // No deal is involved here: the sale gets a journal entry of its own, filled from the notice
    // and the given name.
    const std::optional<MailOutcome> recorded = record_notice_as_deal(j.db(), notice_id(j, 2), QStringLiteral("Лук"));
    ASSERT_TRUE(recorded);
    const Row r = j.deal(recorded->deal_id);
    EXPECT_EQ(r["character"].toString(), QStringLiteral("Osrik"));
    EXPECT_EQ(r["qty"].toLongLong(), 2);
    EXPECT_EQ(r["status"].toString(), QStringLiteral("sold"));
    EXPECT_EQ(r["sold_price"].toDouble(), 90000.0);
    EXPECT_FALSE(record_notice_as_deal(j.db(), notice_id(j, 4), QStringLiteral("x"))); // nothing sold, no price

    dismiss_notice(j.db(), notice_id(j, 3));
    EXPECT_EQ(state(j, 3), NOTICE_DISMISSED);
    // Of the six, one was assigned, one recorded and one dismissed.
    EXPECT_EQ(waiting_notices(j.db()).size(), 3);

    EXPECT_TRUE(undo_mail_settlement(j.db(), recorded->deal_id));
    // The recorded deal existed only because of the mail, so its undo deletes it instead of
    // returning it to an earlier status.
    EXPECT_FALSE(j.find(recorded->deal_id));
    EXPECT_TRUE(undo_mail_settlement(j.db(), bought));
    // The lot is whole again at 4, and the list price and time are empty, as it had not been
    // listed before the mail was assigned.
    EXPECT_EQ(state_of(j, bought), (QVariantList{4LL, "bought", QVariant(), QVariant(), QVariant(), QVariant()}));
    // The two undone mails wait again, 3 + 2 = 5. The dismissed one stays out of the list.
    EXPECT_EQ(waiting_notices(j.db()).size(), 5);
}

// While a Guard exists, settle() may be called but changes nothing. Once the Guard is gone the
// request runs from the event loop, on what the dialog has saved. Settling earlier would split off
// 3, and the dialog's 5 would then overwrite the 2 that were left.
TEST(MailSettlement, WaitsWhileADialogEditsTheJournal)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 100000, 5, BOW);
    j.t->deals().set_listed(id, 152300);
    MailSettler settler(j.db());
    QSignalSpy settled(&settler, &MailSettler::settled);
    {
        const journal_edits::Guard editing;
        j.t->notices().add_notices({sale(3, 152300)});
        settler.settle();
        // A second request during the same edit must not lead to a second settlement: the signal
        // comes once for both.
        settler.settle();
        QCoreApplication::processEvents();
        EXPECT_EQ(settled.count(), 0);
        EXPECT_EQ(j.deal(id)["qty"].toLongLong(), 5);
        // The dialog saves what it read: the whole lot of five.
        j.t->deals().update_deal(id, {{"qty", 5}, {"comment", QStringLiteral("edited")}});
    }
    // The Guard ended with the block above, but the held request still needs the event loop to be
    // carried out.
    QCoreApplication::processEvents();
    ASSERT_EQ(settled.count(), 1);
    // 3 of the saved 5 are split off as sold, and the comment written by the dialog is kept.
    EXPECT_EQ(j.deal(id)["qty"].toLongLong(), 2);
    EXPECT_EQ(j.deal(id)["comment"].toString(), QStringLiteral("edited"));
}

} // namespace
