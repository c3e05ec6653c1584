#include "live/live_depth.h"

#include "live/live_compute.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr qint64 MAX = std::numeric_limits<qint64>::max();

// Amounts come from a local program's packets: a wild one must not wrap a sum round.
qint64 add_sat(qint64 a, qint64 b)
{
    qint64 r = 0;
    return __builtin_add_overflow(a, b, &r) ? MAX : r;
}

qint64 mul_sat(qint64 a, qint64 b)
{
    qint64 r = 0;
    return __builtin_mul_overflow(a, b, &r) ? MAX : r;
}

qint64 net_of(qint64 gross, double tax)
{
    return qint64(std::trunc(double(gross) * (1.0 - tax)));
}

// Ids per statement: far below SQLite's parameter limit, and each statement holds the
// database lock only for the few rows of its items.
constexpr qsizetype IDS_PER_QUERY = 64;

} // namespace

size_t qHash(const DepthKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.item_id, key.quality, key.city);
}

LiveDepth live_depth(QList<DepthOrder> bm_buys, QList<DepthOrder> city_offers, double tax)
{
    const auto empty = [](const DepthOrder& o) { return o.price <= 0 || o.amount <= 0; };
    bm_buys.removeIf(empty);
    city_offers.removeIf(empty);
    std::stable_sort(bm_buys.begin(), bm_buys.end(),
                     [](const DepthOrder& a, const DepthOrder& b) { return a.price > b.price; });
    std::stable_sort(city_offers.begin(), city_offers.end(),
                     [](const DepthOrder& a, const DepthOrder& b) { return a.price < b.price; });

    LiveDepth d;
    qsizetype b = 0, c = 0;
    qint64 bm_left = 0, city_left = 0;
    while (true) {
        if (bm_left == 0) {
            if (b == bm_buys.size())
                break;
            bm_left = bm_buys[b].amount;
        }
        if (city_left == 0) {
            if (c == city_offers.size())
                break;
            city_left = city_offers[c].amount;
        }
        const qint64 net = net_of(bm_buys[b].price, tax);
        const qint64 buy = city_offers[c].price;
        if (net <= buy)
            break; // both books only get worse from here
        const qint64 n = std::min(bm_left, city_left);
        d.units = add_sat(d.units, n);
        d.cost = add_sat(d.cost, mul_sat(n, buy));
        d.profit = add_sat(d.profit, mul_sat(n, net - buy));
        bm_left -= n;
        city_left -= n;
        if (bm_left == 0)
            ++b;
        if (city_left == 0)
            ++c;
    }
    return d;
}

LiveDepths live_depths(Database& db, const FlipList& flips, qint64 max_age_min, double tax, const Clock& clock)
{
    // Only the item, quality and city of flips bought from a live offer are wanted.
    QSet<DepthKey> wanted;
    QStringList items;
    for (const Flip& f : flips) {
        if (f.city_source != QStringLiteral("live"))
            continue;
        wanted.insert(DepthKey{f.item_id, f.quality, f.city});
        if (!items.contains(f.item_id))
            items.append(f.item_id);
    }
    if (wanted.isEmpty())
        return {};

    const QString since = clock.utc().addSecs(-60 * max_age_min).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QHash<DepthKey, QList<DepthOrder>> bm; // city left empty: the Black Market serves every city
    QHash<DepthKey, QList<DepthOrder>> offers;
    QHash<QString, QString> city_of; // location id text -> city name
    for (qsizetype from = 0; from < items.size(); from += IDS_PER_QUERY) {
        const QStringList ids = items.mid(from, IDS_PER_QUERY);
        QString sql = QStringLiteral("SELECT item_id, location_id, quality, price_silver, amount, auction_type"
                                     " FROM live_orders WHERE last_seen >= ?1 AND item_id IN (");
        QVariantList params{since};
        for (qsizetype i = 0; i < ids.size(); ++i) {
            sql += (i ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(i + 2);
            params.append(ids[i]);
        }
        sql += u')';
        for (const Row& r : db.query(sql, params)) {
            bool ok = false;
            const qint64 quality = r[2].toLongLong(&ok);
            if (!ok || quality != int(quality))
                continue;
            const qint64 price = _to_silver(r[3]);
            const qint64 amount = r[4].isNull() ? 0 : r[4].toLongLong();
            const QString location = r[1].toString();
            auto at = city_of.constFind(location);
            if (at == city_of.constEnd())
                at = city_of.insert(location, location_name(location));
            const QString type = r[5].toString();
            const QString item = r[0].toString();
            if (*at == BLACK_MARKET && type == QLatin1String("request"))
                bm[DepthKey{item, int(quality), {}}].append(DepthOrder{price, amount});
            else if (type == QLatin1String("offer")) {
                DepthKey key{item, int(quality), *at};
                if (wanted.contains(key))
                    offers[key].append(DepthOrder{price, amount});
            }
        }
    }

    LiveDepths out;
    for (const DepthKey& key : wanted) {
        const LiveDepth d = live_depth(bm.value(DepthKey{key.item_id, key.quality, {}}), offers.value(key), tax);
        if (d.units > 0)
            out.insert(key, d);
    }
    return out;
}

} // namespace korvane
