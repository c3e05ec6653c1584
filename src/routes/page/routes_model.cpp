/*
 * Presents a list of routes to Qt's views as a table with one row per route, and words a route's
 * sale for tool tips and the detail panel. Each cell has two faces: text() gives what is read,
 * sort_value() the raw value behind it, and data() picks between them by role. set_routes swaps
 * the whole list inside a model reset and rebuilds the folded item names that sorting reads. The
 * titles are fetched once, in the constructor, so they keep the language in force at that moment.
 */
#include "routes/page/routes_model.h"

#include "base/i18n.h"
#include "reference/data.h"

#include <QColor>

#include <algorithm>

namespace korvane {

namespace {

// The fee is a fraction: 0.04 becomes "4.0" and then "4%", while 0.065 keeps its decimal as
// "6.5%".
QString percent(double fee)
{
    QString text = fmt_fixed(fee * 100.0, 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text + QLatin1Char('%');
}

} // namespace

QString way_label(SaleWay way)
{
    return way == SaleWay::instant ? i18n::tr("сразу в заказ на покупку", "instantly into a buy order")
                                   : i18n::tr("ордером на продажу", "by a sell order");
}

QString sale_text(const Route& r)
{
    // All values go into one arg() call, which fills the places in a single pass; chained calls
    // would search the already inserted text, with its percent signs, again.
    return i18n::tr("%1: %2, комиссия %3 → %4, прибыль %5/шт", "%1: %2, fee %3 → %4, profit %5/ea")
        .arg(way_label(r.way), fmt_silver(r.sell_price), percent(r.fee), fmt_silver(r.sell_net), fmt_silver(r.profit));
}

QString other_sale_text(const Route& r)
{
    // A route stores the chosen way only, so the other one is its opposite. Price and profit must
    // both be present before they are dereferenced; if either is absent, the text says there is no
    // price.
    const SaleWay other = r.way == SaleWay::instant ? SaleWay::sell_order : SaleWay::instant;
    if (!r.other_price || !r.other_profit)
        return i18n::tr("%1: нет цены", "%1: no price").arg(way_label(other));
    return i18n::tr("%1: %2, комиссия %3, прибыль %4/шт", "%1: %2, fee %3, profit %4/ea")
        .arg(way_label(other), fmt_silver(*r.other_price), percent(r.other_fee), fmt_silver(*r.other_profit));
}

RoutesModel::RoutesModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_headers(headers())
{
}

QStringList RoutesModel::headers()
{
    // Filled by column constant and not by position, so reordering the enum moves the titles
    // along. A new column without a line here gets an empty title.
    QStringList h(COLUMN_COUNT);
    h[COL_ITEM] = i18n::tr("Предмет", "Item");
    h[COL_QUALITY] = i18n::tr("Кач.", "Qual.");
    h[COL_BUY_MARKET] = i18n::tr("Купить в", "Buy in");
    h[COL_SELL_MARKET] = i18n::tr("Продать в", "Sell in");
    h[COL_SILVER_HOUR] = i18n::tr("💰 Серебро/час", "💰 Silver/hour");
    h[COL_PROFIT_TRIP] = i18n::tr("Прибыль/рейс", "Profit/trip");
    h[COL_PROFIT] = i18n::tr("💵 Прибыль/шт", "💵 Profit/ea");
    h[COL_ROI] = QStringLiteral("ROI %");
    h[COL_BUY] = i18n::tr("Цена покупки", "Buy price");
    h[COL_SELL] = i18n::tr("Цена продажи", "Sell price");
    h[COL_UNITS] = i18n::tr("Шт/рейс", "Units/trip");
    h[COL_LIMIT] = i18n::tr("Предел", "Limit");
    h[COL_TRIPS] = i18n::tr("Рейсов", "Trips");
    h[COL_MINUTES] = i18n::tr("Мин. круг", "Round min");
    h[COL_DANGER] = i18n::tr("Опасность", "Danger");
    h[COL_AGE] = i18n::tr("Возраст, мин", "Age, min");
    return h;
}

void RoutesModel::set_routes(QList<Route> routes)
{
    beginResetModel();
    m_routes = std::move(routes);
    m_item_keys.clear();
    m_item_keys.reserve(m_routes.size());
    // m_item_keys runs parallel to m_routes, row by row. It has to be complete before
    // endResetModel, since a sorting proxy may then ask for SORT_ROLE at once.
    for (const Route& r : m_routes)
        m_item_keys.append(text(r, COL_ITEM).toCaseFolded());
    endResetModel();
}

int RoutesModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_routes.size());
}

int RoutesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QString RoutesModel::text(const Route& r, int column)
{
    switch (column) {
    case COL_ITEM:
        return r.name.isEmpty() ? r.item_id : r.name;
    case COL_QUALITY:
        return quality_label(r.quality);
    case COL_BUY_MARKET:
        return r.buy_market;
    case COL_BUY:
        return fmt_silver(r.buy);
    case COL_SELL_MARKET:
        return r.sell_market;
    case COL_SELL:
        return fmt_silver(r.sell_price);
    case COL_PROFIT:
        return fmt_silver(r.profit);
    case COL_ROI:
        return one_decimal(r.roi);
    case COL_UNITS:
        return QString::number(r.units);
    case COL_LIMIT:
        return route_limit_label(r.limit);
    case COL_PROFIT_TRIP:
        return fmt_silver(r.profit_per_trip);
    case COL_TRIPS:
        return QString::number(r.trips);
    case COL_MINUTES:
        return QString::number(r.cycle_min);
    case COL_DANGER:
        return danger_label(r.danger);
    case COL_SILVER_HOUR:
        return fmt_silver(r.silver_per_hour);
    case COL_AGE:
        // The older of the two prices counts: bought at 10 minutes, sold at 45, the cell shows 45.
        return QString::number(std::max(r.buy_age, r.sell_age));
    default:
        return {};
    }
}

// Has to cover the same columns as text(). Limit and danger sort by the order of their enum
// values, not by their labels, and a column missing here would give an empty value to sort by.
QVariant RoutesModel::sort_value(const Route& r, int column)
{
    switch (column) {
    case COL_ITEM:
        return text(r, column).toCaseFolded();
    case COL_QUALITY:
        return r.quality;
    case COL_BUY_MARKET:
        return r.buy_market;
    case COL_BUY:
        return r.buy;
    case COL_SELL_MARKET:
        return r.sell_market;
    case COL_SELL:
        return r.sell_price;
    case COL_PROFIT:
        return r.profit;
    case COL_ROI:
        return r.roi;
    case COL_UNITS:
        return r.units;
    case COL_LIMIT:
        return int(r.limit);
    case COL_PROFIT_TRIP:
        return r.profit_per_trip;
    case COL_TRIPS:
        return r.trips;
    case COL_MINUTES:
        return r.cycle_min;
    case COL_DANGER:
        return int(r.danger);
    case COL_SILVER_HOUR:
        return r.silver_per_hour;
    case COL_AGE:
        return std::max(r.buy_age, r.sell_age);
    default:
        return {};
    }
}

QVariant RoutesModel::data(const QModelIndex& index, int role) const
{
    // route() returns null for a row out of range, so one test covers an invalid index as well as
    // a stale row.
    const Route* r = route(index.row());
    if (!r || index.column() < 0 || index.column() >= COLUMN_COUNT)
        return {};
    const int c = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return text(*r, c);
    case SORT_ROLE:
        // The name comes from the prepared keys, because sort_value would fold it again at every
        // comparison.
        return c == COL_ITEM ? QVariant(m_item_keys.value(index.row())) : sort_value(*r, c);
    case Qt::TextAlignmentRole:
        return c == COL_ITEM ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignCenter);
    case Qt::ForegroundRole:
        if (c == COL_PROFIT || c == COL_PROFIT_TRIP || c == COL_SILVER_HOUR)
            return QColor(Qt::green);
        // With zero units per trip, the limit column names what stopped the route, hence the red.
        if (c == COL_LIMIT && r->units == 0)
            return QColor(Qt::red);
        if (c == COL_DANGER)
            return r->danger == Danger::safe     ? QColor(Qt::green)
                   : r->danger == Danger::yellow ? QColor(Qt::yellow)
                   : r->danger == Danger::red    ? QColor(255, 90, 90)
                                                 : QColor(170, 170, 170);
        return {};
    case Qt::ToolTipRole:
        if (c == COL_SELL || c == COL_PROFIT)
            return sale_text(*r) + QLatin1Char('\n') + other_sale_text(*r);
        if (c == COL_AGE)
            return i18n::tr("Покупка: %1 мин, продажа: %2 мин", "Buy: %1 min, sell: %2 min")
                .arg(r->buy_age)
                .arg(r->sell_age);
        return {};
    default:
        return {};
    }
}

QVariant RoutesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections out of range go to the base class, which numbers the rows.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return m_headers[section];
    if (role == Qt::ToolTipRole && section == COL_PROFIT)
        return i18n::tr("Прибыль после комиссии выбранного способа продажи; второй способ — в подсказке ячейки",
                        "Profit after the fee of the chosen way of selling; the other way is in the cell's tool tip");
    if (role == Qt::ToolTipRole && section == COL_SILVER_HOUR)
        return i18n::tr("Прибыль за рейс ÷ (дорога туда и обратно + время на сделки)",
                        "Profit per trip ÷ (the way there and back + handling time)");
    return {};
}

} // namespace korvane
