/*
 * Turns unsold deals into table rows and orders them. A stored deal is flattened into a plain lot,
 * and set_contents swaps in a whole snapshot of lots, prices, icon bytes and signals at once. From
 * then on each cell is made from that snapshot when a view asks for it, with no database read for
 * its price or icon. Sorting goes through the proxy, which hands pairs of rows back to the model,
 * so amounts compare as numbers and the other cells by their text.
 */
#include "deals/page/inventory_model.h"

#include "base/i18n.h"
#include "deals/page/deal_dialogs.h"
#include "reference/data.h"
#include "ui/theme.h"

#include <QBrush>
#include <QColor>

namespace korvane {

namespace {

const QString DASH = QStringLiteral("—");

} // namespace

// Missing fields become empty text or 0, so a deal with no stored quantity adds nothing to the
// value sums. The asking price stays optional, because the table must tell an unset price, shown
// as a dash, from a price of 0.
InventoryLot inventory_lot(const Deal& d)
{
    InventoryLot lot;
    lot.id = d.id;
    lot.item_id = d.item_id.value_or(QString());
    lot.name = d.name.value_or(QString());
    lot.character = d.character.value_or(QString());
    lot.status = d.status.value_or(QString());
    lot.qty = d.qty.value_or(0);
    lot.qty_value = double(lot.qty);
    lot.buy = d.buy_price.value_or(0);
    lot.list_price = d.list_price;
    return lot;
}

InventoryModel::InventoryModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers(inv_headers())
    , m_icons(std::make_unique<IconCache>([this](const QString& id) -> std::optional<QByteArray> {
        // Looks in m_contents at the moment of the call, so the cache reads from whichever
        // snapshot is current. The lambda holds a pointer to this model, which can be neither
        // copied nor moved.
        if (const auto it = m_contents.icon_bytes.constFind(id); it != m_contents.icon_bytes.cend())
            return *it;
        return std::nullopt;
    }))
{
}

void InventoryModel::set_contents(Contents contents)
{
    beginResetModel();
    m_contents = std::move(contents);
    // A cached icon would otherwise hide new bytes that arrive under the same item id.
    m_icons->clear();
    endResetModel();
}

int InventoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_contents.lots.size());
}

int InventoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMNS;
}

// Absence is reported apart from a price of 0: the cell then shows a dash and sorts by text.
std::optional<qint64> InventoryModel::_market(int row) const
{
    const auto price = m_contents.prices.constFind(m_contents.lots[row].item_id);
    if (price == m_contents.prices.cend())
        return std::nullopt;
    return *price;
}

std::optional<double> InventoryModel::_key(int row, int column) const
{
    const InventoryLot& lot = m_contents.lots[row];
    switch (column) {
    case QTY:
        return double(lot.qty);
    case BUY:
        return lot.buy;
    case LISTED:
        return lot.list_price;
    case MARKET:
        if (const auto price = _market(row))
            return double(*price);
        return std::nullopt;
    case VALUE:
        // A lot of 3 bought at 200 each sorts as 600, the same product that _text formats for this
        // column.
        return lot.buy * lot.qty_value;
    default:
        return std::nullopt;
    }
}

QString InventoryModel::_text(int row, int column) const
{
    const InventoryLot& lot = m_contents.lots[row];
    switch (column) {
    case ITEM:
        // The mark is part of the text that less compares, so sorting by item groups the marked
        // lots together instead of mixing them in by name.
        return m_contents.best_signal.contains(lot.id) ? QStringLiteral("💰 ") + lot.name : lot.name;
    case CHARACTER:
        return lot.character;
    case STATUS:
        return status_text(lot.status);
    case QTY:
        return QString::number(lot.qty);
    case BUY:
        return fmt_silver(lot.buy);
    case LISTED:
        return lot.list_price ? fmt_silver(*lot.list_price) : DASH;
    case MARKET:
        if (const auto price = _market(row))
            return fmt_silver(*price);
        return DASH;
    case VALUE:
        return fmt_silver(lot.buy * lot.qty_value);
    default:
        return {};
    }
}

QVariant InventoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_contents.lots.size())
        return {};
    const int row = index.row();
    const int column = index.column();
    const InventoryLot& lot = m_contents.lots[row];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (column == ICON)
            return {};
        return _text(row, column);
    case Qt::TextAlignmentRole:
        // Amounts, their dashes and the status stand centred; names keep Qt's alignment.
        if (column >= STATUS)
            return int(Qt::AlignCenter);
        return {};
    case Qt::DecorationRole:
        if (column == ICON)
            return m_icons->icon(lot.item_id);
        return {};
    case Qt::ForegroundRole:
        if (column == ITEM && m_contents.best_signal.contains(lot.id))
            return QBrush(QColor(QString::fromLatin1(GREEN)));
        return {};
    case Qt::ToolTipRole:
        if (column == ITEM)
            if (const auto it = m_contents.best_signal.constFind(lot.id); it != m_contents.best_signal.cend())
                return i18n::tr("Можно продать: Чёрный рынок берёт по %1 за шт. (после налога), закупка %2",
                                "Can sell: the Black Market takes it at %1 each (after tax), cost %2")
                    .arg(fmt_silver(it->net), fmt_silver(it->unit_cost));
        return {};
    case DEAL_ID_ROLE:
        // The id is given on the ITEM column alone, so a caller must ask an index of that column;
        // the others return an empty value, which reads as 0.
        if (column == ITEM)
            return lot.id;
        return {};
    default:
        return {};
    }
}

QVariant InventoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headers[section];
    // A header stands over its column's values, which the amounts' columns centre.
    if (role == Qt::TextAlignmentRole && section >= STATUS && !m_contents.lots.isEmpty())
        return int(Qt::AlignCenter | Qt::AlignVCenter);
    return {};
}

// By value 900 comes before 10000, where a comparison of digits as text would reverse them. If
// either side has no number, both are compared as shown, so two dashes are equal and neither is
// less.
bool InventoryModel::less(int left, int right, int column) const
{
    const std::optional<double> a = _key(left, column);
    const std::optional<double> b = _key(right, column);
    if (a && b)
        return *a < *b;
    return _text(left, column) < _text(right, column);
}

InventorySortProxy::InventorySortProxy(InventoryModel* model, QObject* parent)
    : QSortFilterProxyModel(parent)
    , m_model(model)
{
    setSourceModel(model);
}

bool InventorySortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Qt passes source model indexes here, not proxy ones, so the rows can go to the model without
    // mapping.
    return m_model->less(left.row(), right.row(), left.column());
}

} // namespace korvane
