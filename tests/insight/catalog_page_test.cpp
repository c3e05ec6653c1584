/*
 * Checks the item catalog from its helper functions up to the finished page. The helpers reduce
 * item ids to a base without tier or enchantment, pick one name per base and match search text.
 * The page tests fill a temporary database first, build the page on it, then drive its controls
 * and read the table as the user sees it. Language and menu runner are shared state outside the
 * page, so the fixture sets or restores them around each test.
 */
#include "insight/page/catalog_page.h"

#include "base/i18n.h"
#include "insight/catalog_model.h"
#include "reference/catalog.h"
#include "temp_database.h"
#include "ui/aligned_table.h"
#include "ui/numeric_item.h"
#include "ui/table_tools.h"
#include "view_table.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace korvane {
namespace {

// Each row is an id, a Russian name and an English name. A null variant must become an absent
// name: toString alone would turn it into an empty string that counts as a name.
QList<StoredNames> name_rows(const QList<std::array<QVariant, 3>>& rows)
{
    const auto name = [](const QVariant& v) {
        return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
    };
    QList<StoredNames> out;
    for (const auto& r : rows)
        out << StoredNames{r[0].toString(), name(r[1]), name(r[2])};
    return out;
}

TEST(CatalogModel, BaseAndNames)
{
    // The base is what remains without the tier prefix and the @ suffix. An id with no tier has no
    // base, and the empty string says so.
    struct BaseCase {
        const char* item_id;
        const char* base;
    } bases[] = {
        {"T5_2H_BOW@2", "2H_BOW"},
        {"T4_CAPEITEM_FW_MARTLOCK", "CAPEITEM_FW_MARTLOCK"},
        {"T8_BAG", "BAG"},
        {"BAG", ""},
    };
    for (const BaseCase& c : bases)
        EXPECT_EQ(catalog_base(QLatin1String(c.item_id)), QLatin1String(c.base)) << c.item_id;

    const QHash<QString, QString> names = catalog_names(name_rows({
        {QStringLiteral("T5_2H_BOW@2"), QVariant(), QStringLiteral("Expert's Bow @2")},
        {QStringLiteral("T6_2H_BOW"), QStringLiteral("Лук мастера"), QVariant()}, // a later tier: not kept
        {QStringLiteral("T4_MAIN_SWORD"), QStringLiteral("Широкий меч"), QStringLiteral("Broadsword")},
        {QStringLiteral("T4_CAPE"), QVariant(), QVariant()},
        {QStringLiteral("NOTIER"), QStringLiteral("x"), QVariant()},
    }));
    // Five rows leave two names. The T5 bow comes first and supplies the name with its @2 cut off;
    // the sword has both languages and the Russian one wins; the cape has no name to give; and
    // NOTIER has no base to be filed under.
    EXPECT_EQ(names.size(), 2);
    EXPECT_EQ(names.value(QStringLiteral("2H_BOW")), QStringLiteral("Expert's Bow"));
    EXPECT_EQ(names.value(QStringLiteral("MAIN_SWORD")), QStringLiteral("Широкий меч"));
}

// The needle is trimmed and compared without regard to case, Cyrillic included, against the id and
// the name joined by one blank. That is how a search can span the end of one and the start of the
// other. A needle of blanks trims to nothing and matches every row.
TEST(CatalogModel, SearchMatchesIdAndNameInAnyCase)
{
    struct Case {
        const char* id;
        const char* name;
        const char* needle;
        bool expected;
    } cases[] = {
        {"2H_LONGBOW", "—", "bow", true},
        {"2H_BOW", "—", "  BoW ", true},
        {"MAIN_SWORD", "—", "bow", false},
        {"MAIN_SWORD", "Широкий меч", "ШИРОКИЙ", true},
        {"MAIN_SWORD", "Широкий меч", "sword широкий", true}, // id, a blank, the name
        {"MAIN_SWORD", "—", "", true},
        {"MAIN_SWORD", "—", "   ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(catalog_row_matches(QString::fromUtf8(c.id), QString::fromUtf8(c.name), QString::fromUtf8(c.needle)),
                  c.expected)
            << c.id << " / " << c.needle;
}

class CatalogPageTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_lang(QStringLiteral("ru")); }
    // Runs after a failed test too. The menu runner must go because it holds references to local
    // variables of the test that set it, and a later call would reach variables that no longer
    // exist.
    void TearDown() override
    {
        set_menu_runner({});
        i18n::set_lang(QStringLiteral("ru"));
    }
    // The rows as shown: the search leaves out those that do not match.
    static QStringList visible_ids(const CatalogPage& page)
    {
        QStringList out;
        const test::ViewTable table(page.controls().table);
        for (int r = 0; r < table.rowCount(); ++r)
            out << table.item(r, 1)->text();
        return out;
    }
    // Gives the row as displayed, or -1 if the id is not shown. Sorting, filtering and searching
    // move rows, so look the row up again after any of them.
    static int row_of(const CatalogPage& page, const QString& id)
    {
        const test::ViewTable table(page.controls().table);
        for (int r = 0; r < table.rowCount(); ++r)
            if (table.item(r, 1)->text() == id)
                return r;
        return -1;
    }
    test::TempDatabase t;
};

TEST_F(CatalogPageTest, AllRowsWithoutNamesThenACategoryAndASearch)
{
    CatalogPage page(t.db());
    const auto& ui = page.controls();
    const test::ViewTable table(ui.table);
    EXPECT_EQ(table.columnCount(), 11);
    EXPECT_EQ(table.rowCount(), 252);
    EXPECT_EQ(ui.count->text(), QStringLiteral("Предметов: 252"));
    // The database has no names yet, so a dash stands in column 2 of every row.
    for (int r = 0; r < table.rowCount(); ++r)
        ASSERT_EQ(table.item(r, 2)->text(), QStringLiteral("—"));

    const int bow = row_of(page, QStringLiteral("2H_BOW"));
    // Stops the test here if the bow is missing, since -1 would be used as a row number below.
    ASSERT_GE(bow, 0);
    EXPECT_EQ(table.item(bow, 3)->text(), QStringLiteral("Оружие"));
    EXPECT_EQ(table.item(bow, 4)->text(), QStringLiteral("Луки"));
    EXPECT_EQ(table.item(bow, 5)->text(), QStringLiteral("Двуручное оружие"));
    // Columns 6 to 10 hold the weights for T4 to T8, so these two checks cover the lightest and
    // the heaviest tier.
    EXPECT_EQ(table.item(bow, 6)->text(), QStringLiteral("6.8"));
    EXPECT_EQ(table.item(bow, 10)->text(), QStringLiteral("34.2"));

    ui.category->setCurrentText(QStringLiteral("Оффхенд"));
    EXPECT_EQ(table.rowCount(), 18);
    EXPECT_EQ(ui.count->text(), QStringLiteral("Предметов: 18"));
    ui.search->setText(QStringLiteral("shield"));
    // The search works within the chosen category: of its 18 items 6 match. The count label goes
    // by the category alone.
    EXPECT_EQ(visible_ids(page).size(), 6);
    EXPECT_EQ(ui.count->text(), QStringLiteral("Предметов: 18")); // the search hides, it does not count

    // Entry 0 lifts the category filter. The old search text is still in force until the next line
    // replaces it.
    ui.category->setCurrentIndex(0);
    ui.search->setText(QStringLiteral("BOW"));
    const QStringList bows = visible_ids(page);
    EXPECT_TRUE(bows.contains(QStringLiteral("2H_BOW")));
    EXPECT_TRUE(bows.contains(QStringLiteral("2H_LONGBOW")));
    EXPECT_FALSE(bows.contains(QStringLiteral("MAIN_SWORD")));
    EXPECT_EQ(ui.count->text(), QStringLiteral("Предметов: 252"));
}

TEST_F(CatalogPageTest, NamesAndIconsFromTheStoreAndTheCopyMenu)
{
    // Names and icons must be stored before the page is built. They belong to one tier and
    // enchantment, yet the page shows them on the row of the base: the name of T5_2H_BOW@1 and the
    // icon of T6_2H_BOW both land on 2H_BOW.
    t->names().save_name(QStringLiteral("T5_2H_BOW@1"), QStringLiteral("RU-RU"), QStringLiteral("Лук знатока @1"));
    t->names().save_name(QStringLiteral("T6_MAIN_SWORD"), QStringLiteral("EN-US"),
                         QStringLiteral("Master's Broadsword"));
    // The icon is encoded as a real PNG in memory because the page has to decode it.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    t->names().save_icon(QStringLiteral("T6_2H_BOW"), png);

    CatalogPage page(t.db());
    const auto& ui = page.controls();
    const test::ViewTable table(ui.table);
    const int bow = row_of(page, QStringLiteral("2H_BOW"));
    EXPECT_EQ(table.item(bow, 2)->text(), QStringLiteral("Лук знатока"));
    EXPECT_FALSE(table.item(bow, 0)->data(Qt::DecorationRole).isNull());
    // An item without a stored icon keeps an empty cell; this also proves that the icon above is
    // not one given to every row.
    EXPECT_TRUE(table.item(row_of(page, QStringLiteral("2H_LONGBOW")), 0)->data(Qt::DecorationRole).isNull());
    ui.search->setText(QStringLiteral("ЗНАТОКА"));
    EXPECT_EQ(visible_ids(page), QStringList{QStringLiteral("2H_BOW")});
    ui.search->clear();

    // A user's sort holds across a refill.
    ui.table->sortByColumn(6, Qt::DescendingOrder);
    // A refill replaces the rows, which could drop the sort and put them back in catalog order.
    page.reload();
    EXPECT_EQ(ui.table->horizontalHeader()->sortIndicatorSection(), 6);
    EXPECT_EQ(table.item(0, 6)->text(), QStringLiteral("6.8")); // two-handed at T4, the heaviest

    QString choose;
    int opened = 0;
    // Takes the place of the popup, which would otherwise wait for a click. It returns the entry
    // whose text equals choose, or null as if the menu had been dismissed, and counts how often a
    // menu was opened.
    set_menu_runner([&](QMenu& menu, const QPoint&) -> QAction* {
        ++opened;
        for (QAction* a : menu.actions())
            if (a->text() == choose)
                return a;
        return nullptr;
    });
    const int sword = row_of(page, QStringLiteral("MAIN_SWORD"));
    // Looked up after the sort, as the page finds the item from the position of the click. Five
    // pixels below the top edge lies inside the row.
    const QPoint at(5, ui.table->rowViewportPosition(sword) + 5);
    choose = QStringLiteral("📋 Копировать ID");
    emit ui.table->customContextMenuRequested(at);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("MAIN_SWORD"));
    choose = QStringLiteral("📋 Копировать название");
    emit ui.table->customContextMenuRequested(at);
    // With no Russian name stored, the English one is shown and copied even in Russian mode.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Master's Broadsword"));
    EXPECT_EQ(opened, 2);
    ui.category->setCurrentText(QStringLiteral("Оффхенд"));
    // The category has 18 rows, so 17 is the last, and 60 pixels below its top edge is past its
    // end.
    emit ui.table->customContextMenuRequested(QPoint(5, ui.table->rowViewportPosition(17) + 60));
    EXPECT_EQ(opened, 2); // below the rows: no menu
}

// The labels follow the language; the keys the filters use stay the stored Russian ones.
TEST_F(CatalogPageTest, HeadersCategoriesAndWeightGroupsInEnglishOverRussianKeys)
{
    // Has to come before the page is built, since the labels are made in the language in force at
    // that moment.
    i18n::set_lang(QStringLiteral("en"));
    CatalogPage page(t.db());
    const auto& ui = page.controls();
    EXPECT_EQ(catalog_headers(),
              QStringList({QString(), QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("Category"),
                           QStringLiteral("Subcategory"), QStringLiteral("Weight group"), QStringLiteral("T4"),
                           QStringLiteral("T5"), QStringLiteral("T6"), QStringLiteral("T7"), QStringLiteral("T8")}));
    EXPECT_EQ(ui.category->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(ui.category->itemText(1), QStringLiteral("Weapons"));
    // The shown text is translated while the entry's data keeps the Russian key. Filtering by the
    // shown text would find nothing in English mode.
    EXPECT_EQ(ui.category->itemData(1).toString(), QStringLiteral("Оружие"));
    EXPECT_EQ(ui.count->text(), QStringLiteral("Items: 252"));
    const test::ViewTable table(ui.table);
    ASSERT_GT(table.rowCount(), 0);
    EXPECT_EQ(table.item(0, 3)->text(), QStringLiteral("Weapons"));
    EXPECT_EQ(table.item(0, 4)->text(), QStringLiteral("Bows"));
    EXPECT_EQ(table.item(0, 5)->text(), QStringLiteral("Two-handed weapon"));
}

} // namespace
} // namespace korvane
