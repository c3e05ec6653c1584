/*
 * Shows one flip table as a set of tabs, the first for all cities and one more for each scan city.
 * The tabs share a single model and differ in their proxy, so a refill, a batch or a rename is
 * applied once to the model and then reaches the proxies. Titles, proxies and views are parallel
 * lists whose index is also the tab's number. Changing the rows leaves the tab titles as they are
 * until refresh_titles() is called.
 */
#include "ui/flip_tabs.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/table_tools.h"
#include "ui/table_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include <cmath>

namespace korvane {

FlipTabs::FlipTabs(FlipColumns columns, FlipTableModel::Fold fold, Database& db, const QString& place, QWidget* parent)
    : QTabWidget(parent)
    , m_db(db)
    , m_place(place)
    , m_model(new FlipTableModel(columns, fold, this))
{
    // The empty name stands for all cities and must stay first, as refresh_titles() counts every
    // flip into tab 0.
    QStringList cities{QString()};
    cities << SCAN_CITIES();
    for (const QString& city : cities) {
        auto* proxy = new FlipTabProxy(m_model, city, this);
        QTableView* view = make_table_view(proxy, m_model->name_column(), 230, this);
        if (columns != FlipColumns::History)
            _show_max_buy_after_roi(view);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& pos) { context_menu(view, pos); });
        const QString title = city.isEmpty() ? i18n::tr("Все города", "All cities") : city;
        m_titles << title;
        m_proxies << proxy;
        m_views << view;
        addTab(view, title);
    }
}

void FlipTabs::_show_max_buy_after_roi(QTableView* view)
{
    // The highest price worth paying stands after ROI in view (the model keeps its order):
    // before it, profit and ROI fell out of a 1600-pixel screen's window.
    QHeaderView* header = view->horizontalHeader();
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (m_model->headerData(c, Qt::Horizontal).toString() != QStringLiteral("ROI %"))
            continue;
        // In the scanner's table ROI is section 11 and the limit 9; in the live one they are 12
        // and 10. moveSection() takes visual positions, hence the two lookups, and the model's
        // column numbers stay the same.
        const int max_buy = c - 2; // max buy, profit, ROI
        if (max_buy >= 0)
            header->moveSection(header->visualIndex(max_buy), header->visualIndex(c));
        return;
    }
}

void FlipTabs::fill(const FlipList& flips, bool hidden_wait)
{
    // The flags are set before the refill and without refiltering, because the reset in
    // set_flips() makes the proxies filter anyway. Waiting tabs hold no rows until show_tab().
    for (qsizetype t = 0; t < m_proxies.size(); ++t)
        m_proxies[t]->set_shown(!hidden_wait || t == currentIndex(), false);
    m_model->set_flips(flips);
}

void FlipTabs::append(const FlipList& flips)
{
    m_model->append(flips);
    for (FlipTabProxy* proxy : m_proxies)
        proxy->resort();
}

void FlipTabs::rename(const QHash<QString, QString>& names)
{
    m_model->rename(names);
    for (FlipTabProxy* proxy : m_proxies)
        proxy->resort();
}

void FlipTabs::show_tab(int tab)
{
    if (FlipTabProxy* proxy = m_proxies.value(tab))
        proxy->set_shown(true);
}

void FlipTabs::set_search(const QString& text)
{
    const QString needle = m_model->fold(text.trimmed());
    for (FlipTabProxy* proxy : m_proxies)
        proxy->set_needle(needle);
}

// Sums come from the model, not the proxies, so neither the search text nor a waiting tab changes
// a title. A flip from a city without a tab counts in the first one alone. Three flips with
// profits 1000, 2000 and 6000 and ROI 10, 20 and 33 give means of 3000 and 21%.
void FlipTabs::refresh_titles()
{
    struct Sums {
        qsizetype n = 0;
        double profit = 0;
        double pct = 0;
    };
    QList<Sums> sums(m_proxies.size());
    const auto add = [&](qsizetype t, const Flip& f) {
        ++sums[t].n;
        sums[t].profit += double(f.profit);
        sums[t].pct += f.pct;
    };
    for (const Flip& f : m_model->flips()) {
        add(0, f);
        for (qsizetype t = 1; t < m_proxies.size(); ++t)
            if (m_proxies[t]->city() == f.city) {
                add(t, f);
                break;
            }
    }
    for (qsizetype t = 0; t < m_proxies.size(); ++t) {
        const Sums& s = sums[t];
        if (s.n == 0) {
            setTabText(int(t), m_titles[t]);
            continue;
        }
        const double n = double(s.n);
        setTabText(int(t), QStringLiteral("%1 (%2 | ⌀%3 | %4%)")
                               .arg(m_titles[t])
                               .arg(s.n)
                               .arg(fmt_short(s.profit / n))
                               .arg(qint64(std::nearbyint(s.pct / n))));
    }
}

void FlipTabs::context_menu(QTableView* view, const QPoint& pos)
{
    const QModelIndex hit = view->indexAt(pos);
    const auto* proxy = qobject_cast<const FlipTabProxy*>(view->model());
    if (!hit.isValid() || !proxy)
        return;
    const int row = proxy->source_row(hit.row());
    if (row < 0)
        return;
    // Taken by value before the menu opens, so the chosen action uses the flip that was clicked
    // even if the rows change meanwhile.
    const QString name = m_model->name(row);
    const QString item_id = m_model->flip(row).item_id;
    const Flip flip = m_model->flip(row);

    QMenu menu(this);
    QAction* buy = menu.addAction(i18n::tr("🛒 Купил «%1»…", "🛒 Bought \"%1\"…").arg(name));
    QAction* copy = menu.addAction(i18n::tr("📋 Копировать «%1»", "📋 Copy \"%1\"").arg(name));
    QAction* favorite = menu.addAction(i18n::tr("⭐ В избранное", "⭐ Add to favorites"));
    QAction* chosen = run_menu(menu, view->viewport()->mapToGlobal(pos));
    if (chosen == buy) {
        emit buy_requested(flip);
    } else if (chosen == copy) {
        QApplication::clipboard()->setText(name);
    } else if (chosen == favorite) {
        // An exception must not travel out of a slot into Qt's event handling, so a failed add
        // ends in the log.
        try {
            m_db.favorites().add(item_id);
        } catch (...) {
            log_exc(m_place + QStringLiteral(": не удалось добавить в избранное"));
        }
    }
}

} // namespace korvane
