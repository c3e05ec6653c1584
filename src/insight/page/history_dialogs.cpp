/*
 * Builds two dialogs that read the scan history once, in their constructors, and do not follow
 * later changes. The first turns the stored finds of one item into key figures and two charts, or
 * into text when charts are unavailable. The second puts two scans side by side: it orders them by
 * id, summarises each, and lists the items they have in common with the change in return, profit
 * and rank.
 */
#include "insight/page/history_dialogs.h"

#include "base/i18n.h"
#include "insight/analytics.h"
#include "insight/page_figures.h"
#include "reference/data.h"
#include "scanner/scan_results.h"
#include "storage/database.h"
#include "ui/cell_table_model.h"
#include "ui/chart_view.h"
#include "ui/page_tools.h"
#include "ui/table_view.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

namespace korvane {

namespace {

// One figure as a framed box with a dim caption above the value. The "class" properties are there
// for style sheet rules to select on.
QFrame* figure_box(const QString& key, const QString& value, QWidget* parent)
{
    auto* box = new QFrame(parent);
    box->setProperty("class", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* k = new QLabel(key, box);
    k->setProperty("class", QStringLiteral("dim"));
    auto* v = new QLabel(value, box);
    v->setProperty("class", QStringLiteral("cardValue"));
    layout->addWidget(k);
    layout->addWidget(v);
    return box;
}

} // namespace

// With no stored finds for the item the dialog still opens; the lists stay empty and the parts
// below have to cope with that.
ItemHistoryDialog::ItemHistoryDialog(Database& db, const QString& item_id, const QString& name, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(i18n::tr("История предмета — %1", "Item history — %1").arg(name));
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);

    const QList<ItemHistoryPoint> rows = db.scans().item_history(item_id);
    History points;
    QList<double> roi;
    QList<double> profit;
    // Missing values become 0, so a find without a figure still counts as a point. The three lists
    // grow together, and the same index means the same find in each.
    for (const ItemHistoryPoint& r : rows) {
        points.append({r.ts, number_or_zero(r.roi), number_or_zero(r.profit)});
        // Read back from the point just added, so that the charts draw exactly the values the
        // metrics are computed from.
        roi << points.last().roi;
        profit << points.last().profit;
    }
    const auto metrics = item_metrics(points, db.scans().total_scans());
    // The 30 days are counted from the database's own clock, not from the system time directly.
    const AppearanceWindow window = appearance_window(points, 30, db.clock().local());

    layout->addWidget(h1_label(name, this));
    // The figures are left out as a whole when no metrics could be computed; the title and the
    // history below are shown either way.
    if (metrics) {
        auto* grid = new QGridLayout;
        const QList<QPair<QString, QString>> figures = {
            {i18n::tr("Надёжность", "Reliability"),
             metrics->stars + QStringLiteral("  ") + QString::number(whole(metrics->reliability)) + QLatin1Char('%')},
            {i18n::tr("Стабильность", "Stability"), QString::number(whole(metrics->stability)) + QLatin1Char('%')},
            {i18n::tr("Средний ROI", "Average ROI"), one_decimal(metrics->avg_roi) + QLatin1Char('%')},
            {i18n::tr("Средняя прибыль", "Average profit"), fmt_silver(metrics->avg_profit)},
            {i18n::tr("Тренд ROI", "ROI trend"), trend_text(metrics->trend_dir, metrics->trend_days)},
            {i18n::tr("За 30 дней", "Last 30 days"),
             i18n::tr("найден %1 из %2 дней", "found %1 of %2 days").arg(window.days_found).arg(window.days)},
            {i18n::tr("Всего находок", "Total finds"), QString::number(metrics->appearances)},
        };
        // Four boxes to a row: the seven figures fill row 0 with indexes 0 to 3 and row 1 with 4
        // to 6.
        for (int i = 0; i < figures.size(); ++i)
            grid->addWidget(figure_box(figures[i].first, figures[i].second, this), i / 4, i % 4);
        layout->addLayout(grid);
    }

    // Charts can be unavailable at run time. The return history is then written out as text, and
    // the profit history is not shown.
    if (charts::available()) {
        layout->addWidget(charts::line_chart(i18n::tr("История ROI, %", "ROI history, %"), roi,
                                             QString::fromLatin1(GOLD), QSize(0, 200), this),
                          1);
        layout->addWidget(charts::line_chart(i18n::tr("История прибыли, серебро", "Profit history, silver"), profit,
                                             QString::fromLatin1(GREEN), QSize(0, 200), this),
                          1);
    } else {
        auto* text = new QLabel(i18n::tr("Графики недоступны", "Charts unavailable") + charts::addon_note() +
                                    i18n::tr(". История ROI: ", ". ROI history: ") + roi_history_text(roi),
                                this);
        text->setWordWrap(true);
        text->setProperty("class", QStringLiteral("dim"));
        layout->addWidget(text);
    }
}

// The two ids may come in either order. Inside, "a" is the scan with the higher id, treated as the
// newer one, and "b" the older.
CompareDialog::CompareDialog(Database& db, qint64 id_a, qint64 id_b, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(i18n::tr("Сравнение сканов", "Compare scans"));
    resize(760, 560);
    // Given 3 and 8, this makes id_a 8 and id_b 3. The labels, the comparison and the rank column
    // below all rely on that order.
    if (id_b > id_a)
        std::swap(id_a, id_b);

    // An id that is not in the scan list leaves its entry default-constructed, and the dialog is
    // built from that.
    ScanListEntry scan_a;
    ScanListEntry scan_b;
    for (const ScanListEntry& s : db.scans().scan_list()) {
        // Two separate tests rather than an else, so that the same id given twice fills both
        // entries.
        if (s.id == id_a)
            scan_a = s;
        if (s.id == id_b)
            scan_b = s;
    }
    const auto summary = [](const ScanListEntry& s) {
        const qint64 found = s.found.value_or(0);
        const QString best =
            s.best_name.value_or(QString()).isEmpty() ? QStringLiteral("—") : s.best_name.value_or(QString());
        // The last two texts go in with a single arg() call, which replaces both places at once.
        // An item name that happens to contain something like %3 is therefore left as it is.
        return i18n::tr("найдено %1, ср. ROI %2%, лучший %3", "found %1, avg ROI %2%, best %3")
            .arg(found)
            .arg(one_decimal(number_or_zero(s.avg_roi)), best);
    };

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(h1_label(date_text(scan_a.started) + QStringLiteral("  ↔  ") + date_text(scan_b.started), this));
    auto* newer = new QLabel(i18n::tr("Новее: ", "Newer: ") + summary(scan_a), this);
    auto* older = new QLabel(i18n::tr("Старее: ", "Older: ") + summary(scan_b), this);
    // The summary contains an item name. By default a label guesses whether its text is markup, so
    // plain text is set to show the name literally.
    newer->setTextFormat(Qt::PlainText);
    older->setTextFormat(Qt::PlainText);
    layout->addWidget(newer);
    layout->addWidget(older);

    // The newer scan is passed first; the rank column prints rank_b before rank_a, so it reads
    // from the older place to the newer one.
    const QList<CompareRow> rows = compare_scans(db.scans().scan_flips(id_a), db.scans().scan_flips(id_b));
    layout->addWidget(new QLabel(i18n::tr("Общих предметов: %1", "Common items: %1").arg(rows.size()), this));

    m_rows = new CellTableModel({i18n::tr("Предмет", "Item"), QStringLiteral("ROI Δ"),
                                 i18n::tr("Прибыль Δ", "Profit Δ"), i18n::tr("Место", "Rank")},
                                this);
    QList<CellRow> cells;
    cells.reserve(rows.size());
    for (const CompareRow& c : rows) {
        TableCell name = TableCell::plain(c.name);
        // The id travels with the name cell without being displayed.
        name.user = c.item_id;
        TableCell roi = TableCell::number(c.d_roi, signed_one_decimal(c.d_roi));
        // No change counts as a gain: a difference of 0 is green, here and in the profit cell.
        roi.foreground = c.d_roi >= 0 ? QColor(Qt::green) : QColor(Qt::red);
        TableCell profit = TableCell::number(c.d_profit, signed_grouped(c.d_profit));
        profit.foreground = c.d_profit >= 0 ? QColor(Qt::green) : QColor(Qt::red);
        cells << CellRow{name, roi, profit, TableCell::plain(QStringLiteral("%1 → %2").arg(c.rank_b).arg(c.rank_a))};
    }
    m_rows->set_rows(std::move(cells));
    // Sorting happens in the proxy, so row numbers in the table can differ from those in m_rows
    // and must be mapped before cells are read.
    m_table = make_table_view(new CellSortProxy(m_rows, this), 0, 230, this);
    layout->addWidget(m_table, 1);
}

} // namespace korvane
