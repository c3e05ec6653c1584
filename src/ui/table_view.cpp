#include "ui/table_view.h"

#include "ui/fold_panel.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTableView>

#include <algorithm>

namespace korvane {

int item_row_height()
{
    return low_screen() ? 36 : 40;
}

namespace {

// The floor is set when the header shows and again when its font or style changes: the title's
// width depends on both, and a hidden tab's header is polished only when it first shows.
// Never on a resize, whose relayout would come back here.
class LastTitleFloor final : public QObject {
public:
    explicit LastTitleFloor(QHeaderView* header)
        : QObject(header)
        , m_header(header)
    {
        header->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            // A table that switched the stretch off has chosen its own last column.
            if (watched == m_header && m_header->stretchLastSection())
                apply();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void apply()
    {
        int last = -1;
        for (int visual = m_header->count() - 1; visual >= 0 && last < 0; --visual)
            if (!m_header->isSectionHidden(m_header->logicalIndex(visual)))
                last = m_header->logicalIndex(visual);
        if (last < 0)
            return;
        const int floor = std::max(title_width(m_header, last), m_header->minimumSectionSize());
        // Qt keeps a stretched last section at least as wide as it was last set by hand; a
        // size equal to the current one would not count as set.
        if (m_header->sectionSize(last) == floor)
            m_header->resizeSection(last, floor + 1);
        m_header->resizeSection(last, floor);
    }

    QHeaderView* m_header;
};

} // namespace

int title_width(const QHeaderView* header, int logical)
{
    QAbstractItemModel* model = header->model();
    if (!model)
        return 0;
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    int needed = 0;
    for (const QString& line :
         model->headerData(logical, header->orientation(), Qt::DisplayRole).toString().split(QLatin1Char('\n')))
        needed = std::max(needed, metrics.horizontalAdvance(line));
    // What the style takes from a section for its margins and the arrow, read off a wide one.
    QStyleOptionHeader option;
    option.initFrom(header);
    option.state |= QStyle::State_Horizontal;
    option.orientation = header->orientation();
    option.section = logical;
    option.sortIndicator = QStyleOptionHeader::SortDown;
    constexpr int PROBE = 400;
    option.rect = QRect(0, 0, PROBE, header->height() > 0 ? header->height() : 30);
    const int label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
    return needed + std::max(0, PROBE - label);
}

void stretch_last_column(QHeaderView* header)
{
    if (header->count() > 0)
        header->setSectionResizeMode(header->logicalIndex(header->count() - 1), QHeaderView::Stretch);
    header->setStretchLastSection(true);
    new LastTitleFloor(header);
}

void set_table_look(QTableView* view, int columns, std::optional<int> stretch_col, int name_width)
{
    view->verticalHeader()->setVisible(false);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are one line high: a name longer than its column is elided, not broken into a
    // second line that the row cuts off. The name column can be widened by hand.
    view->setWordWrap(false);

    QHeaderView* header = view->horizontalHeader();
    header->setMinimumSectionSize(34);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    const int last = columns - 1;
    if (stretch_col && *stretch_col >= 0 && *stretch_col <= last) {
        header->setSectionResizeMode(*stretch_col, QHeaderView::Interactive);
        view->setColumnWidth(*stretch_col, name_width);
        if (last != *stretch_col)
            stretch_last_column(header);
    }
    view->verticalHeader()->setDefaultSectionSize(item_row_height());
}

QTableView* make_table_view(QAbstractItemModel* model, std::optional<int> stretch_col, int name_width, QWidget* parent)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    set_table_look(view, model->columnCount(), stretch_col, name_width);
    // Qt's default indicator would sort by column 0 as soon as sorting is on.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    return view;
}

} // namespace korvane
