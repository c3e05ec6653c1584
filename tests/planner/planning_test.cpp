/*
 * Drives the purchase planner and the raid splitter with small hand-built inputs and compares
 * quantities, totals, order and warning texts with values worked out by hand. Builders make
 * candidates, parameters and plan rows, and formatters flatten results into short strings, so a
 * whole plan or raid can be compared at once. Plan tests go through plan_purchase, while raid
 * tests feed distribute_raid with rows built directly, so the two halves do not depend on each
 * other here. The interface language is shared state that labels and warnings follow, so the
 * fixture sets it around each test.
 */
#include "planner/planning.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// Warning lists are compared as whole strings, so these texts must match the planner's Russian
// output character for character. A wording change there has to be repeated here.
const QString WARN_WEIGHT = QStringLiteral(
    "Ограничение — вес: часть товаров не вошла. Транспорт с большей грузоподъёмностью увеличит прибыль.");
const QString WARN_SLOTS = QStringLiteral("Ограничение — слоты: освободи инвентарь или возьми сумку.");
const QString WARN_EMPTY = QStringLiteral("Ничего не подобрано: проверь фильтры и что есть свежий скан.");
QString warn_underuse(const char* pct)
{
    // Only %1 is a placeholder; the percent sign after it stays literal, so "80" gives "80%". The
    // caller passes the number as text, which pins its rounding as well.
    return QStringLiteral("Использовано только %1% бюджета — можно добавить товары (ослабь фильтры или расширь скан).")
        .arg(QLatin1String(pct));
}

// Prices, weight and profit are per unit. ROI is a free input, not derived from buy and profit, so
// a test can set it against the other ranking values.
Candidate cand(const char* id, qint64 buy, qint64 volume, double weight, qint64 profit = 1000, double roi = 10.0,
               qint64 age = 0)
{
    Candidate c;
    c.item_id = QLatin1String(id);
    c.name = QLatin1String(id);
    c.city = QStringLiteral("Martlock");
    // RaidMemberTotals expects this same quality on the items handed to a member.
    c.quality = 2;
    c.buy = buy;
    c.volume = volume;
    c.weight = weight;
    c.unit_profit = profit;
    c.roi = roi;
    c.age = age;
    return c;
}

// A max_weight of 0 means no weight limit, whereas a slot_limit of 0 really means no slots. The
// default max_same of 3 caps units per candidate, so larger volumes in the tests below still give
// at most 3 unless it is raised.
PlanParams params(double budget, int slot_limit = 48, double max_weight = 0.0, int max_same = 3)
{
    PlanParams p;
    p.budget = budget;
    p.slot_limit = slot_limit;
    p.max_weight = max_weight;
    p.max_same = max_same;
    return p;
}

// "A3 B1" style: ids and quantities in plan order.
QString picks(const PlanResult& r)
{
    QStringList parts;
    for (const PlanRow& row : r.rows)
        parts << row.item_id + QString::number(row.qty);
    return parts.join(QLatin1Char(' '));
}

// Leaves quantities out, for tests where only the ranking matters and differing volumes would
// clutter the expected string.
QString ids(const PlanResult& r)
{
    QStringList parts;
    for (const PlanRow& row : r.rows)
        parts << row.item_id;
    return parts.join(QLatin1Char(' '));
}

// Several tests switch to English midway, and the expected warnings above are Russian. Setting the
// language both before and after keeps a switch from leaking into whatever runs next.
class Planning : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_lang(QStringLiteral("ru")); }
    void TearDown() override { i18n::set_lang(QStringLiteral("ru")); }
};

TEST_F(Planning, StrategyTableAndHeadersFollowTheLanguage)
{
    const QStringList keys{QStringLiteral("profit"),    QStringLiteral("roi"),       QStringLiteral("profit_slot"),
                           QStringLiteral("profit_kg"), QStringLiteral("liquidity"), QStringLiteral("risk"),
                           QStringLiteral("score")};
    for (const char* lang : {"ru", "en"}) {
        i18n::set_lang(QLatin1String(lang));
        const auto table = strategies();
        QStringList got_keys;
        QSet<QString> labels;
        for (const auto& [label, key] : table) {
            got_keys << key;
            labels.insert(label);
        }
        EXPECT_EQ(got_keys, keys) << lang;
        // A set drops duplicates, so equal sizes prove that no two strategies share a label in
        // this language.
        EXPECT_EQ(labels.size(), table.size()) << "the page maps labels back to keys";
        EXPECT_EQ(plan_headers().size(), 13);
    }
    EXPECT_EQ(strategies().front().first, QStringLiteral("Maximum profit"));
    EXPECT_EQ(plan_headers()[4], QStringLiteral("Qty"));
    i18n::set_lang(QStringLiteral("ru"));
    EXPECT_EQ(strategies().front().first, QStringLiteral("Максимальная прибыль"));
    EXPECT_EQ(plan_headers()[4], QStringLiteral("Кол-во"));
}

// The score is a weighted sum scaled to 100: ROI over 200 counts 0.35, profit and volume against
// their maxima 0.25 each, and freshness over 720 minutes 0.15. The first case gives 0.35·0.4 +
// 0.25·0.5 + 0.25·0.5 + 0.15·0.5 = 0.465, so 46.5 after rounding to one decimal.
TEST_F(Planning, TradeScore)
{
    struct Case {
        const char* what;
        double roi;
        qint64 profit, max_profit, volume, max_volume, age;
        double expected;
    };
    // Where a maximum is zero or negative, that part counts as 0 instead of dividing by it; the
    // cases expecting 15.0 have freshness alone left. ROI is capped above but not below, so a loss
    // can make the whole score negative.
    const Case cases[] = {
        {"balanced example", 80, 8000, 16000, 20, 40, 360, 46.5},
        {"every part at its top, ROI capped at 200", 250, 5000, 5000, 40, 40, 0, 100.0},
        {"720 minutes: no freshness", 0, 0, 1000, 0, 10, 720, 0.0},
        {"older still: freshness stays 0", 0, 0, 1000, 0, 10, 5000, 0.0},
        {"negative ROI pulls the score down", -50, 0, 1000, 0, 10, 720, -8.8}, // -8.75, halves to even
        {"no profit maximum, no volume maximum", 0, 500, 0, 7, 0, 0, 15.0},
        {"a loss-only set gives no profit part", 0, -100, -50, 0, 0, 0, 15.0},
        {"volume above the maximum counts as the maximum", 0, 0, 1, 90, 30, 720, 25.0},
    };
    for (const Case& c : cases) {
        Candidate x = cand("T4_BAG", 1000, c.volume, 1.0, c.profit, c.roi, c.age);
        EXPECT_DOUBLE_EQ(trade_score(x, c.max_profit, c.max_volume), c.expected) << c.what;
    }
}

TEST_F(Planning, GreedyWalkOverBudgetSlotsAndWeight)
{
    // Listed in descending profit, so the walk goes A, B, C. The volume of 0 on B still allows one
    // unit, and A's volume of 10 is cut to 3 by max_same.
    const QList<Candidate> pool{
        cand("A", 100000, 10, 10.0, 3000),
        cand("B", 50000, 0, 5.0, 2000),
        cand("C", 20000, 3, 1.0, 1000),
    };
    struct Case {
        const char* what;
        double budget, reserve;
        int slot_limit;
        double max_weight;
        const char* picks;
        qint64 spent;
        QStringList warnings;
    };
    // With 400000 to spend, A takes 300000, B 50000 and two C 40000, which makes 390000; a third C
    // would reach 410000. With a 25 kg limit, two A and one B weigh exactly 25, so a third A and
    // any C are refused, yet B is still tried after A stops. Running out of money raises no limit
    // warning, and a limit warning replaces the under-use one even at 25 % spent.
    const Case cases[] = {
        {"budget runs out after A", 300000, 0, 48, 0, "A3", 300000, {}},
        {"the reserve stays unspent", 400000, 100000, 48, 0, "A3", 300000, {}},
        {"C's third unit would break the budget", 400000, 0, 48, 0, "A3 B1 C2", 390000, {}},
        {"C finds no slot", 400000, 0, 4, 0, "A3 B1", 350000, {WARN_SLOTS}},
        {"exactly at the weight limit is allowed", 1000000, 0, 48, 25, "A2 B1", 250000, {WARN_WEIGHT}},
        {"both limits stop something", 1000000, 0, 3, 25, "A2 B1", 250000, {WARN_WEIGHT, WARN_SLOTS}},
    };
    for (const Case& c : cases) {
        PlanParams p = params(c.budget, c.slot_limit, c.max_weight);
        p.reserve = c.reserve;
        const PlanResult r = plan_purchase(pool, p);
        EXPECT_EQ(picks(r), QLatin1String(c.picks)) << c.what;
        EXPECT_EQ(r.summary.spent, c.spent) << c.what;
        // What is left is measured from the full budget, so an untouched reserve is part of it:
        // 400000 − 300000 leaves 100000 although nothing more may be spent.
        EXPECT_EQ(r.summary.left, c.budget - static_cast<double>(c.spent)) << c.what;
        EXPECT_EQ(r.warnings, c.warnings) << c.what;
    }
}

TEST_F(Planning, UnitCapFollowsVolumeAndMaxSame)
{
    struct Case {
        qint64 volume;
        int max_same;
        qint64 qty;
    };
    // The quantity is the volume, raised to at least 1 and then cut to max_same: volume 0 gives 1,
    // volume 10 with max_same 3 gives 3.
    const Case cases[] = {{0, 3, 1}, {2, 3, 2}, {10, 3, 3}, {10, 1, 1}, {1, 5, 1}};
    for (const Case& c : cases) {
        const PlanResult r = plan_purchase({cand("T4_BAG", 1000, c.volume, 1.0)}, params(1e9, 48, 0, c.max_same));
        ASSERT_EQ(r.rows.size(), 1);
        EXPECT_EQ(r.rows[0].qty, c.qty) << "volume " << c.volume << ", max_same " << c.max_same;
    }
}

TEST_F(Planning, WeightsWithADecimalReachTheLimitExactly)
{
    // 30 × 1.7 kg sums to slightly more than 51 in binary; the 30th unit must still fit.
    struct Case {
        qint64 wanted;
        qint64 qty;
        bool weight_flag;
    };
    // Volume and max_same are both set to the wanted count, so weight is what stops the 31st unit.
    for (const Case& c : {Case{30, 30, false}, Case{31, 30, true}}) {
        const PlanResult r =
            plan_purchase({cand("T4_HEAD", 1000, c.wanted, 1.7)}, params(1e6, 48, 51.0, static_cast<int>(c.wanted)));
        ASSERT_EQ(r.rows.size(), 1);
        EXPECT_EQ(r.rows[0].qty, c.qty);
        EXPECT_EQ(r.rows[0].weight_total, 51.0);
        EXPECT_EQ(r.summary.weight_used, 51.0);
        // Checks for one warning instead of the whole list, because 30 units cost 30000 of 1000000
        // and the low spending may add a warning of its own.
        EXPECT_EQ(r.warnings.contains(WARN_WEIGHT), c.weight_flag) << c.wanted;
    }
}

TEST_F(Planning, BudgetWarnings)
{
    struct Case {
        const char* what;
        double budget, reserve;
        QList<Candidate> pool;
        QStringList warnings;
    };
    // A volume of 1 buys a single unit, so the price is the amount spent. The 80 % threshold is
    // tested on the unrounded share: 79.9999 % still warns, although the text shows 80. The share
    // is taken from budget minus reserve, so 300000 of 500000 is 60 %. When nothing is bought, the
    // empty-plan warning stands alone.
    const Case cases[] = {
        {"79.9999 % is written as 80", 1000000, 0, {cand("X", 799999, 1, 1.0)}, {warn_underuse("80")}},
        {"exactly 80 % is not under-use", 1000000, 0, {cand("X", 800000, 1, 1.0)}, {}},
        {"the spendable amount is the base", 1000000, 500000, {cand("X", 300000, 1, 1.0)}, {warn_underuse("60")}},
        {"62.5 % halves to even", 1000000, 0, {cand("X", 625000, 1, 1.0)}, {warn_underuse("62")}},
        {"reserve above budget: nothing bought", 1000, 5000, {cand("X", 10, 1, 1.0)}, {WARN_EMPTY}},
        {"nothing spendable", 0, 0, {cand("X", 10, 1, 1.0)}, {WARN_EMPTY}},
        {"no candidates", 1000000, 0, {}, {WARN_EMPTY}},
        {"nothing affordable", 100, 0, {cand("X", 101, 1, 1.0)}, {WARN_EMPTY}},
    };
    for (const Case& c : cases) {
        PlanParams p = params(c.budget);
        p.reserve = c.reserve;
        const PlanResult r = plan_purchase(c.pool, p);
        EXPECT_EQ(r.warnings, c.warnings) << c.what;
        EXPECT_EQ(r.summary.budget, c.budget) << c.what;
        EXPECT_EQ(r.summary.left, c.budget - static_cast<double>(r.summary.spent)) << c.what;
    }
    i18n::set_lang(QStringLiteral("en"));
    EXPECT_EQ(plan_purchase({cand("X", 500, 1, 1.0)}, params(1000)).warnings,
              QStringList{QStringLiteral(
                  "Only 50% of budget used — you can add more items (relax filters or widen the scan).")});
    EXPECT_EQ(plan_purchase({}, params(1000)).warnings,
              QStringList{QStringLiteral("Nothing selected: check the filters and that a fresh scan exists.")});
    // One 2 kg unit fits under 3 kg and a second does not. Only 1 % of the budget is spent, but
    // the weight warning is the one expected.
    EXPECT_EQ(
        plan_purchase({cand("X", 10, 5, 2.0)}, params(1000, 48, 3.0)).warnings,
        (QStringList{
            QStringLiteral(
                "Weight limit: some items did not fit. A mount with higher carry capacity would increase profit."),
        }));
    // With zero slots the plan is empty because of a limit, so both warnings appear, the limit
    // first.
    EXPECT_EQ(plan_purchase({cand("X", 10, 5, 1.0)}, params(1000, 0)).warnings,
              (QStringList{QStringLiteral("Slot limit: free up inventory or take a bag."),
                           QStringLiteral("Nothing selected: check the filters and that a fresh scan exists.")}));
}

// Checks the figures derived from quantities: 3 of X at 1000 and 1 of Y at 2000 spend 5000, and
// each unit takes one slot, which makes 4.
TEST_F(Planning, PlanRowsAndSummary)
{
    const PlanResult r =
        plan_purchase({cand("X", 1000, 3, 1.7, 250, 25.0, 0), cand("Y", 2000, 1, 0.0, 100, 5.0, 720)}, params(10000));
    ASSERT_EQ(r.rows.size(), 2);
    const PlanRow& x = r.rows[0];
    EXPECT_EQ(x.qty, 3);
    EXPECT_EQ(x.cost, 3000);
    EXPECT_EQ(x.weight_total, 5.1);
    EXPECT_EQ(x.profit_total, 750);
    // Computed from the unit figures and left unrounded, hence the exact comparison with the same
    // division.
    EXPECT_EQ(x.profit_kg, 250 / 1.7);
    // The score maxima come from the pool itself: 250 is the highest unit profit and 3 the highest
    // volume. A row can be passed here because it is also a Candidate.
    EXPECT_EQ(x.score, trade_score(x, 250, 3));
    EXPECT_EQ(r.rows[1].profit_kg, 0.0) << "a weightless item has no profit per kg";
    const PlanSummary& s = r.summary;
    EXPECT_EQ(s.spent, 5000);
    EXPECT_EQ(s.left, 5000.0);
    EXPECT_EQ(s.slots_used, 4);
    EXPECT_EQ(s.slot_limit, 48);
    EXPECT_EQ(s.weight_used, 5.1);
    EXPECT_EQ(s.profit, 850);
    // Total profit over total spending in percent: 850 / 5000 = 17.
    EXPECT_DOUBLE_EQ(s.roi, 17.0);
    // X: 0.35·0.125 + 0.25 + 0.25 + 0.15 = 0.69375 → 69.4; Y: 0.35·0.025 + 0.1 + 0.0833 → 19.2
    EXPECT_EQ(x.score, 69.4);
    EXPECT_EQ(r.rows[1].score, 19.2);
    // The plain mean of the row scores, (69.4 + 19.2) / 2, not weighted by quantity.
    EXPECT_EQ(s.avg_score, 44.3);
    const PlanSummary empty = plan_purchase({}, params(10000)).summary;
    // An empty plan has nothing spent and no rows, so both ratios must come out as 0 instead of a
    // division by zero.
    EXPECT_EQ(empty.roi, 0.0);
    EXPECT_EQ(empty.avg_score, 0.0);
}

TEST_F(Planning, StrategiesOrderThePool)
{
    // Each strategy ranks these five differently; all of them fit.
    const QList<Candidate> pool{
        cand("P", 100, 1, 10.0, 5000, 10, 100), cand("R", 100, 2, 1.0, 1000, 90, 200),
        cand("K", 100, 3, 0.5, 3000, 20, 300),  cand("L", 100, 50, 5.0, 2000, 15, 400),
        cand("F", 100, 4, 2.0, 500, 5, 5),
    };
    // Profit per slot matches profit because a unit fills one slot. Per kilogram K leads with 3000
    // / 0.5 = 6000, ahead of R with 1000. Risk puts the lowest age first. For score, L's top
    // volume gives about 44.3 and beats P's top profit at about 40.2.
    const std::pair<const char*, const char*> cases[] = {
        {"profit", "P K L R F"},    {"profit_slot", "P K L R F"}, {"roi", "R K L P F"},   {"profit_kg", "K R P L F"},
        {"liquidity", "L F K R P"}, {"risk", "F P R K L"},        {"score", "L P R K F"},
    };
    for (const auto& [strategy, order] : cases) {
        PlanParams p = params(1e9);
        p.strategy = QLatin1String(strategy);
        EXPECT_EQ(ids(plan_purchase(pool, p)), QLatin1String(order)) << strategy;
    }
}

TEST_F(Planning, EqualValuesKeepTheHandedInOrder)
{
    // Enough candidates that an unstable sort would visibly reorder them.
    QList<Candidate> pool;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QByteArray id = "T4_ITEM_" + QByteArray::number(i);
        pool << cand(id.constData(), 100, 1, 1.0, 700, 7.0, 30);
        expected << QString::fromLatin1(id);
    }
    for (const auto& [label, key] : strategies()) {
        // The slot limit is raised well above 40 so that no item is dropped and the full order can
        // be compared.
        PlanParams p = params(1e9, 1000);
        p.strategy = key;
        EXPECT_EQ(ids(plan_purchase(pool, p)), expected.join(QLatin1Char(' '))) << key.toStdString();
    }
}

TEST_F(Planning, ForcedCandidatesGoFirst)
{
    // The candidates differ in unit profit, and BIG is priced so that a budget of 1000 cannot buy
    // it.
    const QList<Candidate> pool{
        cand("P", 100, 1, 1.0, 5000), cand("K", 100, 1, 1.0, 3000), cand("L", 100, 1, 1.0, 2000),
        cand("R", 100, 1, 1.0, 1000), cand("F", 100, 1, 1.0, 500),  cand("BIG", 100000, 1, 1.0, 100),
    };
    struct Case {
        const char* what;
        QSet<QString> forced;
        double budget;
        const char* order;
    };
    // The forced ids are a set without an order, so R before F must come from the ranking: profit
    // 1000 against 500. Being forced moves a candidate to the front but does not lift the budget,
    // so the unaffordable BIG is skipped and L still leads.
    const Case cases[] = {
        {"forced ones keep the strategy order among themselves",
         {QStringLiteral("F"), QStringLiteral("R")},
         1e6,
         "R F P K L BIG"},
        {"a forced item that does not fit is left out",
         {QStringLiteral("BIG"), QStringLiteral("L")},
         1000,
         "L P K R F"},
        {"nothing forced", {}, 1000, "P K L R F"},
    };
    for (const Case& c : cases) {
        PlanParams p = params(c.budget);
        p.forced = c.forced;
        EXPECT_EQ(ids(plan_purchase(pool, p)), QLatin1String(c.order)) << c.what;
    }
}

PlanRow plan_row(const char* id, qint64 buy, qint64 qty, double weight, qint64 profit = 10)
{
    PlanRow r;
    // Assigns just the Candidate part of the row. The row totals such as cost are not filled in,
    // so the expected splits rest on unit values and qty.
    static_cast<Candidate&>(r) = cand(id, buy, qty, weight, profit);
    r.qty = qty;
    return r;
}

// "a×1 c×1" per member
QStringList loads(const RaidResult& r)
{
    QStringList out;
    for (const RaidMember& m : r.members) {
        QStringList items;
        for (const RaidItem& it : m.items)
            items << it.item_id + QStringLiteral("×") + QString::number(it.qty);
        out << items.join(QLatin1Char(' '));
    }
    return out;
}

TEST_F(Planning, RaidSplitsBySpending)
{
    struct Case {
        const char* what;
        QList<PlanRow> plan;
        int members;
        double per_weight;
        int per_slots;
        QStringList expected;
        qsizetype leftover;
    };
    // Units are dealt one at a time, dearest first, to the member who has spent least. In the
    // first case a (300) goes to the first member, both b (200 each) to the second, who stands at
    // 200 when the next b comes, and c (100) to the first, so both end at 400. For weight and
    // slots alike, 0 means no limit.
    const Case cases[] = {
        {"equal spending, most expensive first",
         {plan_row("a", 300, 1, 1), plan_row("b", 200, 2, 1), plan_row("c", 100, 1, 1)},
         2,
         0,
         0,
         {QStringLiteral("a×1 c×1"), QStringLiteral("b×2")},
         0},
        {"weight limit: one 6 kg unit each, the rest left over",
         {plan_row("a", 100, 3, 6)},
         2,
         10,
         0,
         {QStringLiteral("a×1"), QStringLiteral("a×1")},
         1},
        {"slot limit",
         {plan_row("a", 100, 2, 1), plan_row("b", 50, 2, 1)},
         3,
         0,
         1,
         {QStringLiteral("a×1"), QStringLiteral("a×1"), QStringLiteral("b×1")},
         1},
        {"equal spending goes to the lighter load",
         {plan_row("x", 100, 1, 5), plan_row("y", 100, 1, 1), plan_row("z", 50, 2, 1)},
         2,
         0,
         0,
         {QStringLiteral("x×1 z×1"), QStringLiteral("y×1 z×1")},
         0},
        {"equal prices keep plan order",
         {plan_row("p", 200, 1, 1), plan_row("q", 200, 1, 1)},
         1,
         0,
         0,
         {QStringLiteral("p×1 q×1")},
         0},
        {"cheaper units come later whatever the plan order",
         {plan_row("c", 10, 1, 1), plan_row("e", 99, 1, 1)},
         1,
         0,
         0,
         {QStringLiteral("e×1 c×1")},
         0},
        {"no members: everything is left over", {plan_row("a", 100, 2, 1)}, 0, 0, 0, {}, 2},
        {"an empty plan", {}, 2, 10, 5, {QString(), QString()}, 0},
    };
    for (const Case& c : cases) {
        const RaidResult r = distribute_raid(c.plan, c.members, c.per_weight, c.per_slots);
        EXPECT_EQ(loads(r), c.expected) << c.what;
        // Leftovers are counted per unit, not per plan row: two units of a with no members give 2.
        EXPECT_EQ(r.leftover.size(), c.leftover) << c.what;
    }
}

TEST_F(Planning, RaidMemberTotals)
{
    // The first member gets a and c, the second both b, so each pays 400 and earns 60 (40 + 20 and
    // 30 + 30).
    const RaidResult r = distribute_raid(
        {plan_row("a", 300, 1, 1.7, 40), plan_row("b", 200, 2, 1.7, 30), plan_row("c", 100, 1, 1.7, 20)}, 2, 0, 0);
    ASSERT_EQ(r.members.size(), 2);
    EXPECT_EQ(r.members[0].cost, 400);
    EXPECT_EQ(r.members[1].cost, 400);
    EXPECT_EQ(r.members[0].profit, 60);
    EXPECT_EQ(r.members[1].profit, 60);
    EXPECT_EQ(r.members[1].slots_used, 2);
    EXPECT_EQ(r.members[1].load, 3.4);
    // Units of the same item are merged into one entry with a quantity, while buy stays the unit
    // price of 200. Looking up an item the member does not hold gives a null pointer, so callers
    // must check before using it.
    const RaidItem* b = r.members[1].item(QStringLiteral("b"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->qty, 2);
    EXPECT_EQ(b->buy, 200);
    EXPECT_EQ(b->quality, 2);
    EXPECT_EQ(r.members[0].item(QStringLiteral("b")), nullptr);

    // Loads are kept to two decimals, so three 1.7 kg units fill a 5.1 kg member exactly.
    const RaidResult full = distribute_raid({plan_row("h", 100, 3, 1.7)}, 1, 5.1, 0);
    EXPECT_EQ(full.members[0].load, 5.1);
    EXPECT_TRUE(full.leftover.isEmpty());
    // A fourth 1.7 kg unit would bring the load to 6.8, so exactly one unit is left over.
    const RaidResult over = distribute_raid({plan_row("h", 100, 4, 1.7)}, 1, 5.1, 0);
    ASSERT_EQ(over.leftover.size(), 1);
    EXPECT_EQ(over.leftover[0].item_id, QStringLiteral("h"));
}

} // namespace
} // namespace korvane
