#include "deals/page/buy_dialog.h"
#include "storage/raw_sql.h"

#include "temp_database.h"
#include "ui/dialogs.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

Flip sword()
{
    Flip f;
    f.item_id = QStringLiteral("T5_MAIN_SWORD@1");
    f.name = QStringLiteral("Палаш знатока");
    f.city = QStringLiteral("Martlock");
    f.buy = 12345;
    return f;
}

class BuyDialogTest : public ::testing::Test {
protected:
    // The runners installed below capture locals of a test body by reference, so one left
    // installed would outlive what it points to.
    void TearDown() override { set_buy_dialog_runner({}); }
    TempDatabase t;
};

} // namespace

TEST_F(BuyDialogTest, UnchangedDialogRecordsOneAtTheBuyPriceForTheDefaultCharacter)
{
    QStringList offered;
    bool hint_visible = true;
    set_buy_dialog_runner([&](BuyDialog& d) {
        for (int i = 0; i < d.character_box()->count(); ++i)
            offered << d.character_box()->itemText(i);
        hint_visible = !d.hint_label()->isHidden();
        d.character_box()->setCurrentText(QStringLiteral("   "));
        return int(QDialog::Accepted);
    });

    const auto p = record_purchase(nullptr, t.db(), sword(), QStringLiteral("из сканера"));

    EXPECT_EQ(offered, QStringList{QStringLiteral("Основной")}); // a journal without deals
    EXPECT_FALSE(hint_visible);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->character, QStringLiteral("Основной"));
    const QList<Deal> deals = t->deals().journal();
    ASSERT_EQ(deals.size(), 1);
    const Deal& d = deals.front();
    EXPECT_EQ(d.character.value_or(QString()), QStringLiteral("Основной"));
    EXPECT_EQ(d.item_id.value_or(QString()), QStringLiteral("T5_MAIN_SWORD@1"));
    EXPECT_EQ(d.name.value_or(QString()), QStringLiteral("Палаш знатока"));
    EXPECT_EQ(d.qty.value_or(0), 1);
    EXPECT_EQ(d.buy_price.value_or(0), 12345.0);
    EXPECT_EQ(d.buy_city.value_or(QString()), QStringLiteral("Martlock"));
    EXPECT_EQ(d.comment.value_or(QString()), QStringLiteral("из сканера"));
    EXPECT_EQ(d.status.value_or(QString()), QStringLiteral("bought"));
}

TEST_F(BuyDialogTest, ChosenValuesHintAndCancel)
{
    t->deals().add_deal(QStringLiteral("Alt"), QStringLiteral("T4_BAG"), QStringLiteral("Bag"), 1, 100,
                        QStringLiteral("Lymhurst"));
    QString hint_text;
    set_buy_dialog_runner([&](BuyDialog& d) {
        EXPECT_EQ(d.character_box()->itemText(0), QStringLiteral("Alt"));
        EXPECT_EQ(d.quantity_box()->value(), 1);
        EXPECT_EQ(d.price_box()->value(), 12345.0);
        hint_text = d.hint_label()->isHidden() ? QString() : d.hint_label()->text();
        d.character_box()->setCurrentText(QStringLiteral(" Twink "));
        d.quantity_box()->setValue(3);
        d.price_box()->setValue(11000);
        return int(QDialog::Accepted);
    });
    const auto p = record_purchase(nullptr, t.db(), sword(), QStringLiteral("из real-time сканера"),
                                   QStringLiteral("в стакане 4 шт."));
    ASSERT_TRUE(p);
    EXPECT_EQ(hint_text, QStringLiteral("в стакане 4 шт."));
    EXPECT_EQ(p->character, QStringLiteral("Twink"));
    EXPECT_EQ(p->quantity, 3);
    EXPECT_EQ(p->price, 11000.0);
    EXPECT_EQ(t->deals().journal(QStringLiteral("Twink")).size(), 1);

    set_buy_dialog_runner([](BuyDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(record_purchase(nullptr, t.db(), sword(), QStringLiteral("из сканера")));
    EXPECT_EQ(t->deals().journal().size(), 2); // cancelling records nothing
}

TEST_F(BuyDialogTest, AJournalThatCannotBeWrittenRecordsNothingAndSaysSo)
{
    dialogs::set_headless(true);
    dialogs::take_shown();
    set_buy_dialog_runner([](BuyDialog&) { return int(QDialog::Accepted); });
    t->raw().execute(QStringLiteral("DROP TABLE deals"));
    EXPECT_FALSE(record_purchase(nullptr, t.db(), sword(), QStringLiteral("из сканера")));
    const auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().icon, QMessageBox::Critical);
    dialogs::reset();
}
