#pragma once

#include <QSet>
#include <QStringList>
#include <QTableWidget>

#include <optional>

namespace korvane {

// A table whose header follows the horizontal alignment of its data: the first item with an
// explicit horizontal alignment in a column decides that column's header. Qt leaves header
// texts left-aligned while NumericItem centres its values, which puts headers visibly apart
// from their columns.
//
// setItem and setRowCount hide QTableWidget's (they are not virtual): call them through an
// AlignedTable pointer, as make_table hands out.
class AlignedTable final : public QTableWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AlignedTable)
public:
    explicit AlignedTable(QWidget* parent = nullptr);
    AlignedTable(int rows, int columns, QWidget* parent = nullptr);

    void setItem(int row, int column, QTableWidgetItem* item);
    // 0 forgets the decided columns, so the next filling decides again.
    void setRowCount(int rows);

    bool is_header_aligned(int column) const { return m_aligned.contains(column); }

private:
    QSet<int> m_aligned;
};

// A table with the program's settings: no row numbers, alternating rows, whole-row extended
// selection, read-only, sortable, no grid, 40 px rows, columns sized to their contents.
// `stretch_col` (the item-name column) is user-resizable at `name_width` px instead, and the
// last column then fills the rest; without it every column keeps sizing to its contents.
AlignedTable* make_table(const QStringList& headers, std::optional<int> stretch_col = 1, int name_width = 230,
                         QWidget* parent = nullptr);

} // namespace korvane
