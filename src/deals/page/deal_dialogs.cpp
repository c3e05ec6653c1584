/*
 * Holds the texts, prompts and dialogs with which the journal pages show and change one deal.
 * deal_context_menu() loads the deal, offers the actions that fit its status, asks for a price
 * where one is needed and writes the result to the store; its edit action goes on to
 * edit_deal_dialog(), which can also be called alone. Both take a journal guard before the deal is
 * read and hold it until they return, so mail settling waits from the read to the write. Price
 * prompts and the edit dialog go through replaceable functions kept in process-wide statics.
 */
#include "deals/page/deal_dialogs.h"

#include "base/i18n.h"
#include "deals/mail_settle.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/dialogs.h"
#include "ui/table_tools.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Stored with the deal, so it is not translated. The buy dialog falls back to the same text, and
// the two must stay equal or deals without a name would be split between two characters.
const QString DEFAULT_CHARACTER = QStringLiteral("Основной");

// Empty means the real input dialog. ask_price() tests it on each call, so a replacement takes
// effect from the next prompt.
deal_seams::PriceAsker& price_asker()
{
    static deal_seams::PriceAsker asker;
    return asker;
}

deal_seams::DialogRunner& dialog_runner()
{
    static deal_seams::DialogRunner runner;
    return runner;
}

bool filled(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

qint64 clamp_price(double value)
{
    // NaN and anything beyond the prompt's range land on its ends instead of wrapping.
    if (!(value >= double(PRICE_MIN)))
        return PRICE_MIN;
    if (value >= double(PRICE_MAX))
        return PRICE_MAX;
    return qint64(value);
}

// Both paths get a start value inside the range, and an absent result means cancelled. The limits
// fit an int, so the conversions for getInt() lose nothing: 1 000 000 000 is below 2 147 483 647.
std::optional<qint64> ask_price(QWidget* parent, const QString& title, const QString& text, qint64 start)
{
    start = std::clamp(start, PRICE_MIN, PRICE_MAX);
    if (price_asker())
        return price_asker()(title, text, start);
    bool ok = false;
    const int value = QInputDialog::getInt(parent, title, text, int(start), int(PRICE_MIN), int(PRICE_MAX), 1, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Unlike the prompts, this box accepts 0, so a deal without a price can be edited and saved
// without gaining a price of 1. The range comes before the value, which the default maximum would
// cut. The box has no parent yet; the form it is added to takes it over.
QDoubleSpinBox* price_box(const QString& object_name, double value)
{
    auto* box = new QDoubleSpinBox;
    box->setObjectName(object_name);
    box->setDecimals(0);
    box->setRange(0, double(PRICE_MAX));
    box->setValue(value);
    return box;
}

} // namespace

// The position in this list is the column number: the deals table looks a header up by its
// section, so an entry moved here must move in the model's columns too. The unnamed third entry is
// the icon column.
QStringList deal_headers()
{
    return {QStringLiteral("ID"),
            i18n::tr("Статус", "Status"),
            QString(),
            i18n::tr("Предмет", "Item"),
            i18n::tr("Персонаж", "Character"),
            i18n::tr("Кол-во", "Qty"),
            i18n::tr("Куплено за", "Bought for"),
            i18n::tr("Город", "City"),
            i18n::tr("Дата покупки", "Buy date"),
            i18n::tr("Выставлено за", "Listed for"),
            i18n::tr("Дата выставления", "List date"),
            i18n::tr("Продано за", "Sold for"),
            i18n::tr("Дата продажи", "Sell date"),
            i18n::tr("Комиссия", "Fee"),
            i18n::tr("Прибыль", "Profit"),
            QStringLiteral("ROI %")};
}

QStringList inv_headers()
{
    return {QString(),
            i18n::tr("Предмет", "Item"),
            i18n::tr("Персонаж", "Character"),
            i18n::tr("Статус", "Status"),
            i18n::tr("Кол-во", "Qty"),
            i18n::tr("Цена покупки", "Buy price"),
            i18n::tr("Выставлено за", "Listed for"),
            i18n::tr("Рыночная цена", "Market price"),
            i18n::tr("Стоимость позиции", "Position value")};
}

// DayTreeModel addresses its columns by number, so this order must match its cases; day rows put
// their totals under 3 and 6, bought and profit.
QStringList tree_headers()
{
    return {i18n::tr("Дата / Предмет", "Date / Item"),
            i18n::tr("Статус", "Status"),
            i18n::tr("Кол-во", "Qty"),
            i18n::tr("Куплено за", "Bought for"),
            i18n::tr("Выставлено за", "Listed for"),
            i18n::tr("Продано за", "Sold for"),
            i18n::tr("Прибыль", "Profit"),
            QStringLiteral("ROI %")};
}

const QMap<QString, QString>& status_label()
{
    // Built again only when the interface language changed; pages look labels up per row.
    static QString lang;
    static QMap<QString, QString> labels;
    // The empty check covers the first call. The returned reference stays valid across calls, but
    // a language change replaces its contents on the next one.
    if (labels.isEmpty() || lang != i18n::get_lang()) {
        lang = i18n::get_lang();
        labels = {
            {QStringLiteral("bought"), i18n::tr("🛒 Куплено", "🛒 Bought")},
            {QStringLiteral("listed"), i18n::tr("📤 На продаже", "📤 Listed")},
            {QStringLiteral("sold"), i18n::tr("✅ Продано", "✅ Sold")},
        };
    }
    return labels;
}

QString status_text(const QString& status)
{
    return status_label().value(status, status);
}

QString short_time(const QVariant& ts)
{
    if (ts.isNull())
        return {};
    QString text = ts.toString();
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    // Sixteen characters are the date, the space and the hours with minutes; what follows is
    // dropped and a shorter text stays whole.
    return text.left(16);
}

// A stored list price of 0 counts as none. A buy price of 1000 then proposes 1300, and a deal with
// neither price starts at 1, because clamp_price() raises 0 to the minimum.
qint64 list_start_value(const Deal& deal)
{
    const double list_price = deal.list_price.value_or(0);
    if (list_price != 0)
        return clamp_price(std::nearbyint(list_price));
    // nearbyint follows the current rounding mode, round-to-nearest-even: 58.5 gives 58.
    return clamp_price(std::nearbyint(deal.buy_price.value_or(0) * 1.3));
}

// No markup here: with a list price of 1500 the prompt starts at 1500, and without one a buy price
// of 1000 starts it at 1000.
qint64 sell_start_value(const Deal& deal)
{
    const double list_price = deal.list_price.value_or(0);
    if (list_price != 0)
        return clamp_price(std::nearbyint(list_price));
    return clamp_price(std::nearbyint(deal.buy_price.value_or(0)));
}

// These texts are both shown and stored: the edit dialog finds the deal's city by its text and
// writes the chosen text back as buy_city, so translating them would change what goes into the
// journal.
QStringList deal_cities()
{
    return ROYAL_CITIES() + QStringList{QStringLiteral("Caerleon"), QStringLiteral("Brecilien")};
}

std::optional<qint64> ask_list_price(QWidget* parent, const QString& name, qint64 start)
{
    return ask_price(parent, i18n::tr("Выставил на продажу", "Listed for sale"),
                     name + i18n::tr("\nЦена за штуку:", "\nPrice each:"), start);
}

std::optional<qint64> ask_sold_price(QWidget* parent, const QString& name, qint64 start)
{
    return ask_price(parent, i18n::tr("Подтверждение продажи", "Confirm sale"),
                     name + i18n::tr("\nПродано по цене за штуку:", "\nSold at price each:"), start);
}

// False covers both a missing deal and a cancel; true means the save was made, even if no field
// was changed. The widgets belong to the local dialog through its layouts, so their values can be
// read after it has closed.
bool edit_deal_dialog(QWidget* parent, Database& db, qint64 deal_id)
{
    const journal_edits::Guard editing; // a mail settles after the save, not under it
    const std::optional<Deal> found = db.deals().deal(deal_id);
    if (!found)
        return false;
    const Deal& deal = *found;

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("edit_deal"));
    dialog.setWindowTitle(i18n::tr("Изменить сделку", "Edit deal"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(deal.name.value_or(QString()));
    heading->setProperty("class", QStringLiteral("h1"));
    layout->addWidget(heading);

    auto* form = new QFormLayout;
    form->setObjectName(QStringLiteral("form"));
    layout->addLayout(form);

    auto* character = new QLineEdit(filled(deal.character) ? *deal.character : DEFAULT_CHARACTER);
    character->setObjectName(QStringLiteral("character"));
    form->addRow(i18n::tr("Персонаж", "Character"), character);

    auto* qty = new QSpinBox;
    qty->setObjectName(QStringLiteral("qty"));
    qty->setRange(1, 999999);
    // Clamped as qint64 before the conversion, since a very large stored quantity could wrap when
    // narrowed to an int.
    qty->setValue(deal.qty ? int(std::clamp<qint64>(*deal.qty, 1, 999999)) : 1);
    form->addRow(i18n::tr("Кол-во", "Qty"), qty);

    auto* buy_price = price_box(QStringLiteral("buy_price"), deal.buy_price.value_or(0));
    form->addRow(i18n::tr("Цена покупки", "Buy price"), buy_price);

    auto* city = new QComboBox;
    city->setObjectName(QStringLiteral("city"));
    city->addItems(deal_cities());
    const int city_index = city->findText(deal.buy_city.value_or(QString()));
    if (city_index >= 0)
        city->setCurrentIndex(city_index);
    form->addRow(i18n::tr("Город", "City"), city);

    auto* comment = new QLineEdit(deal.comment.value_or(QString()));
    comment->setObjectName(QStringLiteral("comment"));
    form->addRow(i18n::tr("Комментарий", "Comment"), comment);

    QDoubleSpinBox* list_price = nullptr;
    if (filled(deal.list_ts)) {
        list_price = price_box(QStringLiteral("list_price"), deal.list_price.value_or(0));
        form->addRow(i18n::tr("Цена выставления", "List price"), list_price);
    }
    QDoubleSpinBox* sold_price = nullptr;
    if (filled(deal.sold_ts)) {
        sold_price = price_box(QStringLiteral("sold_price"), deal.sold_price.value_or(0));
        form->addRow(i18n::tr("Цена продажи", "Sold price"), sold_price);
    }

    auto* buttons = new QDialogButtonBox;
    buttons->addButton(i18n::tr("💾 Сохранить", "💾 Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(i18n::tr("Отмена", "Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    const int result = dialog_runner() ? dialog_runner()(dialog) : dialog.exec();
    if (result != QDialog::Accepted)
        return false;

    const QString who = character->text().trimmed();
    QVariantMap fields{
        {QStringLiteral("character"), who.isEmpty() ? DEFAULT_CHARACTER : who},
        {QStringLiteral("qty"), qint64(qty->value())},
        {QStringLiteral("buy_price"), buy_price->value()},
        {QStringLiteral("buy_city"), city->currentText()},
        {QStringLiteral("comment"), comment->text().trimmed()},
    };
    // Sent only when the box was shown, so a deal without a list time is not given a list price of
    // 0; the sold price follows the same rule.
    if (list_price)
        fields.insert(QStringLiteral("list_price"), list_price->value());
    if (sold_price)
        fields.insert(QStringLiteral("sold_price"), sold_price->value());
    db.deals().update_deal(deal_id, fields);
    return true;
}

// The guard is still held while on_change runs and during the nested edit dialog, which takes a
// second one; waiting mail settles only after the last guard is released.
void deal_context_menu(QWidget* page, QAbstractScrollArea* widget, const QPoint& pos, Database& db, qint64 deal_id,
                       const std::function<void()>& on_change)
{
    // The prompts run event loops: a mail settled meanwhile would be written over by the
    // price the player then confirms, so settling waits until the menu is done.
    const journal_edits::Guard editing;
    const std::optional<Deal> found = db.deals().deal(deal_id);
    if (!found)
        return;
    const Deal deal = *found;
    const QString status = deal.status.value_or(QString());
    const QString name = deal.name.value_or(QString());

    QMenu menu(page);
    QAction* list = nullptr;
    QAction* sell = nullptr;
    QAction* unlist = nullptr;
    QAction* cancel_sale = nullptr;
    // A sale the mail made is taken back by undoing the settlement, which also returns the
    // mail to its list; a plain cancel would leave the mail settled against an unsold deal.
    const bool from_mail = settling_notice(db, deal_id).has_value();
    // An action not offered for this status stays null. A status other than bought or listed,
    // including a missing one, lands in the last branch, which offers the plain cancel only when
    // no mail settled the deal.
    if (status == QLatin1String("bought")) {
        list = menu.addAction(i18n::tr("📤 Выставил на продажу…", "📤 Listed for sale…"));
        sell = menu.addAction(i18n::tr("✅ Продалось (мгновенно)…", "✅ Sold (instantly)…"));
    } else if (status == QLatin1String("listed")) {
        sell = menu.addAction(i18n::tr("✅ Продалось…", "✅ Sold…"));
        unlist = menu.addAction(i18n::tr("↩ Снять с продажи (в «Куплено»)", "↩ Unlist (back to Bought)"));
    } else if (!from_mail) {
        cancel_sale = menu.addAction(i18n::tr("↩ Отменить продажу", "↩ Cancel sale"));
    }
    QAction* undo_mail = nullptr;
    // Independent of the status, since a notice can be tied to the deal a sold part was taken from
    // as well as to the sold part.
    if (from_mail)
        undo_mail = menu.addAction(i18n::tr("✉ Отменить закрытие по почте", "✉ Undo mail settlement"));
    menu.addSeparator();
    QAction* edit = menu.addAction(i18n::tr("✏ Изменить…", "✏ Edit…"));
    QAction* duplicate =
        menu.addAction(i18n::tr("📑 Дублировать сделку (второй оффер)", "📑 Duplicate deal (second offer)"));
    QAction* copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
    menu.addSeparator();
    QAction* remove = menu.addAction(i18n::tr("🗑 Удалить", "🗑 Delete"));

    QAction* chosen = run_menu(menu, widget->viewport()->mapToGlobal(pos));
    // Needed before the comparisons: a dismissed menu gives null, which would equal the first
    // action that was not offered, such as list on a sold deal.
    if (!chosen)
        return;
    auto changed = [&on_change] {
        if (on_change)
            on_change();
    };
    if (chosen == list) {
        if (const auto price = ask_list_price(page, name, list_start_value(deal))) {
            db.deals().set_listed(deal_id, double(*price));
            changed();
        }
    } else if (chosen == sell) {
        if (const auto price = ask_sold_price(page, name, sell_start_value(deal))) {
            db.deals().set_sold(deal_id, double(*price));
            changed();
        }
    } else if (chosen == unlist) {
        db.deals().set_unlisted(deal_id);
        changed();
    } else if (chosen == cancel_sale) {
        db.deals().unsell(deal_id);
        changed();
    } else if (chosen == undo_mail) {
        // The undo can be refused, and then no change is reported.
        if (undo_mail_settlement(db, deal_id))
            changed();
    } else if (chosen == edit) {
        if (edit_deal_dialog(page, db, deal_id))
            changed();
    } else if (chosen == duplicate) {
        db.deals().duplicate_deal(deal_id);
        changed();
    } else if (chosen == copy) {
        // The one action that never writes to the store, so on_change does not run.
        QGuiApplication::clipboard()->setText(name);
    } else if (chosen == remove) {
        if (dialogs::question(page, i18n::tr("Удаление", "Delete"),
                              i18n::tr("Удалить сделку «%1»?", "Delete deal \"%1\"?").arg(name))) {
            db.deals().delete_deal(deal_id);
            changed();
        }
    }
}

namespace deal_seams {

void set_price_asker(PriceAsker asker)
{
    price_asker() = std::move(asker);
}

void set_dialog_runner(DialogRunner runner)
{
    dialog_runner() = std::move(runner);
}

} // namespace deal_seams

} // namespace korvane
