/*
 * Turns live buy and sell orders into a profit-sorted list of flips. compute_live_flips first
 * derives the wanted item ids, then feeds the stored orders and after them the data server's
 * orders into a Merger, which keeps the best price per item, quality and city in flat arrays.
 * Cached city prices are laid out in the same positions, so each Black Market cell can be paired
 * with its cities by arithmetic alone. The server's orders come through one mutex-guarded cache
 * shared by the whole process, which a fetch fills and cached_server_live_orders reads back.
 */
#include "live/live_compute.h"

#include "base/applog.h"
#include "live/data_server.h"
#include "reference/data.h"
#include "scanner/flip_eval.h"
#include "storage/database.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace korvane {

namespace {

// ---- the one server cache of the program
struct ServerCache {
    // Guards the fields below. Holders copy values in or out and let go; no network call is made
    // under it.
    std::mutex lock;
    bool valid = false;
    QString base;
    qint64 max_age = 0;
    // Together with the digest, the base address and the age limit this forms the cache key. The
    // ids themselves are not kept.
    qsizetype count = 0;
    QByteArray digest;
    double at = 0;
    QList<LiveEntry> entries;
    Clock clock; // for the calls that bring none
};

// The function-local static is built on first use, and C++ makes that initialisation thread-safe,
// so the worker threads need no set-up call.
ServerCache& server_cache()
{
    static ServerCache cache;
    return cache;
}

std::atomic<int> g_timeout_override{0};

// Returns a copy taken under the lock, so the caller can go on using it while another thread sets
// a new clock.
Clock server_live_clock()
{
    ServerCache& c = server_cache();
    std::lock_guard lk(c.lock);
    return c.clock;
}

const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Lets the merge cells hold a plain integer in place of an optional. Test for it before comparing
// ages: as the smallest qint64 it would otherwise pass for the freshest age there is.
constexpr qint64 NO_AGE = std::numeric_limits<qint64>::min(); // an age that cannot be read

qint64 age_or_none(std::optional<qint64> age)
{
    return age ? *age : NO_AGE;
}

std::optional<qint64> age_of(qint64 age)
{
    return age == NO_AGE ? std::nullopt : std::optional<qint64>(age);
}

// The best prices of one merge, by position. The merge numbers the in-scope item ids it
// meets (slots), the chosen qualities and the chosen buy cities; a best price lives in a
// flat cell of [slot][quality] (Black Market) or [slot][quality][city] (city), so the
// hundreds of thousands of stored orders of a computation are merged without a text
// lookup or a text copy per order. A price of 0 marks a cell without an order: the merge
// takes in positive prices only.
class Merger final {
    Q_DISABLE_COPY_MOVE(Merger)
public:
    struct BmCell {
        qint64 price = 0;
        qint64 amount = 0;
        qint64 age = NO_AGE;
        bool feed = false; // the community feed's order, not the player's own
    };
    struct CityCell {
        qint64 price = 0;
        qint64 age = NO_AGE;
        bool feed = false;
    };

    // A QSet has no fixed order, so the qualities are sorted to give each a stable index. With
    // qualities 3, 1 and 2 chosen, quality 1 gets index 0 and quality 3 gets index 2.
    Merger(const QSet<QString>& scope, const QSet<int>& qualities, const QStringList& cities)
        : m_scope(scope)
        , m_cities(cities)
    {
        m_qualities = QList<int>(qualities.cbegin(), qualities.cend());
        std::sort(m_qualities.begin(), m_qualities.end());
        m_item_slots.reserve(scope.size());
    }

    // The item's slot, -1 outside the scope.
    qint32 slot(const QString& item_id)
    {
        const auto it = m_item_slots.constFind(item_id);
        if (it != m_item_slots.constEnd())
            return *it;
        if (!m_scope.contains(item_id))
            return -1;
        const auto next = qint32(m_items.size());
        m_item_slots.insert(item_id, next);
        m_items.append(item_id);
        // A new slot appends its whole block of empty cells, which keeps the positions of earlier
        // slots valid as indexes, though not as pointers. With 3 qualities and 4 cities each new
        // item adds 3 Black Market cells and 12 city cells.
        m_bm.resize(m_bm.size() + size_t(m_qualities.size()));
        m_city.resize(m_city.size() + size_t(m_qualities.size() * m_cities.size()));
        return next;
    }

    int quality_index(int quality) const { return int(m_qualities.indexOf(quality)); }
    int city_index(const QString& city) const { return int(m_cities.indexOf(city)); }

    // With 3 qualities, slot 2 and quality index 1 give cell 2 * 3 + 1 = 7. In city_at, with 4
    // cities, city 3 of that cell is 7 * 4 + 3 = 31. result() and compute_live_flips undo or
    // repeat this arithmetic themselves, so a change of layout must be made there too.
    size_t bm_at(qint32 slot, int q) const { return size_t(slot) * size_t(m_qualities.size()) + size_t(q); }
    size_t city_at(qint32 slot, int q, int c) const { return bm_at(slot, q) * size_t(m_cities.size()) + size_t(c); }
    // A hint only: the cells move when a new item is met.
    void prefetch_bm(qint32 slot, int q) const { __builtin_prefetch(m_bm.data() + bm_at(slot, q), 1); }
    void prefetch_city(qint32 slot, int q, int c) const { __builtin_prefetch(m_city.data() + city_at(slot, q, c), 1); }

    // Keeps the highest price. An equal price does not replace the stored one, so the order in
    // which orders are fed decides whose amount, age and feed label survive. The price must be
    // positive: a stored 0 would leave the cell looking empty and put it into the order list
    // again.
    void bm_buy(qint32 slot, int q, qint64 price, qint64 amount, qint64 age, bool feed = false)
    {
        const size_t at = bm_at(slot, q);
        BmCell& best = m_bm[at];
        if (best.price == 0)
            m_bm_order.push_back(at);
        else if (price <= best.price)
            return;
        best = BmCell{price, amount, age, feed};
    }

    // The mirror of bm_buy for the city side: the lowest price wins, and the first of equal prices
    // stays.
    void city_sell(qint32 slot, int q, int c, qint64 price, qint64 age, bool feed = false)
    {
        const size_t at = city_at(slot, q, c);
        CityCell& best = m_city[at];
        if (best.price == 0)
            m_city_order.push_back(at);
        else if (price >= best.price)
            return;
        best = CityCell{price, age, feed};
    }

    void add(const LiveEntry& e)
    {
        if (e.price <= 0)
            return;
        const int q = quality_index(e.quality);
        if (q < 0)
            return;
        // The cheap price and quality tests come first, because a call to slot may register the
        // item and grow the cell arrays. An entry dropped further down can therefore leave an item
        // with empty cells, which readers recognise by price 0.
        const qint32 s = slot(e.item_id);
        if (s < 0)
            return;
        // Just two kinds of entry count: requests at the Black Market and offers in a chosen buy
        // city. A request in another city falls through both branches and is ignored.
        if (e.city == BLACK_MARKET && e.auction_type == QLatin1String("request")) {
            bm_buy(s, q, e.price, e.amount, age_or_none(e.age));
        } else if (e.auction_type == QLatin1String("offer")) {
            if (const int c = city_index(e.city); c >= 0)
                city_sell(s, q, c, e.price, age_or_none(e.age));
        }
    }

    // The best Black Market buys, each cell in the order its key was first met.
    const std::vector<size_t>& bm_order() const { return m_bm_order; }
    const BmCell& bm(size_t at) const { return m_bm[at]; }
    const CityCell& city(size_t at) const { return m_city[at]; }
    size_t city_cells() const { return m_city.size(); }
    qint32 known_slot(const QString& item_id) const { return m_item_slots.value(item_id, -1); }
    const QString& item(qint32 slot) const { return m_items[slot]; }
    qsizetype item_count() const { return m_items.size(); }
    const QList<int>& qualities() const { return m_qualities; }

    // The merge in its public form.
    MergedLive result() const
    {
        MergedLive m;
        m.item_slots = m_item_slots;
        m.qualities = m_qualities;
        m.cities = m_cities;
        const auto nq = size_t(m_qualities.size()), nc = size_t(m_cities.size());
        // Starts with -1 everywhere, so a cell that never received an order reads as absent in
        // MergedLive::bm and MergedLive::city.
        m.bm_at = QList<qsizetype>(qsizetype(m_bm.size()), -1);
        m.city_at = QList<qsizetype>(qsizetype(m_city.size()), -1);
        m.bm_buys.reserve(qsizetype(m_bm_order.size()));
        for (const size_t at : m_bm_order) {
            const BmCell& c = m_bm[at];
            // Splits the flat position back into its parts: with 3 qualities, cell 7 is slot 7 / 3
            // = 2 and quality index 7 % 3 = 1. The divisor cannot be 0 here, since without
            // qualities there would be no cells to list.
            const auto slot = qint32(at / nq);
            const auto q = qint32(at % nq);
            m.bm_at[qsizetype(at)] = m.bm_buys.size();
            m.bm_buys.append(BestBmBuy{m_items[slot], m_qualities[q], c.price, c.amount, age_of(c.age), slot, q});
        }
        m.city_sells.reserve(qsizetype(m_city_order.size()));
        for (const size_t at : m_city_order) {
            const CityCell& c = m_city[at];
            const size_t key = at / nc;
            m.city_at[qsizetype(at)] = m.city_sells.size();
            m.city_sells.append(BestCitySell{m_items[qsizetype(key / nq)], m_qualities[qsizetype(key % nq)],
                                             m_cities[qsizetype(at % nc)], c.price, age_of(c.age)});
        }
        return m;
    }

private:
    // Held by reference to avoid a copy, so the set given to the constructor must outlive the
    // Merger.
    const QSet<QString>& m_scope;
    QList<int> m_qualities; // ascending
    QStringList m_cities;
    QHash<QString, qint32> m_item_slots;
    QStringList m_items; // slot -> item id
    std::vector<BmCell> m_bm;
    std::vector<CityCell> m_city;
    std::vector<size_t> m_bm_order;
    std::vector<size_t> m_city_order;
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

// The pointer leads into bm_buys and stays good only as long as this MergedLive lives and that
// list is not changed. An unknown item, an unchosen quality and a cell without an order all give
// nullptr.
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
        // A value above the signed range would turn negative in the cast, so it counts as
        // unreadable and gives 0.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            return 0;
        v = qint64(u);
        break;
    }
    case QMetaType::Double: {
        const double d = price.toDouble();
        // Rejects NaN, infinities and fractions, as well as magnitudes for which the cast to
        // qint64 could overflow: 9.0e18 lies just below the type's limit of about 9.22e18.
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
    // The argument is a qint64, so this picks the integer overload below and does not recurse.
    return _to_silver(v);
}

qint64 _to_silver(qint64 v)
{
    // Integer division with halves to the even neighbour: no floating point on the way.
    qint64 q = v / 10000;
    // The remainder has the sign of v, hence the two mirrored branches. 25000 gives q = 2 and r =
    // 5000, and the even 2 stays; 35000 gives q = 3 and r = 5000, and the odd 3 becomes 4; -35000
    // becomes -4 in the same way.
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

// Drops the cached orders but leaves the clock set by set_server_live_clock in place.
void clear_server_live_cache()
{
    ServerCache& c = server_cache();
    std::lock_guard lk(c.lock);
    c.valid = false;
    c.entries.clear();
}

void set_server_live_clock(Clock clock)
{
    ServerCache& c = server_cache();
    std::lock_guard lk(c.lock);
    c.clock = std::move(clock);
}

void set_server_live_timeout_ms(int ms)
{
    g_timeout_override = ms;
}

QList<LiveEntry> fetch_server_live_orders(const QString& server, const QSet<QString>& item_ids, qint64 max_age_min)
{
    return fetch_server_live_orders(server, item_ids, max_age_min, server_live_clock());
}

QList<LiveEntry> fetch_server_live_orders(const QString& server, const QSet<QString>& item_ids, qint64 max_age_min,
                                          const Clock& clock)
{
    const QString base = data_server_base(server);
    if (base.isEmpty() || item_ids.isEmpty())
        return {};

    QStringList ids(item_ids.cbegin(), item_ids.cend());
    // Sorting makes the digest depend on the set of ids alone. The set's own iteration order can
    // differ between two equal sets, which would make the cache miss for no reason.
    std::sort(ids.begin(), ids.end());
    const QByteArray digest = QCryptographicHash::hash(ids.join(u'\n').toUtf8(), QCryptographicHash::Sha1);

    ServerCache& cache = server_cache();
    const double now = clock.epoch_seconds();
    {
        std::lock_guard lk(cache.lock);
        // A hit needs the same server, age limit and id set, and an age under the limit: with a
        // life of 30 s, entries stored at second 100 are served at 129.9 and fetched again at 130.
        if (cache.valid && cache.base == base && cache.max_age == max_age_min && cache.count == ids.size() &&
            cache.digest == digest && now - cache.at < SERVER_LIVE_TTL_SEC)
            return cache.entries;
    }

    // The cache lock is not held from here on: a slow server never blocks a reader.
    const int timeout = g_timeout_override.load() > 0 ? g_timeout_override.load() : SERVER_LIVE_TIMEOUT_MS;
    const QList<QPair<QByteArray, QByteArray>> headers{{"User-Agent", LIVE_USER_AGENT}};
    QList<LiveEntry> entries;
    try {
        // mid() stops at the end of the list, so the last batch may be shorter: 250 ids in batches
        // of 100 would make requests of 100, 100 and 50.
        for (qsizetype from = 0; from < ids.size(); from += SERVER_LIVE_BATCH) {
            const QString url = live_orders_address(base, max_age_min, ids.mid(from, SERVER_LIVE_BATCH));
            if (url.size() > SERVER_LIVE_MAX_URL) {
                log_warn(QStringLiteral("Запрос к серверу слишком длинный (%s символов), уменьшите SERVER_LIVE_BATCH"),
                         url.size());
                continue;
            }
            // The time is read anew for each reply, so the wait for earlier batches does not
            // distort the ages in later ones.
            entries += parse_live_orders_reply(blocking_get(url, headers, timeout), clock.utc());
        }
    } catch (const std::exception& e) {
        log_warn(QStringLiteral("Живые данные с сервера недоступны: %s"), QString::fromUtf8(e.what()));
        // One failed batch discards the batches already received. Returning before the store below
        // leaves the previous cache content as it was.
        return {};
    }

    // Read again after the requests, so that the cache's life runs from the arrival of the data
    // and slow replies do not use it up.
    const double finished = clock.epoch_seconds();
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

// Matches on the server address alone, not on item ids or age limit, so the result covers whatever
// the last stored fetch asked for. The caller has to pick out its own items.
QList<LiveEntry> cached_server_live_orders(const QString& server)
{
    const QString base = data_server_base(server);
    ServerCache& cache = server_cache();
    std::lock_guard lk(cache.lock);
    if (base.isEmpty() || !cache.valid || cache.base != base)
        return {};
    return cache.entries;
}

MergedLive merge_live_orders(const QList<LiveEntry>& entries, const QSet<QString>& scope, const QSet<int>& qualities,
                             const QSet<QString>& buy_cities)
{
    // The cities come from a set, so their numbers follow no fixed order. Use city_index or the
    // result's cities list to interpret them.
    Merger merger(scope, qualities, QStringList(buy_cities.cbegin(), buy_cities.cend()));
    for (const LiveEntry& e : entries)
        merger.add(e);
    return merger.result();
}

// Tier "T4", base item "BAG" and enchantment "@1" give "T4_BAG@1"; the empty enchantment gives
// "T4_BAG". An empty list of tiers, items or enchantments makes the scope empty. Favourites can
// only narrow the product, not add ids to it.
QSet<QString> live_scope(const LiveConfig& cfg, const QStringList& favorites)
{
    QSet<QString> scope;
    scope.reserve(cfg.tiers.size() * cfg.base_items.size() * cfg.enchants.size());
    for (const QString& tier : cfg.tiers)
        for (const QString& base : cfg.base_items)
            for (const QString& ench : cfg.enchants)
                scope.insert(tier + u'_' + base + ench);
    if (cfg.favorites_only)
        scope.intersect(QSet<QString>(favorites.cbegin(), favorites.cend()));
    return scope;
}

LiveInputs read_live_inputs(Database& db, const LiveConfig& cfg)
{
    LiveInputs in;
    if (cfg.favorites_only)
        in.favorites = db.favorites().all();
    // The callbacks hold the database by reference and read it only when the computation calls
    // them, so the database must outlive the returned inputs. Favourites and server orders, by
    // contrast, are read here at once.
    in.live_orders = [&db](const QString& since, const LiveStore::LiveOrderVisit& visit) {
        db.live().visit_live_orders_since(since, visit);
    };
    in.cached_sells = [&db](const LiveStore::CachedSellVisit& visit) { db.live().visit_cached_sells(visit); };
    in.names = [&db](const QList<QString>& ids, const QString& locale) { return db.live().get_names(ids, locale); };
    if (cfg.use_server_live) {
        // The server is asked for orders no older than REALTIME_STALE_MIN even if max_age is
        // larger, because compute_live_flips drops pairs above that age anyway. An empty scope
        // saves the request.
        const QSet<QString> scope = live_scope(cfg, in.favorites);
        if (!scope.isEmpty())
            in.server_orders = fetch_server_live_orders(cfg.data_server_url, scope,
                                                        std::min<qint64>(cfg.max_age, REALTIME_STALE_MIN), cfg.clock);
    }
    return in;
}

FlipList compute_live_flips(Database& db, const LiveConfig& cfg)
{
    return compute_live_flips(read_live_inputs(db, cfg), cfg, cfg.clock.utc());
}

FlipList compute_live_flips(const LiveInputs& in, const LiveConfig& cfg, const QDateTime& now)
{
    const QSet<QString> scope = live_scope(cfg, in.favorites);
    if (scope.isEmpty())
        return {};

    QStringList cities; // the buy cities in the order given, each once
    for (const QString& c : cfg.buy_cities)
        if (!cities.contains(c))
            cities.append(c);

    // The oldest last-seen time still wanted, as text: with max_age 30 and now at 12:00:00 it ends
    // in 11:30:00.
    const QString since = now.addSecs(-60 * cfg.max_age).toString(UTC_FORMAT);
    Merger merger(scope, cfg.qualities, cities);
    {
        // Each stored order is the live entry of its item, market, quality, auction type,
        // silver price, amount and age, merged as it is read. What depends on a text alone
        // (scope, market, auction type, age) is worked out once per distinct text.
        constexpr qint32 UNKNOWN = -3, BM = -2;
        // Differs from NO_AGE so that a text already found unreadable is remembered as such and
        // not parsed again for each order that shares it.
        constexpr qint64 UNREAD_AGE = NO_AGE + 1;
        enum Kind : qint8 { UNREAD, REQUEST, OFFER, NEITHER };
        std::vector<qint32> slot_of;
        std::vector<qint32> market_of;
        std::vector<Kind> kind_of;
        std::vector<qint64> age_of_text;
        // The orders' cells lie scattered over megabytes, and waiting for each in turn was
        // most of the merge: each order's cell is fetched ahead and the orders are merged,
        // in their own order, a few dozen at a time.
        struct Pending {
            qint32 slot;
            qint32 q;
            qint32 market; // BM: a Black Market buy
            qint64 price;
            qint64 amount;
            qint64 age;
            bool feed;
        };
        constexpr size_t AHEAD = 32;
        std::array<Pending, AHEAD> pending;
        size_t n_pending = 0;
        const auto merge_pending = [&] {
            // Runs in arrival order, which the first-of-equals rule in bm_buy and city_sell
            // depends on.
            for (size_t k = 0; k < n_pending; ++k) {
                const Pending& p = pending[k];
                if (p.market == BM)
                    merger.bm_buy(p.slot, p.q, p.price, p.amount, p.age, p.feed);
                else
                    merger.city_sell(p.slot, p.q, p.market, p.price, p.age, p.feed);
            }
            n_pending = 0;
        };
        const auto visit_live = [&](const QStringList& texts, const LiveOrderView& o) {
            if (slot_of.empty()) { // the texts stay the same for the whole visit
                slot_of.assign(size_t(texts.size()), UNKNOWN);
                market_of.assign(size_t(texts.size()), UNKNOWN);
                kind_of.assign(size_t(texts.size()), UNREAD);
                age_of_text.assign(size_t(texts.size()), UNREAD_AGE);
            }
            // A reference into the per-text table, so the look-up result is stored for later
            // orders of the same item. An item out of scope is stored as -1, which is distinct
            // from UNKNOWN and is not looked up again.
            qint32& slot = slot_of[size_t(o.item_id)];
            if (slot == UNKNOWN)
                slot = merger.slot(texts.at(o.item_id));
            if (slot < 0)
                return;
            // Comparing with the narrowed value rejects a quality too large for int, which could
            // otherwise wrap round to a chosen one.
            const int q = o.quality == int(o.quality) ? merger.quality_index(int(o.quality)) : -1;
            if (q < 0 || !o.price_silver)
                return;
            const qint64 price = _to_silver(*o.price_silver);
            if (price <= 0)
                return;
            Kind& kind = kind_of[size_t(o.auction_type)];
            if (kind == UNREAD) {
                const QString& type = texts.at(o.auction_type);
                kind = type == QLatin1String("request") ? REQUEST : type == QLatin1String("offer") ? OFFER : NEITHER;
            }
            qint32& market = market_of[size_t(o.location_id)];
            if (market == UNKNOWN) {
                const QString city = location_name(texts.at(o.location_id));
                // Holds one of three outcomes: BM, the index of a chosen buy city, or -1 for any
                // other place.
                market = city == BLACK_MARKET ? BM : qint32(merger.city_index(city));
            }
            const bool bm_buy = market == BM && kind == REQUEST;
            if (!bm_buy && (kind != OFFER || market < 0))
                return;
            // Worked out last, so the time texts of orders rejected above are not parsed on their
            // account.
            qint64& age = age_of_text[size_t(o.last_seen)];
            if (age == UNREAD_AGE)
                age = age_or_none(age_minutes(texts.at(o.last_seen), now));
            if (bm_buy)
                merger.prefetch_bm(slot, q);
            else
                merger.prefetch_city(slot, q, market);
            pending[n_pending++] = Pending{slot, q, bm_buy ? BM : market, price, o.amount, age, o.feed};
            if (n_pending == AHEAD)
                merge_pending();
        };
        if (in.live_orders)
            in.live_orders(since, visit_live);
        // Merges the last, partly filled group. It has to run before the server's entries are
        // added, so that a stored order wins over a server order of equal price.
        merge_pending();
    }
    for (const LiveEntry& e : in.server_orders)
        merger.add(e);
    if (merger.bm_order().empty())
        return {};

    // The cached sells by position beside the live ones. An item the merge never met has
    // no Black Market buy, so its cached prices could not make a flip.
    const auto n_qualities = size_t(merger.qualities().size());
    const auto n_cities = size_t(cities.size());
    // Sized once, after the last order is merged, with a cell for each cell of the merger. The
    // visit below uses known_slot, which adds no items; registering one there would yield
    // positions beyond this array.
    std::vector<qint64> cached(merger.city_cells(), 0);
    {
        constexpr qint32 UNKNOWN = -2;
        std::vector<qint32> slot_of;
        std::vector<qint32> city_of;
        const auto visit_cached = [&](const QStringList& texts, const CachedSellView& c) {
            if (slot_of.empty()) { // the texts stay the same for the whole visit
                slot_of.assign(size_t(texts.size()), UNKNOWN);
                city_of.assign(size_t(texts.size()), UNKNOWN);
            }
            qint32& slot = slot_of[size_t(c.item_id)];
            if (slot == UNKNOWN)
                slot = merger.known_slot(texts.at(c.item_id));
            qint32& city = city_of[size_t(c.city)];
            if (city == UNKNOWN)
                city = merger.city_index(texts.at(c.city));
            const int q = c.quality == int(c.quality) ? merger.quality_index(int(c.quality)) : -1;
            if (slot < 0 || city < 0 || q < 0 || c.sell_min <= 0)
                return;
            // The same position as Merger::city_at, so that one index serves both the live and the
            // cached price. Several cached rows for one cell leave the lowest positive price.
            qint64& at = cached[(size_t(slot) * n_qualities + size_t(q)) * n_cities + size_t(city)];
            if (at == 0 || c.sell_min < at)
                at = c.sell_min;
        };
        if (in.cached_sells)
            in.cached_sells(visit_cached);
    }

    // Pairs that pass are kept as plain numbers, sorted, and only then made into flips:
    // a Flip is too heavy to be moved about by a growing list and a sort.
    struct Kept {
        size_t bm;   // the Black Market cell
        qint64 city; // the buy city's number
        qint64 buy;
        qint64 bm_net;
        qint64 profit;
        qint64 age;
        double pct;
        bool from_live;
        bool city_feed; // the live city price is the feed's
    };
    std::vector<Kept> kept;
    // Each Black Market cell meets each city at most once, so this bound rules out any regrowth.
    kept.reserve(merger.bm_order().size() * n_cities);
    for (const size_t b : merger.bm_order()) {
        const Merger::BmCell& bm = merger.bm(b);
        // What is left of the sale after tax, with the fraction cut off: a price of 1001 at a tax
        // of 0.04 gives 960.96, kept as 960.
        const qint64 bm_net = qint64(std::trunc(double(bm.price) * (1.0 - cfg.tax)));
        // The first city cell of the same item and quality; adding i steps through the buy cities.
        const size_t row = b * n_cities;
        for (size_t i = 0; i < n_cities; ++i) {
            const Merger::CityCell& live = merger.city(row + i);
            const qint64 cache_price = cached[row + i];
            // The cheaper source wins and a tie goes to the live price: live 500 against cached
            // 500 takes the live one, against cached 450 the cached one. A cached price brings no
            // age, so city_age then stays NO_AGE.
            qint64 buy = 0;
            qint64 city_age = NO_AGE;
            bool from_live = false;
            // Equal prices of both kinds keep the one met first; the feed's label says only
            // that the price came from other players.
            if (live.price > 0 && (cache_price <= 0 || live.price <= cache_price)) {
                buy = live.price;
                city_age = live.age;
                from_live = true;
            } else if (cache_price > 0) {
                buy = cache_price;
            } else {
                continue;
            }

            const qint64 profit = bm_net - buy;
            if (double(profit) < cfg.min_profit)
                continue;
            // The purchase price is positive in both branches above, so the division is sound. A
            // net of 960 and a purchase at 800 give 160 / 800, or 20 percent. The limit is tested
            // on the rounded value, the same one the flip carries.
            const double pct = round_two_decimals(double(profit) / double(buy) * 100.0);
            if (pct < cfg.min_roi)
                continue;
            if (cfg.max_price > 0 && buy > cfg.max_price)
                continue;
            // The pair is as old as its older side: 12 and 30 minutes give 30. An unreadable or
            // missing age adds nothing, so a pair with neither age counts as 0 and passes the
            // limit.
            qint64 age = 0;
            if (bm.age != NO_AGE)
                age = bm.age;
            if (city_age != NO_AGE)
                age = std::max(age, city_age);
            if (age > REALTIME_STALE_MIN)
                continue;
            kept.push_back(Kept{b, qint64(i), buy, bm_net, profit, age, pct, from_live, from_live && live.feed});
        }
    }
    // Highest profit first; pairs of equal profit stay in the order they were made.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.profit > b.profit; });

    // The names and id parts of the kept items, each looked up once.
    const auto n_slots = size_t(merger.item_count());
    // Marks slots already listed, so an item kept for several cities or qualities is asked for
    // once. The name query thus covers the surviving items, not the whole scope.
    std::vector<char> wanted(n_slots, 0);
    QList<QString> named;
    for (const Kept& k : kept) {
        const size_t slot = k.bm / n_qualities;
        if (!wanted[slot]) {
            wanted[slot] = 1;
            named.append(merger.item(qint32(slot)));
        }
    }
    const QHash<QString, QString> names = in.names ? in.names(named, cfg.lang) : QHash<QString, QString>();
    std::vector<std::optional<std::pair<ItemIdParts, QString>>> item_of(n_slots);

    const qint64 min_profit_whole = qint64(std::trunc(cfg.min_profit));
    const QString live_source = QStringLiteral("live"), cache_source = QStringLiteral("cache");
    const QString feed_source = QStringLiteral("feed");
    const QString realtime = QStringLiteral("realtime");
    FlipList flips;
    flips.reserve(qsizetype(kept.size()));
    for (const Kept& k : kept) {
        const Merger::BmCell& bm = merger.bm(k.bm);
        const auto slot = qint32(k.bm / n_qualities);
        const QString& item_id = merger.item(slot);
        auto& item = item_of[size_t(slot)];
        // Filled at an item's first flip and reused for its others. An item without a stored name
        // shows its id.
        if (!item)
            item.emplace(split_item_id(item_id), names.value(item_id, item_id));
        Flip& f = flips.emplace_back();
        f.item_id = item_id;
        f.quality = merger.qualities()[qsizetype(k.bm % n_qualities)];
        f.city = cities[k.city];
        f.tier = item->first.tier;
        f.ench = item->first.ench;
        f.buy = k.buy;
        f.bm_gross = bm.price;
        f.bm = k.bm_net;
        f.profit = k.profit;
        f.pct = k.pct;
        // The highest purchase price that still leaves the wanted profit: a net of 960 and a
        // minimum of 100 give 860. It is held at 0 when the minimum exceeds the net.
        f.max_buy = std::max<qint64>(0, k.bm_net - min_profit_whole);
        f.age = k.age;
        f.volume = bm.amount;
        f.name = item->second;
        f.bm_source = bm.feed ? feed_source : live_source;
        f.city_source = k.city_feed ? feed_source : (k.from_live ? live_source : cache_source);
        f.mode = realtime;
    }
    return flips;
}

} // namespace korvane
