/*
 * Pins down the item catalogue: its categories and subcategories, the flat list of base ids, the
 * English labels and the filters built on them. The expected counts depend on one another: 4
 * categories hold 31 subcategories, and the ids under them add up to 252, so adding one item
 * changes several numbers here. The label test switches the process-wide interface language, and
 * its fixture puts the old one back.
 */
#include "reference/catalog.h"

#include "base/i18n.h"

#include <QSet>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Catalog, ShapeAndOrder)
{
    // Has to be fatal: the loop below indexes entries 0 to 3, which a shorter list does not have.
    ASSERT_EQ(CATEGORIES().size(), 4);
    EXPECT_EQ(category_keys(), (QStringList{QStringLiteral("Оружие"), QStringLiteral("Броня"),
                                            QStringLiteral("Оффхенд"), QStringLiteral("Прочее")}));
    const int expected_subs[] = {17, 9, 3, 2};
    int subcategories = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(CATEGORIES()[i].subcategories.size(), expected_subs[i]);
        subcategories += int(CATEGORIES()[i].subcategories.size());
    }
    EXPECT_EQ(subcategories, 31);

    const QStringList& all = BASE_ITEMS();
    ASSERT_EQ(all.size(), 252);
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), 252) << "a base id occurs twice";
    EXPECT_EQ(all.mid(0, 2), (QStringList{QStringLiteral("2H_BOW"), QStringLiteral("2H_LONGBOW")}));
    EXPECT_EQ(all.mid(250), (QStringList{QStringLiteral("BAG"), QStringLiteral("BAG_INSIGHT")}));
}

TEST(Catalog, EveryKeyHasOneEnglishLabel)
{
    QSet<QString> keys{ALL_KEY};
    for (const Category& category : CATEGORIES()) {
        keys.insert(category.key);
        for (const Subcategory& sub : category.subcategories)
            keys.insert(sub.key);
    }
    // 1 key for "everything" + 4 categories + 31 subcategories = 36. A key used on two levels or
    // under two categories would collapse in the set and give less.
    EXPECT_EQ(keys.size(), 36);
    ASSERT_EQ(CATEGORY_LABELS_EN().size(), 36);
    QSet<QString> labelled;
    for (const auto& [key, label] : CATEGORY_LABELS_EN()) {
        EXPECT_FALSE(label.isEmpty());
        labelled.insert(key);
    }
    // With 36 entries for 36 distinct keys, equal sets also rule out a key labelled twice, since
    // that would leave another key without a label.
    EXPECT_EQ(labelled, keys);
}

TEST(BaseItemsFor, FiltersByCategoryAndSubcategory)
{
    struct Case {
        const char* category;
        const char* subcategory;
        qsizetype count;
        const char* first;
        const char* last;
    };
    // An unknown name, or a subcategory that belongs to another category, gives an empty list and
    // not an error. The counts tie up with the whole catalogue: 136 + 81 + 18 + 15 + 2 = 252.
    const Case cases[] = {
        {"Все", "Все", 252, "2H_BOW", "BAG_INSIGHT"},
        {"Все", "Сумки", 252, "2H_BOW", "BAG_INSIGHT"}, // "Все" wins whatever the subcategory
        {"Оружие", "Все", 136, "2H_BOW", "2H_SHAPESHIFTER_CRYSTAL"},
        {"Броня", "Все", 81, "ARMOR_CLOTH_SET1", "SHOES_PLATE_AVALON"},
        {"Оффхенд", "Все", 18, "OFF_BOOK", "OFF_SHIELD_CRYSTAL"},
        {"Оружие", "Копья", 8, "MAIN_SPEAR", "2H_GLAIVE_CRYSTAL"},
        {"Прочее", "Плащи", 15, "CAPE", "CAPEITEM_SMUGGLER"},
        {"Прочее", "Сумки", 2, "BAG", "BAG_INSIGHT"},
        {"Броня", "Сумки", 0, nullptr, nullptr},
        {"Оружие", "Нет такой", 0, nullptr, nullptr},
        {"Нет такой", "Все", 0, nullptr, nullptr},
        {"Нет такой", "Сумки", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " / " + c.subcategory);
        const QStringList ids = base_items_for(QString::fromUtf8(c.category), QString::fromUtf8(c.subcategory));
        ASSERT_EQ(ids.size(), c.count);
        // first() and last() need a non-empty list, and the rows with count 0 hold null pointers.
        if (c.count > 0) {
            EXPECT_EQ(ids.first(), QString::fromLatin1(c.first));
            EXPECT_EQ(ids.last(), QString::fromLatin1(c.last));
        }
    }
    // Without arguments nothing is filtered out; the comparison covers the order too.
    EXPECT_EQ(base_items_for(), BASE_ITEMS());
}

TEST(BaseItemsFor, OffHandKeepsSubcategoryOrder)
{
    const QStringList ids = base_items_for(QStringLiteral("Оффхенд"));
    ASSERT_EQ(ids.size(), 18);
    EXPECT_EQ(ids[0], QStringLiteral("OFF_BOOK"));
    // Indices 0, 6 and 12 probe where books, torches and shields start, in the order that
    // subcategory_keys gives below.
    EXPECT_EQ(ids[6], QStringLiteral("OFF_TORCH"));
    EXPECT_EQ(ids[12], QStringLiteral("OFF_SHIELD"));
}

TEST(SubcategoryKeys, ForFilters)
{
    // The "everything" key and an unknown category look the same to a caller: both have no
    // subcategories.
    EXPECT_TRUE(subcategory_keys(ALL_KEY).isEmpty());
    EXPECT_TRUE(subcategory_keys(QStringLiteral("Нет такой")).isEmpty());
    EXPECT_EQ(subcategory_keys(QStringLiteral("Оффхенд")),
              (QStringList{QStringLiteral("Книги и сферы"), QStringLiteral("Факелы"), QStringLiteral("Щиты")}));
}

class CatLabel : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a failure cannot leave later tests in English.
    void TearDown() override { i18n::set_lang(m_previous); }
    // Read while the fixture is being constructed, before the test body changes the language.
    QString m_previous = i18n::get_lang();
};

TEST_F(CatLabel, FollowsTheInterfaceLanguage)
{
    struct Case {
        const char* key;
        const char* ru;
        const char* en;
    };
    // The keys are themselves the Russian labels. A key without an English label comes back
    // unchanged in both languages.
    const Case cases[] = {
        {"Копья", "Копья", "Spears"},
        {"Все", "Все", "All"},
        {"Оффхенд", "Оффхенд", "Off-hand"},
        {"Книги и сферы", "Книги и сферы", "Books & Orbs"},
        {"Без ярлыка", "Без ярлыка", "Без ярлыка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        i18n::set_lang(QStringLiteral("ru"));
        EXPECT_EQ(cat_label(QString::fromUtf8(c.key)), QString::fromUtf8(c.ru));
        i18n::set_lang(QStringLiteral("en"));
        EXPECT_EQ(cat_label(QString::fromUtf8(c.key)), QString::fromUtf8(c.en));
    }
}

} // namespace
} // namespace korvane
