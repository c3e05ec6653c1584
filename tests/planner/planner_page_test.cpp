/*
 * Drives a real planner page on a temporary database, from stored scans through the form fields to
 * the table, cards, warnings and raid tree. A test stores offers, fills the form, calls
 * calculate() and reads back what the controls show. Menus and dialogs never wait for a user: the
 * fixture answers menus through a runner, and dialogs take queued answers and record what they
 * showed. Language, menu runner and dialog state are global, so the fixture sets them before each
 * test and restores them afterwards. Later steps in a test often build on the exclusions, profiles
 * or menu counts left by earlier ones.
 */
#include "planner/page/planner_page.h"

#include "base/i18n.h"
#include "event_wait.h"
#include "temp_database.h"
#include "ui/aligned_table.h"
#include "ui/card.h"
#include "ui/dialogs.h"
#include "ui/fold_panel.h"
#include "ui/numeric_item.h"
#include "ui/table_tools.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>

namespace korvane {
namespace {

// One flip to store in a scan. The ids are bare pointers, so their text must live until scan() has
// copied it. An empty volume means that it is unknown, which is not the same as 0.
struct Offer {
    const char* item_id;
    const char* city;
    qint64 buy;
    qint64 profit;
    std::optional<qint64> volume = 10;
    double roi = 20.0;
};

// Every menu the page opens is read, then answered with the entry whose text starts with
// `choose` (searched in submenus too), or dismissed when it is empty.
struct MenuAnswer {
    QString choose;
    QStringList seen; // top-level entries, submenu entries prefixed "> "
    // Counts up through the whole test, while `seen` holds only the latest menu. A test can thus
    // tell that a click opened nothing, when `seen` would still show the menu before it.
    int opened = 0;
};

// Lists the entries in menu order and returns the one to trigger, or null, which dismisses the
// menu. A disabled entry is listed with " [off]" but cannot be chosen, just as a user could not
// click it.
QAction* find_and_list(QMenu& menu, MenuAnswer& answer, const QString& prefix)
{
    QAction* found = nullptr;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator())
            continue;
        if (QMenu* sub = a->menu()) {
            answer.seen << prefix + a->text();
            // The same answer is passed down, so the entries inside a submenu land right after its
            // title. A match in here replaces one found earlier, while a plain entry is taken only
            // if nothing was found before it.
            if (QAction* inner = find_and_list(*sub, answer, prefix + QStringLiteral("> ")))
                found = inner;
            continue;
        }
        answer.seen << prefix + a->text() + (a->isEnabled() ? QString() : QStringLiteral(" [off]"));
        if (!found && !answer.choose.isEmpty() && a->isEnabled() && a->text().startsWith(answer.choose))
            found = a;
    }
    return found;
}

class PlannerPageTest : public ::testing::Test {
protected:
    // Expected texts are Russian unless a test switches, so the language is set before a page is
    // built. Headless dialogs keep a message from blocking the run.
    void SetUp() override
    {
        i18n::set_lang(QStringLiteral("ru"));
        dialogs::reset();
        dialogs::set_headless(true);
        // `seen` is cleared on each opening so that it describes one menu. The position is
        // ignored, which lets tests pass an empty point.
        set_menu_runner([this](QMenu& menu, const QPoint&) {
            ++menus.opened;
            menus.seen.clear();
            return find_and_list(menu, menus, QString());
        });
    }
    void TearDown() override
    {
        // The runner holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        set_menu_runner({});
        dialogs::reset();
        dialogs::set_headless(true);
        i18n::set_lang(QStringLiteral("ru"));
    }

    // Stores the offers as one finished scan and returns its id. Quality 2 and age 10 are the same
    // for every flip, so tests differ only in what an offer names. An empty list is valid and
    // gives a finished scan without flips.
    qint64 scan(const QList<Offer>& offers)
    {
        const qint64 id = t->scans().start_scan({});
        for (const Offer& o : offers) {
            Flip f;
            f.item_id = QString::fromLatin1(o.item_id);
            f.name = QStringLiteral("N:") + f.item_id;
            f.city = QString::fromLatin1(o.city);
            f.quality = 2;
            f.buy = o.buy;
            f.profit = o.profit;
            f.pct = o.roi;
            f.volume = o.volume;
            f.age = 10;
            t->scans().add_flip(id, f);
        }
        t->scans().finish_scan(id, offers.size());
        return id;
    }

    // Item ids of the Solo table, top to bottom, with their quantities: "A×3 B×1".
    static QString plan(const PlannerPage& page)
    {
        // The id is read from the data of column 1, because its visible text is a name. Column 4
        // holds the quantity.
        const AlignedTable* table = page.controls().table;
        QStringList parts;
        for (int r = 0; r < table->rowCount(); ++r)
            parts << table->item(r, 1)->data(Qt::UserRole).toString() + QStringLiteral("×") + table->item(r, 4)->text();
        return parts.join(QLatin1Char(' '));
    }
    // Adds up a numeric column through its sort keys, since the visible text groups digits, as in
    // "300 000". The cast is unchecked, so the column must hold NumericItem cells. Fractions are
    // cut off per row, which rules out the weight column.
    static qint64 column_sum(const PlannerPage& page, int col)
    {
        const AlignedTable* table = page.controls().table;
        qint64 sum = 0;
        for (int r = 0; r < table->rowCount(); ++r)
            sum += qint64(static_cast<const NumericItem*>(table->item(r, col))->sort_key());
        return sum;
    }
    // Opens the filters fully, with minimums of 0 and a weight of 0 for no limit, so that budget,
    // slots and copies per item decide the plan. Reserve, city and number of people are left as
    // they are. A test that needs a weight limit or a minimum must set it after this call.
    static void set_inputs(PlannerPage& page, const QString& budget, int slot_count, int max_same = 3)
    {
        const auto& ui = page.controls();
        ui.budget->setText(budget);
        ui.slot_count->setValue(slot_count);
        ui.max_same->setValue(max_same);
        ui.min_profit->setText(QStringLiteral("0"));
        ui.min_roi->setText(QStringLiteral("0"));
        ui.max_weight->setValue(0);
    }
    // Asks the page for its menu directly, with no mouse event or row position. `choose` is set on
    // every call, so an answer from an earlier click is not used again.
    void right_click(PlannerPage& page, const QString& item_id, const QString& choose = {})
    {
        menus.choose = choose;
        page.open_replacement_menu(item_id, QPoint());
    }

    // Pages built in one test share this database, which is how a second page finds the scans and
    // profiles of the first.
    test::TempDatabase t;
    MenuAnswer menus;
};

// A change of mount, bag or base writes their sum into the maximum weight: 30 + 122 = 152, then 76
// more for 228.
TEST_F(PlannerPageTest, MountBagAndBaseSetTheMaximumWeight)
{
    PlannerPage page(t.db());
    const auto& ui = page.controls();
    EXPECT_EQ(ui.max_weight->value(), 30);
    ui.mount->setCurrentIndex(ui.mount->findData(QStringLiteral("Лошадь T5")));
    EXPECT_EQ(ui.mount->currentText(), QStringLiteral("Лошадь T5 (+122 кг)"));
    EXPECT_EQ(ui.max_weight->value(), 152);
    ui.bag->setCurrentIndex(ui.bag->findData(QStringLiteral("Сумка T4")));
    EXPECT_EQ(ui.max_weight->value(), 228);
    ui.max_weight->setValue(500); // typed by hand, until the next change of mount, bag or base
    // The sum starts afresh from the choices, 40 + 122 + 76 = 238, and the 500 typed before is
    // lost.
    ui.base->setValue(40);
    EXPECT_EQ(ui.max_weight->value(), 238);
    EXPECT_EQ(ui.mount->itemText(0), QStringLiteral("Без маунта"));
    EXPECT_EQ(ui.mount->itemText(ui.mount->count() - 1), QStringLiteral("Свой (вес вручную)"));

    // In English the labels are English; the keys profiles store stay as they are.
    i18n::set_lang(QStringLiteral("en"));
    PlannerPage english(t.db());
    const auto& en = english.controls();
    EXPECT_EQ(en.mount->itemText(0), QStringLiteral("No mount"));
    EXPECT_EQ(en.mount->itemText(en.mount->findData(QStringLiteral("Лошадь T5"))),
              QStringLiteral("Horse T5 (+122 kg)"));
    EXPECT_EQ(en.bag->itemText(0), QStringLiteral("No bag"));
    // Looking up a choice by its key works in both languages, while looking it up by its label
    // would not.
    EXPECT_EQ(en.bag->itemData(0).toString(), QStringLiteral("Без сумки"));
    i18n::set_lang(QStringLiteral("ru"));
}

TEST_F(PlannerPageTest, NoFlipsAsksForAScanAndEmptyLatestScanFallsBack)
{
    PlannerPage page(t.db());
    page.calculate();
    const auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Планировщик"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Нет данных: сначала запусти сканирование."));
    EXPECT_EQ(page.controls().spent->value_label()->text(), QStringLiteral("—"));

    // The newer scan is finished but empty, so the page must go back to the one before it. The
    // budget would pay for ten bows; the limit of three copies decides.
    scan({{"T5_2H_BOW", "Martlock", 10000, 3000}});
    scan({}); // newer, found nothing
    set_inputs(page, QStringLiteral("100000"), 48);
    page.calculate();
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×3"));
}

// Four slots and two copies per item keep the plans small enough to work out by hand. With a
// million to spend, the armour takes 900 000 and two capes 60 000, which leaves 40 000 and one
// slot unused because a third cape is not allowed.
TEST_F(PlannerPageTest, BadAmountsNeverBreakTheLimits)
{
    scan({{"T5_2H_BOW", "Martlock", 400000, 90000},
          {"T6_MAIN_SWORD", "Lymhurst", 250000, 60000},
          {"T4_CAPE", "Thetford", 30000, 8000},
          {"T8_ARMOR_PLATE_SET1", "Bridgewatch", 900000, 200000}});
    struct Case {
        const char* budget;
        const char* reserve;
        // Upper bound for the silver in the plan, checked besides the exact plan. With 1e30, far
        // beyond what a qint64 holds, the slots and copies must still set the limit: two armours
        // and two bows.
        qint64 spendable; // -1: no silver limit within reach of the offers
        const char* plan;
        const char* refusal = ""; // beside the fields; nothing is planned then
    } cases[] = {
        {"", "0", 0, ""},
        {"abc", "0", 0, "", "Бюджет: введите число — расчёт не выполнен"},
        {"-5", "0", 0, "", "Бюджет: не меньше 0 — расчёт не выполнен"},
        {"1,000,000", "0", 0, "", "Бюджет: введите число — расчёт не выполнен"},
        {"1 000 000", "0", 1000000, "T8_ARMOR_PLATE_SET1×1 T4_CAPE×2"},
        // A negative reserve would add silver; text would plan on 0.
        {"1 000 000", "-5", 0, "", "Мин. остаток: не меньше 0 — расчёт не выполнен"},
        {"1 000 000", "abc", 0, "", "Мин. остаток: введите число — расчёт не выполнен"},
        {"1e30", "0", -1, "T8_ARMOR_PLATE_SET1×2 T5_2H_BOW×2"},
        {"999 999 999 999 999", "0", -1, "T8_ARMOR_PLATE_SET1×2 T5_2H_BOW×2"},
        {"1e30", "1e30", 0, ""},
        {"nan", "0", 0, "", "Бюджет: введите число — расчёт не выполнен"},
    };
    for (const Case& c : cases) {
        // A new page for each case, so that a plan or message left by the last one cannot pass for
        // this one's.
        PlannerPage page(t.db());
        page.findChild<FoldPanel*>()->set_folded(false); // the message shows beside the open form
        set_inputs(page, QString::fromUtf8(c.budget), 4, 2);
        page.controls().reserve->setText(QString::fromUtf8(c.reserve));
        page.calculate();
        EXPECT_EQ(plan(page).toStdString(), std::string(c.plan)) << c.budget << " / " << c.reserve;
        // The page itself is never shown here, so isVisible() would be false in any case.
        // isVisibleTo() asks whether the label would show if the page did.
        EXPECT_EQ(page.controls().amount_error->isVisibleTo(&page), *c.refusal != 0) << c.budget << " / " << c.reserve;
        if (*c.refusal) {
            EXPECT_EQ(page.controls().amount_error->text(), QString::fromUtf8(c.refusal));
        }
        if (c.spendable >= 0) {
            EXPECT_LE(column_sum(page, 6), c.spendable) << c.budget;
        }
        EXPECT_LE(column_sum(page, 8), 4) << c.budget;
    }
    // Refusals belong beside the fields, so none of the cases may have opened a dialog.
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

// The numbers follow from two offers. Three bows at 100 000 and one cape at 50 000 cost 350 000;
// the cape's volume is unknown, and only one is bought. The weight is 3 × 10.1 + 1.7 = 32 kg and
// the profit 3 × 20 000 + 5 000 = 65 000.
TEST_F(PlannerPageTest, CardsAndCellsOfAPlan)
{
    scan(
        {{"T5_2H_BOW", "Martlock", 100000, 20000, 10, 20.0}, {"T4_CAPE", "Lymhurst", 50000, 5000, std::nullopt, 10.0}});
    PlannerPage page(t.db());
    set_inputs(page, QStringLiteral("1 000 000"), 48);
    page.controls().max_weight->setValue(228);
    page.calculate();
    const auto& ui = page.controls();
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×3 T4_CAPE×1"));
    EXPECT_EQ(ui.spent->value_label()->text(), QStringLiteral("350 000"));
    EXPECT_EQ(ui.left->value_label()->text(), QStringLiteral("650 000"));
    EXPECT_EQ(ui.slot_card->value_label()->text(), QStringLiteral("4 / 48"));
    EXPECT_EQ(ui.weight->value_label()->text(), QStringLiteral("32 / 228 кг"));
    EXPECT_EQ(ui.profit->value_label()->text(), QStringLiteral("65 000"));
    // 65 000 / 350 000 is 18.57%, shown as 18.6%. Only the start of the text is compared, so the
    // score may change without breaking this test.
    EXPECT_TRUE(ui.roi->value_label()->text().startsWith(QStringLiteral("18.6%  •  Score ")))
        << ui.roi->value_label()->text().toStdString();
    const AlignedTable* table = ui.table;
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("2 Good"));
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("Martlock"));
    EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("300 000"));
    EXPECT_EQ(table->item(0, 7)->text(), QStringLiteral("30.3"));
    EXPECT_EQ(table->item(0, 9)->text(), QStringLiteral("60 000"));
    EXPECT_EQ(table->item(0, 10)->text(), QStringLiteral("1 980")); // 20000 / 10.1 kg
    EXPECT_EQ(table->item(0, 11)->text(), QStringLiteral("20.0"));
    // 350 000 of 1 000 000 is the 35% in the text. The copy limits, not the budget, ended this
    // plan.
    EXPECT_EQ(
        ui.warning->text(),
        QStringLiteral("⚠ Использовано только 35% бюджета — можно добавить товары (ослабь фильтры или расширь скан)."));

    // A weight of 0 means no limit, so the card drops the part after the slash instead of showing
    // "/ 0".
    ui.max_weight->setValue(0);
    page.calculate();
    EXPECT_EQ(ui.weight->value_label()->text(), QStringLiteral("32 кг"));
}

// The budget pays for a single unit, so the one row shows which city won. The bow in Lymhurst must
// not come back in the menu either, as a replacement for itself.
TEST_F(PlannerPageTest, OneCandidatePerItemBoughtInTheBetterCity)
{
    scan({{"T5_2H_BOW", "Martlock", 100000, 12000},
          {"T5_2H_BOW", "Lymhurst", 100000, 9000},
          {"T6_MAIN_SWORD", "Bridgewatch", 100000, 10000}});
    PlannerPage page(t.db());
    set_inputs(page, QStringLiteral("100000"), 48, 1);
    page.calculate();
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×1"));
    EXPECT_EQ(page.controls().table->item(0, 3)->text(), QStringLiteral("Martlock"));
    right_click(page, QStringLiteral("T5_2H_BOW"));
    // The whole menu is compared in order. Its first entry is a disabled heading, and with nothing
    // excluded yet there is no entry for a reset.
    EXPECT_EQ(menus.seen, QStringList({QStringLiteral("N:T5_2H_BOW — Martlock, закуп 100 000 [off]"),
                                       QStringLiteral("📋 Копировать название"), QStringLiteral("🔁 Заменить на…"),
                                       QStringLiteral("> N:T6_MAIN_SWORD — Bridgewatch: 100 000, +10 000/шт, ROI 20%"),
                                       QStringLiteral("🚫 Убрать из плана (цена не сходится)")}));
}

// Thetford does have an offer, but its profit of 100 is below the minimum of 2 500. The hint is
// about suitable finds, so it must appear here too, and with no other warning beside it.
TEST_F(PlannerPageTest, ChosenCityWithoutFindsWarnsOnlyAboutTheCity)
{
    scan({{"T5_2H_BOW", "Martlock", 100000, 12000}, {"T4_CAPE", "Thetford", 10000, 100}});
    PlannerPage page(t.db());
    set_inputs(page, QStringLiteral("1000000"), 48);
    page.controls().min_profit->setText(QStringLiteral("2 500"));
    page.controls().buy_city->setCurrentText(QStringLiteral("Thetford"));
    page.calculate();
    EXPECT_EQ(plan(page), QString());
    const QString city =
        QStringLiteral("⚠ В городе Thetford нет подходящих находок — попробуй другой город или «Все города».");
    EXPECT_EQ(page.controls().warning->text(), city);

    // The first entry stands for all cities. The bow has to be back in the plan before it can be
    // removed, and the exclusion then outlives the change of city and the next calculation.
    page.controls().buy_city->setCurrentIndex(0);
    page.calculate();
    right_click(page, QStringLiteral("T5_2H_BOW"), QStringLiteral("🚫"));
    page.controls().buy_city->setCurrentText(QStringLiteral("Thetford"));
    page.calculate();
    EXPECT_EQ(page.controls().warning->text(),
              city + QStringLiteral("\n⚠ Активны ручные замены (исключено: 1). ПКМ по предмету → «Сбросить замены»."));
}

// Each offer costs the whole budget, so the plan is always the single best item still allowed, and
// each exclusion moves it to the next one.
TEST_F(PlannerPageTest, RemoveThenResetReplacements)
{
    scan({{"T5_2H_BOW", "Martlock", 100000, 30000},
          {"T6_MAIN_SWORD", "Lymhurst", 100000, 20000},
          {"T4_CAPE", "Thetford", 100000, 10000}});
    PlannerPage page(t.db());
    set_inputs(page, QStringLiteral("100000"), 48, 1);
    page.calculate();
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×1"));

    // No calculate() follows: choosing the entry has to plan again by itself.
    right_click(page, QStringLiteral("T5_2H_BOW"), QStringLiteral("🚫"));
    EXPECT_EQ(plan(page), QStringLiteral("T6_MAIN_SWORD×1"));
    EXPECT_TRUE(page.controls().warning->text().endsWith(
        QStringLiteral("⚠ Активны ручные замены (исключено: 1). ПКМ по предмету → «Сбросить замены».")));

    right_click(page, QStringLiteral("T6_MAIN_SWORD"));
    EXPECT_EQ(menus.seen.last(), QStringLiteral("↩ Сбросить замены (1)"));
    EXPECT_FALSE(menus.seen.join(QLatin1Char('|')).contains(QStringLiteral("T5_2H_BOW"))); // excluded: no alternative

    // Dismissing the menu or copying the name changes nothing.
    right_click(page, QStringLiteral("T6_MAIN_SWORD"), QStringLiteral("📋"));
    EXPECT_EQ(plan(page), QStringLiteral("T6_MAIN_SWORD×1"));
    // The copied text is the name, with the "N:" that scan() puts before it, not the item id.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("N:T6_MAIN_SWORD"));
    right_click(page, QStringLiteral("T6_MAIN_SWORD"), QString()); // dismissed
    EXPECT_EQ(plan(page), QStringLiteral("T6_MAIN_SWORD×1"));

    right_click(page, QStringLiteral("T6_MAIN_SWORD"), QStringLiteral("↩"));
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×1"));
    // The full budget is spent again and nothing is excluded, so no warning is left from the steps
    // before.
    EXPECT_EQ(page.controls().warning->text(), QString());
    right_click(page, QStringLiteral("T5_2H_BOW"));
    EXPECT_FALSE(menus.seen.last().startsWith(QStringLiteral("↩")));
}

TEST_F(PlannerPageTest, ReplacementLeadsThePoolUntilReset)
{
    QList<Offer> offers;
    // Offers keep only pointers into these arrays. They are static and filled before scan() reads
    // them, so the pointers stay valid; a temporary QByteArray would be gone by then.
    static QByteArray ids[20];
    // Twenty different items, the first the most profitable.
    const char* bases[] = {"2H_BOW",      "2H_LONGBOW",    "2H_WARBOW",       "MAIN_SWORD",       "2H_CLAYMORE",
                           "MAIN_AXE",    "2H_AXE",        "OFF_BOOK",        "OFF_TORCH",        "OFF_SHIELD",
                           "CAPE",        "BAG",           "HEAD_CLOTH_SET1", "ARMOR_CLOTH_SET1", "SHOES_CLOTH_SET1",
                           "MAIN_DAGGER", "2H_DAGGERPAIR", "MAIN_MACE",       "2H_MACE",          "MAIN_SPEAR"};
    for (int i = 0; i < 20; ++i) {
        ids[i] = QByteArray("T5_") + bases[i];
        // Profits fall by 1 000 from 40 000, so an item's place in the list tells its rank: the
        // war bow at index 2 has 38 000 and the torch at index 8 has 32 000.
        offers.append({ids[i].constData(), "Martlock", 100000, 40000 - i * 1000});
    }
    scan(offers);
    PlannerPage page(t.db());
    // 200 000 at 100 000 each, with one copy per item, makes a plan of exactly two items.
    set_inputs(page, QStringLiteral("200000"), 48, 1);
    page.calculate();
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×1 T5_2H_LONGBOW×1"));

    right_click(page, QStringLiteral("T5_2H_BOW"));
    // Keeps the submenu entries by their "> " prefix. Eighteen items are outside the plan, but the
    // menu offers the best twelve.
    const QStringList alternatives = menus.seen.filter(QRegularExpression(QStringLiteral("^> ")));
    EXPECT_EQ(alternatives.size(), 12);
    EXPECT_TRUE(alternatives.front().startsWith(QStringLiteral("> N:T5_2H_WARBOW — Martlock: 100 000, +38 000/шт")));
    EXPECT_FALSE(alternatives.join(QLatin1Char('|')).contains(QStringLiteral("LONGBOW"))); // in the plan

    // By profit the war bow would move up into the free place. The torch must be taken first
    // instead, even ahead of the long bow with its 39 000.
    right_click(page, QStringLiteral("T5_2H_BOW"), QStringLiteral("N:T5_OFF_TORCH"));
    EXPECT_EQ(plan(page), QStringLiteral("T5_OFF_TORCH×1 T5_2H_LONGBOW×1"));

    // One reset undoes both halves of the replacement: the bow is allowed again and the torch
    // loses its lead.
    right_click(page, QStringLiteral("T5_OFF_TORCH"), QStringLiteral("↩"));
    EXPECT_EQ(plan(page), QStringLiteral("T5_2H_BOW×1 T5_2H_LONGBOW×1"));
}

// Covers the group plan end to end: limits taken times the number of people, units shared out
// among the members, clicks in the tree, and a rest that nobody can carry.
TEST_F(PlannerPageTest, RaidTabMultipliesTheLimitsAndSplitsThePlan)
{
    QList<Offer> offers;
    QList<QByteArray> ids;
    const char* bases[] = {"2H_BOW",     "2H_LONGBOW", "2H_WARBOW",       "MAIN_SWORD",       "2H_CLAYMORE",
                           "MAIN_AXE",   "2H_AXE",     "OFF_BOOK",        "OFF_TORCH",        "OFF_SHIELD",
                           "CAPE",       "BAG",        "HEAD_CLOTH_SET1", "ARMOR_CLOTH_SET1", "SHOES_CLOTH_SET1",
                           "MAIN_DAGGER"};
    // 16 names in 5 tiers make 80 ids. The list is complete before the next loop takes pointers
    // into it, and it is not changed afterwards.
    for (const char* base : bases)
        for (int tier = 4; tier <= 8; ++tier)
            ids << QStringLiteral("T%1_%2").arg(tier).arg(QLatin1String(base)).toLatin1();
    for (int i = 0; i < ids.size(); ++i)
        offers.append({ids[i].constData(), "Martlock", 10000 + i * 100, 5000});
    scan(offers); // 80 items, 3 units each allowed: 240 units on offer
    PlannerPage page(t.db());
    const auto& ui = page.controls();
    // The dearest offer costs 17 900, so silver is plentiful and the slots alone set the limit: 3
    // × 48 = 144 out of 240 units.
    set_inputs(page, QStringLiteral("100 000 000"), 48);
    ui.people->setValue(3);

    // calculate() plans for the tab that is open, so the raid tab must be chosen first.
    ui.tabs->setCurrentIndex(1);
    page.calculate();
    EXPECT_EQ(ui.slot_card->value_label()->text(), QStringLiteral("144 / 144"));
    QTreeWidget* tree = ui.raid;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    qint64 units = 0;
    for (int m = 0; m < 3; ++m) {
        const QTreeWidgetItem* head = tree->topLevelItem(m);
        EXPECT_EQ(head->text(0), QStringLiteral("👤 Игрок %1   (48 слотов)").arg(m + 1));
        EXPECT_TRUE(head->isExpanded());
        EXPECT_TRUE(head->data(0, Qt::UserRole).toString().isEmpty());
        // Starts at the largest value so that the first child passes whatever its amount. Each
        // member's items must then run from dear to cheap.
        qint64 previous = std::numeric_limits<qint64>::max();
        for (int c = 0; c < head->childCount(); ++c) {
            const QTreeWidgetItem* child = head->child(c);
            units += child->text(2).toLongLong();
            // The spaces that group the digits have to go first. toLongLong() would otherwise fail
            // and return 0, and the comparison below would hold for any order.
            const qint64 amount = QString(child->text(4)).remove(QLatin1Char(' ')).toLongLong();
            EXPECT_LE(amount, previous);
            previous = amount;
            EXPECT_TRUE(child->text(0).endsWith(QStringLiteral("  ·  Q2")));
        }
    }
    // The members together hold every planned unit, so nothing was lost or counted twice in the
    // split.
    EXPECT_EQ(units, 144);

    // Right-clicks as the views pass them: a head row carries no item, a child row does.
    const int before = menus.opened;
    emit tree->customContextMenuRequested(tree->visualItemRect(tree->topLevelItem(0)).center());
    EXPECT_EQ(menus.opened, before);
    // The pointer is valid until the tree is filled again. No answer is set in this test, so the
    // menus are dismissed and nothing is recalculated before its last use.
    const QTreeWidgetItem* child = tree->topLevelItem(0)->child(0);
    emit tree->customContextMenuRequested(tree->visualItemRect(child).center());
    ASSERT_EQ(menus.opened, before + 1);
    // The menu heading begins with the item name, which is the part of the child's text before the
    // dot and the quality.
    EXPECT_TRUE(menus.seen.front().startsWith(child->text(0).section(QStringLiteral("  ·  "), 0, 0)));
    // Five pixels into the first row. The table has rows although only the raid tab was
    // calculated, so its menu works as well.
    emit ui.table->customContextMenuRequested(QPoint(5, ui.table->rowViewportPosition(0) + 5));
    EXPECT_EQ(menus.opened, before + 2);

    // A weight limit of one unit each leaves the rest undistributed.
    ui.max_weight->setValue(2); // per member; 6 for the group
    page.calculate();
    // Three members and one extra row at the end for the units that found no place.
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_TRUE(tree->topLevelItem(3)->text(0).startsWith(QStringLiteral("⚠ Не распределено единиц: ")));
    // The part after the slash is one member's limit of 2, not the 6 of the whole group.
    EXPECT_EQ(tree->topLevelItem(0)->text(5).section(QStringLiteral(" / "), 1), QStringLiteral("2"));

    ui.max_weight->setValue(0);
    ui.tabs->setCurrentIndex(0);
    page.calculate();
    // Three people are still set, but the Solo tab must not multiply by them.
    EXPECT_EQ(ui.slot_card->value_label()->text(), QStringLiteral("48 / 48"));
    EXPECT_EQ(column_sum(page, 8), 48);
    EXPECT_EQ(tree->topLevelItemCount(), 4); // the raid tab keeps its last content
}

// Saves a profile in English and loads it in Russian, which separates the values stored as fixed
// keys from those stored as shown text. The first page is closed before the profile is read, so
// the values must come from the database.
TEST_F(PlannerPageTest, ProfilesSaveLoadAndDelete)
{
    i18n::set_lang(QStringLiteral("en"));
    {
        PlannerPage page(t.db());
        const auto& ui = page.controls();
        EXPECT_EQ(ui.profile->currentText(), QStringLiteral("—"));
        ui.slot_count->setValue(30);
        ui.mount->setCurrentIndex(ui.mount->findData(QStringLiteral("Лошадь T5")));
        EXPECT_EQ(ui.mount->currentText(), QStringLiteral("Horse T5 (+122 kg)"));
        ui.bag->setCurrentIndex(ui.bag->findData(QStringLiteral("Сумка T4")));
        ui.max_weight->setValue(250); // typed over the 228 the choices add up to
        ASSERT_EQ(ui.buy_city->currentText(), QStringLiteral("All cities"));

        // Each push_text() queues the answer to one name prompt. A cancelled prompt and a name of
        // spaces alone must both store nothing.
        dialogs::push_text(std::nullopt); // Cancel
        ui.save->click();
        dialogs::push_text(QStringLiteral("   "));
        ui.save->click();
        EXPECT_TRUE(t->profiles().all().isEmpty());

        // The spaces around the name are trimmed before saving, so the profile is found as "Alt"
        // below.
        dialogs::push_text(QStringLiteral("  Alt  "));
        ui.save->click();
        EXPECT_EQ(ui.profile->currentText(), QStringLiteral("Alt"));
    }
    const std::optional<Profile> stored = t->profiles().get(QStringLiteral("Alt"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->transport, QStringLiteral("Лошадь T5"));
    EXPECT_EQ(stored->bag, QStringLiteral("Сумка T4"));
    // The city is stored as the label on the screen, unlike mount and bag, which are stored by
    // key.
    EXPECT_EQ(stored->buy_city, QStringLiteral("All cities"));
    EXPECT_EQ(stored->home_city, QStringLiteral("Lymhurst"));
    EXPECT_EQ(stored->max_weight, 250);

    i18n::set_lang(QStringLiteral("ru"));
    PlannerPage page(t.db());
    const auto& ui = page.controls();
    // Set to something other than the first entry, so that the check after loading can tell an
    // untouched city from one that fell back to the default.
    ui.buy_city->setCurrentText(QStringLiteral("Martlock"));
    ASSERT_EQ(ui.profile->count(), 2); // the refill loads nothing
    EXPECT_EQ(ui.slot_count->value(), 48);
    ui.profile->setCurrentText(QStringLiteral("Alt"));
    EXPECT_EQ(ui.slot_count->value(), 30);
    EXPECT_EQ(ui.mount->currentData().toString(), QStringLiteral("Лошадь T5"));
    EXPECT_EQ(ui.bag->currentData().toString(), QStringLiteral("Сумка T4"));
    // Mount and bag alone would give 30 + 122 + 76 = 228, so restoring them must not be the last
    // word on the weight.
    EXPECT_EQ(ui.max_weight->value(), 250); // stored, not added up again
    // The stored city is an English label. Loading it on a Russian page leaves the present choice
    // as it was.
    EXPECT_EQ(ui.buy_city->currentText(), QStringLiteral("Martlock"));

    // Saving under the same name overwrites; the prompt is prefilled with it.
    ui.slot_count->setValue(12);
    dialogs::push_text(QStringLiteral("Alt"));
    ui.save->click();
    EXPECT_EQ(t->profiles().all().size(), 1);
    EXPECT_EQ(t->profiles().get(QStringLiteral("Alt"))->slot_count, 12);
    EXPECT_EQ(t->profiles().get(QStringLiteral("Alt"))->buy_city, QStringLiteral("Martlock"));

    // Refilling the list must keep the chosen profile, not jump back to the dash.
    page.reload();
    EXPECT_EQ(ui.profile->currentText(), QStringLiteral("Alt"));

    // Empties the record of dialogs, so that the two counted below are exactly the two questions
    // about deleting.
    dialogs::take_shown();
    dialogs::push_answer(QMessageBox::No);
    ui.remove->click();
    EXPECT_EQ(t->profiles().all().size(), 1);
    dialogs::push_answer(QMessageBox::Yes);
    ui.remove->click();
    EXPECT_TRUE(t->profiles().all().isEmpty());
    EXPECT_EQ(ui.profile->currentText(), QStringLiteral("—"));
    auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].title, QStringLiteral("Удаление профиля"));
    EXPECT_EQ(shown[1].text, QStringLiteral("Удалить профиль «Alt»?"));

    // Nothing is chosen now, so the button explains itself and asks no question. No answer is
    // queued for it.
    ui.remove->click();
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Профиль"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Выбери профиль в списке, чтобы удалить его."));
}

// At 1600×1000 the window is about 1440×860: no button, label or chosen entry of the form may
// lose letters or fall out of the page, in either language, whichever strategy, mount, bag or
// city is chosen.
TEST_F(PlannerPageTest, EveryTextShowsWholeInATypicalWindow)
{
    constexpr int PAGE_WIDTH = 1220; // 1440 less the navigation column
    for (const char* lang : {"ru", "en"}) {
        i18n::set_lang(QString::fromLatin1(lang));
        // Built anew for each language, since a page takes its labels from the language set when
        // it is created. The style sheet goes on first because its fonts and padding change the
        // widths. The page is a child of the window and is deleted with it.
        QWidget window;
        window.setFixedSize(PAGE_WIDTH, 820);
        window.setStyleSheet(app_style_sheet());
        auto* page = new PlannerPage(t.db(), &window);
        page->setGeometry(window.rect());
        window.show();
        test::wait_until([] { return false; }, 50); // the layout settles
        // Positions are relative to the direct parent, so they are mapped into the page before the
        // right edge is compared.
        const auto inside = [&](QWidget* w, const QString& text) {
            const QRect in_page(w->mapTo(page, QPoint(0, 0)), w->size());
            EXPECT_LE(in_page.right(), page->width()) << lang << " " << text.toStdString();
        };
        QList<QWidget*> texts;
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            texts << b;
        // A label that wraps may be narrower than its size hint and still show its text whole, so
        // it is left out.
        for (QLabel* l : page->findChildren<QLabel*>())
            if (!l->wordWrap())
                texts << l;
        for (QWidget* w : texts) {
            // Hidden widgets have no settled size to check. A label inside a button is passed
            // over, as the button is measured itself.
            if (!w->isVisibleTo(page) || qobject_cast<QAbstractButton*>(w->parentWidget()))
                continue;
            // Buttons and labels share no base class with a text() method, but both have the
            // "text" property.
            const QString text = w->property("text").toString();
            EXPECT_GE(w->width(), w->sizeHint().width()) << lang << " " << text.toStdString();
            inside(w, text);
        }
        const auto& ui = page->controls();
        // Each entry is really selected, because a longer text or a hint that changes with the
        // choice may push other parts of the form aside.
        for (QComboBox* combo : {ui.strategy, ui.mount, ui.bag, ui.buy_city}) {
            for (int i = 0; i < combo->count(); ++i) {
                combo->setCurrentIndex(i);
                test::wait_until([] { return false; }, 5);
                // The style works out where the text goes, without the arrow and padding.
                // Comparing with the full width of the box would miss letters cut off under the
                // arrow.
                QStyleOptionComboBox option;
                option.initFrom(combo);
                option.editable = false;
                const QRect field =
                    combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
                EXPECT_GE(field.width(), combo->fontMetrics().horizontalAdvance(combo->currentText()))
                    << lang << " " << combo->currentText().toStdString();
                inside(combo, combo->currentText());
            }
        }
    }
}

} // namespace
} // namespace korvane
