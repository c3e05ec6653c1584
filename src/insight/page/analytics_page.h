#pragma once

#include <QWidget>

class QHBoxLayout;

namespace korvane {

class AlignedTable;
class Database;

// The profit of the user's sold deals over the last 30 days that had sales, and the ten
// best and worst deals.
class AnalyticsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AnalyticsPage)
public:
    explicit AnalyticsPage(Database& db, QWidget* parent = nullptr);

    void reload();

    AlignedTable* best_table() const { return m_best; }
    AlignedTable* worst_table() const { return m_worst; }
    QHBoxLayout* chart_row() const { return m_charts; }

private:
    void _redraw_charts(const QMap<QString, double>& by_day);

    Database& m_db;
    QHBoxLayout* m_charts = nullptr;
    AlignedTable* m_best = nullptr;
    AlignedTable* m_worst = nullptr;
};

} // namespace korvane
