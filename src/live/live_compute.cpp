#include "live/live_compute.h"

#include "live/data_server.h"
#include "reference/data.h"
#include "scanner/flip_eval.h"
#include "shell/applog.h"
#include "storage/database.h"

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace korvane {

namespace {

// ---- the one server cache of the program
struct ServerCache {
    std::mutex lock;
    bool valid = false;
    QString base;
    qint64 max_age = 0;
    qsizetype count = 0;
    QByteArray digest;
    double at = 0;
    QList<LiveEntry> entries;
    std::function<double()> clock;
};

ServerCache& server_cache()
{
    static ServerCache cache;
    return cache;
}

std::atomic<int> g_timeout_override{0};

double wall_seconds()
{
    ServerCache& c = server_cache();
    std::function<double()> clock;
    {
        std::lock_guard lk(c.lock);
        clock = c.clock;
    }
    return clock ? clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

double round2(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", x);
    return std::strtod(buf, nullptr);
}

const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

} // namespace

const BestBmBuy* MergedLive::bm(const QString& item_id, int quality) const
{
    const auto it = bm_index.constFind({item_id, quality});
    return it == bm_index.constEnd() ? nullptr : &bm_buys[*it];
}

const BestCitySell* MergedLive::city(const QString& item_id, int quality, const QString& city_name) const
{
    const auto it = city_index.constFind({{item_id, quality}, city_name});
    return it == city_index.constEnd() ? nullptr : &city_sells[*it];
}

qint64 _to_silver(const QVariant& price)
{
    qint64 v = 0;
    switch (price.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
        v = price.toLongLong();
        break;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = price.toULongLong();
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return 0;
        v = qint64(u);
        break;
    }
    case QMetaType::Double: {
        const double d = price.toDouble();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18)
            return 0;
        v = qint64(d);
        break;
    }
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        bool ok = false;
        v = price.toString().trimmed().toLongLong(&ok);
        if (!ok)
            return 0;
        break;
    }
    default:
        return 0;
    }
    // Integer division with halves to the even neighbour: no floating point on the way.
    qint64 q = v / 10000;
    const qint64 r = v % 10000;
    if (r > 5000 || (r == 5000 && (q % 2) != 0))
        ++q;
    else if (r < -5000 || (r == -5000 && (q % 2) != 0))
        --q;
    return q;
}

LiveEntry _entry(const QString& item_id, const QString& city, int quality, const QString& auction_type, qint64 price,
                 const QVariant& amount, std::optional<qint64> age)
{
    LiveEntry e;
    e.item_id = item_id;
    e.city = city;
    e.quality = quality;
    e.auction_type = auction_type;
    e.price = price;
    e.amount = amount.isValid() && !amount.isNull() ? amount.toLongLong() : 0;
    e.age = age;
    return e;
}

void clear_server_live_cache()
{
    ServerCache& c = server_cache();
    std::lock_guard lk(c.lock);
    c.valid = false;
    c.entries.clear();
}

void set_server_live_clock(std::function<double()> wall)
{
    ServerCache& c = server_cache();
    std::lock_guard lk(c.lock);
    c.clock = std::move(wall);
}

void set_server_live_timeout_ms(int ms)
{
    g_timeout_override = ms;
}

QList<LiveEntry> fetch_server_live_orders(const QString& server, const QSet<QString>& item_ids, qint64 max_age_min)
{
    const QString base = data_server_base(server);
    if (base.isEmpty() || item_ids.isEmpty())
        return {};

    QStringList ids(item_ids.cbegin(), item_ids.cend());
    std::sort(ids.begin(), ids.end());
    const QByteArray digest = QCryptographicHash::hash(ids.join(u'\n').toUtf8(), QCryptographicHash::Sha1);

    ServerCache& cache = server_cache();
    const double now = wall_seconds();
    {
        std::lock_guard lk(cache.lock);
        if (cache.valid && cache.base == base && cache.max_age == max_age_min && cache.count == ids.size()
            && cache.digest == digest && now - cache.at < SERVER_LIVE_TTL_SEC)
            return cache.entries;
    }

    // The cache lock is not held from here on: a slow server never blocks a reader.
    const int timeout = g_timeout_override.load() > 0 ? g_timeout_override.load() : SERVER_LIVE_TIMEOUT_MS;
    const QList<QPair<QByteArray, QByteArray>> headers{{"User-Agent", LIVE_USER_AGENT}};
    QList<LiveEntry> entries;
    try {
        for (qsizetype from = 0; from < ids.size(); from += SERVER_LIVE_BATCH) {
            const QString url = live_orders_address(base, max_age_min, ids.mid(from, SERVER_LIVE_BATCH));
            if (url.size() > SERVER_LIVE_MAX_URL) {
                log_warn(QStringLiteral("Запрос к серверу слишком длинный (%s символов), уменьшите SERVER_LIVE_BATCH"),
                         url.size());
                continue;
            }
            entries += parse_live_orders_reply(blocking_get(url, headers, timeout));
        }
    } catch (const std::exception& e) {
        log_warn(QStringLiteral("Живые данные с сервера недоступны: %s"), QString::fromUtf8(e.what()));
        return {};
    }

    const double finished = wall_seconds();
    {
        std::lock_guard lk(cache.lock);
        cache.valid = true;
        cache.base = base;
        cache.max_age = max_age_min;
        cache.count = ids.size();
        cache.digest = digest;
        cache.at = finished;
        cache.entries = entries;
    }
    return entries;
}

MergedLive merge_live_orders(const QList<LiveEntry>& entries, const QSet<QString>& scope, const QSet<int>& qualities,
                             const QSet<QString>& buy_cities)
{
    MergedLive m;
    for (const LiveEntry& e : entries) {
        if (e.price <= 0 || !qualities.contains(e.quality) || !scope.contains(e.item_id))
            continue;
        if (e.city == BLACK_MARKET && e.auction_type == QLatin1String("request")) {
            const QPair<QString, int> key{e.item_id, e.quality};
            const auto it = m.bm_index.constFind(key);
            if (it == m.bm_index.constEnd()) {
                m.bm_index.insert(key, m.bm_buys.size());
                m.bm_buys.append(BestBmBuy{e.item_id, e.quality, e.price, e.amount, e.age});
            } else if (BestBmBuy& best = m.bm_buys[*it]; e.price > best.price) {
                best.price = e.price;
                best.amount = e.amount;
                best.age = e.age;
            }
        } else if (e.auction_type == QLatin1String("offer") && buy_cities.contains(e.city)) {
            const QPair<QPair<QString, int>, QString> key{{e.item_id, e.quality}, e.city};
            const auto it = m.city_index.constFind(key);
            if (it == m.city_index.constEnd()) {
                m.city_index.insert(key, m.city_sells.size());
                m.city_sells.append(BestCitySell{e.item_id, e.quality, e.city, e.price, e.age});
            } else if (BestCitySell& best = m.city_sells[*it]; e.price < best.price) {
                best.price = e.price;
                best.age = e.age;
            }
        }
    }
    return m;
}

FlipList compute_live_flips(Database& db, const LiveConfig& cfg)
{
    QSet<QString> scope;
    scope.reserve(cfg.tiers.size() * cfg.base_items.size() * cfg.enchants.size());
    for (const QString& tier : cfg.tiers)
        for (const QString& base : cfg.base_items)
            for (const QString& ench : cfg.enchants)
                scope.insert(tier + u'_' + base + ench);
    if (cfg.favorites_only) {
        const QStringList favs = db.favorites();
        scope.intersect(QSet<QString>(favs.cbegin(), favs.cend()));
    }
    if (scope.isEmpty())
        return {};

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString since = now.addSecs(-60 * cfg.max_age).toString(UTC_FORMAT);
    const Rows rows = db.all_live_orders(since);

    // Orders of one packet share their receipt time: each distinct time is read once.
    QHash<QString, std::optional<qint64>> ages;
    QList<LiveEntry> entries;
    entries.reserve(rows.size());
    for (const Row& row : rows) {
        const QString item = row.at(0).toString();
        if (!scope.contains(item)) // the merge would skip it anyway
            continue;
        const QString seen = row.at(7).toString();
        auto age = ages.constFind(seen);
        if (age == ages.constEnd())
            age = ages.insert(seen, age_minutes(seen, now));
        entries.append(_entry(item, location_name(row.at(1).toString()), row.at(2).toInt(), row.at(6).toString(),
                              _to_silver(row.at(4)), row.at(5), *age));
    }
    if (cfg.use_server_live)
        entries += fetch_server_live_orders(cfg.data_server_url, scope,
                                            std::min<qint64>(cfg.max_age, REALTIME_STALE_MIN));

    QStringList cities;
    for (const QString& c : cfg.buy_cities)
        if (!cities.contains(c))
            cities.append(c);
    const QSet<QString> city_set(cities.cbegin(), cities.cend());
    const MergedLive merged = merge_live_orders(entries, scope, cfg.qualities, city_set);
    if (merged.bm_buys.isEmpty())
        return {};

    QHash<QPair<QPair<QString, int>, QString>, qint64> cached;
    for (const Row& row : db.all_cached_sells()) {
        const QString item = row.at(0).toString();
        const QString city = row.at(2).toString();
        if (!scope.contains(item) || !city_set.contains(city))
            continue;
        const qint64 sell = row.at(3).toLongLong();
        if (sell <= 0)
            continue;
        auto& slot = cached[{{item, row.at(1).toInt()}, city}];
        if (slot == 0 || sell < slot)
            slot = sell;
    }

    const qint64 min_profit_whole = qint64(std::trunc(cfg.min_profit));
    QHash<QString, QString> names;
    FlipList flips;
    for (const BestBmBuy& bm : merged.bm_buys) {
        const qint64 bm_net = qint64(std::trunc(double(bm.price) * (1.0 - cfg.tax)));
        for (const QString& city : cities) {
            const BestCitySell* live = merged.city(bm.item_id, bm.quality, city);
            const qint64 cache_price = cached.value({{bm.item_id, bm.quality}, city}, 0);
            qint64 buy = 0;
            std::optional<qint64> city_age;
            bool from_live = false;
            if (live && (cache_price <= 0 || live->price <= cache_price)) {
                buy = live->price;
                city_age = live->age;
                from_live = true;
            } else if (cache_price > 0) {
                buy = cache_price;
            } else {
                continue;
            }

            const qint64 profit = bm_net - buy;
            if (double(profit) < cfg.min_profit)
                continue;
            const double pct = round2(double(profit) / double(buy) * 100.0);
            if (pct < cfg.min_roi)
                continue;
            if (cfg.max_price > 0 && buy > cfg.max_price)
                continue;
            qint64 age = 0;
            if (bm.age)
                age = *bm.age;
            if (city_age)
                age = std::max(age, *city_age);
            if (age > REALTIME_STALE_MIN)
                continue;

            Flip f;
            f.item_id = bm.item_id;
            f.quality = bm.quality;
            f.city = city;
            const ItemIdParts parts = split_item_id(bm.item_id);
            f.tier = parts.tier;
            f.ench = parts.ench;
            f.buy = buy;
            f.bm_gross = bm.price;
            f.bm = bm_net;
            f.profit = profit;
            f.pct = pct;
            f.max_buy = std::max<qint64>(0, bm_net - min_profit_whole);
            f.age = age;
            f.volume = bm.amount;
            auto name = names.constFind(bm.item_id);
            if (name == names.constEnd()) {
                const std::optional<QString> stored = db.get_name(bm.item_id, cfg.lang);
                name = names.insert(bm.item_id, stored && !stored->isEmpty() ? *stored : bm.item_id);
            }
            f.name = *name;
            f.bm_source = QStringLiteral("live");
            f.city_source = from_live ? QStringLiteral("live") : QStringLiteral("cache");
            f.mode = QStringLiteral("realtime");
            flips.append(std::move(f));
        }
    }
    std::stable_sort(flips.begin(), flips.end(), [](const Flip& a, const Flip& b) { return a.profit > b.profit; });
    return flips;
}

} // namespace korvane
