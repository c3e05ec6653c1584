#pragma once

#include "ui/flip_table_model.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTabWidget>

class QPoint;
class QTableView;

namespace korvane {

class Database;

// The flip tables of the Scanner and the Live Scanner: one model, a tab of all cities and
// one per buy city, each a filtered and sorted view of it, the tab titles with each tab's
// count and averages, the search by name and the row menu (buy, copy the name, add to
// favourites). The page records a purchase when the menu asks for one.
class FlipTabs final : public QTabWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlipTabs)
public:
    // `place` begins the log text of a failure ("Сканер", "Сканер IRL").
    FlipTabs(FlipColumns columns, FlipTableModel::Fold fold, Database& db, const QString& place,
             QWidget* parent = nullptr);

    FlipTableModel* model() const { return m_model; }
    QTableView* view(int tab) const { return m_views.value(tab); }
    FlipTabProxy* proxy(int tab) const { return m_proxies.value(tab); }
    const QList<QTableView*>& views() const { return m_views; }

    // New flips for every tab. With `hidden_wait` only the tab in view shows them at once, and
    // another tab when it is opened (show_tab): a refill then filters one tab, not seven.
    void fill(const FlipList& flips, bool hidden_wait);
    void show_tab(int tab);
    // Flips added to every tab, each sorted again by its column.
    void append(const FlipList& flips);
    // New names for items shown, each tab sorted again by its column.
    void rename(const QHash<QString, QString>& names);

    // Trimmed and folded as the model folds names; blank shows every row.
    void set_search(const QString& text);
    // Each tab's title with its count, average profit and average ROI, or the bare title
    // when the tab has no rows.
    void refresh_titles();
    // The row menu at a point of a view's viewport.
    void context_menu(QTableView* view, const QPoint& pos);

signals:
    void buy_requested(const korvane::Flip& flip);

private:
    void _show_max_buy_after_roi(QTableView* view);

    Database& m_db;
    QString m_place;
    FlipTableModel* m_model = nullptr;
    QStringList m_titles; // the bare titles, in tab order
    QList<FlipTabProxy*> m_proxies;
    QList<QTableView*> m_views;
};

} // namespace korvane
