#include "ui/aligned_table.h"

#include "ui/table_view.h"

#include <QHeaderView>

namespace korvane {

AlignedTable::AlignedTable(QWidget* parent)
    : QTableWidget(parent)
{
}

AlignedTable::AlignedTable(int rows, int columns, QWidget* parent)
    : QTableWidget(rows, columns, parent)
{
}

void AlignedTable::setItem(int row, int column, QTableWidgetItem* item)
{
    QTableWidget::setItem(row, column, item);
    // Pages set thousands of cells per refresh: once a column is decided this is one lookup.
    if (!item || m_aligned.contains(column))
        return;
    QTableWidgetItem* header = horizontalHeaderItem(column);
    if (!header)
        return;
    const Qt::Alignment horizontal = Qt::Alignment(item->textAlignment()) & Qt::AlignHorizontal_Mask;
    if (!horizontal)
        return; // a plain item leaves the column open for a later one
    header->setTextAlignment(horizontal | Qt::AlignVCenter);
    m_aligned.insert(column);
}

void AlignedTable::setRowCount(int rows)
{
    if (rows == 0)
        m_aligned.clear();
    QTableWidget::setRowCount(rows);
}

AlignedTable* make_table(const QStringList& headers, std::optional<int> stretch_col, int name_width, QWidget* parent)
{
    auto* table = new AlignedTable(0, int(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    set_table_look(table, int(headers.size()), stretch_col, name_width);
    table->setSortingEnabled(true);
    return table;
}

} // namespace korvane
