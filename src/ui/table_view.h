#pragma once

#include <optional>

class QAbstractItemModel;
class QHeaderView;
class QTableView;
class QWidget;

namespace korvane {

// make_table's settings for a view over a model: no row numbers, alternating rows, whole-row
// extended selection, read-only, sortable, no grid, 40 px rows, columns sized to their
// contents, `stretch_col` user-resizable at `name_width` px and the last column filling the
// rest. The view starts sorted by no column, in the model's order; sort it by one to have it so.
QTableView* make_table_view(QAbstractItemModel* model, std::optional<int> stretch_col = 1, int name_width = 230,
                            QWidget* parent = nullptr);

// make_table's and make_table_view's settings, but for sorting, on a view of `columns`
// columns.
void set_table_look(QTableView* view, int columns, std::optional<int> stretch_col, int name_width);

// The height of a table row: a 32 px icon with room around it, less room on a low screen so
// that ten rows show at 1366×768.
int item_row_height();

// The header's last column takes the room the others leave, but never less than its title
// needs beside the sort arrow. A plain stretched column is squeezed to the minimum section
// size once the others fill the view, and its title is cut ("ROI %" read "R…").
void stretch_last_column(QHeaderView* header);

// The width a section needs to show its title whole, in the header's bold font, beside the
// sort arrow of its style.
int title_width(const QHeaderView* header, int logical);

} // namespace korvane
