/*
 * Picks what to buy in one greedy pass, then deals the bought units out to raid members one by
 * one. plan_purchase scores a copy of the candidates, orders it by the strategy's key and fills
 * money, slots and weight without ever taking a unit back, so the plan depends on that order and
 * need not be the best possible one. distribute_raid takes plan rows and gives each unit to the
 * member with the lowest cost so far among those with room. Both weight checks use WEIGHT_SLACK,
 * and round_to sets the decimals of scores, weights and loads.
 */
#include "planner/planning.h"

#include "base/i18n.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

namespace korvane {

namespace {

// Item weights carry one decimal, which binary doubles cannot hold: thirty units of 1.7 kg
// sum to 51.00000000000002. Without this slack a load that exactly meets the limit would
// be refused.
constexpr double WEIGHT_SLACK = 1e-6;

// Rounds the exact binary value, halves to even, as printf does in the C locale;
// to_chars keeps the result independent of the process locale.
double round_to(double value, int decimals)
{
    // The value goes through decimal text and back. 2.25 to one decimal is an exact half and gives
    // 2.2, while 0.35 is stored slightly below its decimal value and gives 0.3.
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc())
        return value; // beyond any amount this program meets
    double out = value;
    std::from_chars(buf, written.ptr, out);
    return out;
}

QString whole_text(double value)
{
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 0);
    if (written.ec != std::errc())
        return QString::number(value, 'f', 0);
    // to_chars writes no terminating zero, so the length has to be passed along.
    return QString::fromLatin1(buf, written.ptr - buf);
}

double order_value(const Candidate& c, const QString& strategy)
{
    // The caller sorts keys in descending order, so a larger key must mean a better candidate.
    // That is why age is negated below: 10 minutes gives -10 and goes before 60 minutes with -60.
    // A key not matched here falls through to unit profit.
    if (strategy == QLatin1String("roi"))
        return c.roi;
    if (strategy == QLatin1String("profit_kg"))
        return c.profit_kg;
    if (strategy == QLatin1String("liquidity"))
        return static_cast<double>(c.volume);
    if (strategy == QLatin1String("risk"))
        return -static_cast<double>(c.age);
    if (strategy == QLatin1String("score"))
        return c.score;
    // "profit" and "profit_slot": every unit takes one slot, so both order by unit profit
    return static_cast<double>(c.unit_profit);
}

} // namespace

const RaidItem* RaidMember::item(const QString& item_id) const
{
    // The pointer refers into this member's list and is good only until that list is changed or
    // destroyed.
    for (const RaidItem& it : items) {
        if (it.item_id == item_id)
            return &it;
    }
    return nullptr;
}

QList<QPair<QString, QString>> strategies()
{
    // The second string of each pair is what order_value compares, so a renamed key must change in
    // both places or it silently orders by unit profit. The labels follow the language; the keys
    // must not.
    return {
        {i18n::tr("Максимальная прибыль", "Maximum profit"), QStringLiteral("profit")},
        {i18n::tr("Максимальный ROI", "Maximum ROI"), QStringLiteral("roi")},
        {i18n::tr("Прибыль за слот", "Profit per slot"), QStringLiteral("profit_slot")},
        {i18n::tr("Прибыль за кг", "Profit per kg"), QStringLiteral("profit_kg")},
        {i18n::tr("Максимальная ликвидность", "Maximum liquidity"), QStringLiteral("liquidity")},
        {i18n::tr("Минимальный риск", "Minimum risk"), QStringLiteral("risk")},
        {QStringLiteral("Trade Score"), QStringLiteral("score")},
    };
}

QStringList plan_headers()
{
    return {
        QString(),
        i18n::tr("Предмет", "Item"),
        i18n::tr("Кач.", "Qual."),
        i18n::tr("Город", "City"),
        i18n::tr("Кол-во", "Qty"),
        i18n::tr("Цена", "Price"),
        i18n::tr("Стоимость", "Cost"),
        i18n::tr("Вес", "Weight"),
        i18n::tr("Слоты", "Slots"),
        i18n::tr("Прибыль", "Profit"),
        i18n::tr("Прибыль/кг", "Profit/kg"),
        QStringLiteral("ROI %"),
        QStringLiteral("Trade Score"),
    };
}

double trade_score(const Candidate& candidate, qint64 max_profit, qint64 max_volume)
{
    // Each of the four parts reaches at most 1 and the weights add up to 1. ROI 50 gives 0.25,
    // profit 500 of a best 1000 gives 0.5, volume 20 of 40 gives 0.5 and an age of 180 minutes
    // gives 0.75: 0.0875 + 0.125 + 0.125 + 0.1125 = 0.45, a score of 45.0. ROI above 200 earns
    // nothing more.
    const double ret = std::min(candidate.roi, 200.0) / 200.0;
    // A best profit of zero or below gives no scale: dividing a loss by a smaller loss
    // would rate the worse item higher.
    const double profit =
        max_profit > 0 ? static_cast<double>(candidate.unit_profit) / static_cast<double>(max_profit) : 0.0;
    const double liquidity =
        max_volume > 0 ? static_cast<double>(std::min(candidate.volume, max_volume)) / static_cast<double>(max_volume)
                       : 0.0;
    // Freshness falls evenly to 0 at 720 minutes and stays there for older prices.
    const double fresh = std::max(0.0, 1.0 - static_cast<double>(candidate.age) / 720.0);
    const double score = (0.35 * ret + 0.25 * profit + 0.25 * liquidity + 0.15 * fresh) * 100.0;
    return round_to(score, 1);
}

PlanResult plan_purchase(const QList<Candidate>& candidates, const PlanParams& params)
{
    const double spendable = params.budget - params.reserve;

    // Scores are relative to these maxima, so the whole set must be scanned before the first
    // candidate is scored. Adding or excluding one candidate can therefore change the scores of
    // the others.
    qint64 max_profit = 0;
    qint64 max_volume = 0;
    if (!candidates.isEmpty()) {
        max_profit = candidates.front().unit_profit;
        max_volume = candidates.front().volume;
        for (const Candidate& c : candidates) {
            max_profit = std::max(max_profit, c.unit_profit);
            max_volume = std::max(max_volume, c.volume);
        }
    }

    QList<Candidate> pool = candidates;
    std::vector<double> key(pool.size());
    for (qsizetype i = 0; i < pool.size(); ++i) {
        Candidate& c = pool[i];
        c.score = trade_score(c, max_profit, max_volume);
        c.profit_kg = c.weight != 0.0 ? static_cast<double>(c.unit_profit) / c.weight : 0.0;
        // The key has to be read after score and profit_kg are set, because two of the strategies
        // order by them.
        key[i] = order_value(c, params.strategy);
    }

    // Positions are sorted instead of the candidates, so key and pool keep matching indexes. Equal
    // keys stay in the order the candidates were handed in.
    std::vector<qsizetype> order(pool.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return key[a] > key[b]; });
    if (!params.forced.isEmpty()) {
        // Forced items move to the front, and both groups keep their strategy order. They gain
        // only an earlier turn: the money, slot, weight and quantity limits below still apply to
        // them.
        std::stable_partition(order.begin(), order.end(),
                              [&](qsizetype i) { return params.forced.contains(pool[i].item_id); });
    }

    PlanResult result;
    qint64 spent = 0;
    double weight_used = 0.0;
    qint64 slots_used = 0;
    bool weight_flag = false;
    bool slot_flag = false;
    const bool weight_limited = params.max_weight > 0.0;

    for (const qsizetype i : order) {
        const Candidate& c = pool[i];
        const qint64 volume = c.volume == 0 ? 1 : c.volume;
        // At least one unit may be tried even when volume or max_same is 0. With max_same 5, a
        // volume of 3 caps the item at 3 and an unknown volume caps it at 1.
        const qint64 cap = std::max<qint64>(1, std::min<qint64>(params.max_same, volume));
        qint64 taken = 0;
        while (taken < cap) {
            // Running out of money sets no flag. It ends only this item, and a cheaper one later
            // in the order may still fit.
            if (static_cast<double>(spent + c.buy) > spendable)
                break;
            // slots_used grows only after the loop, so units taken in this round are added here.
            // The slot check precedes the weight check: a unit that breaks both limits raises only
            // the slot warning.
            if (slots_used + taken + 1 > params.slot_limit) {
                slot_flag = true;
                break;
            }
            if (weight_limited && weight_used + c.weight > params.max_weight + WEIGHT_SLACK) {
                weight_flag = true;
                break;
            }
            spent += c.buy;
            weight_used += c.weight;
            ++taken;
        }
        slots_used += taken;
        if (taken > 0) {
            PlanRow row;
            // Copies the whole Candidate part, including the score and profit_kg computed above,
            // into the row.
            static_cast<Candidate&>(row) = c;
            row.qty = taken;
            row.cost = c.buy * taken;
            row.weight_total = round_to(c.weight * static_cast<double>(taken), 1);
            row.profit_total = c.unit_profit * taken;
            result.rows.append(row);
        }
    }

    PlanSummary& s = result.summary;
    s.budget = params.budget;
    s.spent = spent;
    // The reserve is part of what is left: budget 10000, reserve 2000 and 7000 spent leave 3000,
    // although only 1000 of it could still be spent.
    s.left = params.budget - static_cast<double>(spent);
    s.slots_used = slots_used;
    s.slot_limit = params.slot_limit;
    // Rounded for the summary only; the limit was checked against the unrounded sum.
    s.weight_used = round_to(weight_used, 1);
    s.max_weight = params.max_weight;
    double score_sum = 0.0;
    for (const PlanRow& row : result.rows) {
        s.profit += row.profit_total;
        score_sum += row.score;
    }
    s.roi = spent > 0 ? static_cast<double>(s.profit) / static_cast<double>(spent) * 100.0 : 0.0;
    // A mean over rows, not units: a row of ten units counts as much as a row of one.
    s.avg_score = result.rows.isEmpty() ? 0.0 : round_to(score_sum / static_cast<double>(result.rows.size()), 1);

    if (weight_flag) {
        result.warnings << i18n::tr(
            "Ограничение — вес: часть товаров не вошла. Транспорт с большей грузоподъёмностью увеличит прибыль.",
            "Weight limit: some items did not fit. A mount with higher carry capacity would increase profit.");
    }
    if (slot_flag) {
        result.warnings << i18n::tr("Ограничение — слоты: освободи инвентарь или возьми сумку.",
                                    "Slot limit: free up inventory or take a bag.");
    }
    // Shown only when neither limit was hit, since those warnings already explain unspent money.
    // 6000 spent of 10000 spendable reports 60%, while exactly 80% stays silent. The first test
    // also keeps the division below from meeting zero.
    if (spendable > 0.0 && static_cast<double>(spent) < 0.8 * spendable && !result.rows.isEmpty() && !weight_flag &&
        !slot_flag) {
        const QString pct = whole_text(static_cast<double>(spent) / spendable * 100.0);
        result.warnings << i18n::tr("Использовано только {pct}% бюджета — можно добавить товары (ослабь фильтры "
                                    "или расширь скан).",
                                    "Only {pct}% of budget used — you can add more items (relax filters or widen "
                                    "the scan).")
                               .replace(QLatin1String("{pct}"), pct);
    }
    if (result.rows.isEmpty()) {
        result.warnings << i18n::tr("Ничего не подобрано: проверь фильтры и что есть свежий скан.",
                                    "Nothing selected: check the filters and that a fresh scan exists.");
    }
    return result;
}

RaidResult distribute_raid(const QList<PlanRow>& plan, int members, double per_weight, int per_slots)
{
    RaidResult result;
    // A negative member count becomes 0; every unit then ends up in leftover.
    const int count = std::max(0, members);
    result.members.resize(count);
    // For each member, the position of an item id in his items list, so that repeated units add to
    // one entry.
    std::vector<QHash<QString, qsizetype>> item_index(count);

    // Units of one row share its price, so ordering the rows stably orders the units:
    // equal prices keep plan order and a row's units stay together.
    std::vector<qsizetype> rows(plan.size());
    std::iota(rows.begin(), rows.end(), qsizetype(0));
    // Dearest units go first, so the cheaper ones can even out the costs. For two members and
    // prices 100, 60 and 50, the first gets 100 and the second 60 and then 50, ending at 100 and
    // 110.
    std::stable_sort(rows.begin(), rows.end(), [&](qsizetype a, qsizetype b) { return plan[a].buy > plan[b].buy; });

    for (const qsizetype r : rows) {
        const PlanRow& row = plan[r];
        for (qint64 unit = 0; unit < row.qty; ++unit) {
            int chosen = -1;
            for (int m = 0; m < count; ++m) {
                const RaidMember& cand = result.members[m];
                if (per_slots > 0 && cand.slots_used + 1 > per_slots)
                    continue;
                if (per_weight > 0.0 && cand.load + row.weight > per_weight + WEIGHT_SLACK)
                    continue;
                if (chosen < 0)
                    chosen = m;
                else {
                    const RaidMember& best = result.members[chosen];
                    // Lower cost wins, then lower load. Both comparisons are strict, so on a full
                    // tie the member with the lower number keeps the unit.
                    if (cand.cost < best.cost || (cand.cost == best.cost && cand.load < best.load))
                        chosen = m;
                }
            }
            if (chosen < 0) {
                // Each entry is a copy of the whole row, so its qty is still the row's full
                // quantity. Count the entries, not their qty, to get the number of units left
                // over.
                result.leftover.append(row);
                continue;
            }
            RaidMember& member = result.members[chosen];
            // Rounding after each unit stops binary error from building up over many additions,
            // and lets equal loads compare as equal in the tie-break above.
            member.load = round_to(member.load + row.weight, 2);
            member.cost += row.buy;
            member.profit += row.unit_profit;
            member.slots_used += 1;
            auto found = item_index[chosen].constFind(row.item_id);
            qsizetype at = 0;
            if (found == item_index[chosen].constEnd()) {
                RaidItem item;
                item.item_id = row.item_id;
                item.name = row.name;
                item.city = row.city;
                item.buy = row.buy;
                item.quality = row.quality;
                item.weight = row.weight;
                item.unit_profit = row.unit_profit;
                at = member.items.size();
                member.items.append(item);
                item_index[chosen].insert(row.item_id, at);
            } else {
                at = found.value();
            }
            // A new entry starts with qty 0, so this one increment serves both the first unit and
            // the repeated ones.
            member.items[at].qty += 1;
        }
    }
    return result;
}

} // namespace korvane
