/*
 * Lets a test read a QTableView cell by cell. Each lookup goes through the view's current model,
 * so with a proxy there the row numbers are positions on screen, not places in the source data.
 * item() hands out a ViewCell, whose getters fetch each role afresh, and visualItemRect() turns
 * the same cell back into a place in the viewport.
 */
#pragma once

#include <QAbstractItemModel>
#include <QBrush>
#include <QHeaderView>
#include <QTableView>
#include <QVariant>

#include <optional>

namespace korvane::test {

// One cell of a view's model, read the way the tests once read table items.
struct ViewCell {
    // A plain index, not a persistent one: after a sort, a filter change or a reset, fetch the
    // cell again.
    QModelIndex index;

    int row() const { return index.row(); }
    QString text() const { return index.data(Qt::DisplayRole).toString(); }
    QVariant data(int role) const { return index.data(role); }
    QBrush foreground() const { return index.data(Qt::ForegroundRole).value<QBrush>(); }
    QString toolTip() const { return index.data(Qt::ToolTipRole).toString(); }
};

// A view's rows as shown (after its tab's filter and sorting).
class ViewTable {
public:
    explicit ViewTable(QTableView* view)
        : m_view(view)
    {
    }

    QTableView* operator->() const { return m_view; }
    QTableView* view() const { return m_view; }
    int rowCount() const { return m_view->model()->rowCount(); }
    int columnCount() const { return m_view->model()->columnCount(); }
    // A row or column outside the model gives nullopt, not a cell with empty text.
    std::optional<ViewCell> item(int row, int column) const
    {
        const QModelIndex index = m_view->model()->index(row, column);
        if (!index.isValid())
            return std::nullopt;
        return ViewCell{index};
    }
    QRect visualItemRect(const std::optional<ViewCell>& cell) const
    {
        return cell ? m_view->visualRect(cell->index) : QRect();
    }
    QString header_text(int column) const { return m_view->model()->headerData(column, Qt::Horizontal).toString(); }

private:
    QTableView* m_view;
};

} // namespace korvane::test
