#pragma once

#include "routes/routes.h"

#include <QAbstractTableModel>
#include <QList>

namespace korvane {

// The route table: one row per route, a sort value per cell under Qt::UserRole, so that a
// QSortFilterProxyModel sorts numbers as numbers.
class RoutesModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoutesModel)
public:
    // The figures a player picks a route by first; the prices and the trip's details after.
    enum Column {
        COL_ITEM,
        COL_QUALITY,
        COL_BUY_MARKET,
        COL_SELL_MARKET,
        COL_SILVER_HOUR,
        COL_PROFIT_TRIP,
        COL_PROFIT,
        COL_ROI,
        COL_BUY,
        COL_SELL,
        COL_UNITS,
        COL_LIMIT,
        COL_TRIPS,
        COL_MINUTES,
        COL_DANGER,
        COL_AGE,
        COLUMN_COUNT
    };
    static constexpr int SORT_ROLE = Qt::UserRole;

    explicit RoutesModel(QObject* parent = nullptr);

    void set_routes(QList<Route> routes);
    const QList<Route>& routes() const { return m_routes; }
    const Route* route(int row) const { return row >= 0 && row < m_routes.size() ? &m_routes[row] : nullptr; }

    static QStringList headers();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A cell's text as the table shows it; the export writes the same.
    static QString text(const Route& r, int column);
    static QVariant sort_value(const Route& r, int column);

private:
    QList<Route> m_routes;
    QStringList m_item_keys; // the folded names, once per fill: sorting by name asks thousands of times
    QStringList m_headers;
};

// The sale of a route in words: price, fee and what is left, for tool tips and the detail panel.
QString sale_text(const Route& r);
QString other_sale_text(const Route& r);
QString way_label(SaleWay way);

} // namespace korvane
