/*
 * Holds the built-in item catalog as a tree of categories, subcategories and base ids, and answers
 * lookups over it by key. CATEGORIES() is the single source: the flat id list, the key lists and
 * the filtered item lists are all derived from it, so they share its order. The Russian keys are
 * both identifiers and display text, and English names come from a separate table that cat_label
 * scans. The tables are built on first call and stay unchanged afterwards, so references and
 * pointers into them remain valid while the program runs.
 */
#include "reference/catalog.h"

#include "base/i18n.h"

namespace korvane {

namespace {

// Turns one literal into a list of ids, keeping their order, so a subcategory can be written
// compactly: "BAG BAG_INSIGHT" gives two entries. The text goes through Latin-1, which fits
// because the ids are plain ASCII; a Cyrillic letter that merely looks like a Latin one would come
// out as different characters and match nothing.
QStringList ids(const char* space_separated)
{
    // Skipping empty parts means a doubled or trailing space does not produce an empty base id.
    return QString::fromLatin1(space_separated).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Order matters here at all three levels, because the key lists and BASE_ITEMS() repeat it. The
// ids carry neither tier nor enchantment; they have the form that split_item_id returns as base,
// for example 2H_BOW from T5_2H_BOW@1. A new or renamed key also needs its entry in
// CATEGORY_LABELS_EN(), or the English interface shows the Russian text. The weapon groups hold 17
// times 8 ids, armor 9 times 9, off-hand 3 times 6, and the rest 15 and 2, which makes 252.
const QList<Category>& CATEGORIES()
{
    // Adjacent string literals are joined without a separator, so an id list that continues on the
    // next line must keep the space before the closing quote. Without it the last id of one line
    // and the first of the next fuse into one unknown id, and the compiler does not notice.
    static const QList<Category> categories{
        {QStringLiteral("Оружие"),
         {
             {QStringLiteral("Луки"), ids("2H_BOW 2H_LONGBOW 2H_WARBOW 2H_LONGBOW_UNDEAD 2H_BOW_HELL 2H_BOW_KEEPER "
                                          "2H_BOW_AVALON 2H_BOW_CRYSTAL")},
             {QStringLiteral("Арбалеты"),
              ids("2H_CROSSBOW 2H_CROSSBOWLARGE MAIN_1HCROSSBOW 2H_REPEATINGCROSSBOW_UNDEAD "
                  "2H_DUALCROSSBOW_HELL 2H_CROSSBOWLARGE_MORGANA 2H_CROSSBOW_CANNON_AVALON "
                  "2H_DUALCROSSBOW_CRYSTAL")},
             {QStringLiteral("Топоры"), ids("MAIN_AXE 2H_AXE 2H_HALBERD 2H_HALBERD_MORGANA 2H_SCYTHE_HELL "
                                            "2H_DUALAXE_KEEPER 2H_AXE_AVALON 2H_SCYTHE_CRYSTAL")},
             {QStringLiteral("Кинжалы"),
              ids("MAIN_DAGGER 2H_DAGGERPAIR 2H_CLAWPAIR MAIN_RAPIER_MORGANA MAIN_DAGGER_HELL "
                  "2H_DUALSICKLE_UNDEAD 2H_DAGGER_KATAR_AVALON 2H_DAGGERPAIR_CRYSTAL")},
             {QStringLiteral("Молоты"), ids("MAIN_HAMMER 2H_HAMMER 2H_POLEHAMMER 2H_HAMMER_UNDEAD 2H_DUALHAMMER_HELL "
                                            "2H_RAM_KEEPER 2H_HAMMER_AVALON 2H_HAMMER_CRYSTAL")},
             {QStringLiteral("Боевые перчатки"),
              ids("2H_KNUCKLES_SET1 2H_KNUCKLES_SET2 2H_KNUCKLES_SET3 2H_KNUCKLES_KEEPER "
                  "2H_KNUCKLES_HELL 2H_KNUCKLES_MORGANA 2H_KNUCKLES_AVALON 2H_KNUCKLES_CRYSTAL")},
             {QStringLiteral("Булавы"), ids("MAIN_MACE 2H_MACE 2H_FLAIL MAIN_ROCKMACE_KEEPER MAIN_MACE_HELL "
                                            "2H_MACE_MORGANA 2H_DUALMACE_AVALON MAIN_MACE_CRYSTAL")},
             {QStringLiteral("Боевые посохи"), ids("2H_QUARTERSTAFF 2H_IRONCLADEDSTAFF 2H_DOUBLEBLADEDSTAFF "
                                                   "2H_COMBATSTAFF_MORGANA 2H_TWINSCYTHE_HELL 2H_ROCKSTAFF_KEEPER "
                                                   "2H_QUARTERSTAFF_AVALON 2H_DOUBLEBLADEDSTAFF_CRYSTAL")},
             {QStringLiteral("Копья"), ids("MAIN_SPEAR 2H_SPEAR 2H_GLAIVE MAIN_SPEAR_KEEPER 2H_HARPOON_HELL "
                                           "2H_TRIDENT_UNDEAD MAIN_SPEAR_LANCE_AVALON 2H_GLAIVE_CRYSTAL")},
             {QStringLiteral("Мечи"), ids("MAIN_SWORD 2H_CLAYMORE 2H_DUALSWORD MAIN_SCIMITAR_MORGANA 2H_CLEAVER_HELL "
                                          "2H_DUALSCIMITAR_UNDEAD 2H_CLAYMORE_AVALON MAIN_SWORD_CRYSTAL")},
             {QStringLiteral("Тайные посохи"),
              ids("MAIN_ARCANESTAFF 2H_ARCANESTAFF 2H_ENIGMATICSTAFF MAIN_ARCANESTAFF_UNDEAD "
                  "2H_ARCANESTAFF_HELL 2H_ENIGMATICORB_MORGANA 2H_ARCANE_RINGPAIR_AVALON "
                  "2H_ARCANESTAFF_CRYSTAL")},
             {QStringLiteral("Проклятые посохи"),
              ids("MAIN_CURSEDSTAFF 2H_CURSEDSTAFF 2H_DEMONICSTAFF MAIN_CURSEDSTAFF_UNDEAD "
                  "2H_SKULLORB_HELL 2H_CURSEDSTAFF_MORGANA MAIN_CURSEDSTAFF_AVALON "
                  "MAIN_CURSEDSTAFF_CRYSTAL")},
             {QStringLiteral("Огненные посохи"),
              ids("MAIN_FIRESTAFF 2H_FIRESTAFF 2H_INFERNOSTAFF MAIN_FIRESTAFF_KEEPER "
                  "2H_FIRESTAFF_HELL 2H_INFERNOSTAFF_MORGANA 2H_FIRE_RINGPAIR_AVALON "
                  "MAIN_FIRESTAFF_CRYSTAL")},
             {QStringLiteral("Ледяные посохи"),
              ids("MAIN_FROSTSTAFF 2H_FROSTSTAFF 2H_GLACIALSTAFF MAIN_FROSTSTAFF_KEEPER "
                  "2H_ICEGAUNTLETS_HELL 2H_ICECRYSTAL_UNDEAD MAIN_FROSTSTAFF_AVALON "
                  "2H_FROSTSTAFF_CRYSTAL")},
             {QStringLiteral("Святые посохи"), ids("MAIN_HOLYSTAFF 2H_HOLYSTAFF 2H_DIVINESTAFF MAIN_HOLYSTAFF_MORGANA "
                                                   "2H_HOLYSTAFF_HELL 2H_HOLYSTAFF_UNDEAD MAIN_HOLYSTAFF_AVALON "
                                                   "2H_HOLYSTAFF_CRYSTAL")},
             {QStringLiteral("Посохи природы"),
              ids("MAIN_NATURESTAFF 2H_NATURESTAFF 2H_WILDSTAFF MAIN_NATURESTAFF_KEEPER "
                  "2H_NATURESTAFF_HELL 2H_NATURESTAFF_KEEPER MAIN_NATURESTAFF_AVALON "
                  "MAIN_NATURESTAFF_CRYSTAL")},
             {QStringLiteral("Оборотни"), ids("2H_SHAPESHIFTER_SET1 2H_SHAPESHIFTER_SET2 2H_SHAPESHIFTER_SET3 "
                                              "2H_SHAPESHIFTER_MORGANA 2H_SHAPESHIFTER_HELL 2H_SHAPESHIFTER_KEEPER "
                                              "2H_SHAPESHIFTER_AVALON 2H_SHAPESHIFTER_CRYSTAL")},
         }},
        {QStringLiteral("Броня"),
         {
             {QStringLiteral("Тканевая броня"),
              ids("ARMOR_CLOTH_SET1 ARMOR_CLOTH_SET2 ARMOR_CLOTH_SET3 ARMOR_CLOTH_KEEPER "
                  "ARMOR_CLOTH_ROYAL ARMOR_CLOTH_HELL ARMOR_CLOTH_MORGANA ARMOR_CLOTH_FEY "
                  "ARMOR_CLOTH_AVALON")},
             {QStringLiteral("Кожаная броня"), ids("ARMOR_LEATHER_SET1 ARMOR_LEATHER_SET2 ARMOR_LEATHER_SET3 "
                                                   "ARMOR_LEATHER_MORGANA ARMOR_LEATHER_ROYAL ARMOR_LEATHER_HELL "
                                                   "ARMOR_LEATHER_UNDEAD ARMOR_LEATHER_FEY ARMOR_LEATHER_AVALON")},
             {QStringLiteral("Латная броня"),
              ids("ARMOR_PLATE_SET1 ARMOR_PLATE_SET2 ARMOR_PLATE_SET3 ARMOR_PLATE_UNDEAD "
                  "ARMOR_PLATE_ROYAL ARMOR_PLATE_HELL ARMOR_PLATE_KEEPER ARMOR_PLATE_FEY "
                  "ARMOR_PLATE_AVALON")},
             {QStringLiteral("Тканевые шлемы"),
              ids("HEAD_CLOTH_SET1 HEAD_CLOTH_SET2 HEAD_CLOTH_SET3 HEAD_CLOTH_KEEPER "
                  "HEAD_CLOTH_ROYAL HEAD_CLOTH_HELL HEAD_CLOTH_MORGANA HEAD_CLOTH_FEY "
                  "HEAD_CLOTH_AVALON")},
             {QStringLiteral("Кожаные шлемы"),
              ids("HEAD_LEATHER_SET1 HEAD_LEATHER_SET2 HEAD_LEATHER_SET3 HEAD_LEATHER_MORGANA "
                  "HEAD_LEATHER_ROYAL HEAD_LEATHER_HELL HEAD_LEATHER_UNDEAD HEAD_LEATHER_FEY "
                  "HEAD_LEATHER_AVALON")},
             {QStringLiteral("Латные шлемы"), ids("HEAD_PLATE_SET1 HEAD_PLATE_SET2 HEAD_PLATE_SET3 HEAD_PLATE_UNDEAD "
                                                  "HEAD_PLATE_ROYAL HEAD_PLATE_HELL HEAD_PLATE_KEEPER HEAD_PLATE_FEY "
                                                  "HEAD_PLATE_AVALON")},
             {QStringLiteral("Тканевая обувь"),
              ids("SHOES_CLOTH_SET1 SHOES_CLOTH_SET2 SHOES_CLOTH_SET3 SHOES_CLOTH_KEEPER "
                  "SHOES_CLOTH_ROYAL SHOES_CLOTH_HELL SHOES_CLOTH_MORGANA SHOES_CLOTH_FEY "
                  "SHOES_CLOTH_AVALON")},
             {QStringLiteral("Кожаная обувь"), ids("SHOES_LEATHER_SET1 SHOES_LEATHER_SET2 SHOES_LEATHER_SET3 "
                                                   "SHOES_LEATHER_MORGANA SHOES_LEATHER_ROYAL SHOES_LEATHER_HELL "
                                                   "SHOES_LEATHER_UNDEAD SHOES_LEATHER_FEY SHOES_LEATHER_AVALON")},
             {QStringLiteral("Латная обувь"),
              ids("SHOES_PLATE_SET1 SHOES_PLATE_SET2 SHOES_PLATE_SET3 SHOES_PLATE_UNDEAD "
                  "SHOES_PLATE_ROYAL SHOES_PLATE_HELL SHOES_PLATE_KEEPER SHOES_PLATE_FEY "
                  "SHOES_PLATE_AVALON")},
         }},
        {QStringLiteral("Оффхенд"),
         {
             {QStringLiteral("Книги и сферы"), ids("OFF_BOOK OFF_ORB_MORGANA OFF_DEMONSKULL_HELL OFF_TOTEM_KEEPER "
                                                   "OFF_CENSER_AVALON OFF_TOME_CRYSTAL")},
             {QStringLiteral("Факелы"), ids("OFF_TORCH OFF_HORN_KEEPER OFF_JESTERCANE_HELL OFF_LAMP_UNDEAD "
                                            "OFF_TALISMAN_AVALON OFF_TORCH_CRYSTAL")},
             {QStringLiteral("Щиты"), ids("OFF_SHIELD OFF_TOWERSHIELD_UNDEAD OFF_SHIELD_HELL OFF_SPIKEDSHIELD_MORGANA "
                                          "OFF_SHIELD_AVALON OFF_SHIELD_CRYSTAL")},
         }},
        {QStringLiteral("Прочее"),
         {
             {QStringLiteral("Плащи"), ids("CAPE CAPEITEM_FW_BRIDGEWATCH CAPEITEM_FW_FORTSTERLING CAPEITEM_FW_LYMHURST "
                                           "CAPEITEM_FW_MARTLOCK CAPEITEM_FW_THETFORD CAPEITEM_FW_CAERLEON "
                                           "CAPEITEM_FW_BRECILIEN CAPEITEM_HERETIC CAPEITEM_UNDEAD CAPEITEM_KEEPER "
                                           "CAPEITEM_MORGANA CAPEITEM_AVALON CAPEITEM_DEMON CAPEITEM_SMUGGLER")},
             {QStringLiteral("Сумки"), ids("BAG BAG_INSIGHT")},
         }},
    };
    // The reference points at the function's static list, so callers can keep it or take addresses
    // of its elements, as find_category does.
    return categories;
}

// One flat table serves both levels, categories and subcategories alike, which works because no
// key occurs at both. The keys must match those in CATEGORIES() character for character, since
// cat_label compares whole strings. It is a list of pairs rather than a map, so it keeps catalog
// order, with the entry for ALL_KEY in front.
const QList<QPair<QString, QString>>& CATEGORY_LABELS_EN()
{
    // ALL_KEY is copied in on the first call, so that call has to come after the header's
    // constants are initialised, not from some other global's initialiser.
    static const QList<QPair<QString, QString>> labels{
        {ALL_KEY, QStringLiteral("All")},
        {QStringLiteral("Оружие"), QStringLiteral("Weapons")},
        {QStringLiteral("Луки"), QStringLiteral("Bows")},
        {QStringLiteral("Арбалеты"), QStringLiteral("Crossbows")},
        {QStringLiteral("Топоры"), QStringLiteral("Axes")},
        {QStringLiteral("Кинжалы"), QStringLiteral("Daggers")},
        {QStringLiteral("Молоты"), QStringLiteral("Hammers")},
        {QStringLiteral("Боевые перчатки"), QStringLiteral("War Gloves")},
        {QStringLiteral("Булавы"), QStringLiteral("Maces")},
        {QStringLiteral("Боевые посохи"), QStringLiteral("Quarterstaffs")},
        {QStringLiteral("Копья"), QStringLiteral("Spears")},
        {QStringLiteral("Мечи"), QStringLiteral("Swords")},
        {QStringLiteral("Тайные посохи"), QStringLiteral("Arcane Staffs")},
        {QStringLiteral("Проклятые посохи"), QStringLiteral("Cursed Staffs")},
        {QStringLiteral("Огненные посохи"), QStringLiteral("Fire Staffs")},
        {QStringLiteral("Ледяные посохи"), QStringLiteral("Frost Staffs")},
        {QStringLiteral("Святые посохи"), QStringLiteral("Holy Staffs")},
        {QStringLiteral("Посохи природы"), QStringLiteral("Nature Staffs")},
        {QStringLiteral("Оборотни"), QStringLiteral("Shapeshifters")},
        {QStringLiteral("Броня"), QStringLiteral("Armor")},
        {QStringLiteral("Тканевая броня"), QStringLiteral("Cloth Armor")},
        {QStringLiteral("Кожаная броня"), QStringLiteral("Leather Armor")},
        {QStringLiteral("Латная броня"), QStringLiteral("Plate Armor")},
        {QStringLiteral("Тканевые шлемы"), QStringLiteral("Cloth Helmets")},
        {QStringLiteral("Кожаные шлемы"), QStringLiteral("Leather Helmets")},
        {QStringLiteral("Латные шлемы"), QStringLiteral("Plate Helmets")},
        {QStringLiteral("Тканевая обувь"), QStringLiteral("Cloth Shoes")},
        {QStringLiteral("Кожаная обувь"), QStringLiteral("Leather Shoes")},
        {QStringLiteral("Латная обувь"), QStringLiteral("Plate Shoes")},
        {QStringLiteral("Оффхенд"), QStringLiteral("Off-hand")},
        {QStringLiteral("Книги и сферы"), QStringLiteral("Books & Orbs")},
        {QStringLiteral("Факелы"), QStringLiteral("Torches")},
        {QStringLiteral("Щиты"), QStringLiteral("Shields")},
        {QStringLiteral("Прочее"), QStringLiteral("Other")},
        {QStringLiteral("Плащи"), QStringLiteral("Capes")},
        {QStringLiteral("Сумки"), QStringLiteral("Bags")},
    };
    return labels;
}

// Flattens the catalog once and keeps the result, so later calls cost nothing but the returned
// reference. An id's position follows from the order of the tree: the weapons take indexes 0 to
// 135, armor 136 to 216, off-hand 217 to 234 and the remaining category 235 to 251.
const QStringList& BASE_ITEMS()
{
    // The lambda runs once, when the static is initialised. Calling CATEGORIES() inside it makes
    // sure that the tree exists first, whichever of the two functions is called earlier.
    static const QStringList all = [] {
        QStringList out;
        for (const Category& category : CATEGORIES()) {
            // Appending does not remove duplicates: an id listed under two subcategories would
            // appear twice here.
            for (const Subcategory& sub : category.subcategories)
                out += sub.base_ids;
        }
        return out;
    }();
    return all;
}

// Lists the real categories without ALL_KEY, so a caller that offers a choice without restriction
// has to add that entry itself.
QStringList category_keys()
{
    QStringList keys;
    for (const Category& category : CATEGORIES())
        keys << category.key;
    return keys;
}

namespace {

// Gives a pointer into the static catalog, so the caller must not delete it. The comparison is
// exact and case-sensitive and expects the Russian key; an English label such as "Weapons" finds
// nothing.
const Category* find_category(const QString& key)
{
    for (const Category& category : CATEGORIES()) {
        if (category.key == key)
            return &category;
    }
    // ALL_KEY also ends here, because it is not a category in the tree; callers that give it a
    // meaning must test for it before the lookup.
    return nullptr;
}

} // namespace

// Keys come back in catalog order: "Прочее" gives "Плащи" and then "Сумки". ALL_KEY is not added
// to the list.
QStringList subcategory_keys(const QString& category)
{
    QStringList keys;
    // A null result skips the loop, so an unknown key ends in an empty list and not in an error.
    if (const Category* found = find_category(category)) {
        for (const Subcategory& sub : found->subcategories)
            keys << sub.key;
    }
    return keys;
}

// Translates a key of either level for display. The result is meant for showing, not for lookups:
// the other functions here still need the original key.
QString cat_label(const QString& key)
{
    // The keys are themselves the Russian labels, so for a language other than "en" there is
    // nothing to look up.
    if (i18n::get_lang() != QLatin1String("en"))
        return key;
    for (const auto& [k, label] : CATEGORY_LABELS_EN()) {
        if (k == key)
            return label;
    }
    // A key without a table entry is shown as it stands, so a forgotten label appears as Russian
    // text and not as a blank.
    return key;
}

// Narrows the catalog by two keys, each of which may be ALL_KEY. "Прочее" with "Сумки" gives BAG
// and BAG_INSIGHT, and "Прочее" with ALL_KEY gives all 17 ids of that category. The returned list
// is the caller's own and can be changed without touching the catalog.
QStringList base_items_for(const QString& category, const QString& subcategory)
{
    // This test must come before find_category, which knows no such key and would lead to an empty
    // list. The subcategory is not looked at in this case.
    if (category == ALL_KEY)
        return BASE_ITEMS();
    const Category* found = find_category(category);
    if (!found)
        return {};
    QStringList out;
    for (const Subcategory& sub : found->subcategories) {
        // With ALL_KEY the loop collects the ids of all subcategories; with a concrete key it
        // returns at the first match, leaving out unused.
        if (subcategory == ALL_KEY)
            out += sub.base_ids;
        else if (sub.key == subcategory)
            return sub.base_ids;
    }
    // Reached with the collected ids for ALL_KEY, or empty when the subcategory does not belong to
    // this category, as with "Броня" and "Луки".
    return out;
}

} // namespace korvane
