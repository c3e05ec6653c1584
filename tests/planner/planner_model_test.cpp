/*
 * Checks the planner's calculations on plain values, with no page and no database. Text becomes
 * amounts, equipment names become a carrying capacity, flip rows are cut down to candidates, and
 * candidates are offered as replacements, while warnings and a raid member's items get their final
 * order. Small helpers build the input rows and flatten candidate lists into one string, so an
 * expectation covers both the choice and its order. The interface language is shared by the whole
 * process, and the test that switches it has to switch it back.
 */
#include "planner/planner_model.h"

#include "base/i18n.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace korvane {
namespace {

// A flips row as the store hands it out; null volume, quality and age where the test says.
struct FlipRow {
    // Tests fill these fields by position, so the order here is the order inside their braces: id,
    // city, profit, ROI, quality, volume, age, price. A row that gives three values keeps the
    // defaults for the rest.
    const char* item_id;
    const char* city;
    qint64 profit;
    double roi = 10.0;
    QVariant quality = 2;
    QVariant volume = 5;
    QVariant age = 30;
    qint64 buy = 10000;
};

Rows rows_of(const QList<FlipRow>& flips)
{
    // One list of column names is shared by the rows built here. The values below are matched to
    // it by position, so a column added or moved here needs the same change in the row.
    auto columns = std::make_shared<const QStringList>(
        QStringList{QStringLiteral("item_id"), QStringLiteral("name"), QStringLiteral("city"),
                    QStringLiteral("quality"), QStringLiteral("buy"), QStringLiteral("profit"), QStringLiteral("roi"),
                    QStringLiteral("volume"), QStringLiteral("age_min")});
    Rows out;
    for (const FlipRow& f : flips) {
        out << Row(columns, {QString::fromLatin1(f.item_id), QStringLiteral("name of ") + QLatin1String(f.item_id),
                             QString::fromLatin1(f.city), f.quality, f.buy, f.profit, f.roi, f.volume, f.age});
    }
    return out;
}

// Writes candidates as "id/city" joined by spaces, which makes a wrong order fail as clearly as a
// wrong choice. An empty list gives an empty string.
QString picked(const QList<Candidate>& cands)
{
    QStringList parts;
    for (const Candidate& c : cands)
        parts << c.item_id + QLatin1Char('/') + c.city;
    return parts.join(QLatin1Char(' '));
}

// Plain and no-break spaces may group digits, and one comma is a decimal mark: " 2,5 " is 2.5. Two
// commas therefore make no number, and "1,000,000" reads as 0 instead of a million. Words for
// not-a-number and infinity, and 1e999, which overflows a double, also give 0. A negative value
// passes through, so refusing it is left to the caller.
TEST(PlannerModel, ReadAmount)
{
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"1000000", 1000000},
        {"1 500 000", 1500000},
        {"1\u00a0500\u00a0000", 1500000},
        {" 2,5 ", 2.5},
        {"1,000,000", 0},
        {"abc", 0},
        {"", 0},
        {"-5", -5},
        {"1e30", 1e30},
        {"999 999 999 999 999", 999999999999999.0},
        {"nan", 0},
        {"inf", 0},
        {"1e999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_amount(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// The result is the base plus what mount and bag add: 30 + 122 = 152, and the T4 bag brings 76
// more for 228. Names that are not known add nothing, so 45 stays 45.
TEST(PlannerModel, CarryCapacity)
{
    EXPECT_EQ(carry_capacity(30, QStringLiteral("Лошадь T5"), QStringLiteral("Без сумки")), 152);
    EXPECT_EQ(carry_capacity(30, QStringLiteral("Лошадь T5"), QStringLiteral("Сумка T4")), 228);
    EXPECT_EQ(carry_capacity(30, QStringLiteral("Лошадь T8"), QStringLiteral("Сумка T6")), 402);
    EXPECT_EQ(carry_capacity(45, QStringLiteral("no such mount"), QStringLiteral("no such bag")), 45);
}

// An item appears once, with the first row that passes the filter, so the rows must come in with
// the highest profit first. The city filter works before that choice: with Lymhurst asked for, the
// bow is kept at 9000 although Martlock pays 12000. Both minimums are inclusive: 2500 profit at
// 5.0% passes, while 2499 or 4.9% does not. Items without a known weight are dropped.
TEST(PlannerModel, BestCandidatePerItem)
{
    struct Case {
        const char* what;
        QList<FlipRow> flips; // highest profit first, as the store returns them
        CandidateFilter filter;
        const char* expected;
    } cases[] = {
        {"the better city wins, the other is no candidate",
         {{"T5_2H_BOW", "Martlock", 12000}, {"T5_2H_BOW", "Lymhurst", 9000}},
         {},
         "T5_2H_BOW/Martlock"},
        {"equal profits keep the first met",
         {{"T5_2H_BOW", "Thetford", 9000}, {"T5_2H_BOW", "Lymhurst", 9000}},
         {},
         "T5_2H_BOW/Thetford"},
        {"order of first meeting",
         {{"T6_MAIN_SWORD", "Martlock", 20000}, {"T5_2H_BOW", "Lymhurst", 15000}, {"T6_MAIN_SWORD", "Lymhurst", 100}},
         {},
         "T6_MAIN_SWORD/Martlock T5_2H_BOW/Lymhurst"},
        {"one city only",
         {{"T5_2H_BOW", "Martlock", 12000}, {"T5_2H_BOW", "Lymhurst", 9000}, {"T4_CAPE", "Martlock", 5000}},
         {QStringLiteral("Lymhurst"), 0, 0},
         "T5_2H_BOW/Lymhurst"},
        {"no flip in the city", {{"T5_2H_BOW", "Martlock", 12000}}, {QStringLiteral("Thetford"), 0, 0}, ""},
        {"minimum profit and ROI",
         {{"T5_2H_BOW", "Martlock", 12000, 4.9}, {"T4_CAPE", "Martlock", 2499}, {"T4_BAG", "Martlock", 2500, 5.0}},
         {std::nullopt, 2500, 5},
         "T4_BAG/Martlock"},
        {"no known weight: tier 3, no group, no tier",
         {{"T3_2H_BOW", "Martlock", 9000},
          {"T5_UNKNOWN_THING", "Martlock", 8000},
          {"BAG", "Martlock", 7000},
          {"T8_MAIN_SWORD@3", "Martlock", 6000}},
         {},
         "T8_MAIN_SWORD@3/Martlock"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picked(best_candidates(rows_of(c.flips), c.filter)), QLatin1String(c.expected)) << c.what;
}

// The first row sets its values by position: ROI 12.5, quality 3, volume 7, age 45 and price
// 72000. The second has nulls in quality, volume and age.
TEST(PlannerModel, CandidateFieldsFromTheRow)
{
    const QList<Candidate> got =
        best_candidates(rows_of({{"T6_2H_BOW@2", "Martlock", 9000, 12.5, 3, 7, 45, 72000},
                                 {"T4_CAPE", "Lymhurst", 8000, 10.0, QVariant(), QVariant(), QVariant(), 80000}}),
                        {});
    ASSERT_EQ(got.size(), 2);
    const Candidate& bow = got.at(0);
    EXPECT_EQ(bow.name, QStringLiteral("name of T6_2H_BOW@2"));
    EXPECT_EQ(bow.quality, 3);
    EXPECT_EQ(bow.buy, 72000);
    EXPECT_EQ(bow.unit_profit, 9000);
    EXPECT_EQ(bow.roi, 12.5);
    EXPECT_EQ(bow.volume, 7);
    EXPECT_EQ(bow.age, 45);
    EXPECT_DOUBLE_EQ(bow.weight, 15.2);
    const Candidate& cape = got.at(1);
    // A null quality stays unset, but a null volume or age reads as 0, so a candidate no longer
    // tells an unknown volume from a zero one.
    EXPECT_FALSE(cape.quality.has_value());
    EXPECT_EQ(cape.volume, 0);
    EXPECT_EQ(cape.age, 0);
    EXPECT_DOUBLE_EQ(cape.weight, 1.7);
}

// The pool is deliberately out of profit order, and A and C tie at 5000, so both the sorting and
// the handling of equal profits show in the result.
TEST(PlannerModel, ReplacementAlternatives)
{
    QList<Candidate> pool;
    const auto add = [&](const char* id, qint64 profit) {
        Candidate c;
        c.item_id = QLatin1String(id);
        c.city = QStringLiteral("Martlock");
        c.unit_profit = profit;
        pool << c;
    };
    add("X", 9000);
    add("A", 5000);
    add("B", 7000);
    add("C", 5000);
    add("P", 8000);
    add("E", 6000);
    const QSet<QString> plan{QStringLiteral("X"), QStringLiteral("P")};
    const QSet<QString> excluded{QStringLiteral("E")};
    // X and P are in the plan and E is excluded, which leaves B at 7000 before A and C. The tied
    // pair keeps its order in the pool.
    EXPECT_EQ(picked(replacement_alternatives(pool, QStringLiteral("X"), plan, excluded)),
              QLatin1String("B/Martlock A/Martlock C/Martlock"));
    EXPECT_EQ(picked(replacement_alternatives(pool, QStringLiteral("X"), plan, excluded, 2)),
              QLatin1String("B/Martlock A/Martlock"));
    // With both sets empty, the replaced item itself must still be left out: B is missing although
    // nothing else rules it out.
    EXPECT_EQ(picked(replacement_alternatives(pool, QStringLiteral("B"), {}, {})),
              QLatin1String("X/Martlock P/Martlock E/Martlock A/Martlock C/Martlock"));

    // Without a limit argument twelve are returned: item 29 is being replaced, so the list runs
    // from 28 down to 17.
    QList<Candidate> many;
    for (int i = 0; i < 30; ++i) {
        Candidate c;
        c.item_id = QString::number(i);
        c.unit_profit = i;
        many << c;
    }
    const QList<Candidate> twelve = replacement_alternatives(many, QStringLiteral("29"), {}, {});
    ASSERT_EQ(twelve.size(), 12);
    EXPECT_EQ(twelve.front().item_id, QStringLiteral("28"));
    EXPECT_EQ(twelve.back().item_id, QStringLiteral("17"));
}

// A city hint takes the place of the plan's warnings only when there are no candidates and a city
// was chosen. The reminder about exclusions is added after whatever remains, and a count of 0 adds
// none. The expected texts are Russian, so the test must start in that language.
TEST(PlannerModel, Warnings)
{
    const QString city_hint =
        QStringLiteral("В городе Thetford нет подходящих находок — попробуй другой город или «Все города».");
    const QString reminder =
        QStringLiteral("Активны ручные замены (исключено: 2). ПКМ по предмету → «Сбросить замены».");
    const QStringList plan_warnings{QStringLiteral("plan warning")};
    struct Case {
        const char* what;
        bool no_candidates;
        std::optional<QString> city;
        int excluded;
        QStringList expected;
    } cases[] = {
        {"plan warnings as they are", false, QStringLiteral("Thetford"), 0, plan_warnings},
        {"no candidates in all cities keeps the planner's", true, std::nullopt, 0, plan_warnings},
        {"the city hint replaces them", true, QStringLiteral("Thetford"), 0, {city_hint}},
        {"the reminder follows", true, QStringLiteral("Thetford"), 2, {city_hint, reminder}},
        {"the reminder after the plan's", false, std::nullopt, 2, {plan_warnings.front(), reminder}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planner_warnings(plan_warnings, c.no_candidates, c.city, c.excluded), c.expected) << c.what;

    // The language is global, so it is set back below for the tests that run later. The check
    // between is an EXPECT, which lets the reset run even when it fails.
    i18n::set_lang(QStringLiteral("en"));
    EXPECT_EQ(planner_warnings({}, true, QStringLiteral("Martlock"), 1),
              QStringList({QStringLiteral("No suitable finds in Martlock — try another city or \"All cities\"."),
                           QStringLiteral("Manual replacements active (excluded: 1). Right-click an item → \"Reset "
                                          "replacements\".")}));
    i18n::set_lang(QStringLiteral("ru"));
}

// Items are ordered by price times quantity, highest first, not by price alone: B at 1 × 500 goes
// before C at 2 × 150. A and C both come to 300 and keep the order in which they were added.
TEST(PlannerModel, MemberItemsByAmount)
{
    RaidMember m;
    const auto add = [&](const char* id, qint64 buy, qint64 qty) {
        RaidItem it;
        it.item_id = QLatin1String(id);
        it.buy = buy;
        it.qty = qty;
        m.items << it;
    };
    add("A", 100, 3); // 300
    add("B", 500, 1); // 500
    add("C", 150, 2); // 300
    add("D", 1000, 1);
    QStringList order;
    for (const RaidItem& it : items_by_amount(m))
        order << it.item_id;
    EXPECT_EQ(order, QStringList({QStringLiteral("D"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")}));
}

} // namespace
} // namespace korvane
