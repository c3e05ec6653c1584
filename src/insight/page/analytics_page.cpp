/*
 * Shows the best and worst sold deals in two tables, with two profit charts above them in a panel
 * that folds. The constructor builds the fixed parts and then calls reload(), which the refresh
 * button calls again later. Each reload reads the sold deals once, refills both tables and
 * rebuilds the charts from nothing, so no chart is kept between reloads.
 */
#include "insight/page/analytics_page.h"

#include "base/i18n.h"
#include "insight/page_figures.h"
#include "reference/data.h"
#include "scanner/scan_results.h"
#include "storage/database.h"
#include "ui/chart_view.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

AlignedTable* deal_table(QWidget* parent)
{
    auto* table = make_table(
        {i18n::tr("Предмет", "Item"), i18n::tr("Прибыль", "Profit"), QStringLiteral("ROI %"), i18n::tr("Дата", "Date")},
        0, 230, parent);
    // Four columns in half a page: the names take what the figures leave, rather than the
    // date spreading over room that an elided name needs.
    QHeaderView* header = table->horizontalHeader();
    // While the last section is set to stretch, Qt ignores that section's own resize mode, so this
    // has to be off for the date column to fit its contents.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    keep_fill_order(table);
    attach_copy_menu(table, 0);
    return table;
}

void fill(AlignedTable* table, const QList<SoldRecord>& deals)
{
    // With sorting on, a row could move as soon as its cell in the sorted column is set, and the
    // remaining cells of row r would land in another deal's row.
    table->setSortingEnabled(false);
    // Going through zero rows deletes the old items, so nothing from the previous fill is left
    // when the new list is shorter.
    table->setRowCount(0);
    table->setRowCount(int(deals.size()));
    for (int r = 0; r < deals.size(); ++r) {
        const SoldRecord& d = deals[r];
        table->setItem(r, 0, new QTableWidgetItem(d.name));
        auto* profit = new NumericItem(d.profit, fmt_silver(d.profit));
        // A deal that broke even counts as green.
        profit->setForeground(d.profit >= 0 ? Qt::green : Qt::red);
        table->setItem(r, 1, profit);
        table->setItem(r, 2, new NumericItem(d.roi, one_decimal(d.roi)));
        table->setItem(r, 3, new QTableWidgetItem(d.ts.left(10)));
    }
    table->setSortingEnabled(true);
}

// The layout returned has no parent yet; the caller must add it to another layout, which then owns
// it.
QVBoxLayout* boxed(const QString& heading, AlignedTable* table, QWidget* parent)
{
    auto* box = new QVBoxLayout;
    box->addWidget(h1_label(heading, parent));
    box->addWidget(table, 1);
    return box;
}

} // namespace

AnalyticsPage::AnalyticsPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    QPushButton* refresh = add_refresh_header(layout, i18n::tr("Аналитика", "Analytics"), this);
    m_charts = new QHBoxLayout;
    m_best = deal_table(this);
    m_worst = deal_table(this);
    auto* tables = new QHBoxLayout;
    tables->addLayout(boxed(i18n::tr("Лучшие сделки", "Best deals"), m_best, this));
    tables->addLayout(boxed(i18n::tr("Худшие сделки", "Worst deals"), m_worst, this));

    // The charts fold away: on a laptop screen they left the tables 5 rows. Open, they share
    // the height with the tables; folded, the tables take it all.
    auto* fold = new FoldPanel(&m_db, QStringLiteral("analytics"), i18n::tr("Графики", "Charts"), this);
    fold->content_layout()->addLayout(m_charts, 1);
    layout->addWidget(fold, fold->folded() ? 0 : 2);
    layout->addLayout(tables, 2);
    // The stretch given above fits just the state the panel was built in, so it has to follow each
    // later fold.
    connect(fold, &FoldPanel::folded_changed, this,
            [layout, fold](bool folded) { layout->setStretchFactor(fold, folded ? 0 : 2); });

    connect(refresh, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("Аналитика: не удалось обновить"), [this] { reload(); }); });
    // Comes last because it needs both tables and m_charts to exist. Unlike the button's reload,
    // this one does not go through guarded().
    reload();
}

void AnalyticsPage::reload()
{
    // One read feeds the tables and the charts, so they describe the same set of deals.
    const QList<SoldRecord> sold = m_db.deals().deal_stats().sold;
    fill(m_best, best_deals(sold));
    fill(m_worst, worst_deals(sold));
    _redraw_charts(profit_by_day(sold));
}

void AnalyticsPage::_redraw_charts(const QMap<QString, double>& by_day)
{
    // takeAt() hands the item over without deleting it, and the widget still belongs to the page,
    // so both are deleted here.
    while (QLayoutItem* item = m_charts->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w; // at once, so a reload never shows the old charts beside the new
        delete item;
    }
    // The label goes into the same layout as the charts would, so the loop above clears it on the
    // next reload.
    if (!charts::available()) {
        auto* label = new QLabel(
            i18n::tr("Модуль QtCharts не установлен", "QtCharts not installed") + charts::addon_note(), this);
        label->setProperty("class", QStringLiteral("dim"));
        m_charts->addWidget(label);
        return;
    }
    const SalesDays days = last_sales_days(by_day, 30);
    QStringList categories;
    // Drops the year to keep the axis labels short: "2024-03-15" becomes "03-15".
    for (const QString& day : days.days)
        categories << day.mid(5);
    // Without sales days, both charts still get one category to draw, a dash.
    if (categories.isEmpty())
        categories << QStringLiteral("—");
    const QSize minimum(300, 260);
    m_charts->addWidget(charts::line_chart(i18n::tr("Накопленная прибыль (30 дней)", "Cumulative profit (30 days)"),
                                           days.cumulative, {}, minimum, this, categories),
                        1);
    m_charts->addWidget(charts::bar_chart(i18n::tr("Прибыль по дням", "Profit by day"), i18n::tr("Прибыль", "Profit"),
                                          categories, days.profit, QString::fromLatin1(GOLD), minimum, this),
                        1);
}

} // namespace korvane
