#include "insight/page/history_page.h"

#include "insight/analytics.h"
#include "insight/page/history_dialogs.h"
#include "insight/page_figures.h"
#include "ui/page_tools.h"
#include "reference/data.h"
#include "scanner/scan_results.h"
#include "ui/dialogs.h"
#include "base/i18n.h"
#include "ui/widgets.h"
#include "storage/database.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

constexpr int ID_ROLE = Qt::UserRole;

QTableWidgetItem* text_item(const QString& text)
{
    return new QTableWidgetItem(text);
}

QString text_or(const QVariant& v, const QString& fallback = {})
{
    return v.isNull() || !v.isValid() ? fallback : v.toString();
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
    m_flips = make_table({i18n::tr("Предмет", "Item"), i18n::tr("Тир", "Tier"), i18n::tr("Кач.", "Qual."),
                          i18n::tr("Город", "City"), i18n::tr("Цена покупки", "Buy price"),
                          i18n::tr("ЧР чистыми", "BM net"), i18n::tr("Прибыль", "Profit"), QStringLiteral("ROI %"),
                          i18n::tr("Надёжн.", "Reliab."), i18n::tr("Стабил.", "Stabil.")},
                         0);
    keep_fill_order(m_scans);
    keep_fill_order(m_flips);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_scans);
    splitter->addWidget(m_flips);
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
    connect(m_flips, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { _open_history(row); });
    m_flips->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_flips, &QWidget::customContextMenuRequested, this, &HistoryPage::_flip_menu);
}

void HistoryPage::reload()
{
    const Rows scans = m_db.scan_list();
    {
        const QSignalBlocker block(m_scans); // the selection is made once the table is whole
        m_scans->setSortingEnabled(false);
        m_scans->setRowCount(0);
        m_scans->setRowCount(int(scans.size()));
        for (int r = 0; r < scans.size(); ++r) {
            const Row& s = scans[r];
            auto* date = text_item(date_text(s["started"]));
            date->setData(ID_ROLE, s["id"].toLongLong());
            m_scans->setItem(r, 0, date);
            m_scans->setItem(r, 1, text_item(duration_text(s["started"], s["finished"])));
            const qint64 checked = s["checked"].isNull() ? 0 : s["checked"].toLongLong();
            m_scans->setItem(r, 2, new NumericItem(checked, fmt_silver(checked)));
            const qint64 found = s["found"].isNull() ? 0 : s["found"].toLongLong();
            m_scans->setItem(r, 3, new NumericItem(found, scan_found_text(found, s["outcome"])));
            const double avg = number_or_zero(s["avg_roi"]);
            m_scans->setItem(r, 4, new NumericItem(avg, one_decimal(avg)));
            QString best = text_or(s["best_name"]);
            if (best.isEmpty())
                best = QStringLiteral("—");
            if (!s["best_profit"].isNull() && s["best_profit"].toDouble() != 0)
                best += QStringLiteral("  (") + fmt_short(s["best_profit"]) + QLatin1Char(')');
            m_scans->setItem(r, 5, text_item(best));
        }
        m_scans->setSortingEnabled(true);
        m_scans->clearSelection();
    }
    m_summary->setText(i18n::tr("Всего сканов: %1", "Total scans: %1").arg(scans.size()));
    m_flips->setSortingEnabled(false);
    m_flips->setRowCount(0);
    m_flips->setSortingEnabled(true);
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
    const ItemMetricsMap metrics = compute_all(m_db);
    const Rows flips = m_db.scan_flips(scan_id);
    m_flips->setSortingEnabled(false);
    m_flips->setRowCount(0);
    m_flips->setRowCount(int(flips.size()));
    for (int r = 0; r < flips.size(); ++r) {
        const Row& f = flips[r];
        const QString item_id = f["item_id"].toString();
        auto* name = text_item(f["name"].isNull() ? item_id : f["name"].toString());
        name->setData(ID_ROLE, item_id);
        m_flips->setItem(r, 0, name);
        m_flips->setItem(r, 1, text_item(text_or(f["tier"])));
        const qint64 q = f["quality"].isNull() ? 1 : f["quality"].toLongLong();
        m_flips->setItem(r, 2, new NumericItem(q, QString::number(q) + QLatin1Char(' ') + QUALITIES().value(int(q))));
        m_flips->setItem(r, 3, text_item(text_or(f["city"])));
        const QVariant buy = f["buy"].isNull() ? QVariant(qint64(0)) : f["buy"];
        m_flips->setItem(r, 4, new NumericItem(buy, fmt_silver(buy)));
        const QVariant bm = f["bm_net"].isNull() ? QVariant(qint64(0)) : f["bm_net"];
        m_flips->setItem(r, 5, new NumericItem(bm, fmt_silver(bm)));
        const QVariant profit = f["profit"].isNull() ? QVariant(qint64(0)) : f["profit"];
        auto* profit_cell = new NumericItem(profit, fmt_silver(profit));
        profit_cell->setForeground(profit.toDouble() >= 0 ? Qt::green : Qt::red);
        m_flips->setItem(r, 6, profit_cell);
        const double roi = number_or_zero(f["roi"]);
        m_flips->setItem(r, 7, new NumericItem(roi, one_decimal(roi)));
        const auto m = metrics.constFind(item_id);
        auto* stars = text_item(m == metrics.constEnd() ? QString() : m->stars);
        stars->setForeground(Qt::yellow);
        m_flips->setItem(r, 8, stars);
        if (m == metrics.constEnd())
            m_flips->setItem(r, 9, new NumericItem(0.0, QString()));
        else
            m_flips->setItem(r, 9,
                             new NumericItem(m->stability, QString::number(whole(m->stability)) + QLatin1Char('%')));
    }
    m_flips->setSortingEnabled(true);
}

void HistoryPage::_open_history(int flip_row)
{
    const QTableWidgetItem* cell = m_flips->item(flip_row, 0);
    if (!cell)
        return;
    guarded(QStringLiteral("История: не удалось открыть историю предмета"), [&] {
        ItemHistoryDialog dialog(m_db, cell->data(ID_ROLE).toString(), cell->text(), this);
        run_modal(dialog);
    });
}

void HistoryPage::_flip_menu(const QPoint& pos)
{
    const int row = m_flips->rowAt(pos.y());
    if (row < 0 || !m_flips->item(row, 0))
        return;
    QMenu menu(this);
    QAction* copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
    QAction* history = menu.addAction(i18n::tr("📜 Открыть историю предмета", "📜 Open item history"));
    QAction* chosen = run_menu(menu, m_flips->viewport()->mapToGlobal(pos));
    if (chosen == copy)
        QApplication::clipboard()->setText(m_flips->item(row, 0)->text());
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
