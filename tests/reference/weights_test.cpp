/*
 * Checks how an item id leads to a weight and how carrying capacity adds up. The prefix of the
 * base id selects a weight group, and the tier then selects one of that group's five weights. An
 * id that fails at either step has no weight, which is kept apart from a weight of zero. The
 * catalogue is walked as well, so a new base id needs a group with a label and weights.
 */
#include "reference/weights.h"

#include "reference/catalog.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ItemWeight, ByGroupAndTier)
{
    struct Case {
        const char* id;
        std::optional<double> kg;
    };
    const Case cases[] = {
        {"T6_2H_BOW@2", 15.2}, // enchantment does not change the weight
        {"T6_2H_BOW", 15.2},
        {"T8_MAIN_SWORD", 25.6},
        {"T4_CAPEITEM_FW_MARTLOCK", 1.7},
        {"T5_BAG_INSIGHT", 5.1},
        {"T7_OFF_SHIELD", 5.7},
        {"T4_ARMOR_PLATE_SET1", 3.4},
        {"T8_HEAD_CLOTH_SET1", 8.5},
        {"T5_SHOES_LEATHER_SET1", 2.5},
        {"T3_2H_BOW", std::nullopt}, // no T3 weight
        {"T9_2H_BOW", std::nullopt},
        {"T4_POTION_HEAL", std::nullopt}, // no group
        {"BAG", std::nullopt},            // cannot be split
        {"T4_BAG@x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Compares optionals exactly: nullopt is not equal to 0.0, and a weight has to be the very
        // double written here, with no rounding error.
        EXPECT_EQ(item_weight(QString::fromLatin1(c.id)), c.kg);
    }
}

TEST(WeightGroup, PrefixesInOrder)
{
    // Prefixes are case-sensitive, so "bag" has no group although "BAG" has one.
    EXPECT_EQ(weight_group(QStringLiteral("2H_BOW")), QStringLiteral("two_handed"));
    EXPECT_EQ(weight_group(QStringLiteral("MAIN_1HCROSSBOW")), QStringLiteral("one_handed"));
    EXPECT_EQ(weight_group(QStringLiteral("CAPEITEM_HERETIC")), QStringLiteral("cape"));
    EXPECT_EQ(weight_group(QStringLiteral("CAPE")), QStringLiteral("cape"));
    EXPECT_EQ(weight_group(QStringLiteral("bag")), std::nullopt);
    EXPECT_EQ(weight_group(QString()), std::nullopt);
}

TEST(WeightGroup, EveryCatalogItemHasAGroupWithLabelAndWeights)
{
    for (const QString& base : BASE_ITEMS()) {
        SCOPED_TRACE(base.toStdString());
        const auto group = weight_group(base);
        // Must be fatal, because *group is read next.
        ASSERT_TRUE(group.has_value());
        EXPECT_FALSE(WEIGHT_GROUP_LABEL().value(*group).isEmpty());
        // value() returns an empty container for a missing group, so the size check also catches a
        // group without a row. The five entries match tiers T4 to T8 above.
        EXPECT_EQ(WEIGHT_TABLE().value(*group).size(), 5);
    }
}

TEST(Capacity, MountAndBagAddToTheBase)
{
    EXPECT_EQ(BASE_CARRY_DEFAULT + mount_capacity(QStringLiteral("Лошадь T8")) +
                  bag_capacity(QStringLiteral("Сумка T6")),
              402.0);
    // The entry for a manually entered weight, an unknown mount and a null bag name each add 0, so
    // the sum stays usable.
    EXPECT_EQ(mount_capacity(QStringLiteral("Свой (вес вручную)")), 0.0);
    EXPECT_EQ(mount_capacity(QStringLiteral("Дракон")), 0.0);
    EXPECT_EQ(bag_capacity(QString()), 0.0);
    // The "none" entry has to come first in both lists.
    EXPECT_EQ(MOUNTS().first().first, QStringLiteral("Без маунта"));
    EXPECT_EQ(MOUNTS().size(), 9);
    EXPECT_EQ(BAGS().first().first, QStringLiteral("Без сумки"));
    EXPECT_EQ(BAGS().size(), 6);
}

} // namespace
} // namespace korvane
