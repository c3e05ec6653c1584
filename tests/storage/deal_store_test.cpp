/*
 * Runs the deal, profile and favourite stores against temporary databases and checks the profit
 * summaries on records built in memory. Most store tests write through the store's own methods,
 * then read the result back either through the store or as a raw SQL row, so that a mistake in the
 * store's reading code cannot hide one in its writing code. Two things steer the results: the
 * clock, which must be fixed before the write whose time is checked, and the "premium" setting,
 * which decides the sale tax. Table-driven tests open a new database for each case where a case
 * writes data, so ids, settings and times do not carry over.
 */
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_database.h"

#include <gtest/gtest.h>

using korvane::Deal;
using korvane::DealStats;
using korvane::Profile;
using korvane::Row;
using korvane::Rows;
using korvane::SoldRecord;
using korvane::test::TempDatabase;

namespace {

// Noon on a fixed day. With the clock fixed here the store writes the stamp "2024-05-20T12:00:00",
// and the summary tests count their limits back from it.
const QDateTime NOW(QDate(2024, 5, 20), QTime(12, 0, 0));
// Sums that pass through tax rates such as 0.065 are not exact in binary, so they are compared
// within this margin.
constexpr double EPS = 1e-9;

// Adds a deal through the store and finds its id as the highest one in the table. That works as
// long as the new row gets the highest id, so call it only on an open database. The defaults give
// a cost of 10 * 1000 = 10000, which many expected numbers below rest on.
qint64 add(TempDatabase& t, const QString& character = QStringLiteral("Основной"), qint64 qty = 10, double price = 1000)
{
    t->deals().add_deal(character, QStringLiteral("T4_BAG"), QStringLiteral("Сумка"), qty, price,
                        QStringLiteral("Martlock"), QStringLiteral("заметка"));
    return t->raw().one(QStringLiteral("SELECT MAX(id) FROM deals"))->at(0).toLongLong();
}

// Reads the stored columns with plain SQL, past the store's own record conversion. The result is
// dereferenced unchecked, so the id must exist.
Row deal(TempDatabase& t, qint64 id)
{
    return *t->raw().one(QStringLiteral("SELECT * FROM deals WHERE id = ?"), {id});
}

// Keeps the order of the list, so comparing the result with expected ids checks the order as well
// as the content.
QList<qint64> ids(const QList<Deal>& deals)
{
    QList<qint64> out;
    for (const Deal& d : deals)
        out << d.id;
    return out;
}

// Fills just the time and the profit, the two fields the summary tests vary. The time is read as
// Latin-1, so pass plain ASCII text.
SoldRecord sold(const char* ts, double profit)
{
    SoldRecord r;
    r.ts = QString::fromLatin1(ts);
    r.profit = profit;
    return r;
}

} // namespace

// The tax rate depends on two things: whether the deal was listed before the sale, and the premium
// setting. First case traced: gross 10 * 1500 = 15000, fee 15000 * 0.065 = 975, net 14025, profit
// 14025 - 10000 = 4025, roi 4025 / 10000 = 40.25 %.
TEST(DealStore, SaleTaxFollowsListingAndTheCurrentPremiumSetting)
{
    const struct {
        const char* label;
        QVariant premium; // invalid: no setting row
        bool listed;
        double fee, net, profit, roi, tax;
    } cases[] = {
        {"premium, through an order", true, true, 975, 14025, 4025, 40.25, 0.065},
        {"premium, instant", true, false, 600, 14400, 4400, 44.0, 0.04},
        {"no premium, through an order", false, true, 1575, 13425, 3425, 34.25, 0.105},
        {"no premium, instant", false, false, 1200, 13800, 3800, 38.0, 0.08},
        {"setting absent means premium", QVariant(), true, 975, 14025, 4025, 40.25, 0.065},
        {"premium stored as 0", 0, false, 1200, 13800, 3800, 38.0, 0.08},
    };
    for (const auto& c : cases) {
        TempDatabase t;
        const qint64 id = add(t);
        // The list price of 1600 differs from the sale price on purpose: the gross of 15000 must
        // come from the 1500 alone, and listing may change nothing but the rate.
        if (c.listed)
            t->deals().set_listed(id, 1600);
        t->deals().set_sold(id, 1500);
        // Written after the sale, so the expected tax holds only if the setting is read when the
        // statistics are computed, not stored with the deal at the time of sale.
        if (c.premium.isValid())
            t->settings().set(QStringLiteral("premium"), c.premium);
        const DealStats stats = t->deals().deal_stats();
        ASSERT_EQ(stats.sold.size(), 1) << c.label;
        const SoldRecord& r = stats.sold[0];
        EXPECT_NEAR(r.gross, 15000, EPS) << c.label;
        EXPECT_NEAR(r.cost, 10000, EPS) << c.label;
        EXPECT_NEAR(r.fee, c.fee, EPS) << c.label;
        EXPECT_NEAR(r.net, c.net, EPS) << c.label;
        EXPECT_NEAR(r.profit, c.profit, EPS) << c.label;
        EXPECT_NEAR(r.roi, c.roi, EPS) << c.label;
        EXPECT_DOUBLE_EQ(r.tax, c.tax) << c.label;
        EXPECT_EQ(r.id, id);
        EXPECT_EQ(r.qty, 10);
        EXPECT_EQ(r.item_id, QStringLiteral("T4_BAG"));
        EXPECT_TRUE(stats.inventory.isEmpty());
    }
}

// Runs each operation from the states that matter and compares the whole price and time picture
// afterwards. An operation that does not fit the state, such as unlisting a sold deal, must leave
// the row as it was instead of failing.
TEST(DealStore, LifeCycleUpdatesOnlyWhereTheyApply)
{
    // The last two differ in whether a list price was stored before the sale; that is what undoing
    // the sale uses to choose between "listed" and "bought".
    enum Start { BOUGHT, LISTED, SOLD_AFTER_LISTING, SOLD_INSTANTLY };
    enum Op { LIST, SELL, UNLIST, UNSELL };
    const struct {
        const char* label;
        Start start;
        Op op;
        const char* status;
        // An empty value stands for a NULL column.
        QVariant list_price, sold_price;
    } cases[] = {
        {"list a bought deal", BOUGHT, LIST, "listed", 1300.0, QVariant()},
        {"list again renews the price", LISTED, LIST, "listed", 1300.0, QVariant()},
        {"listing a sold deal changes nothing", SOLD_AFTER_LISTING, LIST, "sold", 1200.0, 1500.0},
        {"sell a bought deal", BOUGHT, SELL, "sold", QVariant(), 1300.0},
        {"sell a listed deal", LISTED, SELL, "sold", 1200.0, 1300.0},
        {"unlist a listed deal", LISTED, UNLIST, "bought", QVariant(), QVariant()},
        {"unlisting a bought deal changes nothing", BOUGHT, UNLIST, "bought", QVariant(), QVariant()},
        {"unlisting a sold deal changes nothing", SOLD_AFTER_LISTING, UNLIST, "sold", 1200.0, 1500.0},
        {"unsell after listing goes back to listed", SOLD_AFTER_LISTING, UNSELL, "listed", 1200.0, QVariant()},
        {"unsell without listing goes back to bought", SOLD_INSTANTLY, UNSELL, "bought", QVariant(), QVariant()},
    };
    for (const auto& c : cases) {
        TempDatabase t;
        // The starting state is built a day before the operation under test, so an old stamp and a
        // new one can be told apart.
        t.fix_clock(NOW.addDays(-1));
        const qint64 id = add(t);
        if (c.start == LISTED || c.start == SOLD_AFTER_LISTING)
            t->deals().set_listed(id, 1200);
        if (c.start == SOLD_AFTER_LISTING || c.start == SOLD_INSTANTLY)
            t->deals().set_sold(id, 1500);
        // Taken after the setup and before the clock moves, as the reference for times that must
        // survive the operation.
        const Row before = deal(t, id);
        t.fix_clock(NOW);
        switch (c.op) {
        case LIST:
            t->deals().set_listed(id, 1300);
            break;
        case SELL:
            t->deals().set_sold(id, 1300);
            break;
        case UNLIST:
            t->deals().set_unlisted(id);
            break;
        case UNSELL:
            t->deals().unsell(id);
            break;
        }
        const Row after = deal(t, id);
        EXPECT_EQ(after["status"].toString(), QString::fromLatin1(c.status)) << c.label;
        EXPECT_EQ(after["list_price"], c.list_price) << c.label;
        EXPECT_EQ(after["sold_price"], c.sold_price) << c.label;
        // A price and its time go together: both are set or both are NULL, in each state.
        EXPECT_EQ(after["list_ts"].isNull(), c.list_price.isNull()) << c.label;
        EXPECT_EQ(after["sold_ts"].isNull(), c.sold_price.isNull()) << c.label;
        // A price that stayed keeps its time; a price that was set now carries the new time.
        const QString stamp = QStringLiteral("2024-05-20T12:00:00");
        // Reached by selling a listed deal, unlisting a sold one and undoing a sale after listing:
        // the list price stays at 1200 and must keep the stamp of the day before.
        if (after["list_price"] == before["list_price"] && !c.list_price.isNull() && c.op != LIST) {
            EXPECT_EQ(after["list_ts"], before["list_ts"]) << c.label;
        }
        // The status check leaves out listing a sold deal, where nothing is written and no new
        // stamp may appear.
        if (c.op == LIST && QString::fromLatin1(c.status) == QLatin1String("listed")) {
            EXPECT_EQ(after["list_ts"].toString(), stamp) << c.label;
        }
        if (c.op == SELL) {
            EXPECT_EQ(after["sold_ts"].toString(), stamp) << c.label;
        }
        // The purchase time comes from the setup, so no operation may move it to the new day.
        EXPECT_EQ(after["buy_ts"].toString(), QStringLiteral("2024-05-19T12:00:00")) << c.label;
    }
}

// Listing and sale columns of a new deal must be NULL, not 0 or empty text, because later steps
// tell the states apart by them.
TEST(DealStore, NewDealIsBoughtWithItsFields)
{
    TempDatabase t;
    t.fix_clock(NOW);
    const Row d = deal(t, add(t, QStringLiteral("Alt"), 3, 2500.5));
    const QVariantMap expected{{"character", QStringLiteral("Alt")},
                               {"item_id", QStringLiteral("T4_BAG")},
                               {"name", QStringLiteral("Сумка")},
                               {"qty", qint64(3)},
                               {"buy_price", 2500.5},
                               {"buy_city", QStringLiteral("Martlock")},
                               {"buy_ts", QStringLiteral("2024-05-20T12:00:00")},
                               {"list_price", QVariant()},
                               {"list_ts", QVariant()},
                               {"sold_price", QVariant()},
                               {"sold_ts", QVariant()},
                               {"status", QStringLiteral("bought")},
                               {"comment", QStringLiteral("заметка")}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(d[it.key()], it.value()) << it.key().toStdString();
}

// Passes a mix of editable and protected keys in one call: the editable ones must take effect and
// the others must be dropped without an error or a partial update.
TEST(DealStore, UpdateDealChangesOnlyAllowedFields)
{
    TempDatabase t;
    t.fix_clock(NOW);
    const qint64 id = add(t);
    // A second deal that the update does not name; it shows that the statement stays limited to
    // one id.
    const qint64 other = add(t);
    t->deals().set_listed(id, 1200);
    const Row before = deal(t, id);

    // The last key is SQL text. Pasted into the statement, its "--" would comment out the rest,
    // including the WHERE part, and set the quantity of all deals to 0. That is why the first deal
    // must end with 4 and the other must still have 10.
    t->deals().update_deal(id, {{"qty", 4},
                                {"name", QStringLiteral("Новое имя")},
                                {"comment", QString()},
                                {"buy_city", QStringLiteral("Lymhurst")},
                                {"buy_price", 999.5},
                                {"character", QStringLiteral("Alt")},
                                {"list_price", 1250.0},
                                {"sold_price", QVariant()},
                                {"status", QStringLiteral("sold")},
                                {"buy_ts", QStringLiteral("2000-01-01T00:00:00")},
                                {"id", 777},
                                {"qty = 0 --", 1}});
    const Row after = deal(t, id);
    EXPECT_EQ(after["qty"].toLongLong(), 4);
    EXPECT_EQ(after["name"].toString(), QStringLiteral("Новое имя"));
    // Holds for a stored NULL as well as for an empty string, since both read back as empty text
    // here.
    EXPECT_EQ(after["comment"].toString(), QString());
    EXPECT_EQ(after["buy_city"].toString(), QStringLiteral("Lymhurst"));
    EXPECT_EQ(after["buy_price"], QVariant(999.5));
    EXPECT_EQ(after["character"].toString(), QStringLiteral("Alt"));
    EXPECT_EQ(after["list_price"], QVariant(1250.0));
    for (const char* unchanged : {"id", "status", "buy_ts", "list_ts", "sold_ts", "item_id"})
        EXPECT_EQ(after[unchanged], before[unchanged]) << unchanged;
    EXPECT_EQ(deal(t, other)["qty"].toLongLong(), 10);

    // Nothing allowed left: no statement at all.
    EXPECT_NO_THROW(t->deals().update_deal(id, {{"status", QStringLiteral("bought")}}));
    EXPECT_NO_THROW(t->deals().update_deal(id, {}));
    // The whole row is compared, so neither a call with a protected key alone nor one with no keys
    // may touch any column.
    EXPECT_EQ(deal(t, id).values(), after.values());
}

// A copy takes over the list price, times and status too, not just what was entered at purchase.
TEST(DealStore, DuplicateCopiesEverythingButTheIdAndDeleteRemoves)
{
    TempDatabase t;
    t.fix_clock(NOW);
    const qint64 id = add(t);
    t->deals().set_listed(id, 1200);
    t->deals().duplicate_deal(id);
    const QList<Deal> all = t->deals().journal();
    ASSERT_EQ(all.size(), 2);
    EXPECT_NE(all[1].id, all[0].id);
    Deal copy = all[1];
    // With the ids made equal, one comparison of the records covers the remaining fields.
    copy.id = all[0].id;
    EXPECT_TRUE(copy == all[0]);
    // Must neither throw nor add a row; an extra row would show up in the list checked after the
    // deletion.
    t->deals().duplicate_deal(9999); // no such deal
    t->deals().delete_deal(id);
    EXPECT_EQ(ids(t->deals().journal()), QList<qint64>{all[1].id});
}

// Both the empty string and "Все" switch a filter off, separately for character and status. The
// three deals end as bought (a1), listed (b1) and sold (a2), and the expected ids follow the order
// of creation.
TEST(DealStore, DealsFilterByCharacterAndStatus)
{
    TempDatabase t;
    const qint64 a1 = add(t, QStringLiteral("A"));
    const qint64 b1 = add(t, QStringLiteral("B"));
    const qint64 a2 = add(t, QStringLiteral("A"));
    t->deals().set_sold(a2, 1);
    t->deals().set_listed(b1, 1);
    const struct {
        const char* character;
        const char* status;
        QList<qint64> expected;
    } cases[] = {
        {"Все", "Все", {a1, b1, a2}}, {"", "", {a1, b1, a2}}, {"A", "Все", {a1, a2}}, {"Все", "listed", {b1}},
        {"A", "sold", {a2}},          {"B", "sold", {}},      {"Nobody", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(t->deals().journal(QString::fromUtf8(c.character), QString::fromUtf8(c.status))), c.expected)
            << c.character << "/" << c.status;
    // The inventory read on its own holds what the stats keep as their inventory.
    for (const char* character : {"Все", "", "A", "B", "Nobody"})
        EXPECT_EQ(ids(t->deals().unsold_deals(QString::fromUtf8(character))),
                  ids(t->deals().deal_stats(QString::fromUtf8(character)).inventory))
            << character;
    // Unsold covers bought and listed deals alike.
    EXPECT_EQ(ids(t->deals().unsold_deals()), (QList<qint64>{a1, b1}));
}

// An empty journal still yields one name, so callers have something to offer. Otherwise each name
// appears once, sorted by bytes: "Zed" comes before "alt" because capitals precede small letters
// in ASCII, and Cyrillic follows both.
TEST(DealStore, CharactersInByteOrderOrTheDefaultName)
{
    TempDatabase t;
    EXPECT_EQ(t->deals().deal_characters(), QStringList{QStringLiteral("Основной")});
    for (const char* name : {"Основной", "alt", "Alt", "alt", "Zed"})
        add(t, QString::fromUtf8(name));
    EXPECT_EQ(t->deals().deal_characters(), (QStringList{"Alt", "Zed", "alt", QStringLiteral("Основной")}));
}

TEST(DealStore, TotalsOverSoldAndUnsoldDeals)
{
    TempDatabase t;
    t->settings().set(QStringLiteral("premium"), true);
    {
        // No sold deals at all.
        add(t);
        // Nothing is sold, so the spent sum and the deal count behind roi and win rate are zero;
        // both must come out as 0 and not as the result of a division by zero.
        const DealStats s = t->deals().deal_stats();
        EXPECT_EQ(s.totals.deals, 0);
        EXPECT_EQ(s.totals.roi, 0);
        EXPECT_EQ(s.totals.win_rate, 0);
        EXPECT_EQ(s.totals.spent_all, 10000);
        EXPECT_EQ(s.totals.turnover, s.totals.spent_all);
        EXPECT_EQ(s.inventory.size(), 1);
    }
    // Instant sales at 4 %: 1000 -> 1250 wins (net 1200), 1000 -> 1000 loses 40, and one
    // at exactly zero profit is not a win.
    const qint64 win = add(t, QStringLiteral("Основной"), 1, 1000);
    t->deals().set_sold(win, 1250);
    const qint64 loss = add(t, QStringLiteral("Основной"), 1, 1000);
    t->deals().set_sold(loss, 1000);
    // Bought at 960 and sold at 1000: the 4 % tax takes 40, net is 960 and the profit is 0. It
    // counts among the deals but not among the wins.
    const qint64 even = add(t, QStringLiteral("Основной"), 1, 960);
    t->deals().set_sold(even, 1000);
    // Belongs to another character, so it must be missing from the filtered totals and appear only
    // in the unfiltered count of 4.
    const qint64 other = add(t, QStringLiteral("Alt"), 1, 500);
    t->deals().set_sold(other, 1000);

    const DealStats s = t->deals().deal_stats(QStringLiteral("Основной"));
    ASSERT_EQ(s.sold.size(), 3);
    EXPECT_EQ(s.sold[0].id, win);
    EXPECT_EQ(s.inventory.size(), 1);
    EXPECT_EQ(s.inventory[0].status, QStringLiteral("bought"));
    EXPECT_TRUE(s.inventory[0] == t->deals().deal(s.inventory[0].id)) << "the inventory holds whole deals";
    EXPECT_NEAR(s.totals.profit, 200 - 40 + 0, EPS);
    EXPECT_NEAR(s.totals.spent, 2960, EPS);
    // Includes the unsold deal from the block above, which is still in the database: 10000 + 1000
    // + 1000 + 960 = 12960. The spent sum before it covers sold deals only.
    EXPECT_NEAR(s.totals.spent_all, 12960, EPS);
    // Turnover is all money spent plus the profit made: 12960 + 160 = 13120.
    EXPECT_NEAR(s.totals.turnover, 12960 + 160, EPS);
    EXPECT_NEAR(s.totals.roi, 160.0 / 2960 * 100, EPS);
    EXPECT_EQ(s.totals.deals, 3);
    EXPECT_NEAR(s.totals.win_rate, 100.0 / 3, EPS);
    EXPECT_EQ(t->deals().deal_stats().sold.size(), 4);
}

// The rows are inserted with raw SQL because the store's own methods would fill in the values that
// have to be missing here.
TEST(DealStore, SoldRecordFallsBackToTheBuyTimeAndZeroForMissingValues)
{
    TempDatabase t;
    t->raw().execute(
        QStringLiteral("INSERT INTO deals (buy_ts, status, buy_price) VALUES ('2024-05-01T10:00:00', 'sold', 100)"));
    // An empty sale time counts as missing, just like NULL, and falls back to the purchase time.
    t->raw().execute(QStringLiteral("INSERT INTO deals (buy_ts, sold_ts, status, qty, sold_price) VALUES "
                                    "('2024-05-01T10:00:00', '', 'sold', 2, 100)"));
    const DealStats s = t->deals().deal_stats();
    ASSERT_EQ(s.sold.size(), 2);
    for (const SoldRecord& r : s.sold) {
        EXPECT_EQ(r.ts, QStringLiteral("2024-05-01T10:00:00"));
        // The first row has a price but no quantity, the second a quantity but no price. Either
        // gap makes the cost 0, and roi must then be 0 as well.
        EXPECT_EQ(r.cost, 0);
        EXPECT_EQ(r.roi, 0);
    }
    EXPECT_EQ(s.sold[0].gross, 0);
    // 2 * 100 = 200 less 4 % is 192: without a list price the sale counts as instant, and without
    // a setting as premium.
    EXPECT_NEAR(s.sold[1].net, 192, EPS);
}

// The projection answers what selling at the list price would bring, using the rate for orders.
// With premium: 10 * 1200 = 12000, fee 780, net 11220, profit 1220 on a cost of 10000, so 12.2 %.
// A missing or zero list price gives no projection at all.
TEST(DealStore, ProjectionOfAListedDeal)
{
    const struct {
        const char* label;
        QVariant list_price;
        bool premium;
        std::optional<std::array<double, 5>> expected; // fee, net, cost, profit, roi
    } cases[] = {
        {"no list price", QVariant(), true, std::nullopt},
        {"list price zero", 0.0, true, std::nullopt},
        {"premium", 1200.0, true, std::array<double, 5>{780, 11220, 10000, 1220, 12.2}},
        {"no premium", 1200.0, false, std::array<double, 5>{1260, 10740, 10000, 740, 7.4}},
    };
    for (const auto& c : cases) {
        TempDatabase t;
        t->settings().set(QStringLiteral("premium"), c.premium);
        const qint64 id = add(t);
        // Sets the price directly and leaves the status at "bought", so the result depends on the
        // list price and not on the status.
        t->raw().execute(QStringLiteral("UPDATE deals SET list_price = ? WHERE id = ?"), {c.list_price, id});
        const auto p = t->deals().deal_projection(deal_of(deal(t, id)));
        // Stops the test on a mismatch, which keeps the lines below from reading an expected value
        // that is not there.
        ASSERT_EQ(p.has_value(), c.expected.has_value()) << c.label;
        if (!p)
            continue;
        const auto& e = *c.expected;
        EXPECT_NEAR(p->fee, e[0], EPS) << c.label;
        EXPECT_NEAR(p->net, e[1], EPS) << c.label;
        EXPECT_NEAR(p->cost, e[2], EPS) << c.label;
        EXPECT_NEAR(p->profit, e[3], EPS) << c.label;
        EXPECT_NEAR(p->roi, e[4], EPS) << c.label;
    }
}

// Turns a missing value into an invalid QVariant while an empty string stays a valid one, which is
// the difference the record test needs.
template <typename T> QVariant field(const std::optional<T>& value)
{
    return value ? QVariant(*value) : QVariant();
}

// Every column of the journal and the field of the record it must land in.
struct DealColumn {
    const char* column;
    // Its type matters too: only columns with a text value here take part in the empty-string
    // check.
    QVariant stored;
    QVariant (*read)(const Deal&);
};

// The values differ from each other, so two swapped columns of the same type, such as list_price
// and sold_price, cannot pass unnoticed. A column that is added to the record needs an entry here
// to be covered; the id is checked separately.
const DealColumn DEAL_COLUMNS[] = {
    {"character", QStringLiteral("Alt"), [](const Deal& d) { return field(d.character); }},
    {"item_id", QStringLiteral("T5_BAG"), [](const Deal& d) { return field(d.item_id); }},
    {"name", QStringLiteral("Bag"), [](const Deal& d) { return field(d.name); }},
    {"qty", qint64(7), [](const Deal& d) { return field(d.qty); }},
    {"buy_price", 101.5, [](const Deal& d) { return field(d.buy_price); }},
    {"buy_city", QStringLiteral("Lymhurst"), [](const Deal& d) { return field(d.buy_city); }},
    {"buy_ts", QStringLiteral("2024-05-20T10:00:00"), [](const Deal& d) { return field(d.buy_ts); }},
    {"list_price", 202.5, [](const Deal& d) { return field(d.list_price); }},
    {"list_ts", QStringLiteral("2024-05-20T11:00:00"), [](const Deal& d) { return field(d.list_ts); }},
    {"sold_price", 303.5, [](const Deal& d) { return field(d.sold_price); }},
    {"sold_ts", QStringLiteral("2024-05-20T12:00:00"), [](const Deal& d) { return field(d.sold_ts); }},
    {"status", QStringLiteral("listed"), [](const Deal& d) { return field(d.status); }},
    {"comment", QStringLiteral("note"), [](const Deal& d) { return field(d.comment); }},
};

TEST(DealStore, DealRecordTakesEachColumnIntoItsOwnFieldAndKeepsNullApartFromEmpty)
{
    TempDatabase t;
    // The three lists grow in step, one entry per column, so that the n-th mark binds the n-th
    // value.
    QStringList columns{QStringLiteral("id")};
    QStringList marks{QStringLiteral("?")};
    QVariantList values{qint64(41)};
    for (const DealColumn& c : DEAL_COLUMNS) {
        columns << QString::fromLatin1(c.column);
        marks << QStringLiteral("?");
        values << c.stored;
    }
    t->raw().execute(QStringLiteral("INSERT INTO deals (%1) VALUES (%2)")
                         .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                     values);
    const std::optional<Deal> full = t->deals().deal(41);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id, 41);
    for (const DealColumn& c : DEAL_COLUMNS)
        EXPECT_EQ(c.read(*full), c.stored) << c.column;
    // Status "listed" makes this deal unsold, so the second way of reading it must find it and
    // fill the fields too.
    EXPECT_EQ(t->deals().unsold_deal(41)->comment, QStringLiteral("note"));

    // One deal with every column NULL, one with every text column empty.
    t->raw().execute(QStringLiteral("INSERT INTO deals (id) VALUES (42)"));
    t->raw().execute(
        QStringLiteral("INSERT INTO deals (id, character, item_id, name, buy_city, buy_ts, list_ts, sold_ts,"
                       " status, comment) VALUES (43, '', '', '', '', '', '', '', '', '')"));
    // The insert above leaves the other columns at the table's defaults, so each is set to NULL
    // explicitly.
    for (const DealColumn& c : DEAL_COLUMNS)
        t->raw().execute(QStringLiteral("UPDATE deals SET %1 = NULL WHERE id = 42").arg(QString::fromLatin1(c.column)));
    const std::optional<Deal> nulls = t->deals().deal(42);
    const std::optional<Deal> empties = t->deals().deal(43);
    ASSERT_TRUE(nulls && empties);
    for (const DealColumn& c : DEAL_COLUMNS) {
        EXPECT_FALSE(c.read(*nulls).isValid()) << c.column;
        // Numbers have no empty form to compare with NULL.
        if (c.stored.typeId() != QMetaType::QString)
            continue;
        EXPECT_TRUE(c.read(*empties).isValid()) << c.column;
        EXPECT_EQ(c.read(*empties).toString(), QString()) << c.column;
    }
    EXPECT_FALSE(t->deals().deal(44));
}

// Saving under an existing name changes that profile in place, and the arguments left out in the
// first call take their default values.
TEST(DealStore, ProfilesAreSavedOverwrittenAndDeleted)
{
    TempDatabase t;
    t->profiles().save(QStringLiteral("Соло"), true, 48, QStringLiteral("ox_t3"), 900, QStringLiteral("Lymhurst"));
    t->profiles().save(QStringLiteral("Alpha"), false, 10, QStringLiteral("Пешком"), 300, QStringLiteral("Lymhurst"),
                       QStringLiteral("bag_t4"), QStringLiteral("Martlock"), 45.5);
    const Profile defaults = *t->profiles().get(QStringLiteral("Соло"));
    EXPECT_EQ(defaults.premium, 1);
    EXPECT_EQ(defaults.bag, QStringLiteral("Без сумки"));
    EXPECT_EQ(defaults.buy_city, QStringLiteral("Все города"));
    EXPECT_EQ(t->raw().one(QStringLiteral("SELECT base_carry FROM profiles WHERE name = 'Соло'"))->at(0),
              QVariant(30.0));

    const qint64 id = defaults.id;
    t->profiles().save(QStringLiteral("Соло"), false, 12, QStringLiteral("horse_t5"), 450.5, QStringLiteral("Martlock"),
                       QStringLiteral("bag_t6"), QStringLiteral("Lymhurst"), 31);
    // The values are compared by position, so this relies on the column order of the table. The id
    // at the front shows that overwriting keeps the row's id.
    const Row changed = *t->raw().one(QStringLiteral("SELECT * FROM profiles WHERE name = 'Соло'"));
    EXPECT_EQ(changed.values(),
              (QVariantList{id, QStringLiteral("Соло"), qint64(0), qint64(12), QStringLiteral("horse_t5"), 450.5,
                            QStringLiteral("Martlock"), QStringLiteral("bag_t6"), QStringLiteral("Lymhurst"), 31.0}));

    const QList<Profile> all = t->profiles().all();
    ASSERT_EQ(all.size(), 2);
    // Inserted second yet listed first, so the list does not follow the order of insertion.
    EXPECT_EQ(all[0].name, QStringLiteral("Alpha"));
    t->profiles().remove(QStringLiteral("Alpha"));
    EXPECT_FALSE(t->profiles().get(QStringLiteral("Alpha")));
    EXPECT_EQ(t->profiles().all().size(), 1);
}

// Adding an item again is accepted without an error but leaves the first stamp: three days before
// the fixed day is 2024-05-17.
TEST(DealStore, FavouritesKeepTheFirstTime)
{
    TempDatabase t;
    t.fix_clock(NOW.addDays(-3));
    t->favorites().add(QStringLiteral("T4_BAG"));
    t.fix_clock(NOW);
    t->favorites().add(QStringLiteral("T4_BAG"));
    t->favorites().add(QStringLiteral("T5_CAPE"));
    QStringList ids = t->favorites().all();
    // Sorted because the order of the list is not what this test is about.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"T4_BAG", "T5_CAPE"}));
    EXPECT_EQ(t->raw().one(QStringLiteral("SELECT added FROM favorites WHERE item_id = 'T4_BAG'"))->at(0).toString(),
              QStringLiteral("2024-05-17T12:00:00"));
    t->favorites().remove(QStringLiteral("T4_BAG"));
    EXPECT_EQ(t->favorites().all(), QStringList{QStringLiteral("T5_CAPE")});
}

// The profits are distinct powers of ten, so the sum tells which records were counted: 1101 is 1 +
// 100 + 1000. Empty and unreadable times are skipped; "gestern" would pass a plain text
// comparison, since letters sort after digits.
TEST(DealSummaries, ProfitByPeriodFromTheLimitOn)
{
    const QList<SoldRecord> records{
        sold("2024-05-13T12:00:00", 1),  // exactly seven days back: counted
        sold("2024-05-13T11:59:59", 10), // one second before the limit
        sold("2024-05-20T11:00:00", 100),
        sold("2024-05-19", 1000), // a bare date reads as its midnight
        sold("", 10000),
        sold("gestern", 100000),
    };
    EXPECT_DOUBLE_EQ(korvane::profit_by_period(records, 7, NOW), 1101);
    // With zero days the limit is the current moment itself, and the latest readable sale lies an
    // hour before it.
    EXPECT_DOUBLE_EQ(korvane::profit_by_period(records, 0, NOW), 0);
    EXPECT_DOUBLE_EQ(korvane::profit_by_period({}, 7, NOW), 0);
    // Without the last argument the real clock is used. A far future date keeps the result stable
    // and shows that there is no upper limit.
    EXPECT_DOUBLE_EQ(korvane::profit_by_period({sold("2999-01-01T00:00:00", 2.5)}, 1), 2.5);
    // Half a second later the sale at the limit's whole second lies before it.
    EXPECT_DOUBLE_EQ(korvane::profit_by_period({sold("2024-05-13T12:00:00", 1)}, 7, NOW.addMSecs(500)), 0);
    EXPECT_DOUBLE_EQ(korvane::profit_by_period({sold("2024-05-13T12:00:01", 1)}, 7, NOW.addMSecs(500)), 1);
}

TEST(DealSummaries, ProfitByPeriodSkipsTimesThatAreNoCalendarDate)
{
    // All of these lie after the limit when compared as text; only real times count.
    struct Case {
        const char* ts;
        bool counted;
    };
    const Case cases[] = {
        {"2025-02-30T10:00:00", false}, {"2025-13-01T10:00:00", false}, {"2025-03-10T25:61:00", false},
        {"2025-00-10T10:00:00", false}, {"2025-03-00T10:00:00", false}, {"2025-03-10T10:60:00", false},
        {"2025-03-10T10:00:60", false}, {"2025-02-29T10:00:00", false}, {"2024-02-29T10:00:00", true},
        {"2025-04-31T10:00:00", false}, {"2025-12-31T23:59:59", true},  {"2025-03-10T00:00:00", true},
    };
    // 700 days back from here is 2024-02-01, so even the leap day 2024-02-29 lies inside the
    // period, while 2025-02-29 does not exist and is skipped.
    const QDateTime now(QDate(2026, 1, 1), QTime(0, 0));
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(korvane::profit_by_period({sold(c.ts, 7)}, 700, now), c.counted ? 7 : 0) << c.ts;
}

// Sales are added up by the date part of their time: 2 + 3 = 5 on the second of May. The record
// without a time belongs to no day and is left out. The map sorts its text keys, which for ISO
// dates is the order of the calendar.
TEST(DealSummaries, ProfitByDayInDayOrder)
{
    const QMap<QString, double> days = korvane::profit_by_day(
        {sold("2024-05-02T10:00:00", 2), sold("2024-05-01T23:00:00", 4), sold("2024-05-02T18:30:00", 3), sold("", 50)});
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days.firstKey(), QStringLiteral("2024-05-01"));
    EXPECT_EQ(days.first(), 4);
    EXPECT_EQ(days.lastKey(), QStringLiteral("2024-05-02"));
    EXPECT_EQ(days.last(), 5);
}

// After closing, writes must be ignored and reads must return empty results, all without throwing.
// Reopening then shows that the data from before the close is unchanged.
TEST(DealStore, ClosedStoreDoesNothing)
{
    TempDatabase t;
    const qint64 id = add(t);
    t->profiles().save(QStringLiteral("p"), true, 1, QStringLiteral("x"), 1, QStringLiteral("Lymhurst"));
    t->favorites().add(QStringLiteral("T4_BAG"));
    t->close();
    t->deals().add_deal(QStringLiteral("A"), QStringLiteral("T4_BAG"), QStringLiteral("x"), 1, 1,
                        QStringLiteral("Martlock"));
    t->deals().set_listed(id, 5);
    t->deals().set_sold(id, 5);
    t->deals().update_deal(id, {{"qty", 1}});
    t->deals().duplicate_deal(id);
    t->deals().delete_deal(id);
    t->favorites().add(QStringLiteral("T5_BAG"));
    t->profiles().save(QStringLiteral("q"), true, 1, QStringLiteral("x"), 1, QStringLiteral("Lymhurst"));
    EXPECT_TRUE(t->deals().journal().isEmpty());
    // Unlike an open but empty journal, a closed one does not even offer the default name.
    EXPECT_TRUE(t->deals().deal_characters().isEmpty());
    EXPECT_TRUE(t->deals().deal_stats().sold.isEmpty());
    EXPECT_TRUE(t->deals().deal_stats().inventory.isEmpty());
    EXPECT_TRUE(t->deals().unsold_deals().isEmpty());
    EXPECT_TRUE(t->scans().market_prices({QStringLiteral("T4_BAG")}).isEmpty());
    EXPECT_TRUE(t->profiles().all().isEmpty());
    EXPECT_FALSE(t->profiles().get(QStringLiteral("p")));
    EXPECT_TRUE(t->favorites().all().isEmpty());
    // Built by hand so that no query is needed while the database is closed. The same row is used
    // again after reopening, where it must yield a projection.
    const Row listed(std::make_shared<const QStringList>(QStringList{"qty", "buy_price", "list_price"}),
                     {qint64(10), 1000.0, 1200.0});
    EXPECT_FALSE(t->deals().deal_projection(deal_of(listed)));

    t.reopen();
    const QList<Deal> left = t->deals().journal();
    // One deal left means that the add, the copy and the deletion made while closed all had no
    // effect.
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].status.value_or(QString()), QStringLiteral("bought"));
    // Still 10, not the 1 from the update made while closed.
    EXPECT_EQ(left[0].qty.value_or(0), 10);
    EXPECT_EQ(t->profiles().all().size(), 1);
    EXPECT_EQ(t->favorites().all(), QStringList{QStringLiteral("T4_BAG")});
    EXPECT_TRUE(t->deals().deal_projection(deal_of(listed)));
}
