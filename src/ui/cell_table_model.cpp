/*
 * Serves ready-made cells to a view and sorts and filters them through a proxy. A page builds its
 * rows first and hands them over in one set_rows call, which also works out the header alignments.
 * The view then reads through CellSortProxy, whose comparison and filter work on the model's row
 * numbers, not on the shown ones; source_row translates back from a shown row.
 */
#include "ui/cell_table_model.h"

#include "ui/numeric_item.h"

#include <QBrush>

namespace korvane {

TableCell TableCell::number(const QVariant& value, const std::optional<QString>& text)
{
    TableCell cell;
    cell.key = numeric_sort_key(value);
    cell.text = text ? *text : numeric_text(value);
    cell.alignment = Qt::AlignCenter;
    return cell;
}

CellTableModel::CellTableModel(const QStringList& headers, QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers(headers)
    , m_header_alignment(headers.size())
{
}

int CellTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CellTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant CellTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const CellRow& row = m_rows[index.row()];
    // A row may hold fewer cells than there are headers; the rest of it shows blank.
    if (index.column() >= row.size())
        return {};
    const TableCell& cell = row[index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return cell.text;
    case Qt::TextAlignmentRole:
        if (cell.alignment)
            return int(cell.alignment);
        return {};
    case Qt::ForegroundRole:
        if (cell.foreground)
            return QBrush(*cell.foreground);
        return {};
    case Qt::UserRole:
        return cell.user;
    case Qt::DecorationRole:
        if (cell.icon)
            return *cell.icon;
        return {};
    default:
        return {};
    }
}

QVariant CellTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headers[section];
    if (role == Qt::TextAlignmentRole && m_header_alignment[section])
        return int(m_header_alignment[section] | Qt::AlignVCenter);
    return {};
}

void CellTableModel::set_rows(QList<CellRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    for (qsizetype c = 0; c < m_headers.size(); ++c) {
        m_header_alignment[c] = {};
        // The first cell with a horizontal alignment decides. A centred number (AlignCenter)
        // leaves AlignHCenter after the mask, and headerData adds AlignVCenter back; a cell with
        // only a vertical flag is passed over.
        for (const CellRow& row : m_rows)
            if (c < row.size() && (row[c].alignment & Qt::AlignHorizontal_Mask)) {
                m_header_alignment[c] = row[c].alignment & Qt::AlignHorizontal_Mask;
                break;
            }
    }
    endResetModel();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// Both rows must have a cell in this column. With keys, 9 comes before 10; as texts, "10" would
// come before "9".
bool CellTableModel::less(int left, int right, int column) const
{
    const TableCell& a = m_rows[left][column];
    const TableCell& b = m_rows[right][column];
    if (a.key && b.key)
        return *a.key < *b.key;
    return a.text < b.text;
}

CellSortProxy::CellSortProxy(CellTableModel* model, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_model(model)
{
    setSourceModel(model);
}

int CellSortProxy::source_row(int row) const
{
    // A row outside the shown range gives an invalid index, which maps to an invalid one and so to
    // -1.
    const QModelIndex source = mapToSource(index(row, 0));
    return source.isValid() ? source.row() : -1;
}

void CellSortProxy::set_filter(std::function<bool(int source_row)> accepts)
{
    // The test is run again for the rows here. If the data it reads changes later, set the filter
    // again to refresh the view.
    m_accepts = std::move(accepts);
    invalidateFilter();
}

bool CellSortProxy::filterAcceptsRow(int source_row, const QModelIndex&) const
{
    return !m_accepts || m_accepts(source_row);
}

bool CellSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return m_model->less(left.row(), right.row(), left.column());
}

} // namespace korvane
