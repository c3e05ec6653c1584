/*
 * Asks for the character, quantity and unit price of a bought flip and writes the answer to the
 * deal journal. record_purchase() builds the modal dialog, runs it through exec() or a replacement
 * runner, reads its fields only after it was accepted, and then stores the deal followed by its
 * forecast. The forecast needs the id of the stored deal, so that order is fixed. The dialog
 * itself reads the database for the character list but writes nothing.
 */
#include "deals/page/buy_dialog.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/deal_predictions.h"
#include "storage/database.h"
#include "ui/dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <exception>

namespace korvane {

namespace {

// Created on first use and kept for the life of the process; while it is empty, record_purchase()
// calls exec().
BuyDialogRunner& runner()
{
    static BuyDialogRunner r;
    return r;
}

// A failed read costs only the suggestions: the error is logged and the list falls back to the
// default character, so a purchase can still be entered.
QStringList characters(Database& db)
{
    try {
        return db.deals().deal_characters();
    } catch (...) {
        log_exc(QStringLiteral("Покупка: не удалось прочитать персонажей"));
        return {QStringLiteral("Основной")};
    }
}

} // namespace

void set_buy_dialog_runner(BuyDialogRunner r)
{
    runner() = std::move(r);
}

BuyDialog::BuyDialog(Database& db, const Flip& flip, const QString& hint, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(i18n::tr("Добавить покупку в журнал", "Add purchase to journal"));
    setModal(true);
    auto* form = new QFormLayout(this);

    auto* heading = new QLabel(flip.name + QStringLiteral("   •   ") + flip.city, this);
    heading->setProperty("class", QStringLiteral("h1"));
    form->addRow(heading);
    m_hint = new QLabel(hint, this);
    m_hint->setProperty("class", QStringLiteral("dim"));
    m_hint->setWordWrap(true);
    form->addRow(m_hint);
    m_hint->setVisible(!hint.isEmpty());

    m_character = new QComboBox(this);
    m_character->setEditable(true);
    m_character->addItems(characters(db));
    form->addRow(i18n::tr("Персонаж", "Character"), m_character);

    m_quantity = new QSpinBox(this);
    m_quantity->setRange(1, 999999);
    m_quantity->setValue(1);
    form->addRow(i18n::tr("Кол-во", "Qty"), m_quantity);

    m_price = new QDoubleSpinBox(this);
    m_price->setDecimals(0);
    // Set before the value: the box's default range ends near 100 and would cut a buy price of
    // 5000 down to it.
    m_price->setRange(1, 1000000000);
    m_price->setSingleStep(100);
    m_price->setValue(double(flip.buy)); // a flip without a price starts at the minimum
    form->addRow(i18n::tr("Цена за шт.", "Price each"), m_price);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(i18n::tr("🛒 Купил", "🛒 Bought"));
    buttons->button(QDialogButtonBox::Cancel)->setText(i18n::tr("Отмена", "Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

// Spaces alone count as no name and give the default character as well.
QString BuyDialog::character() const
{
    const QString name = m_character->currentText().trimmed();
    return name.isEmpty() ? QStringLiteral("Основной") : name;
}

std::optional<RecordedPurchase> record_purchase(QWidget* parent, Database& db, const Flip& flip, const QString& comment,
                                                const QString& hint)
{
    // Checked first, so an empty flip opens no dialog.
    if (flip.item_id.isEmpty())
        return std::nullopt;
    BuyDialog dialog(db, flip, hint, parent);
    const int result = runner() ? runner()(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return std::nullopt;
    // The dialog is a local object, so its fields can still be read after it has closed.
    RecordedPurchase p{dialog.character(), qint64(dialog.quantity_box()->value()), dialog.price_box()->value()};
    try {
        const qint64 deal_id =
            db.deals().add_deal(p.character, flip.item_id, flip.name, p.quantity, p.price, flip.city, comment);
        // What the flip promised stays beside the deal, for the journal's forecast accuracy;
        // the purchase itself is recorded even if this fails.
        try {
            save_prediction(db, deal_id, flip);
        } catch (...) {
            log_exc(QStringLiteral("Покупка: прогноз сделки не сохранён"));
        }
    } catch (const std::exception& e) {
        // A failed forecast is caught above and still returns the purchase; this branch is for a
        // deal that was not stored.
        log_exc(QStringLiteral("Покупка: не удалось записать сделку"));
        dialogs::critical(parent, i18n::tr("Добавить покупку в журнал", "Add purchase to journal"),
                          i18n::tr("Ошибка: %1", "Error: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    return p;
}

} // namespace korvane
