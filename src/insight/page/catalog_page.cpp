#include "insight/page/catalog_page.h"

#include "insight/catalog_model.h"
#include "ui/page_tools.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/weights.h"
#include "base/i18n.h"
#include "ui/widgets.h"
#include "storage/database.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace korvane {

namespace {

constexpr int ID_COL = 1;
constexpr int NAME_COL = 2;
constexpr int FIRST_TIER_COL = 6;

QTableWidgetItem* text_item(const QString& text)
{
    return new QTableWidgetItem(text);
}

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
    m_ui.category->addItem(i18n::tr("Все", "All"), ALL_KEY);
    // Category keys are shown as stored, in both languages.
    for (const QString& key : category_keys())
        m_ui.category->addItem(cat_label(key), key);
    bar->addWidget(m_ui.category);
    root->addLayout(bar);

    m_ui.table = make_table(catalog_headers(), NAME_COL, 230, this);
    keep_fill_order(m_ui.table);
    m_ui.table->setIconSize(QSize(32, 32));
    m_ui.table->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(m_ui.table, 1);

    m_ui.count = dim_label(QString(), this);
    root->addWidget(m_ui.count);

    connect(m_ui.search, &QLineEdit::textChanged, this, &CatalogPage::_apply_search);
    connect(m_ui.category, &QComboBox::currentIndexChanged, this,
            [this] { guarded(QStringLiteral("каталог"), [this] { reload(); }); });
    connect(m_ui.table, &QWidget::customContextMenuRequested, this, &CatalogPage::_copy_menu);

    reload();
}

void CatalogPage::reload()
{
    const QHash<QString, QString> names = catalog_names(m_db.item_name_rows(true));
    const QString chosen = m_ui.category->currentData().toString();

    AlignedTable* table = m_ui.table;
    table->setSortingEnabled(false);
    table->setRowCount(0);
    int row = 0;
    for (const Category& category : CATEGORIES()) {
        if (chosen != ALL_KEY && category.key != chosen)
            continue;
        for (const Subcategory& sub : category.subcategories) {
            table->setRowCount(row + int(sub.base_ids.size()));
            for (const QString& base : sub.base_ids) {
                table->setItem(row, 0, icon_item(m_db, QStringLiteral("T6_") + base));
                table->setItem(row, ID_COL, text_item(base));
                table->setItem(row, NAME_COL, text_item(names.value(base, QStringLiteral("—"))));
                table->setItem(row, 3, text_item(cat_label(category.key)));
                table->setItem(row, 4, text_item(cat_label(sub.key)));
                const std::optional<QString> group = weight_group(base);
                table->setItem(row, 5, text_item(group ? weight_group_label(*group) : QStringLiteral("—")));
                const QList<double> weights = group ? WEIGHT_TABLE().value(*group) : QList<double>();
                for (int t = 0; t < 5; ++t) {
                    if (t < weights.size())
                        table->setItem(row, FIRST_TIER_COL + t,
                                       new NumericItem(weights.at(t), fmt_fixed(weights.at(t), 1)));
                    else
                        table->setItem(row, FIRST_TIER_COL + t, new NumericItem(0, QStringLiteral("—")));
                }
                ++row;
            }
        }
    }
    table->setSortingEnabled(true);
    m_ui.count->setText(i18n::tr("Предметов: {n}", "Items: {n}").replace(QLatin1String("{n}"), QString::number(row)));
    _apply_search();
}

void CatalogPage::_apply_search()
{
    const QString needle = m_ui.search->text();
    AlignedTable* table = m_ui.table;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* id = table->item(r, ID_COL);
        const QTableWidgetItem* name = table->item(r, NAME_COL);
        table->setRowHidden(r,
                            !catalog_row_matches(id ? id->text() : QString(), name ? name->text() : QString(), needle));
    }
}

void CatalogPage::_copy_menu(const QPoint& pos)
{
    const int r = m_ui.table->rowAt(pos.y());
    if (r < 0)
        return;
    const QTableWidgetItem* id = m_ui.table->item(r, ID_COL);
    const QTableWidgetItem* name = m_ui.table->item(r, NAME_COL);
    QMenu menu(this);
    QAction* copy_name = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
    QAction* copy_id = menu.addAction(i18n::tr("📋 Копировать ID", "📋 Copy ID"));
    QAction* chosen = run_menu(menu, m_ui.table->viewport()->mapToGlobal(pos));
    if (chosen == copy_name && name)
        QApplication::clipboard()->setText(name->text());
    else if (chosen == copy_id && id)
        QApplication::clipboard()->setText(id->text());
}

} // namespace korvane
