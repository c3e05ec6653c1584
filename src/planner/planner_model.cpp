/*
 * Turns typed text and flip rows into the values a purchase plan is computed from, and shapes what
 * is shown once a plan exists. best_candidates narrows the flips to one offer per item id, and
 * such a list is the pool replacement_alternatives later picks from. No state is kept between
 * calls: each function works on its arguments and returns a new value, so a caller's list is never
 * reordered or shortened. Both sorts are stable, which keeps rows with equal values in a
 * predictable order.
 */
#include "planner/planner_model.h"

#include "base/i18n.h"
#include "reference/weights.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace korvane {

double read_amount(const QString& text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar ch : text) {
        if (!ch.isSpace())
            compact.append(ch == QLatin1Char(',') ? QLatin1Char('.') : ch);
    }
    bool ok = false;
    // "1 500,5" arrives here as "1500.5" and reads as 1500.5. The caller cannot tell a typed 0
    // from unreadable text; parse_amount makes that distinction.
    const double value = compact.toDouble(&ok);
    // An infinite or undefined budget or limit would switch a limit off instead of setting it.
    return ok && std::isfinite(value) ? value : 0.0;
}

std::optional<double> parse_amount(const QString& text)
{
    if (text.trimmed().isEmpty())
        return 0.0;
    QString compact;
    for (const QChar ch : text) {
        if (!ch.isSpace())
            compact.append(ch == QLatin1Char(',') ? QLatin1Char('.') : ch);
    }
    bool ok = false;
    const double value = compact.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double carry_capacity(double base, const QString& mount_key, const QString& bag_key)
{
    return base + mount_capacity(mount_key) + bag_capacity(bag_key);
}

QList<Candidate> best_candidates(const Rows& flips, const CandidateFilter& filter)
{
    QList<Candidate> out;
    if (flips.isEmpty())
        return out;
    // A scan holds thousands of flips, all rows of one query: find the columns once instead
    // of by name in every row.
    const QStringList& columns = flips.front().columns();
    const auto col = [&columns](const char* name) { return columns.indexOf(QLatin1String(name)); };
    const qsizetype c_item = col("item_id"), c_name = col("name"), c_city = col("city"), c_quality = col("quality"),
                    c_buy = col("buy"), c_profit = col("profit"), c_roi = col("roi"), c_volume = col("volume"),
                    c_age = col("age_min");

    // Maps an item id to its position in out, so a better offer can overwrite the earlier one
    // without a search.
    QHash<QString, qsizetype> index;
    for (const Row& row : flips) {
        const QString city = row.at(c_city).toString();
        if (filter.city && city != *filter.city)
            continue;
        const qint64 profit = row.at(c_profit).toLongLong();
        const double roi = row.at(c_roi).toDouble();
        // Both limits are inclusive: a flip exactly at min_profit or min_roi passes.
        if (static_cast<double>(profit) < filter.min_profit || roi < filter.min_roi)
            continue;
        const QString item_id = row.at(c_item).toString();
        const auto known = index.constFind(item_id);
        // The comparison is >=, so an equal profit keeps the offer met first. With offers of 900,
        // 1200 and 1200 for one item, the second replaces the first and the third is dropped.
        // Losing offers leave before the weight lookup and before a Candidate is built.
        if (known != index.constEnd() && out.at(*known).unit_profit >= profit)
            continue;
        // An item of unknown weight is left out altogether, since counting it as 0 would let it
        // slip past the weight limit.
        const std::optional<double> weight = item_weight(item_id);
        if (!weight)
            continue;

        Candidate c;
        c.item_id = item_id;
        c.name = row.at(c_name).toString();
        c.city = city;
        const QVariant quality = row.at(c_quality);
        if (!quality.isNull())
            c.quality = quality.toInt();
        c.buy = row.at(c_buy).toLongLong();
        c.unit_profit = profit;
        c.roi = roi;
        c.volume = row.at(c_volume).toLongLong(); // null reads as 0
        c.age = row.at(c_age).toLongLong();
        c.weight = *weight;
        if (known != index.constEnd())
            out[*known] = c; // a better city keeps the place where the item was first met
        else {
            index.insert(item_id, out.size());
            out.append(c);
        }
    }
    return out;
}

QList<Candidate> replacement_alternatives(const QList<Candidate>& pool, const QString& item_id,
                                          const QSet<QString>& plan_ids, const QSet<QString>& excluded, int limit)
{
    QList<Candidate> out;
    for (const Candidate& c : pool) {
        if (c.item_id != item_id && !plan_ids.contains(c.item_id) && !excluded.contains(c.item_id))
            out.append(c);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& a, const Candidate& b) { return a.unit_profit > b.unit_profit; });
    // A negative limit also gets here, and the max turns it into an empty list instead of a
    // negative size.
    if (out.size() > limit)
        out.resize(std::max(0, limit));
    return out;
}

QStringList planner_warnings(const QStringList& plan_warnings, bool no_candidates, const std::optional<QString>& city,
                             int excluded)
{
    QStringList out = plan_warnings;
    // This assignment discards the planner's warnings, so it must come before the reminder below,
    // which is appended and therefore survives. Without a chosen city the planner's own warnings
    // stay.
    if (no_candidates && city) {
        out = {i18n::tr("В городе {city} нет подходящих находок — попробуй другой город или «Все города».",
                        "No suitable finds in {city} — try another city or \"All cities\".")
                   .replace(QLatin1String("{city}"), *city)};
    }
    if (excluded > 0) {
        out << i18n::tr("Активны ручные замены (исключено: {n}). ПКМ по предмету → «Сбросить замены».",
                        "Manual replacements active (excluded: {n}). Right-click an item → \"Reset replacements\".")
                   .replace(QLatin1String("{n}"), QString::number(excluded));
    }
    return out;
}

QList<RaidItem> items_by_amount(const RaidMember& member)
{
    QList<RaidItem> out = member.items;
    // Total silver decides, not unit price: 3 units at 500 (1500) come before 1 unit at 1200.
    std::stable_sort(out.begin(), out.end(),
                     [](const RaidItem& a, const RaidItem& b) { return a.qty * a.buy > b.qty * b.buy; });
    return out;
}

} // namespace korvane
