#include "deal_fixture.h"

#include "deals/page/deal_dialogs.h"
#include "storage/database.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::DEAL_NOW;
using korvane::test::Journal;
using korvane::test::MenuAnswer;
using korvane::test::PriceAnswer;

namespace {

// MenuAnswer compares whole texts, so these must match the menu's Russian labels exactly, symbols
// and ellipsis included. They are UTF-8 and go through QString::fromUtf8 before use.
const char* LIST = "📤 Выставил на продажу…";
const char* SELL_INSTANT = "✅ Продалось (мгновенно)…";
const char* SELL = "✅ Продалось…";
const char* UNLIST = "↩ Снять с продажи (в «Куплено»)";
const char* CANCEL_SALE = "↩ Отменить продажу";

// Opens the menu for one deal and counts how often it reports a change. The count runs on across
// calls, so a test that reuses one object expects running totals.
struct MenuRun {
    QTableWidget widget;
    int changes = 0;
    void open(Database& db, qint64 id)
    {
        deal_context_menu(&widget, &widget, QPoint(1, 1), db, id, [this] { ++changes; });
    }
};

} // namespace

TEST(DealPrompts, StartValuesRoundTheMarkUpHalvesToEvenAndStayInRange)
{
    Journal j;
    const struct {
        const char* label;
        double buy;
        std::optional<double> list;
        qint64 list_start, sell_start;
    } cases[] = {
        {"1000 marks up to 1300", 1000, {}, 1300, 1000},
        {"1015 × 1.3 = 1319.5 goes up to the even 1320", 1015, {}, 1320, 1015},
        {"45 × 1.3 = 58.5 goes down to the even 58", 45, {}, 58, 45},
        {"no buy price proposes the minimum", 0, {}, 1, 1},
        {"a list price is proposed as it is", 1000, 1200, 1200, 1200},
        {"an absurd buy price stays within the prompt", 5e12, {}, PRICE_MAX, PRICE_MAX},
    };
    for (const auto& c : cases) {
        const qint64 id = j.add(QStringLiteral("x"), c.buy);
        if (c.list)
            j.db().deals().set_listed(id, *c.list);
        const Deal deal = deal_of(j.deal(id));
        EXPECT_EQ(list_start_value(deal), c.list_start) << c.label;
        EXPECT_EQ(sell_start_value(deal), c.sell_start) << c.label;
    }
}

TEST(DealTexts, ShortTimeAndStatusLabels)
{
    EXPECT_EQ(short_time(QStringLiteral("2026-12-15T09:30:12")), QStringLiteral("2026-12-15 09:30"));
    // A column that is NULL and one that holds an empty text must both show as blank.
    EXPECT_EQ(short_time(QVariant()), QString());
    EXPECT_EQ(short_time(QString()), QString());
    EXPECT_EQ(status_text(QStringLiteral("sold")), QStringLiteral("✅ Продано"));
    EXPECT_EQ(status_text(QStringLiteral("lost")), QStringLiteral("lost")) << "an unknown status is shown as stored";
    i18n::set_lang(QStringLiteral("en"));
    EXPECT_EQ(status_text(QStringLiteral("listed")), QStringLiteral("📤 Listed"));
    EXPECT_EQ(deal_headers().size(), 16);
    EXPECT_EQ(inv_headers().size(), 9);
    EXPECT_EQ(tree_headers().size(), 8);
    // The language is global and this test has no Journal whose destructor would restore it; later
    // tests compare Russian labels.
    i18n::set_lang(QStringLiteral("ru"));
}

TEST(DealMenu, OffersTheStepsOfEachStatus)
{
    Journal j;
    MenuAnswer menu;
    const qint64 bought = j.add();
    const qint64 listed = j.add();
    j.db().deals().set_listed(listed, 1500);
    const qint64 sold = j.add();
    j.db().deals().set_sold(sold, 1500);
    const QStringList common{QStringLiteral("✏ Изменить…"), QStringLiteral("📑 Дублировать сделку (второй оффер)"),
                             QStringLiteral("📋 Копировать название"), QStringLiteral("🗑 Удалить")};
    const struct {
        qint64 id;
        QStringList first;
    } cases[] = {
        {bought, {QString::fromUtf8(LIST), QString::fromUtf8(SELL_INSTANT)}},
        {listed, {QString::fromUtf8(SELL), QString::fromUtf8(UNLIST)}},
        {sold, {QString::fromUtf8(CANCEL_SALE)}},
    };
    for (const auto& c : cases) {
        MenuRun run;
        run.open(j.db(), c.id);
        EXPECT_EQ(menu.offered, c.first + common) << c.id;
        EXPECT_EQ(run.changes, 0) << "nothing chosen, nothing changed";
    }

    // A deal deleted meanwhile opens no menu at all.
    j.db().deals().delete_deal(bought);
    MenuRun run;
    menu.shown = 0;
    run.open(j.db(), bought);
    EXPECT_EQ(menu.shown, 0);
}

TEST(DealMenu, LifeCycleStepsAndTheTaxOfEachWayOfSelling)
{
    Journal j;
    MenuAnswer menu;
    PriceAnswer price;
    const qint64 through_order = j.add(QStringLiteral("Лук"), 1000, 10);
    const qint64 instant = j.add(QStringLiteral("Лук"), 1000, 10);

    MenuRun run;
    menu.choose = QString::fromUtf8(LIST);
    price.answer = 1500;
    run.open(j.db(), through_order);
    EXPECT_EQ(price.titles.last(), QStringLiteral("Выставил на продажу"));
    EXPECT_EQ(price.texts.last(), QStringLiteral("Лук\nЦена за штуку:"));
    EXPECT_EQ(price.starts.last(), 1300);
    menu.choose = QString::fromUtf8(SELL);
    run.open(j.db(), through_order);
    EXPECT_EQ(price.titles.last(), QStringLiteral("Подтверждение продажи"));
    EXPECT_EQ(price.starts.last(), 1500) << "selling a listed deal proposes its list price";
    menu.choose = QString::fromUtf8(SELL_INSTANT);
    run.open(j.db(), instant);
    EXPECT_EQ(run.changes, 3);

    const DealStats stats = j.db().deals().deal_stats();
    ASSERT_EQ(stats.sold.size(), 2);
    EXPECT_DOUBLE_EQ(stats.sold[0].tax, 0.065);
    EXPECT_DOUBLE_EQ(stats.sold[1].tax, 0.04);

    // Cancel sale returns each to where it came from; the listed one keeps its price.
    menu.choose = QString::fromUtf8(CANCEL_SALE);
    run.open(j.db(), through_order);
    run.open(j.db(), instant);
    EXPECT_EQ(j.deal(through_order)["status"].toString(), QStringLiteral("listed"));
    EXPECT_EQ(j.deal(through_order)["list_price"].toDouble(), 1500);
    EXPECT_EQ(j.deal(instant)["status"].toString(), QStringLiteral("bought"));

    // Unlist empties price and time.
    menu.choose = QString::fromUtf8(UNLIST);
    run.open(j.db(), through_order);
    EXPECT_EQ(j.deal(through_order)["status"].toString(), QStringLiteral("bought"));
    EXPECT_TRUE(j.deal(through_order)["list_price"].isNull());
    EXPECT_TRUE(j.deal(through_order)["list_ts"].isNull());
    EXPECT_EQ(run.changes, 6);

    // A cancelled prompt stores nothing and refreshes nothing.
    price.answer.reset();
    menu.choose = QString::fromUtf8(LIST);
    run.open(j.db(), instant);
    EXPECT_EQ(j.deal(instant)["status"].toString(), QStringLiteral("bought"));
    EXPECT_EQ(run.changes, 6);
}

TEST(DealMenu, DuplicateCopyAndDelete)
{
    Journal j;
    MenuAnswer menu;
    const qint64 id = j.add(QStringLiteral("Сумка мастера"), 2000, 3);
    j.db().deals().set_sold(id, 3000);
    MenuRun run;

    menu.choose = QStringLiteral("📑 Дублировать сделку (второй оффер)");
    run.open(j.db(), id);
    const QList<Deal> all = j.db().deals().journal();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].status.value_or(QString()), QStringLiteral("sold"));
    EXPECT_EQ(all[1].sold_ts, all[0].sold_ts);
    EXPECT_EQ(j.db().deals().deal_stats().sold.size(), 2) << "the copy counts in every total";

    menu.choose = QStringLiteral("📋 Копировать название");
    run.open(j.db(), id);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Сумка мастера"));
    EXPECT_EQ(run.changes, 1);

    menu.choose = QStringLiteral("🗑 Удалить");
    dialogs::push_answer(QMessageBox::No);
    run.open(j.db(), id);
    auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Удаление"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Удалить сделку «Сумка мастера»?"));
    EXPECT_TRUE(j.find(id)) << "No leaves it in place";
    EXPECT_EQ(run.changes, 1) << "and no refresh happens";
    dialogs::push_answer(QMessageBox::Yes);
    run.open(j.db(), id);
    EXPECT_FALSE(j.find(id));
    EXPECT_EQ(run.changes, 2);
}

TEST(EditDealDialog, RowsByStatusAndWhatSaveStores)
{
    Journal j;
    const qint64 bought = j.add(QStringLiteral("Лук"), 1000, 2, QStringLiteral("T4_2H_BOW"), QStringLiteral("Вася"));
    j.db().deals().update_deal(bought, {{QStringLiteral("buy_city"), QStringLiteral("Nowhere")}});
    const qint64 sold = j.add();
    j.db().deals().set_listed(sold, 1400);
    j.db().deals().set_sold(sold, 1300);

    int rows = 0;
    deal_seams::set_dialog_runner([&rows](QDialog& d) {
        rows = d.findChild<QFormLayout*>(QStringLiteral("form"))->rowCount();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(edit_deal_dialog(nullptr, j.db(), bought));
    EXPECT_EQ(rows, 5);
    EXPECT_FALSE(edit_deal_dialog(nullptr, j.db(), sold));
    EXPECT_EQ(rows, 7) << "a deal listed and then sold also edits both prices";
    EXPECT_EQ(j.deal(bought)["buy_city"].toString(), QStringLiteral("Nowhere")) << "Cancel stores nothing";

    deal_seams::set_dialog_runner([](QDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("character"))->setText(QStringLiteral("   "));
        d.findChild<QLineEdit*>(QStringLiteral("comment"))->setText(QStringLiteral("  вторая партия "));
        return int(QDialog::Accepted);
    });
    EXPECT_TRUE(edit_deal_dialog(nullptr, j.db(), bought));
    const Row saved = j.deal(bought);
    EXPECT_EQ(saved["character"].toString(), QStringLiteral("Основной"));
    EXPECT_EQ(saved["comment"].toString(), QStringLiteral("вторая партия"));
    EXPECT_EQ(saved["buy_city"].toString(), QStringLiteral("Bridgewatch"))
        << "a city not in the list becomes the first";
    EXPECT_EQ(saved["qty"].toLongLong(), 2);
    EXPECT_EQ(saved["status"].toString(), QStringLiteral("bought"));

    j.db().deals().delete_deal(bought);
    rows = -1;
    deal_seams::set_dialog_runner([&rows](QDialog&) {
        rows = 0;
        return int(QDialog::Accepted);
    });
    EXPECT_FALSE(edit_deal_dialog(nullptr, j.db(), bought));
    EXPECT_EQ(rows, -1) << "a deal deleted meanwhile shows no dialog";
}
