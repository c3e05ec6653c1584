#pragma once

#include "storage/store_base.h"

#include <QMap>
#include <QPair>

#include <functional>
#include <memory>

namespace korvane {

// One live order as the receiver buffers it (ten values, in table order).
struct LiveOrderRow {
    qint64 order_id = 0;
    QString item_id;
    QString location_id;
    qint64 quality = 0;
    qint64 enchantment = 0;
    qint64 price_silver = 0; // ten-thousandths of a silver
    qint64 amount = 0;
    QString auction_type; // "offer" or "request"
    QString expires;
    QString received;  // UTC yyyy-MM-ddTHH:mm:ss
    bool feed = false; // from the community feed rather than the player's own capture client
};

struct GoldPair {
    qint64 ts = 0; // .NET ticks, kept exactly
    qint64 price = 0;
};

struct LiveStats {
    QMap<QString, QPair<qint64, QString>> topics; // topic -> (count, last_at)
    qint64 orders = 0;
    qint64 bm_buy_orders = 0;
    std::optional<QString> last_seen;
    std::optional<qint64> gold;
};

// One standing buy order of an item as the sell signals read it. The price stays as stored:
// the signal reads it as silver itself.
struct BuyOrder {
    qint64 order_id = 0;
    qint64 quality = 0;
    QVariant price_silver; // ten-thousandths of a silver
    QVariant location_id;
};

// The rows of all_live_orders or all_cached_sells in the compact form the live computation
// reads every few seconds: hundreds of thousands of rows share a few thousand item ids,
// seven markets and one receipt time per packet, so each distinct text is kept once in
// `texts` and a row holds its index there. Index 0 is the null text of a NULL column.
struct LiveOrderView {
    qint32 item_id = 0;
    qint32 location_id = 0;
    qint32 auction_type = 0;
    qint32 last_seen = 0;
    qint64 quality = 0;
    qint64 enchantment = 0;
    std::optional<qint64> price_silver; // ten-thousandths of a silver; absent when not a whole number
    qint64 amount = 0;                  // NULL reads as 0
    bool feed = false;                  // source 'feed': the community feed's, not the player's client
};

struct CachedSellView {
    qint32 item_id = 0;
    qint32 city = 0;
    qint32 updated = 0;
    qint64 quality = 0;
    qint64 sell_min = 0;
};

template <typename View> struct TextRows {
    QStringList texts;
    QList<View> rows;
    const QString& text(qint32 index) const { return texts.at(index); }
};
using LiveOrdersRead = TextRows<LiveOrderView>;
using CachedSellsRead = TextRows<CachedSellView>;

// One row of the price cache with both of its prices, in the same compact form.
struct PriceCacheView {
    qint32 item_id = 0;
    qint32 city = 0;
    qint32 updated = 0; // local time text
    qint64 quality = 0;
    qint64 sell_min = 0;
    qint64 buy_max = 0;
};
using PriceCacheRead = TextRows<PriceCacheView>;

// The in-memory copies of the live computation's tables (live_store.cpp).
template <typename View> struct TableMirror;
struct LiveMirror;
struct LiveMirrorDeleter {
    void operator()(LiveMirror* mirror) const;
};

// The live order store: the orders, gold prices and packet counters the receiver hands
// over, and the reads of the live computation (from copies in memory), the live page and
// the trade routes, which read whole tables in parts.
class LiveStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(LiveStore)
public:
    explicit LiveStore(Database& base);
    ~LiveStore();

    void ingest_orders(const QList<LiveOrderRow>& rows);
    void ingest_gold(const QList<GoldPair>& pairs);
    void bump_stat(const QString& topic, const QString& when, qint64 n = 1);
    Rows all_live_orders(const QString& since_utc);
    // The rows of all_live_orders(since_utc) and of all_cached_sells(), compact. The first
    // read of each copies its table into memory; every later one reads from the table only
    // the rows written since (by whatever statement of this connection, tracked row by
    // row), or all of them again after another connection wrote to the file or a table's
    // shape changed.
    LiveOrdersRead live_orders_since(const QString& since_utc);
    // The same rows handed to `visit` one by one, in rowid order, without a copy: while it
    // runs the in-memory copy is held, the store itself is not. False when the store is
    // closed.
    using LiveOrderVisit = std::function<void(const QStringList& texts, const LiveOrderView& row)>;
    bool visit_live_orders_since(const QString& since_utc, const LiveOrderVisit& visit);
    CachedSellsRead cached_sells();
    using CachedSellVisit = std::function<void(const QStringList& texts, const CachedSellView& row)>;
    bool visit_cached_sells(const CachedSellVisit& visit);
    // The cached names of many ids, read in parts like the reads above; ids without a name
    // are left out.
    QHash<QString, QString> get_names(const QList<QString>& item_ids, const QString& locale);
    Rows all_cached_sells();
    // Every row of the price cache, read in parts like the live reads: the trade routes
    // look at all markets' rows at once.
    PriceCacheRead price_cache();
    LiveStats live_stats();
    // The Black Market candidates of items: their buy orders last seen at or after
    // `since_utc`, by item, best price first; an item without such orders has no entry. One
    // read for them all, since a bag holds hundreds of distinct items.
    QHash<QString, QList<BuyOrder>> recent_buy_orders(const QStringList& item_ids, const QString& since_utc);
    void clear_live();

    // Test seam: the whole-table reads of the live computation end a holding of the lock
    // after this many rows instead of after a few milliseconds (0); the next read of each
    // is a whole one.
    void set_read_part_rows(qint64 rows);

private:
    friend class Database;
    // Starts the row-by-row record of writes to live_orders that keeps m_mirror current.
    void _track_live_changes();
    template <typename View> bool _refresh_mirror(TableMirror<View>& mirror);
    template <typename View, typename Keep, typename Visit>
    bool _visit_mirror(TableMirror<View>& mirror, const Keep& keep, const Visit& visit);
    template <typename Bind, typename Read> bool _read_in_parts(const char* sql, const Bind& bind, const Read& read);

    qint64 m_live_batches = 0;
    std::atomic<qint64> m_read_part_rows{0};
    std::unique_ptr<LiveMirror, LiveMirrorDeleter> m_live_mirror;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::LiveStats)
