#include "insight/page/favorites_page.h"

#include "ui/page_tools.h"
#include "reference/data.h"
#include "base/i18n.h"
#include "ui/widgets.h"
#include "storage/database.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace korvane {

FavoritesPage::FavoritesPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    QLabel* title = h1_label(i18n::tr("Избранные предметы", "Favorite items"), this);

    auto* row = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(i18n::tr("ID предмета, напр. T6_2H_BOW@1", "Item ID, e.g. T6_2H_BOW@1"));
    auto* add = new QPushButton(i18n::tr("⭐ Добавить", "⭐ Add"), this);
    add->setObjectName(QStringLiteral("primary"));
    auto* remove = new QPushButton(i18n::tr("🗑 Удалить выбранные", "🗑 Remove selected"), this);
    remove->setObjectName(QStringLiteral("danger"));
    row->addWidget(m_field, 1);
    row->addWidget(add);
    row->addWidget(remove);

    m_table = make_table({QString(), i18n::tr("ID предмета", "Item ID"), i18n::tr("Название", "Name"),
                          i18n::tr("Рыночная цена", "Market price")},
                         2, 230, this);
    keep_fill_order(m_table);
    attach_copy_menu(m_table, 2);

    auto* hint = new QLabel(i18n::tr("Добавляйте из контекстного меню сканера. Включите «Только избранные» в фильтрах "
                                     "сканера для быстрого отслеживания.",
                                     "Add from the scanner context menu. Enable \"Favorites only\" in scanner filters "
                                     "to track them quickly."),
                            this);
    hint->setProperty("class", QStringLiteral("dim"));
    hint->setWordWrap(true);

    layout->addWidget(title);
    layout->addLayout(row);
    layout->addWidget(m_table, 1);
    layout->addWidget(hint);

    connect(add, &QPushButton::clicked, this, &FavoritesPage::_add);
    connect(m_field, &QLineEdit::returnPressed, this, &FavoritesPage::_add);
    connect(remove, &QPushButton::clicked, this, &FavoritesPage::_remove_selected);
    reload();
}

void FavoritesPage::reload()
{
    const QStringList ids = m_db.favorites();
    const QString own = i18n::names_locale();
    const QString other = own == QLatin1String("EN-US") ? QStringLiteral("RU-RU") : QStringLiteral("EN-US");
    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    m_table->setRowCount(int(ids.size()));
    for (int r = 0; r < ids.size(); ++r) {
        const QString& id = ids[r];
        m_table->setItem(r, 0, icon_item(m_db, id));
        m_table->setItem(r, 1, new QTableWidgetItem(id));
        // The interface's language first, then English, then Russian.
        std::optional<QString> name = m_db.get_name(id, own);
        if (!name)
            name = m_db.get_name(id, QStringLiteral("EN-US"));
        if (!name && other != QLatin1String("EN-US"))
            name = m_db.get_name(id, other);
        m_table->setItem(r, 2, new QTableWidgetItem(name && !name->isEmpty() ? *name : QStringLiteral("—")));
        const auto price = m_db.market_price(id);
        m_table->setItem(r, 3,
                         price ? new NumericItem(*price, fmt_silver(*price)) : new NumericItem(0, QStringLiteral("—")));
    }
    m_table->setSortingEnabled(true);
}

void FavoritesPage::_add()
{
    const QString id = m_field->text().trimmed().toUpper();
    if (id.isEmpty())
        return;
    guarded(QStringLiteral("Избранное: не удалось добавить"), [&] {
        m_db.add_favorite(id);
        m_field->clear();
        reload();
    });
}

void FavoritesPage::_remove_selected()
{
    QSet<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows(1))
        rows.insert(index.row());
    QStringList ids;
    for (int row : rows)
        if (const QTableWidgetItem* cell = m_table->item(row, 1))
            ids << cell->text();
    guarded(QStringLiteral("Избранное: не удалось удалить"), [&] {
        for (const QString& id : ids)
            m_db.remove_favorite(id);
        reload();
    });
}

} // namespace korvane
