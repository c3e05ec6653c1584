/*
 * Fills a table with one row per base item of the reference catalog, joined with its stored name,
 * its icon and the weights of its weight group. A change of category goes through reload(), which
 * rebuilds the source model; typing in the search box only swaps the filter of the sort proxy that
 * sits between that model and the view. Since the proxy can reorder and hide rows, a row number
 * taken from the view has to be mapped to a source row before its cells are read.
 */
#include "insight/page/catalog_page.h"

#include "base/i18n.h"
#include "insight/catalog_model.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/weights.h"
#include "storage/database.h"
#include "ui/cell_table_model.h"
#include "ui/page_tools.h"
#include "ui/table_view.h"
#include "ui/widgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Column numbers in the source model. They follow the order in which reload() appends the cells
// (icon 0, ID 1, name 2), so moving a cell there without changing these makes the search and the
// copy menu read the wrong text.
constexpr int ID_COL = 1;
constexpr int NAME_COL = 2;
constexpr int FIRST_TIER_COL = 6;

} // namespace

CatalogPage::CatalogPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* root = new QVBoxLayout(this);
    root->addWidget(h1_label(i18n::tr("📚 Каталог предметов", "📚 Item catalog"), this));
    auto* hint =
        dim_label(i18n::tr("Локальная база: категории, весовые группы и вес по тирам (вес одинаков для всех "
                           "зачарований). Названия подтягиваются из справочника (кнопка в «Моих сделках»).",
                           "Local database: categories, weight groups and weight by tier (weight is the same "
                           "for all enchantments). Names are pulled from the catalog (button in \"My Deals\")."),
                  this);
    hint->setWordWrap(true);
    root->addWidget(hint);

    auto* bar = new QHBoxLayout;
    m_ui.search = new QLineEdit(this);
    m_ui.search->setPlaceholderText(i18n::tr("🔍  Поиск по названию или ID…", "🔍  Search by name or ID…"));
    m_ui.search->setClearButtonEnabled(true);
    bar->addWidget(m_ui.search, 1);
    m_ui.category = new QComboBox(this);
    // The entry's data holds the key and its label is only for display; reload() compares keys, so
    // the translated label has no effect on the filter.
    m_ui.category->addItem(i18n::tr("Все", "All"), ALL_KEY);
    // Category keys are shown as stored, in both languages.
    for (const QString& key : category_keys())
        m_ui.category->addItem(cat_label(key), key);
    bar->addWidget(m_ui.category);
    root->addLayout(bar);

    m_rows = new CellTableModel(catalog_headers(), this);
    m_shown = new CellSortProxy(m_rows, this);
    m_ui.table = make_table_view(m_shown, NAME_COL, 230, this);
    m_ui.table->setIconSize(QSize(32, 32));
    m_ui.table->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(m_ui.table, 1);

    m_ui.count = dim_label(QString(), this);
    root->addWidget(m_ui.count);

    connect(m_ui.search, &QLineEdit::textChanged, this, &CatalogPage::_apply_search);
    // Connected only after the box is filled and the models exist: adding the first entry already
    // changes the current index, which would otherwise run reload() without a model to fill.
    connect(m_ui.category, &QComboBox::currentIndexChanged, this,
            [this] { guarded(QStringLiteral("каталог"), [this] { reload(); }); });
    connect(m_ui.table, &QWidget::customContextMenuRequested, this, &CatalogPage::_copy_menu);

    reload();
}

void CatalogPage::reload()
{
    const QHash<QString, QString> names = catalog_names(m_db.names().stored_names(true));
    const QString chosen = m_ui.category->currentData().toString();

    QList<CellRow> rows;
    for (const Category& category : CATEGORIES()) {
        if (chosen != ALL_KEY && category.key != chosen)
            continue;
        for (const Subcategory& sub : category.subcategories) {
            for (const QString& base : sub.base_ids) {
                CellRow row;
                TableCell icon;
                // A row stands for the item in all its tiers, so the T6 picture represents it:
                // 2H_BOW is looked up as T6_2H_BOW.
                icon.icon = pixmap_from_bytes(m_db.names().get_icon(QStringLiteral("T6_") + base), 32);
                row << icon << TableCell::plain(base) << TableCell::plain(names.value(base, QStringLiteral("—")))
                    << TableCell::plain(cat_label(category.key)) << TableCell::plain(cat_label(sub.key));
                // An item without a weight group keeps its row: the group shows a dash and the
                // empty weight list turns the tier cells into dashes too.
                const std::optional<QString> group = weight_group(base);
                row << TableCell::plain(group ? weight_group_label(*group) : QStringLiteral("—"));
                const QList<double> weights = group ? WEIGHT_TABLE().value(*group) : QList<double>();
                // Five cells are added however many weights there are, so a row has 6 + 5 = 11
                // cells and the columns stay aligned. With three weights the last two cells show a
                // dash and carry the number 0.
                for (int t = 0; t < 5; ++t) {
                    if (t < weights.size())
                        row << TableCell::number(weights.at(t), fmt_fixed(weights.at(t), 1));
                    else
                        row << TableCell::number(0, QStringLiteral("—"));
                }
                rows << row;
            }
        }
    }
    // Taken before the rows are moved away. It counts the items of the chosen category, whatever
    // the search text then hides.
    const qsizetype count = rows.size();
    m_rows->set_rows(std::move(rows));
    m_ui.count->setText(i18n::tr("Предметов: {n}", "Items: {n}").replace(QLatin1String("{n}"), QString::number(count)));
    _apply_search();
}

void CatalogPage::_apply_search()
{
    const QString needle = m_ui.search->text();
    // The filter outlives this call, so it holds its own copy of the search text. The row it
    // receives is a source row, which is why it can read m_rows directly.
    m_shown->set_filter([this, needle](int row) {
        return catalog_row_matches(m_rows->cell(row, ID_COL).text, m_rows->cell(row, NAME_COL).text, needle);
    });
}

void CatalogPage::_copy_menu(const QPoint& pos)
{
    // rowAt() gives -1 for the empty space under the last row; without a source row there is
    // nothing to copy and no menu opens.
    const int r = m_shown->source_row(m_ui.table->rowAt(pos.y()));
    if (r < 0)
        return;
    // Both texts are copied out before the menu opens, so what reaches the clipboard belongs to
    // the row that was clicked.
    const QString id = m_rows->cell(r, ID_COL).text;
    const QString name = m_rows->cell(r, NAME_COL).text;
    QMenu menu(this);
    QAction* copy_name = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
    QAction* copy_id = menu.addAction(i18n::tr("📋 Копировать ID", "📋 Copy ID"));
    // A scroll area reports the menu position relative to its viewport, so the viewport has to do
    // the mapping; the table itself would be off by the header.
    QAction* chosen = run_menu(menu, m_ui.table->viewport()->mapToGlobal(pos));
    if (chosen == copy_name)
        QApplication::clipboard()->setText(name);
    else if (chosen == copy_id)
        QApplication::clipboard()->setText(id);
}

} // namespace korvane
