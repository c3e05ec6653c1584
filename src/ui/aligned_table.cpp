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
    table->verticalHeader()->setVisible(false);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(true);
    table->setShowGrid(false);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are one line high: a name longer than its column is elided, not broken into a
    // second line that the row cuts off. The name column can be widened by hand.
    table->setWordWrap(false);

    QHeaderView* header = table->horizontalHeader();
    header->setMinimumSectionSize(34);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    const int last = int(headers.size()) - 1;
    if (stretch_col && *stretch_col >= 0 && *stretch_col <= last) {
        header->setSectionResizeMode(*stretch_col, QHeaderView::Interactive);
        table->setColumnWidth(*stretch_col, name_width);
        if (last != *stretch_col)
            stretch_last_column(header);
    }
    table->verticalHeader()->setDefaultSectionSize(item_row_height());
    return table;
}

} // namespace korvane
