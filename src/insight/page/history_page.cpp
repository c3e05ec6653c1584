#include "insight/page/history_page.h"

#include "base/i18n.h"
#include "insight/analytics.h"
#include "insight/page/history_dialogs.h"
#include "insight/page_figures.h"
#include "reference/data.h"
#include "scanner/scan_results.h"
#include "storage/database.h"
#include "ui/dialogs.h"
#include "ui/flip_table_model.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/table_view.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

constexpr int ID_ROLE = Qt::UserRole;

QTableWidgetItem* text_item(const QString& text)
{
    return new QTableWidgetItem(text);
}

} // namespace

HistoryPage::HistoryPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    QLabel* title = h1_label(i18n::tr("История сканирований", "Scan history"), this);
    auto* hint = new QLabel(i18n::tr("Программа сохраняет каждый завершённый скан и строит по нему собственную историю "
                                     "рынка. Двойной клик по предмету — история ROI и прибыли. Выделите два скана и "
                                     "нажмите «Сравнить».",
                                     "The app saves every completed scan and builds its own market history. "
                                     "Double-click an item for ROI and profit history. Select two scans and click "
                                     "\"Compare\"."),
                            this);
    hint->setWordWrap(true);
    hint->setProperty("class", QStringLiteral("dim"));

    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(i18n::tr("🔄  Обновить", "🔄  Refresh"), this);
    auto* compare = new QPushButton(i18n::tr("⚖  Сравнить выбранные", "⚖  Compare selected"), this);
    m_summary = new QLabel(this);
    m_summary->setProperty("class", QStringLiteral("dim"));
    buttons->addWidget(refresh);
    buttons->addWidget(compare);
    buttons->addStretch(1);
    buttons->addWidget(m_summary);

    m_scans = make_table({i18n::tr("Дата и время", "Date & time"), i18n::tr("Длит.", "Dur."),
                          i18n::tr("Проверено", "Checked"), i18n::tr("Найдено", "Found"),
                          i18n::tr("Ср. ROI %", "Avg ROI %"), i18n::tr("Лучший предмет", "Best item")},
                         5);
    m_flip_model = new FlipTableModel(FlipColumns::History, FlipTableModel::Fold::CaseFold, this);
    m_flip_rows = new FlipTabProxy(m_flip_model, QString(), this);
    m_flips = make_table_view(m_flip_rows, 0);
    // Widths from the first hundred rows, as the live tables: measuring a thousand rows of a
    // large scan at every selection and sort held the window for a tenth of a second.
    m_flips->horizontalHeader()->setResizeContentsPrecision(100);
    keep_fill_order(m_scans);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_scans);
    splitter->addWidget(m_flips);
    // On a laptop screen the found items take most of the height, so that ten of them show.
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->availableGeometry().height() < FoldPanel::FOLD_BELOW_HEIGHT)
        splitter->setSizes({140, 560});
    else
        splitter->setSizes({320, 380});

    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    layout->addWidget(splitter, 1);

    connect(refresh, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("История: не удалось обновить"), [this] { reload(); }); });
    connect(compare, &QPushButton::clicked, this, &HistoryPage::_compare);
    connect(m_scans, &QTableWidget::itemSelectionChanged, this,
            [this] { guarded(QStringLiteral("История: не удалось показать скан"), [this] { _on_selection(); }); });
    connect(m_flips, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { _open_history(index.row()); });
    m_flips->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_flips, &QWidget::customContextMenuRequested, this, &HistoryPage::_flip_menu);
}

void HistoryPage::reload()
{
    const QList<ScanListEntry> scans = m_db.scans().scan_list();
    {
        const QSignalBlocker block(m_scans); // the selection is made once the table is whole
        m_scans->setSortingEnabled(false);
        m_scans->setRowCount(0);
        m_scans->setRowCount(int(scans.size()));
        for (int r = 0; r < scans.size(); ++r) {
            const ScanListEntry& s = scans[r];
            auto* date = text_item(date_text(s.started));
            date->setData(ID_ROLE, s.id);
            m_scans->setItem(r, 0, date);
            m_scans->setItem(r, 1, text_item(duration_text(s.started, s.finished)));
            const qint64 checked = s.checked.value_or(0);
            m_scans->setItem(r, 2, new NumericItem(checked, fmt_silver(checked)));
            const qint64 found = s.found.value_or(0);
            m_scans->setItem(r, 3, new NumericItem(found, scan_found_text(found, s.outcome)));
            const double avg = number_or_zero(s.avg_roi);
            m_scans->setItem(r, 4, new NumericItem(avg, one_decimal(avg)));
            QString best = s.best_name.value_or(QString());
            if (best.isEmpty())
                best = QStringLiteral("—");
            if (!s.best_profit.isNull() && s.best_profit.toDouble() != 0)
                best += QStringLiteral("  (") + fmt_short(s.best_profit) + QLatin1Char(')');
            m_scans->setItem(r, 5, text_item(best));
        }
        m_scans->setSortingEnabled(true);
        m_scans->clearSelection();
    }
    m_summary->setText(i18n::tr("Всего сканов: %1", "Total scans: %1").arg(scans.size()));
    m_flip_model->clear();
    if (m_scans->rowCount() > 0)
        m_scans->selectRow(0);
}

QList<qint64> HistoryPage::_selected_scan_ids() const
{
    QList<qint64> ids;
    for (const QModelIndex& index : m_scans->selectionModel()->selectedRows(0))
        if (const QTableWidgetItem* cell = m_scans->item(index.row(), 0))
            ids << cell->data(ID_ROLE).toLongLong();
    return ids;
}

void HistoryPage::_on_selection()
{
    const QList<qint64> ids = _selected_scan_ids();
    if (!ids.isEmpty())
        _show_flips(ids.last());
}

void HistoryPage::_show_flips(qint64 scan_id)
{
    const QList<ScanFlip> rows = m_db.scans().scan_flips(scan_id);
    FlipList flips;
    flips.reserve(rows.size());
    for (const ScanFlip& r : rows) {
        Flip f;
        f.item_id = r.item_id;
        f.name = r.name.value_or(f.item_id);
        f.tier = r.tier.value_or(QString());
        f.quality = r.quality ? int(*r.quality) : 1;
        f.city = r.city.value_or(QString());
        f.buy = r.buy.value_or(0);
        f.bm = r.bm_net.value_or(0);
        f.profit = r.profit.value_or(0);
        f.pct = r.roi.value_or(0);
        flips << f;
    }
    m_flip_model->set_metrics(compute_all(m_db));
    m_flip_model->set_flips(flips);
}

void HistoryPage::_open_history(int flip_row)
{
    const int row = m_flip_rows->source_row(flip_row);
    if (row < 0)
        return;
    guarded(QStringLiteral("История: не удалось открыть историю предмета"), [&] {
        ItemHistoryDialog dialog(m_db, m_flip_model->flip(row).item_id, m_flip_model->name(row), this);
        run_modal(dialog);
    });
}

void HistoryPage::_flip_menu(const QPoint& pos)
{
    const int row = m_flips->rowAt(pos.y());
    if (row < 0 || m_flip_rows->source_row(row) < 0)
        return;
    QMenu menu(this);
    QAction* copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
    QAction* history = menu.addAction(i18n::tr("📜 Открыть историю предмета", "📜 Open item history"));
    QAction* chosen = run_menu(menu, m_flips->viewport()->mapToGlobal(pos));
    if (chosen == copy)
        QApplication::clipboard()->setText(m_flip_model->name(m_flip_rows->source_row(row)));
    else if (chosen == history)
        _open_history(row);
}

void HistoryPage::_compare()
{
    const QList<qint64> ids = _selected_scan_ids();
    if (ids.size() != 2) {
        dialogs::information(
            this, i18n::tr("Сравнение", "Compare"),
            i18n::tr("Выделите ровно два скана (Ctrl+клик).", "Select exactly two scans (Ctrl+click)."));
        return;
    }
    guarded(QStringLiteral("История: не удалось сравнить сканы"), [&] {
        CompareDialog dialog(m_db, ids[0], ids[1], this);
        run_modal(dialog);
    });
}

} // namespace korvane
