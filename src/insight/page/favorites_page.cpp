/*
 * Keeps a list of item ids in the database and shows it with icons, names and prices. Typed text
 * or a picked suggestion goes through catalog_id(), which reduces it to a catalog id or rejects
 * it, so _add() stores only ids of that shape. Adding and removing both write to the database
 * first and then call reload(), which rebuilds the model from what is stored. The view shows the
 * model through a sort proxy, so selected rows are mapped back before their ids are read.
 */
#include "insight/page/favorites_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/cell_table_model.h"
#include "ui/page_tools.h"
#include "ui/table_view.h"
#include "ui/widgets.h"

#include "reference/catalog.h"
#include "ui/dialogs.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStringListModel>
#include <QTableView>
#include <QVBoxLayout>

namespace korvane {

namespace {
// Joins id and name in the suggestions and is where catalog_id() cuts them apart again; both must
// use the same text, or a picked suggestion would no longer be recognised.
const QString SEPARATOR = QStringLiteral(" — ");

// Every id the scanner can look at, with its cached name where there is one, for completion
// over both: a player knows "Bow of Badon" sooner than T6_2H_BOW@1.
QStringList completions(Database& db)
{
    QHash<QString, QString> names;
    // Names are only an aid here: if reading them fails, the error is logged and the list is still
    // built, with plain ids wherever no name was read.
    try {
        const bool english = i18n::get_lang() == QLatin1String("en");
        for (const ItemNames& r : db.names().item_names()) {
            const QString& own = english ? r.name_en : r.name_ru;
            const QString& other = english ? r.name_ru : r.name_en;
            const QString name = !own.isEmpty() ? own : other;
            if (!name.isEmpty())
                names.insert(r.item_id, name);
        }
    } catch (...) {
        log_exc(QStringLiteral("Избранное: не удалось прочитать названия"));
    }
    QStringList out;
    for (int tier = 4; tier <= 8; ++tier)
        for (const QString& base : BASE_ITEMS())
            for (int ench = 0; ench <= 4; ++ench) {
                // Each base gives 5 tiers times 5 enchantment levels, 25 entries. Level 0 has no
                // suffix, so 2H_BOW at tier 4 gives T4_2H_BOW, then T4_2H_BOW@1 up to T4_2H_BOW@4.
                const QString id =
                    QStringLiteral("T%1_%2").arg(tier).arg(base) + (ench ? QStringLiteral("@%1").arg(ench) : QString());
                const QString name = names.value(id);
                out << (name.isEmpty() ? id : id + SEPARATOR + name);
            }
    return out;
}
} // namespace

// Reduces the text step by step: " t6_2h_bow@1 — Bow " is trimmed, cut at the separator to
// "t6_2h_bow@1", put in capitals and then checked. The result is the cleaned id, not the text as
// typed.
std::optional<QString> FavoritesPage::catalog_id(const QString& text)
{
    QString id = text.trimmed();
    if (const qsizetype cut = id.indexOf(SEPARATOR); cut >= 0)
        id = id.left(cut);
    // Trimmed a second time because the cut can leave spaces before the separator. The capitals
    // are needed since the pattern and the catalog lookup below are case-sensitive.
    id = id.trimmed().toUpper();
    // Group 2 is the base without tier and suffix, because "@" is not among its characters. T3 and
    // T9 fail on the tier, and @0 and @5 on the enchantment; an id without enchantment must have
    // no suffix at all.
    static const QRegularExpression shape(QStringLiteral("^T([4-8])_([A-Z0-9_]+?)(@[1-4])?$"));
    const QRegularExpressionMatch m = shape.match(id);
    // The right shape is not enough: T6_ABC matches the pattern but is refused unless ABC is a
    // catalog base.
    if (!m.hasMatch() || !BASE_ITEMS().contains(m.captured(2)))
        return std::nullopt;
    return id;
}

FavoritesPage::FavoritesPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    QLabel* title = h1_label(i18n::tr("Избранные предметы", "Favorite items"), this);

    auto* row = new QHBoxLayout;
    m_field = new QLineEdit(this);
    m_field->setPlaceholderText(
        i18n::tr("Название или ID предмета, напр. T6_2H_BOW@1", "Item name or ID, e.g. T6_2H_BOW@1"));
    // The suggestions are built once, here, so names stored later do not appear in them for as
    // long as this page lives. reload() refreshes the table only.
    m_completer = new QCompleter(new QStringListModel(completions(db), this), this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // A suggestion starts with its id, so matching only from the start would never find an item by
    // its name.
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setMaxVisibleItems(12);
    m_field->setCompleter(m_completer);
    auto* add = new QPushButton(i18n::tr("⭐ Добавить", "⭐ Add"), this);
    add->setObjectName(QStringLiteral("primary"));
    auto* remove = new QPushButton(i18n::tr("🗑 Удалить выбранные", "🗑 Remove selected"), this);
    remove->setObjectName(QStringLiteral("danger"));
    row->addWidget(m_field, 1);
    row->addWidget(add);
    row->addWidget(remove);

    m_rows = new CellTableModel({QString(), i18n::tr("ID предмета", "Item ID"), i18n::tr("Название", "Name"),
                                 i18n::tr("Рыночная цена", "Market price")},
                                this);
    m_shown = new CellSortProxy(m_rows, this);
    m_table = make_table_view(m_shown, 2, 230, this);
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
    const QStringList ids = m_db.favorites().all();
    const QString own = i18n::names_locale();
    const QString other = own == QLatin1String("EN-US") ? QStringLiteral("RU-RU") : QStringLiteral("EN-US");
    QList<CellRow> rows;
    rows.reserve(ids.size());
    for (const QString& id : ids) {
        TableCell icon;
        icon.icon = pixmap_from_bytes(m_db.names().get_icon(id), 32);
        // The interface's language first, then English, then Russian.
        std::optional<QString> name = m_db.names().get_name(id, own);
        if (!name)
            name = m_db.names().get_name(id, QStringLiteral("EN-US"));
        // When the interface is Russian, the other locale is English and was just tried above, so
        // this step is skipped. It matters for an English interface, where Russian is the last
        // resort.
        if (!name && other != QLatin1String("EN-US"))
            name = m_db.names().get_name(id, other);
        // An item without a known price shows a dash and carries the number 0 in its cell.
        const auto price = m_db.scans().market_price(id);
        rows << CellRow{
            icon, TableCell::plain(id), TableCell::plain(name && !name->isEmpty() ? *name : QStringLiteral("—")),
            price ? TableCell::number(*price, fmt_silver(*price)) : TableCell::number(0, QStringLiteral("—"))};
    }
    m_rows->set_rows(std::move(rows));
}

// Blank input is ignored without a message, while text that is no catalog item gets a warning and
// stays in the field to be corrected.
void FavoritesPage::_add()
{
    if (m_field->text().trimmed().isEmpty())
        return;
    const std::optional<QString> id = catalog_id(m_field->text());
    if (!id) {
        // Anything else would sit in the list for good, match no scan, and a long text pushed
        // the table's columns out of view.
        dialogs::warning(this, i18n::tr("Избранное", "Favorites"),
                         i18n::tr("Нет такого предмета. Выберите его из подсказки по названию или введите ID "
                                  "вида T6_2H_BOW@1 (тир T4–T8, зачарование @1–@4).",
                                  "No such item. Pick it from the suggestions by name or type an ID like "
                                  "T6_2H_BOW@1 (tier T4–T8, enchantment @1–@4)."));
        return;
    }
    // The field is cleared only after add() has returned, so a failed write leaves the typed text
    // in place.
    guarded(QStringLiteral("Избранное: не удалось добавить"), [&] {
        m_db.favorites().add(*id);
        m_field->clear();
        reload();
    });
}

void FavoritesPage::_remove_selected()
{
    // The selection speaks of view rows, which sorting can put in another order than the model's;
    // each is mapped to its source row. Column 1 only says which index stands for a row.
    QSet<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows(1))
        rows.insert(m_shown->source_row(index.row()));
    // The ids are collected before anything is removed, because reload() replaces the rows they
    // are read from.
    QStringList ids;
    for (int row : rows)
        if (row >= 0)
            ids << m_rows->cell(row, 1).text;
    guarded(QStringLiteral("Избранное: не удалось удалить"), [&] {
        for (const QString& id : ids)
            m_db.favorites().remove(id);
        reload();
    });
}

} // namespace korvane
