/*
 * Lays items out in rows that wrap at the available width, each item centred vertically in its
 * row. Measuring and placing share _arrange, so the height reported for a width is the height that
 * setGeometry then uses. The layout owns its items until takeAt hands one back, and items that
 * report themselves empty, such as hidden widgets, take neither room nor a gap in a line.
 */
#include "ui/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace korvane {

FlowLayout::FlowLayout(QWidget* parent, int spacing, bool last_at_end)
    : QLayout(parent)
    , m_gap(spacing)
    , m_last_at_end(last_at_end)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // QLayout leaves deleting the items to its subclass. takeAt gives null once the list is empty,
    // which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// The largest minimum of any single item, since at the narrowest each item stands on its own line.
// The height of several lines comes from heightForWidth.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// One line holding everything.
QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        // The gap comes before each shown item but the first: widths 50, 60 and 70 with a gap of 8
        // give 196.
        width += item->sizeHint().width() + (shown++ ? m_gap : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty())
            shown << item;

    int top = area.y();
    qsizetype first = 0;
    while (first < shown.size()) {
        // The items of this line: at least one, then as many as fit.
        qsizetype end = first + 1;
        int used = shown[first]->sizeHint().width();
        // With an area of 200 and a gap of 8, widths 90 and 100 share a line (198), and a
        // following 50 would need 256, so it starts the next one.
        while (end < shown.size() && used + m_gap + shown[end]->sizeHint().width() <= area.width()) {
            used += m_gap + shown[end]->sizeHint().width();
            ++end;
        }
        int line_height = 0;
        for (qsizetype i = first; i < end; ++i)
            line_height = std::max(line_height, shown[i]->sizeHint().height());
        if (place) {
            int x = area.x();
            for (qsizetype i = first; i < end; ++i) {
                QLayoutItem* item = shown[i];
                const QSize hint = item->sizeHint();
                // An item wider than the area has a line to itself and is cut to the area's width.
                const int width = std::min(hint.width(), area.width());
                // QRect's right() is x + width - 1, hence the + 1. The max keeps the item from
                // sliding left over its neighbour when the line is nearly full.
                if (m_last_at_end && i == shown.size() - 1)
                    x = std::max(x, area.right() + 1 - width);
                item->setGeometry(QRect(x, top + (line_height - hint.height()) / 2, width, hint.height()));
                x += width + m_gap;
            }
        }
        top += line_height + m_gap;
        first = end;
    }
    const QMargins m = contentsMargins();
    // The loop adds a gap after the last line too, taken off here: two lines of 30 with a gap of 8
    // move top by 76 and give 68 plus margins.
    return shown.isEmpty() ? m.top() + m.bottom() : top - m_gap - area.y() + m.top() + m.bottom();
}

} // namespace korvane
