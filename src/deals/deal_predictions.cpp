/*
 * Stores what a flip promised for a deal and finds held deals that can now be sold to a Black
 * Market order without loss. sell_signals() reads recent orders for all held items in one go, then
 * compares each order's price after tax with each deal's unit cost. It writes nothing;
 * take_new_signals() takes its result and keeps only the pairs not yet marked as shown. The
 * quality saved by save_prediction() later limits which orders a deal may match.
 */
#include "deals/deal_predictions.h"

#include "live/live_compute.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/setting_values.h"

#include <cmath>

namespace korvane {

namespace {

const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// The setting may come back as a bool, text or number. An unset one counts as on, any non-empty
// text is on, and a number is on unless it is zero.
bool premium_on(Database& db)
{
    const QVariant v = db.settings().get(QStringLiteral("premium"), true);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString)
        return !v.toString().isEmpty();
    return v.toDouble() != 0.0;
}

} // namespace

void save_prediction(Database& db, qint64 deal_id, const Flip& flip)
{
    // Ids start above zero here, so anything else means there is no deal to attach the prediction
    // to.
    if (deal_id <= 0)
        return;
    db.predictions().save_prediction(deal_id, double(flip.bm), double(flip.profit), qint64(flip.quality));
}

std::optional<DealPrediction> deal_prediction(Database& db, qint64 deal_id)
{
    return db.predictions().deal_prediction(deal_id);
}

QHash<qint64, double> deal_predictions(Database& db)
{
    return db.predictions().predicted_unit_profits();
}

QList<SellSignal> sell_signals(Database& db, const QList<Deal>& inventory, const QDateTime& now_utc, qint64 max_age_min)
{
    QList<SellSignal> out;
    if (inventory.isEmpty())
        return out;
    // The Black Market buys at its order price less the fee the scanners count for it.
    const double tax = sale_fee(settings::read_bm_sale_way(db), premium_on(db));
    // Converted to UTC before formatting: with 30 minutes allowed at 12:00:00 UTC, the bound is
    // 11:30:00.
    const QString since = now_utc.toUTC().addSecs(-60 * max_age_min).toString(TIME_FORMAT);
    // A bag holds many lots of the same item: its orders are read once. The quality a flip
    // named is read for all deals at once, and only when some item has a Black Market order.
    QStringList items;
    for (const Deal& deal : inventory)
        if (deal.item_id && !deal.item_id->isEmpty())
            items << *deal.item_id;
    items.removeDuplicates();
    QHash<QString, QList<BuyOrder>> orders_of = db.live().recent_buy_orders(items, since);
    // Filtering in place keeps the order in which the store returned the orders, which is also the
    // order of a deal's signals. An item may end up with an empty list, which the loop below
    // skips.
    for (QList<BuyOrder>& orders : orders_of)
        orders.removeIf([](const BuyOrder& o) { return location_name(o.location_id) != BLACK_MARKET; });
    std::optional<QHash<qint64, qint64>> qualities;
    for (const Deal& deal : inventory) {
        const QString item_id = deal.item_id.value_or(QString());
        if (item_id.isEmpty())
            continue;
        const auto known = orders_of.constFind(item_id);
        if (known == orders_of.cend())
            continue;
        const QList<BuyOrder>& orders = known.value();
        if (orders.isEmpty())
            continue;
        if (!qualities)
            qualities = db.predictions().predicted_qualities();
        const qint64 deal_id = deal.id;
        // A deal without a purchase price costs 0 here, so every order with a positive price
        // covers it.
        const double unit_cost = deal.buy_price.value_or(0);
        const auto bought_quality = qualities->constFind(deal_id);
        for (const BuyOrder& order : orders) {
            const qint64 quality = order.quality;
            // A deal with a saved quality matches only orders of that quality; one without matches
            // orders of any quality.
            if (bought_quality != qualities->cend() && *bought_quality != quality)
                continue;
            const qint64 gross = _to_silver(order.price_silver);
            // Fractions are dropped, never rounded up: 999 at a tax of 0.065 leaves 934.065, so
            // 934, and a unit cost of 934.05 gives no signal.
            const auto net = qint64(std::trunc(double(gross) * (1.0 - tax)));
            if (gross <= 0 || double(net) < unit_cost)
                continue;
            SellSignal s;
            s.deal_id = deal_id;
            s.order_id = order.order_id;
            s.name = deal.name.value_or(QString());
            s.character = deal.character.value_or(QString());
            s.quality = quality;
            s.net = net;
            s.unit_cost = unit_cost;
            out << s;
        }
    }
    return out;
}

QList<SellSignal> take_new_signals(Database& db, const QList<SellSignal>& signals_found)
{
    QList<SellSignal> fresh;
    const QString now = db.clock().local().toString(TIME_FORMAT);
    for (const SellSignal& s : signals_found) {
        // Marking and testing are one call, so a pair repeated within the same list is also
        // subject to the mark just made.
        if (db.predictions().mark_signal_shown(s.deal_id, s.order_id, now))
            fresh << s;
    }
    return fresh;
}

} // namespace korvane
