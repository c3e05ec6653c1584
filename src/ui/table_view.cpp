#include "ui/table_view.h"

#include "ui/fold_panel.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTableView>

namespace korvane {

int item_row_height()
{
    return low_screen() ? 36 : 40;
}

QTableView* make_table_view(QAbstractItemModel* model, std::optional<int> stretch_col, int name_width, QWidget* parent)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->verticalHeader()->setVisible(false);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's default indicator would sort by column 0 as soon as sorting is on.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    view->setShowGrid(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are one line high: a name longer than its column is elided, not broken into a
    // second line that the row cuts off. The name column can be widened by hand.
    view->setWordWrap(false);

    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(34);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    const int last = model->columnCount() - 1;
    if (stretch_col && *stretch_col >= 0 && *stretch_col <= last) {
        header->setSectionResizeMode(*stretch_col, QHeaderView::Interactive);
        view->setColumnWidth(*stretch_col, name_width);
        if (last != *stretch_col)
            header->setSectionResizeMode(last, QHeaderView::Stretch);
    }
    view->verticalHeader()->setDefaultSectionSize(item_row_height());
    return view;
}

} // namespace korvane
