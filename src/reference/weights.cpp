/*
 * Holds fixed tables of item weights and carrying capacities, and the lookups over them. The
 * longest path is item_weight: it splits an item id, maps the base to a weight group by prefix,
 * and uses the tier's position in TIERS_ALL() as the index into that group's weights. Each table
 * is a function-local static, built on first use and handed out by reference. The Russian mount
 * and bag names are lookup keys, so MOUNTS, BAGS and carry_label have to spell them identically.
 */
#include "reference/weights.h"

#include "base/i18n.h"
#include "reference/data.h"

#include <stdexcept>

namespace korvane {

// The five numbers of a row stand in the order of TIERS_ALL(), because item_weight reads them by
// that index: index 2 of "armor" is 7.6. A row that is too short would give 0.0 for the tiers past
// its end, not an absent weight.
const QMap<QString, QList<double>>& WEIGHT_TABLE()
{
    static const QMap<QString, QList<double>> table{
        {QStringLiteral("one_handed"), {5.1, 7.6, 11.4, 17.1, 25.6}},
        {QStringLiteral("two_handed"), {6.8, 10.1, 15.2, 22.8, 34.2}},
        {QStringLiteral("offhand"), {1.7, 2.5, 3.8, 5.7, 8.5}},
        {QStringLiteral("head"), {1.7, 2.5, 3.8, 5.7, 8.5}},
        {QStringLiteral("armor"), {3.4, 5.1, 7.6, 11.4, 17.1}},
        {QStringLiteral("shoes"), {1.7, 2.5, 3.8, 5.7, 8.5}},
        {QStringLiteral("cape"), {1.7, 2.5, 3.8, 5.7, 8.5}},
        {QStringLiteral("bag"), {3.4, 5.1, 7.6, 11.4, 17.1}},
    };
    return table;
}

const QMap<QString, QString>& WEIGHT_GROUP_LABEL()
{
    static const QMap<QString, QString> labels{
        {QStringLiteral("one_handed"), QStringLiteral("Одноручное оружие")},
        {QStringLiteral("two_handed"), QStringLiteral("Двуручное оружие")},
        {QStringLiteral("offhand"), QStringLiteral("Off-hand")},
        {QStringLiteral("head"), QStringLiteral("Шлем")},
        {QStringLiteral("armor"), QStringLiteral("Грудь")},
        {QStringLiteral("shoes"), QStringLiteral("Ботинки")},
        {QStringLiteral("cape"), QStringLiteral("Плащ")},
        {QStringLiteral("bag"), QStringLiteral("Сумка")},
    };
    return labels;
}

QString weight_group_label(const QString& group)
{
    static const QMap<QString, QString> english{
        {QStringLiteral("one_handed"), QStringLiteral("One-handed weapon")},
        {QStringLiteral("two_handed"), QStringLiteral("Two-handed weapon")},
        {QStringLiteral("offhand"), QStringLiteral("Off-hand")},
        {QStringLiteral("head"), QStringLiteral("Head")},
        {QStringLiteral("armor"), QStringLiteral("Chest")},
        {QStringLiteral("shoes"), QStringLiteral("Shoes")},
        {QStringLiteral("cape"), QStringLiteral("Cape")},
        {QStringLiteral("bag"), QStringLiteral("Bag")},
    };
    if (i18n::get_lang() == QLatin1String("en") && english.contains(group))
        return english.value(group);
    // The Russian map also catches a group the English one lacks; a group in neither map comes
    // back as its own key.
    return WEIGHT_GROUP_LABEL().value(group, group);
}

QString carry_label(const QString& key)
{
    // The keys are themselves the Russian labels, so any language but English needs no lookup.
    if (i18n::get_lang() != QLatin1String("en"))
        return key;
    static const QMap<QString, QString> english{
        {QStringLiteral("Без маунта"), QStringLiteral("No mount")},
        {QStringLiteral("Лошадь T4"), QStringLiteral("Horse T4")},
        {QStringLiteral("Лошадь T5"), QStringLiteral("Horse T5")},
        {QStringLiteral("Лошадь T6"), QStringLiteral("Horse T6")},
        {QStringLiteral("Лошадь T7"), QStringLiteral("Horse T7")},
        {QStringLiteral("Лошадь T8"), QStringLiteral("Horse T8")},
        {QStringLiteral("Оседланный вепрь T5"), QStringLiteral("Saddled Boar T5")},
        {QStringLiteral("Элитный вепрь T8"), QStringLiteral("Elite Boar T8")},
        {QStringLiteral("Свой (вес вручную)"), QStringLiteral("Custom (weight by hand)")},
        {QStringLiteral("Без сумки"), QStringLiteral("No bag")},
        {QStringLiteral("Сумка T4"), QStringLiteral("Bag T4")},
        {QStringLiteral("Сумка T5"), QStringLiteral("Bag T5")},
        {QStringLiteral("Сумка T6"), QStringLiteral("Bag T6")},
        {QStringLiteral("Сумка T7"), QStringLiteral("Bag T7")},
        {QStringLiteral("Сумка T8"), QStringLiteral("Bag T8")},
    };
    return english.value(key, key);
}

// A QMap would sort these by name; the list keeps the order written here. A new entry also needs a
// line in carry_label, or the English interface shows its Russian key.
const QList<QPair<QString, double>>& MOUNTS()
{
    static const QList<QPair<QString, double>> mounts{
        {QStringLiteral("Без маунта"), 0},
        {QStringLiteral("Лошадь T4"), 94},
        {QStringLiteral("Лошадь T5"), 122},
        {QStringLiteral("Лошадь T6"), 156},
        {QStringLiteral("Лошадь T7"), 197},
        {QStringLiteral("Лошадь T8"), 247},
        {QStringLiteral("Оседланный вепрь T5"), 782},
        {QStringLiteral("Элитный вепрь T8"), 1582},
        {QStringLiteral("Свой (вес вручную)"), 0},
    };
    return mounts;
}

const QList<QPair<QString, double>>& BAGS()
{
    static const QList<QPair<QString, double>> bags{
        {QStringLiteral("Без сумки"), 0},  {QStringLiteral("Сумка T4"), 76},  {QStringLiteral("Сумка T5"), 98},
        {QStringLiteral("Сумка T6"), 125}, {QStringLiteral("Сумка T7"), 158}, {QStringLiteral("Сумка T8"), 198},
    };
    return bags;
}

namespace {

// Scans for the first exact match, so "Лошадь T6" gives 156. An unknown key gives 0, the same as
// the entries that add nothing, and a caller can't tell the two apart by the number.
double capacity_of(const QList<QPair<QString, double>>& table, const QString& key)
{
    for (const auto& [name, kg] : table) {
        if (name == key)
            return kg;
    }
    return 0.0;
}

} // namespace

double mount_capacity(const QString& key)
{
    return capacity_of(MOUNTS(), key);
}

double bag_capacity(const QString& key)
{
    return capacity_of(BAGS(), key);
}

std::optional<QString> weight_group(const QString& base_id)
{
    // Order matters: "2H_" before "MAIN_", and "CAPE" also covers "CAPEITEM".
    static const QList<QPair<QString, QString>> prefixes{
        {QStringLiteral("2H_"), QStringLiteral("two_handed")}, {QStringLiteral("MAIN_"), QStringLiteral("one_handed")},
        {QStringLiteral("OFF_"), QStringLiteral("offhand")},   {QStringLiteral("HEAD_"), QStringLiteral("head")},
        {QStringLiteral("ARMOR_"), QStringLiteral("armor")},   {QStringLiteral("SHOES_"), QStringLiteral("shoes")},
        {QStringLiteral("CAPE"), QStringLiteral("cape")},      {QStringLiteral("BAG"), QStringLiteral("bag")},
    };
    // The first matching prefix wins and case counts: a base starting with "2H_" is "two_handed",
    // one starting with "2h_" matches nothing.
    for (const auto& [prefix, group] : prefixes) {
        if (base_id.startsWith(prefix))
            return group;
    }
    return std::nullopt;
}

std::optional<double> item_weight(const QString& item_id)
{
    ItemIdParts parts;
    try {
        parts = split_item_id(item_id);
    } catch (const std::invalid_argument&) {
        return std::nullopt; // a foreign id simply has no weight
    }
    const auto group = weight_group(parts.base);
    if (!group)
        return std::nullopt;
    // The tier's position picks the weight: an "armor" base whose tier stands at index 1 weighs
    // 5.1. A tier outside the list gives -1 and therefore no weight.
    const qsizetype tier = TIERS_ALL().indexOf(parts.tier);
    if (tier < 0)
        return std::nullopt;
    // Both value() calls fall back silently, so a group that weight_group can return but
    // WEIGHT_TABLE lacks would weigh 0.0. Add a new group in both places.
    return WEIGHT_TABLE().value(*group).value(tier);
}

} // namespace korvane
