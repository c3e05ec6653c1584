/*
 * Feeds the journal's deals to Qt views in two shapes: a flat sortable table and a tree of days
 * with their deals. Both models take a loaded journal and a list of row numbers through
 * set_lines() and format each cell when the view asks for it. The shared helpers keep item texts,
 * dashes and row backgrounds alike in both. Sorting the table reorders the row numbers and leaves
 * the journal as it is, while the tree groups and totals its days once per set_lines().
 */
#include "deals/page/deal_models.h"

#include "base/i18n.h"
#include "deals/page/deal_dialogs.h"
#include "reference/data.h"
#include "ui/table_tools.h"
#include "ui/theme.h"

#include <QBrush>
#include <QColor>
#include <QDate>
#include <QFont>

#include <algorithm>

namespace korvane {

namespace {

const QString DASH = QStringLiteral("—");
const QColor LISTED_BG(43, 38, 20);
const QColor SOLD_BG(20, 40, 30);

QVariant background_of(const DealLine& line)
{
    if (line.status == QLatin1String("listed"))
        return QBrush(LISTED_BG);
    if (line.status == QLatin1String("sold"))
        return QBrush(SOLD_BG);
    return {};
}

QVariant tooltip_of(const DealLine& line)
{
    if (line.comment.isEmpty())
        return {};
    return QStringLiteral("💬 ") + line.comment;
}

// A value of 0 counts as a gain and is green. Projected figures keep the hue at alpha 150 of 255,
// so they look paler than realised ones.
QColor theme_colour(double value, bool projected)
{
    QColor c(QString::fromLatin1(value >= 0 ? GREEN : RED));
    if (projected)
        c.setAlpha(150);
    return c;
}

bool table_centred(int column)
{
    switch (column) {
    case DealTableModel::ID:
    case DealTableModel::STATUS:
    case DealTableModel::QTY:
    case DealTableModel::BOUGHT:
    case DealTableModel::LISTED:
    case DealTableModel::SOLD:
    case DealTableModel::FEE:
    case DealTableModel::PROFIT:
    case DealTableModel::ROI:
        return true;
    default:
        return false;
    }
}

// The value a column sorts by; nullopt for the columns that sort by their text.
std::optional<double> sort_value(const DealLine& d, int column)
{
    // Prices and figures that show a dash sort as 0, so they stand among real zeros and ahead of
    // losses in a descending sort. Whether a column is numeric must depend on the column alone;
    // sort() relies on that.
    switch (column) {
    case DealTableModel::ID:
        return double(d.id);
    case DealTableModel::QTY:
        return double(d.qty);
    case DealTableModel::BOUGHT:
        return d.buy_price;
    case DealTableModel::LISTED:
        return d.list_price.value_or(0);
    case DealTableModel::SOLD:
        return d.sold_price.value_or(0);
    case DealTableModel::FEE:
        return d.has_figures ? d.fee : 0;
    case DealTableModel::PROFIT:
        return d.has_figures ? d.profit : 0;
    case DealTableModel::ROI:
        return d.has_figures ? d.roi : 0;
    default:
        return std::nullopt;
    }
}

} // namespace

QString deal_item_text(const DealLine& line)
{
    return line.comment.isEmpty() ? line.name : QStringLiteral("💬 ") + line.name;
}

QString price_or_dash(const std::optional<double>& price)
{
    return price ? fmt_silver(*price) : DASH;
}

// Without figures the value passed in is not used, so callers need not check first. The tilde
// tells projected figures from realised ones.
QString figure_text(const DealLine& line, double value, bool roi)
{
    if (!line.has_figures)
        return DASH;
    const QString prefix = line.projected ? QStringLiteral("~") : QString();
    return prefix + (roi ? fixed_text(value, 1) : fmt_silver(value));
}

// Each item is read once. A picture that cannot be decoded is cached as an empty value too, so a
// missing icon does not repeat the read on every repaint.
QVariant IconCache::icon(const QString& item_id)
{
    if (item_id.isEmpty())
        return {};
    auto it = m_icons.find(item_id);
    if (it == m_icons.end()) {
        QVariant icon;
        if (const auto pixmap = pixmap_from_bytes(m_read(item_id), 32))
            icon = *pixmap;
        it = m_icons.insert(item_id, icon);
    }
    return it.value();
}

// ---- deals table

DealTableModel::DealTableModel(std::unique_ptr<IconCache> icons, QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers(deal_headers())
    , m_icons(std::move(icons))
{
}

// The reset makes views drop their indexes, since the new rows may have nothing in common with the
// old ones. The given order is shown as it is until sort() is called.
void DealTableModel::set_lines(DealJournal journal, QList<int> rows)
{
    beginResetModel();
    m_journal = std::move(journal);
    m_rows = std::move(rows);
    endResetModel();
}

int DealTableModel::row_of(qint64 deal_id) const
{
    for (int r = 0; r < m_rows.size(); ++r)
        if (line_at(r).id == deal_id)
            return r;
    return -1;
}

// A valid parent means a cell, and the cells of a flat table have no children. While the journal
// is null the table is empty.
int DealTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_journal ? 0 : int(m_rows.size());
}

int DealTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMNS;
}

QString DealTableModel::text(int row, int column) const
{
    return cell_text(line_at(row), column);
}

// sort() also uses these texts as keys, so a change of format can change the order: dates sort by
// time because the year comes first, and the dash of an undated deal comes after digits.
QString DealTableModel::cell_text(const DealLine& d, int column)
{
    switch (column) {
    case ID:
        return QString::number(d.id);
    case STATUS:
        return d.by_mail ? QStringLiteral("✉ ") + status_text(d.status) : status_text(d.status);
    case ICON:
        return {};
    case ITEM:
        return deal_item_text(d);
    case CHARACTER:
        return d.character;
    case QTY:
        return QString::number(d.qty);
    case BOUGHT:
        return fmt_silver(d.buy_price);
    case CITY:
        return d.buy_city;
    case BUY_DATE:
        return short_time(d.buy_ts);
    case LISTED:
        return price_or_dash(d.list_price);
    case LIST_DATE:
        return d.list_ts.isEmpty() ? DASH : short_time(d.list_ts);
    case SOLD:
        return price_or_dash(d.sold_price);
    case SELL_DATE:
        return d.sold_ts.isEmpty() ? DASH : short_time(d.sold_ts);
    case FEE:
        return figure_text(d, d.fee, false);
    case PROFIT:
        return figure_text(d, d.profit, false);
    case ROI:
        return figure_text(d, d.roi, true);
    default:
        return {};
    }
}

QVariant DealTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_journal || index.row() >= m_rows.size())
        return {};
    const int column = index.column();
    const DealLine& d = line_at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return column == ICON ? QVariant() : QVariant(cell_text(d, column));
    case Qt::DecorationRole:
        return column == ICON && m_icons ? m_icons->icon(d.item_id) : QVariant();
    case Qt::TextAlignmentRole:
        return table_centred(column) ? QVariant(int(Qt::AlignCenter)) : QVariant();
    case Qt::BackgroundRole:
        return background_of(d);
    case Qt::ToolTipRole:
        // The forecast is per unit and the profit is for the whole deal, so the forecast is
        // multiplied: 120 a unit for 5 units is shown as 600 beside the realised profit. A comment
        // keeps its own line above.
        if (column == PROFIT && d.status == QLatin1String("sold") && d.predicted_unit_profit) {
            const QString tip = i18n::tr("Прогноз: %1, факт: %2", "Forecast: %1, realised: %2")
                                    .arg(fmt_silver(*d.predicted_unit_profit * double(d.qty)), fmt_silver(d.profit));
            return d.comment.isEmpty() ? tip : tooltip_of(d).toString() + QLatin1Char('\n') + tip;
        }
        return tooltip_of(d);
    case Qt::ForegroundRole:
        if ((column == PROFIT || column == ROI) && d.has_figures) {
            const double v = column == PROFIT ? d.profit : d.roi;
            if (d.projected)
                return QBrush(v >= 0 ? Qt::darkGreen : Qt::darkRed);
            return QBrush(v >= 0 ? Qt::green : Qt::red);
        }
        return {};
    case IdRole:
        return d.id;
    default:
        return {};
    }
}

QVariant DealTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headers.at(section);
    // Headers follow their column's alignment, as the shared tables do.
    if (role == Qt::TextAlignmentRole && table_centred(section))
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Builds an order of row positions from keys computed once per row, so no text is formatted inside
// the comparisons, then rearranges m_rows by it. The two layout signals enclose the change, and
// persistent indexes are moved so that a selection stays on its deals.
void DealTableModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= COLUMNS)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList persistent = persistentIndexList();
    QList<int> persistent_lines;
    persistent_lines.reserve(persistent.size());
    // Noted before the reorder, and by the row's entry in m_rows, since the view row is what
    // changes.
    for (const QModelIndex& i : persistent)
        persistent_lines << m_rows.at(i.row());

    // Keys by view row; the rows are then put in key order, equal keys keeping their order.
    const qsizetype n = m_rows.size();
    QList<int> sorted(n);
    for (int i = 0; i < n; ++i)
        sorted[i] = i;
    // An empty line is enough to ask whether the column has numeric keys.
    if (sort_value(DealLine{}, column).has_value()) {
        QList<double> keys(n);
        for (int i = 0; i < n; ++i)
            keys[i] = *sort_value(line_at(i), column);
        // Descending swaps the operands instead of reversing the result, so deals with equal keys
        // keep their order both ways.
        std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
            return order == Qt::AscendingOrder ? keys[a] < keys[b] : keys[b] < keys[a];
        });
    } else {
        QStringList keys;
        keys.reserve(n);
        for (int i = 0; i < n; ++i)
            keys << cell_text(line_at(i), column);
        std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) {
            return order == Qt::AscendingOrder ? keys[a] < keys[b] : keys[b] < keys[a];
        });
    }
    QList<int> rows(n);
    // sorted[i] is the old view row that goes to place i: entries 4, 7, 9 with sorted 2, 0, 1
    // become 9, 4, 7.
    for (int i = 0; i < n; ++i)
        rows[i] = m_rows[sorted[i]];
    m_rows = std::move(rows);

    if (!persistent.isEmpty()) {
        QHash<int, int> row_of_line;
        for (int r = 0; r < m_rows.size(); ++r)
            row_of_line.insert(m_rows[r], r);
        QModelIndexList moved;
        moved.reserve(persistent.size());
        // In the same example an index on entry 7 moves from row 1 to row 2; its column stays.
        for (int i = 0; i < persistent.size(); ++i)
            moved << index(row_of_line.value(persistent_lines[i]), persistent[i].column());
        changePersistentIndexList(persistent, moved);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- by-day tree
//
// Internal ids: 0 marks a day row; a deal row carries its day's position plus one.

DayTreeModel::DayTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
    , m_headers(tree_headers())
{
}

// Groups by the first ten characters of the reference time, the date, and members keep the order
// given by rows. Deals of the 14th, 15th and 14th give two days: the 15th first with one deal,
// then the 14th with two.
void DayTreeModel::set_lines(DealJournal journal, const QList<int>& rows)
{
    beginResetModel();
    m_journal = std::move(journal);
    m_days.clear();
    QHash<QString, int> by_day;
    for (int i : rows) {
        const DealLine& d = m_journal->at(i);
        const QString day = d.reference_ts().left(10);
        auto it = by_day.find(day);
        if (it == by_day.end()) {
            it = by_day.insert(day, int(m_days.size()));
            m_days.append(Day{day, {}, 0, 0});
        }
        // Taken after the append, which may move the list's elements.
        Day& target = m_days[it.value()];
        target.members << i;
        // Bought counts the cost of every deal of the day, sold or not; profit adds only sold
        // deals, so the projected profit of a listed one stays out.
        target.bought += d.cost();
        if (d.status == QLatin1String("sold") && d.has_figures)
            target.profit += d.profit;
    }
    // ISO dates compare correctly as text, so the newest day comes first and deals without a date
    // come last. The positions in by_day no longer hold after this.
    std::sort(m_days.begin(), m_days.end(), [](const Day& a, const Day& b) { return a.day > b.day; });
    endResetModel();
}

QModelIndex DayTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= m_headers.size())
        return {};
    if (!parent.isValid())
        return row < m_days.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= m_days.size())
        return {};
    if (row >= m_days.at(parent.row()).members.size())
        return {};
    // A deal's own row says nothing of its day, so the id does: the day at position 2 gives its
    // deals id 3, and parent() takes the 1 off again. The ids hold only while m_days keeps its
    // order, which is why set_lines() changes it inside a reset.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex DayTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Column 0, since by Qt's convention only the first column has children; rowCount() keeps to
    // the same rule.
    return createIndex(int(child.internalId() - 1), 0, quintptr(0));
}

int DayTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_days.size());
    if (parent.internalId() != 0 || parent.column() != 0)
        return 0;
    return int(m_days.at(parent.row()).members.size());
}

int DayTreeModel::columnCount(const QModelIndex&) const
{
    return int(m_headers.size());
}

QVariant DayTreeModel::_day_data(const Day& day, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0) {
            // 2026-12-15 is shown as 15.12.2026; a text that is no date, such as an empty one, is
            // shown as stored.
            const QDate date = QDate::fromString(day.day, Qt::ISODate);
            const QString shown = date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : day.day;
            const QString count = i18n::tr("%1 сделок", "%1 deals").arg(day.members.size());
            return QStringLiteral("📅 %1   (%2)").arg(shown, count);
        }
        if (column == 3)
            return fmt_silver(day.bought);
        if (column == 6)
            return fmt_silver(day.profit);
        return {};
    case Qt::FontRole:
        if (column == 0) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::ForegroundRole:
        if (column == 0)
            return QBrush(QColor(QString::fromLatin1(GOLD)));
        if (column == 6)
            return QBrush(theme_colour(day.profit, false));
        return {};
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant() : QVariant(int(Qt::AlignCenter));
    default:
        return {};
    }
}

QVariant DayTreeModel::_deal_data(const DealLine& d, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case 0:
            return deal_item_text(d);
        case 1:
            return d.by_mail ? QStringLiteral("✉ ") + status_text(d.status) : status_text(d.status);
        case 2:
            return QString::number(d.qty);
        case 3:
            return fmt_silver(d.buy_price);
        case 4:
            return price_or_dash(d.list_price);
        case 5:
            return price_or_dash(d.sold_price);
        case 6:
            return figure_text(d, d.profit, false);
        case 7:
            return figure_text(d, d.roi, true);
        default:
            return {};
        }
    case Qt::ForegroundRole:
        // ROI takes its colour from the sign of the profit too, so both cells of a row agree.
        if ((column == 6 || column == 7) && d.has_figures)
            return QBrush(theme_colour(d.profit, d.projected));
        return {};
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant() : QVariant(int(Qt::AlignCenter));
    case Qt::BackgroundRole:
        return background_of(d);
    case Qt::ToolTipRole:
        return tooltip_of(d);
    case IdRole:
        return d.id;
    default:
        return {};
    }
}

QVariant DayTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == 0)
        return index.row() < m_days.size() ? _day_data(m_days.at(index.row()), index.column(), role) : QVariant();
    // For a deal row the id gives the day and the row gives the place among that day's members,
    // whose entry is the position in the journal.
    const int day = int(index.internalId() - 1);
    if (day >= m_days.size() || index.row() >= m_days.at(day).members.size())
        return {};
    return _deal_data(m_journal->at(m_days.at(day).members.at(index.row())), index.column(), role);
}

QVariant DayTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < m_headers.size()) {
        if (role == Qt::DisplayRole)
            return m_headers.at(section);
        // Column 0 keeps the default alignment, like the cells below it.
        if (role == Qt::TextAlignmentRole && section > 0)
            return int(Qt::AlignHCenter | Qt::AlignVCenter);
    }
    return QAbstractItemModel::headerData(section, orientation, role);
}

} // namespace korvane
