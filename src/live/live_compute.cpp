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
#include <vector>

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

const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Builds a MergedLive entry by entry, in the order given. Local orders come in by their
// numbers straight from the compact store read; server entries by their texts.
class Merger final {
    Q_DISABLE_COPY_MOVE(Merger)
public:
    Merger(MergedLive& out, const QSet<QString>& scope, const QSet<int>& qualities, const QSet<QString>& buy_cities)
        : m(out)
        , m_scope(scope)
    {
        m.qualities = QList<int>(qualities.cbegin(), qualities.cend());
        std::sort(m.qualities.begin(), m.qualities.end());
        m.cities = QStringList(buy_cities.cbegin(), buy_cities.cend());
        m.item_slots.reserve(scope.size());
    }

    // The item's slot, -1 outside the scope.
    qint32 slot(const QString& item_id)
    {
        const auto it = m.item_slots.constFind(item_id);
        if (it != m.item_slots.constEnd())
            return *it;
        if (!m_scope.contains(item_id))
            return -1;
        const auto next = qint32(m.item_slots.size());
        m.item_slots.insert(item_id, next);
        m.bm_at.resize(m.bm_at.size() + m.qualities.size(), -1);
        m.city_at.resize(m.city_at.size() + m.qualities.size() * m.cities.size(), -1);
        return next;
    }

    void bm_buy(qint32 slot, int q, const QString& item_id, int quality, qint64 price, qint64 amount,
                std::optional<qint64> age)
    {
        qsizetype& at = m.bm_at[qsizetype(slot) * m.qualities.size() + q];
        if (at < 0) {
            at = m.bm_buys.size();
            m.bm_buys.append(BestBmBuy{item_id, quality, price, amount, age, slot, q});
        } else if (BestBmBuy& best = m.bm_buys[at]; price > best.price) {
            best.price = price;
            best.amount = amount;
            best.age = age;
        }
    }

    void city_sell(qint32 slot, int q, int c, const QString& item_id, int quality, qint64 price,
                   std::optional<qint64> age)
    {
        qsizetype& at = m.city_at[(qsizetype(slot) * m.qualities.size() + q) * m.cities.size() + c];
        if (at < 0) {
            at = m.city_sells.size();
            m.city_sells.append(BestCitySell{item_id, quality, m.cities[c], price, age});
        } else if (BestCitySell& best = m.city_sells[at]; price < best.price) {
            best.price = price;
            best.age = age;
        }
    }

    void add(const LiveEntry& e)
    {
        if (e.price <= 0)
            return;
        const int q = m.quality_index(e.quality);
        if (q < 0)
            return;
        const qint32 s = slot(e.item_id);
        if (s < 0)
            return;
        if (e.city == BLACK_MARKET && e.auction_type == QLatin1String("request")) {
            bm_buy(s, q, e.item_id, e.quality, e.price, e.amount, e.age);
        } else if (e.auction_type == QLatin1String("offer")) {
            if (const int c = m.city_index(e.city); c >= 0)
                city_sell(s, q, c, e.item_id, e.quality, e.price, e.age);
        }
    }

private:
    MergedLive& m;
    const QSet<QString>& m_scope;
};

} // namespace

int MergedLive::quality_index(int quality) const
{
    return int(qualities.indexOf(quality));
}

int MergedLive::city_index(const QString& city_name) const
{
    return int(cities.indexOf(city_name));
}

const BestBmBuy* MergedLive::bm(const QString& item_id, int quality) const
{
    const qint32 slot = item_slots.value(item_id, -1);
    const int q = quality_index(quality);
    if (slot < 0 || q < 0)
        return nullptr;
    const qsizetype at = bm_at[qsizetype(slot) * qualities.size() + q];
    return at < 0 ? nullptr : &bm_buys[at];
}

const BestCitySell* MergedLive::city(const QString& item_id, int quality, const QString& city_name) const
{
    const qint32 slot = item_slots.value(item_id, -1);
    const int q = quality_index(quality);
    const int c = city_index(city_name);
    if (slot < 0 || q < 0 || c < 0)
        return nullptr;
    const qsizetype at = city_at[(qsizetype(slot) * qualities.size() + q) * cities.size() + c];
    return at < 0 ? nullptr : &city_sells[at];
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
    return _to_silver(v);
}

qint64 _to_silver(qint64 v)
{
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
    return _entry(item_id, city, quality, auction_type, price,
                  amount.isValid() && !amount.isNull() ? amount.toLongLong() : 0, age);
}

LiveEntry _entry(const QString& item_id, const QString& city, int quality, const QString& auction_type, qint64 price,
                 qint64 amount, std::optional<qint64> age)
{
    LiveEntry e;
    e.item_id = item_id;
    e.city = city;
    e.quality = quality;
    e.auction_type = auction_type;
    e.price = price;
    e.amount = amount;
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
    Merger merger(m, scope, qualities, buy_cities);
    for (const LiveEntry& e : entries)
        merger.add(e);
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

    QStringList cities; // the buy cities in the order given, each once
    for (const QString& c : cfg.buy_cities)
        if (!cities.contains(c))
            cities.append(c);
    const QSet<QString> city_set(cities.cbegin(), cities.cend());

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString since = now.addSecs(-60 * cfg.max_age).toString(UTC_FORMAT);
    const LiveOrdersRead stored = db.live_orders_since(since);

    // Each stored order is the live entry of its item, market, quality, auction type,
    // silver price, amount and age, merged as it is read. What depends on a text alone
    // (scope, market, auction type, age) is worked out once per distinct text.
    MergedLive merged;
    Merger merger(merged, scope, cfg.qualities, city_set);
    {
        constexpr qint32 UNKNOWN = -3, BM = -2;
        enum Kind : qint8 { UNREAD, REQUEST, OFFER, NEITHER };
        const qsizetype texts = stored.texts.size();
        std::vector<qint32> slot_of(size_t(texts), UNKNOWN);
        std::vector<qint32> market_of(size_t(texts), UNKNOWN);
        std::vector<Kind> kind_of(size_t(texts), UNREAD);
        std::vector<std::optional<std::optional<qint64>>> age_of(static_cast<size_t>(texts));
        for (const LiveOrderView& o : stored.rows) {
            qint32& slot = slot_of[size_t(o.item_id)];
            if (slot == UNKNOWN)
                slot = merger.slot(stored.text(o.item_id));
            if (slot < 0)
                continue;
            const int q = merged.quality_index(int(o.quality));
            if (q < 0 || !o.price_silver)
                continue;
            const qint64 price = _to_silver(*o.price_silver);
            if (price <= 0)
                continue;
            Kind& kind = kind_of[size_t(o.auction_type)];
            if (kind == UNREAD) {
                const QString& type = stored.text(o.auction_type);
                kind = type == QLatin1String("request") ? REQUEST : type == QLatin1String("offer") ? OFFER : NEITHER;
            }
            qint32& market = market_of[size_t(o.location_id)];
            if (market == UNKNOWN) {
                const QString city = location_name(stored.text(o.location_id));
                market = city == BLACK_MARKET ? BM : qint32(merged.city_index(city));
            }
            const bool bm_buy = market == BM && kind == REQUEST;
            if (!bm_buy && (kind != OFFER || market < 0))
                continue;
            auto& age = age_of[size_t(o.last_seen)];
            if (!age)
                age = age_minutes(stored.text(o.last_seen), now);
            if (bm_buy)
                merger.bm_buy(slot, q, stored.text(o.item_id), int(o.quality), price, o.amount, *age);
            else
                merger.city_sell(slot, q, market, stored.text(o.item_id), int(o.quality), price, *age);
        }
    }
    if (cfg.use_server_live)
        for (const LiveEntry& e : fetch_server_live_orders(cfg.data_server_url, scope,
                                                           std::min<qint64>(cfg.max_age, REALTIME_STALE_MIN)))
            merger.add(e);
    if (merged.bm_buys.isEmpty())
        return {};

    // The cached sells by position beside the live ones. An item the merge never met has
    // no Black Market buy, so its cached prices could not make a flip.
    const qsizetype n_cities = merged.cities.size();
    QList<qint64> cached(merged.city_at.size(), 0);
    {
        const CachedSellsRead sells = db.cached_sells();
        constexpr qint32 UNKNOWN = -2;
        std::vector<qint32> slot_of(size_t(sells.texts.size()), UNKNOWN);
        std::vector<qint32> city_of(size_t(sells.texts.size()), UNKNOWN);
        for (const CachedSellView& c : sells.rows) {
            qint32& slot = slot_of[size_t(c.item_id)];
            if (slot == UNKNOWN)
                slot = merged.item_slots.value(sells.text(c.item_id), -1);
            qint32& city = city_of[size_t(c.city)];
            if (city == UNKNOWN)
                city = merged.city_index(sells.text(c.city));
            const int q = merged.quality_index(int(c.quality));
            if (slot < 0 || city < 0 || q < 0 || c.sell_min <= 0)
                continue;
            qint64& at = cached[(qsizetype(slot) * merged.qualities.size() + q) * n_cities + city];
            if (at == 0 || c.sell_min < at)
                at = c.sell_min;
        }
    }

    QList<int> city_order; // merged's number of each buy city, in the order given
    for (const QString& c : cities)
        city_order.append(merged.city_index(c));

    // Pairs that pass are kept as plain numbers, sorted, and only then made into flips:
    // a Flip is too heavy to be moved about by a growing list and a sort.
    struct Kept {
        qsizetype bm;
        qsizetype city;
        qint64 buy;
        qint64 bm_net;
        qint64 profit;
        qint64 age;
        double pct;
        bool from_live;
    };
    QList<Kept> kept;
    for (qsizetype b = 0; b < merged.bm_buys.size(); ++b) {
        const BestBmBuy& bm = merged.bm_buys[b];
        const qint64 bm_net = qint64(std::trunc(double(bm.price) * (1.0 - cfg.tax)));
        const qsizetype row = (qsizetype(bm.slot) * merged.qualities.size() + bm.quality_index) * n_cities;
        for (qsizetype i = 0; i < cities.size(); ++i) {
            const qsizetype at = row + city_order[i];
            const qsizetype live_at = merged.city_at[at];
            const BestCitySell* live = live_at < 0 ? nullptr : &merged.city_sells[live_at];
            const qint64 cache_price = cached[at];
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
            const double pct = round_two_decimals(double(profit) / double(buy) * 100.0);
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
            kept.append(Kept{b, i, buy, bm_net, profit, age, pct, from_live});
        }
    }
    // Highest profit first; pairs of equal profit stay in the order they were made.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.profit > b.profit; });

    // The names and id parts of the kept items, each looked up once.
    const auto n_slots = size_t(merged.item_slots.size());
    std::vector<char> wanted(n_slots, 0);
    QList<QString> named;
    for (const Kept& k : kept) {
        const BestBmBuy& bm = merged.bm_buys[k.bm];
        if (!wanted[size_t(bm.slot)]) {
            wanted[size_t(bm.slot)] = 1;
            named.append(bm.item_id);
        }
    }
    const QHash<QString, QString> names = db.get_names(named, cfg.lang);
    std::vector<std::optional<std::pair<ItemIdParts, QString>>> item_of(n_slots);

    const qint64 min_profit_whole = qint64(std::trunc(cfg.min_profit));
    FlipList flips;
    flips.reserve(kept.size());
    for (const Kept& k : kept) {
        const BestBmBuy& bm = merged.bm_buys[k.bm];
        auto& item = item_of[size_t(bm.slot)];
        if (!item)
            item.emplace(split_item_id(bm.item_id), names.value(bm.item_id, bm.item_id));
        Flip& f = flips.emplace_back();
        f.item_id = bm.item_id;
        f.quality = bm.quality;
        f.city = cities[k.city];
        f.tier = item->first.tier;
        f.ench = item->first.ench;
        f.buy = k.buy;
        f.bm_gross = bm.price;
        f.bm = k.bm_net;
        f.profit = k.profit;
        f.pct = k.pct;
        f.max_buy = std::max<qint64>(0, k.bm_net - min_profit_whole);
        f.age = k.age;
        f.volume = bm.amount;
        f.name = item->second;
        f.bm_source = QStringLiteral("live");
        f.city_source = k.from_live ? QStringLiteral("live") : QStringLiteral("cache");
        f.mode = QStringLiteral("realtime");
    }
    return flips;
}

} // namespace korvane
