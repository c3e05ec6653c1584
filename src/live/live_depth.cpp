#include "live/live_depth.h"

#include "live/live_compute.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QDateTime>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

} // namespace

size_t qHash(const DepthKey& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.item_id, key.quality, key.city);
}

namespace {

// A book without its empty orders, best price first: the highest buy, the lowest offer.
// Orders of one price are interchangeable in the matching, so the sort need not be stable
// (a stable sort allocates a buffer for each of tens of thousands of small books).
void prepare_book(QList<DepthOrder>& book, bool buys)
{
    book.removeIf([](const DepthOrder& o) { return o.price <= 0 || o.amount <= 0; });
    if (buys)
        std::sort(book.begin(), book.end(), [](const DepthOrder& a, const DepthOrder& b) { return a.price > b.price; });
    else
        std::sort(book.begin(), book.end(), [](const DepthOrder& a, const DepthOrder& b) { return a.price < b.price; });
}

LiveDepth match_books(const QList<DepthOrder>& bm_buys, const QList<DepthOrder>& city_offers, double tax)
{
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

} // namespace

LiveDepth live_depth(QList<DepthOrder> bm_buys, QList<DepthOrder> city_offers, double tax)
{
    prepare_book(bm_buys, true);
    prepare_book(city_offers, false);
    return match_books(bm_buys, city_offers, tax);
}

namespace {

// The local book beside the server's levels of the same book. The server's levels hold
// the orders this program shared too, so the units at one price are the larger of the two
// counts, never their sum.
void merge_levels(QList<DepthOrder>& book, const QList<DepthOrder>& levels, bool buys)
{
    QMap<qint64, qint64> local, server;
    for (const DepthOrder& o : std::as_const(book))
        local[o.price] = add_sat(local.value(o.price), o.amount);
    for (const DepthOrder& o : levels)
        if (o.price > 0 && o.amount > 0)
            server[o.price] = add_sat(server.value(o.price), o.amount);
    for (auto it = server.cbegin(); it != server.cend(); ++it)
        local[it.key()] = std::max(local.value(it.key()), it.value());
    book.clear();
    for (auto it = local.cbegin(); it != local.cend(); ++it)
        book.append(DepthOrder{it.key(), it.value()});
    prepare_book(book, buys);
}

} // namespace

LiveDepths live_depths(Database& db, const FlipList& flips, qint64 max_age_min, double tax, const Clock& clock,
                       const QList<LiveEntry>& server_levels)
{
    // Only the item, quality and city of flips bought from a live offer are wanted.
    QSet<DepthKey> wanted;
    QSet<QString> items;
    for (const Flip& f : flips) {
        if (f.city_source != QStringLiteral("live"))
            continue;
        wanted.insert(DepthKey{f.item_id, f.quality, f.city});
        items.insert(f.item_id);
    }
    if (wanted.isEmpty())
        return {};

    const QString since = clock.utc().addSecs(-60 * max_age_min).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // One pass over the live orders the computation has just read. What depends on a text
    // alone (a wanted item, the market, the side) is worked out once per distinct text, and
    // the books are keyed by numbers: item text, quality and market.
    constexpr qint32 UNREAD = -1, NOT_WANTED = -2, BLACK_MARKET_NO = 0;
    enum Kind : qint8 { UNKNOWN, REQUEST, OFFER, NEITHER };
    std::vector<qint32> item_of;   // text -> itself when a wanted item, else NOT_WANTED
    std::vector<qint32> market_of; // text -> market number (BLACK_MARKET_NO, cities from 1)
    std::vector<Kind> kind_of;
    QHash<QString, qint32> item_no;   // wanted item -> its text
    QHash<QString, qint32> market_no; // city -> its number
    const auto book_key = [](qint32 item, qint64 quality, qint32 market) {
        return (quint64(quint32(item)) << 32) | (quint64(quint16(quality)) << 16) | quint64(quint16(market));
    };
    QHash<quint64, QList<DepthOrder>> bm, offers;
    db.live().visit_live_orders_since(since, [&](const QStringList& texts, const LiveOrderView& o) {
        if (item_of.empty()) { // the texts stay the same for the whole visit
            item_of.assign(size_t(texts.size()), UNREAD);
            market_of.assign(size_t(texts.size()), UNREAD);
            kind_of.assign(size_t(texts.size()), UNKNOWN);
        }
        qint32& item = item_of[size_t(o.item_id)];
        if (item == UNREAD) {
            item = items.contains(texts.at(o.item_id)) ? o.item_id : NOT_WANTED;
            if (item != NOT_WANTED)
                item_no.insert(texts.at(o.item_id), item);
        }
        if (item == NOT_WANTED || o.quality != int(o.quality) || o.quality < 0 || o.quality > 0xFFFF || !o.price_silver)
            return;
        qint32& market = market_of[size_t(o.location_id)];
        if (market == UNREAD) {
            const QString city = location_name(texts.at(o.location_id));
            if (city == BLACK_MARKET)
                market = BLACK_MARKET_NO;
            else if (const auto known = market_no.constFind(city); known != market_no.constEnd())
                market = *known;
            else
                market = *market_no.insert(city, qint32(market_no.size() + 1));
        }
        Kind& kind = kind_of[size_t(o.auction_type)];
        if (kind == UNKNOWN) {
            const QString& type = texts.at(o.auction_type);
            kind = type == QLatin1String("request") ? REQUEST : type == QLatin1String("offer") ? OFFER : NEITHER;
        }
        const DepthOrder order{_to_silver(*o.price_silver), o.amount};
        if (market == BLACK_MARKET_NO && kind == REQUEST)
            bm[book_key(item, o.quality, BLACK_MARKET_NO)].append(order);
        else if (kind == OFFER && market != BLACK_MARKET_NO)
            offers[book_key(item, o.quality, market)].append(order);
    });

    // The server's levels, in books of the same keys.
    QHash<quint64, QList<DepthOrder>> server_bm, server_offers;
    for (const LiveEntry& e : server_levels) {
        if (!items.contains(e.item_id) || e.quality < 0 || e.quality > 0xFFFF)
            continue;
        const bool buy = e.auction_type == QLatin1String("request");
        const bool black_market = e.city == BLACK_MARKET;
        if (buy != black_market || (!buy && e.auction_type != QLatin1String("offer")))
            continue;
        qint32 item = item_no.value(e.item_id, NOT_WANTED);
        if (item == NOT_WANTED)
            item = *item_no.insert(e.item_id, qint32(-3 - item_no.size())); // a number no text has
        qint32 market = BLACK_MARKET_NO;
        if (!black_market) {
            const auto known = market_no.constFind(e.city);
            market = known != market_no.constEnd() ? *known : *market_no.insert(e.city, qint32(market_no.size() + 1));
        }
        (buy ? server_bm : server_offers)[book_key(item, e.quality, market)].append(DepthOrder{e.price, e.amount});
    }

    // Each book made ready once: a Black Market book serves the flips of every city.
    for (auto it = bm.begin(); it != bm.end(); ++it)
        prepare_book(*it, true);
    for (auto it = offers.begin(); it != offers.end(); ++it)
        prepare_book(*it, false);
    for (auto it = server_bm.cbegin(); it != server_bm.cend(); ++it)
        merge_levels(bm[it.key()], *it, true);
    for (auto it = server_offers.cbegin(); it != server_offers.cend(); ++it)
        merge_levels(offers[it.key()], *it, false);
    LiveDepths out;
    out.reserve(wanted.size());
    for (const DepthKey& key : wanted) {
        const auto item = item_no.constFind(key.item_id);
        const auto market = market_no.constFind(key.city);
        if (item == item_no.constEnd() || market == market_no.constEnd())
            continue;
        const auto buys = bm.constFind(book_key(*item, key.quality, BLACK_MARKET_NO));
        const auto sells = offers.constFind(book_key(*item, key.quality, *market));
        if (buys == bm.constEnd() || sells == offers.constEnd())
            continue;
        const LiveDepth d = match_books(*buys, *sells, tax);
        if (d.units > 0)
            out.insert(key, d);
    }
    return out;
}

} // namespace korvane
