/*
 * Small builders and wrappers for pages: styled labels, a header row, table cells, and ways to run
 * a dialog or an action. Dialogs go through one runner held for the whole program, so replacing it
 * affects every later run_modal call. New table items belong to no table until the caller inserts
 * them.
 */
#include "ui/page_tools.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "storage/database.h"
#include "ui/table_tools.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace korvane {

namespace {
// A static inside the function is built on first use, so it is ready even if another file's static
// initialisation asks for it.
ModalRunner& runner()
{
    static ModalRunner r;
    return r;
}
} // namespace

void set_modal_runner(ModalRunner r)
{
    runner() = std::move(r);
}

int run_modal(QDialog& dialog)
{
    return runner() ? runner()(dialog) : dialog.exec();
}

void keep_fill_order(QTableWidget* table)
{
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

bool guarded(const QString& place, const std::function<void()>& action)
{
    // Catches exceptions of any type. What the action did before it threw is not undone here.
    try {
        action();
        return true;
    } catch (...) {
        log_exc(place);
        return false;
    }
}

QLabel* h1_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Style sheets can select on this property. They are applied when the widget is polished, so
    // setting it before the label is shown needs no repolish.
    label->setProperty("class", QStringLiteral("h1"));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* add_refresh_header(QVBoxLayout* layout, const QString& title, QWidget* page)
{
    auto* header = new QHBoxLayout;
    auto* refresh = new QPushButton(i18n::tr("⟳ Обновить", "⟳ Refresh"), page);
    header->addWidget(h1_label(title, page));
    header->addStretch(1);
    header->addWidget(refresh);
    // addLayout hands the row to the page's layout, which then owns it.
    layout->addLayout(header);
    return refresh;
}

QTableWidgetItem* icon_item(Database& db, const QString& item_id)
{
    auto* icon = new QTableWidgetItem;
    if (const auto pixmap = pixmap_from_bytes(db.names().get_icon(item_id), 32))
        icon->setData(Qt::DecorationRole, *pixmap);
    return icon;
}

QLabel* dim_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("class", QStringLiteral("dim"));
    return label;
}

QTableWidgetItem* centred(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace korvane
