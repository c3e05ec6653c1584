#pragma once

#include "base/clock.h"

#include "records/flip.h"
#include "records/market_notice.h"
#include "storage/checkpointer.h"
#include "storage/row.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

struct sqlite3;

namespace korvane {

struct AnalyticsCache; // defined by the scan analytics (insight/analytics.h)

// A statement or open failure, with SQLite's message. Callers catch it where a failure
// must not stop the program.
class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, int code)
        : std::runtime_error(what)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// What execute() hands back: the id of an inserted row and the number of changed rows.
struct Cursor {
    qint64 lastrowid = 0;
    qint64 rowcount = 0;
};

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

// One row of the price cache as the scanner writes it; `updated` comes from the store.
struct PriceRow {
    QString item_id;
    qint64 quality = 1;
    QString city;
    qint64 sell_min = 0;
    qint64 buy_max = 0;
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

struct SoldRecord {
    qint64 id = 0;
    QString ts;
    QString character;
    QString name;
    QString item_id;
    qint64 qty = 0;
    double gross = 0;
    double fee = 0;
    double net = 0;
    double cost = 0;
    double profit = 0;
    double roi = 0;
    double tax = 0;
};

struct DealTotals {
    double turnover = 0;
    double spent_all = 0;
    double profit = 0;
    double spent = 0;
    double roi = 0;
    qint64 deals = 0;
    double win_rate = 0;
};

struct DealStats {
    Rows inventory; // unsold deals, id order
    QList<SoldRecord> sold;
    DealTotals totals;
};

// One deal of the journal as stored, its fields named after the journal's columns. A column
// that may hold NULL is an optional, so a NULL and an empty text or a zero stay apart.
struct Deal {
    qint64 id = 0;
    std::optional<QString> character;
    std::optional<QString> item_id;
    std::optional<QString> name;
    std::optional<qint64> qty;
    std::optional<double> buy_price;
    std::optional<QString> buy_city;
    std::optional<QString> buy_ts;
    std::optional<double> list_price;
    std::optional<QString> list_ts;
    std::optional<double> sold_price;
    std::optional<QString> sold_ts;
    std::optional<QString> status;
    std::optional<QString> comment;
};

// The deal a journal row holds; a column the row lacks reads as NULL.
Deal deal_of(const Row& row);

struct DealProjection {
    double fee = 0;
    double net = 0;
    double cost = 0;
    double profit = 0;
    double roi = 0;
};

// What a flip promised when a deal was recorded from it, kept beside the deal so the journal
// can set the realised profit against it later.
struct DealPrediction {
    double bm_net = 0;      // the flip's Black Market price after tax, per unit
    double unit_profit = 0; // the flip's profit per unit
    std::optional<qint64> quality;
};

// The newest scan record as the dashboard shows it; cells kept as stored (a scan still
// running has no `finished`, an old one may lack `found`).
struct ScanSummary {
    QVariant found;
    QVariant started;
    QVariant finished;
    QVariant outcome;
};

// One stored flip as the dashboard's list of finds shows it; the numbers stay as stored
// so that the page's formatting sees what it always saw.
struct FlipFind {
    QString item_id;
    QString name;
    QVariant quality;
    QString city;
    QVariant buy;
    QVariant bm_net;
    QVariant profit;
    QVariant roi;
    QString ts;
};

// The cached names of one item (an absent name is empty).
struct ItemNames {
    QString item_id;
    QString name_ru;
    QString name_en;
};

// The in-memory copies of the live computation's tables (live_store.cpp).
template <typename View> struct TableMirror;
struct LiveMirror;
struct LiveMirrorDeleter {
    void operator()(LiveMirror* mirror) const;
};

// The store's lock: recursive, and aware of the threads waiting for it, so that a long read
// can let them in between its parts (a plain mutex hands itself straight back to the
// thread that releases and retakes it).
class StoreLock final {
    Q_DISABLE_COPY_MOVE(StoreLock)
public:
    StoreLock() = default;
    void lock()
    {
        if (m_mutex.try_lock())
            return;
        ++m_waiting;
        m_mutex.lock();
        --m_waiting;
    }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }
    // Called without holding the lock: returns once no thread waits for it, or after a short
    // while if the waiters are slow to run.
    void let_waiters_in() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

// The one object through which everything reaches korvane.db. One connection shared by
// every thread behind one re-entrant lock; after close() every call does nothing and
// returns its empty result, whatever thread calls it.
class Database final {
    Q_DISABLE_COPY_MOVE(Database)
public:
    static QString default_path(); // korvane.db in the program folder

    // How much memory a connection may spend; read when a database opens. The defaults are
    // the program's; the memory benchmark sets the older ones to compare.
    struct Tuning {
        // Bytes of the file mapped into memory. Every page read through the map stays
        // resident as long as the program runs, which over a long history was most of the
        // file; the page cache alone is bounded by its own size.
        qint64 map_bytes = 0;
        // items_history shares the time text of the flips of one scan, and the analytics
        // hand the heap's freed pages back once done.
        bool lean_history = true;
    };
    static void set_tuning(const Tuning& tuning);
    static Tuning tuning();

    // Opens or creates the file and brings the schema up to date. Throws DbError when the
    // file cannot be opened or is not a SQLite database (it is never overwritten).
    explicit Database(const QString& path = default_path());
    ~Database();

    QString path() const { return m_path; }
    bool is_closed() const;

    // ---- access core
    std::optional<Cursor> execute(const QString& sql, const QVariantList& params = {});
    void executemany(const QString& sql, const QList<QVariantList>& rows);
    Rows query(const QString& sql, const QVariantList& params = {});
    std::optional<Row> one(const QString& sql, const QVariantList& params = {});

    // ---- settings (JSON text); an invalid QVariant is "absent"
    QVariant get_setting(const QString& key, const QVariant& fallback = {});
    void set_setting(const QString& key, const QVariant& value);

    // ---- name and icon cache
    void save_name(const QString& item_id, const QString& locale, const QString& name);
    std::optional<QString> get_name(const QString& item_id, const QString& locale = QStringLiteral("RU-RU"));
    void save_icon(const QString& item_id, const QByteArray& png);
    std::optional<QByteArray> get_icon(const QString& item_id);
    // get_icon for many items in one read; items without an icon are left out.
    QHash<QString, QByteArray> get_icons(const QStringList& item_ids);
    // The name cache as item_id, name_ru, name_en; with `named_only`, only the items with
    // some name.
    Rows item_name_rows(bool named_only = false);
    QList<ItemNames> item_names();

    // ---- life cycle
    QString backup(int keep = 10);
    void close();

    // ---- scan history and price cache
    // `params` is written as JSON; its "qualities" (QList<int> or a QVariantList of numbers)
    // has no JSON form as a set and is written as the text "{1, 2, 3}".
    qint64 start_scan(const QVariantMap& params, qint64 checked = 0,
                      const std::optional<QString>& version = std::nullopt);
    // `outcome` is 'ok', 'failed' or 'interrupted'.
    void finish_scan(qint64 scan_id, qint64 found, const QString& outcome = QStringLiteral("ok"));
    // Closes the records that a program ended mid-scan left open, as interrupted, with the
    // number of flips each holds; returns how many. Only while no scan runs (at start-up).
    qint64 close_open_scans();
    qint64 total_scans();
    Rows scan_list();
    Rows scan_flips(qint64 scan_id);
    Rows item_history(const QString& item_id);
    struct HistoryPoint {
        QString ts;
        double roi = 0;
        double profit = 0;
    };
    QHash<QString, QList<HistoryPoint>> items_history();
    void add_flip(qint64 scan_id, const Flip& flip);
    // Many add_flip rows in one statement and one commit, in order, all with one time.
    void add_flips(qint64 scan_id, const FlipList& flips);
    void save_price(const QString& item_id, qint64 quality, const QString& city, qint64 sell_min, qint64 buy_max);
    // Many save_price rows in one statement and one commit, in order: a later row for the
    // same key wins.
    void save_prices(const QList<PriceRow>& rows);
    std::optional<qint64> market_price(const QString& item_id);
    // market_price for many items in one read; unpriced items are left out.
    QHash<QString, qint64> market_prices(const QStringList& item_ids);
    void purge_old_prices(int days);
    Rows last_scan_flips();
    // The same rows with only the named columns (names from code, never from input): the
    // planner reads a whole scan on the GUI thread and needs nine of the sixteen.
    Rows last_scan_flips(const QStringList& columns);
    QHash<QString, QString> known_names(); // display name -> item id
    std::optional<ScanSummary> latest_scan();
    // The lowest and highest flip id (0, 0 without flips): a sum over all flips can only have
    // changed when one of them did.
    QPair<qint64, qint64> flip_id_span();
    // The city whose flips add up to the most profit; empty without flips.
    QString best_flip_city();
    // The newest `limit` flips, newest first.
    QList<FlipFind> latest_flips(qint64 limit);

    // ---- live order store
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
    // get_name for many ids under one holding of the lock; ids without a name are left out.
    QHash<QString, QString> get_names(const QList<QString>& item_ids, const QString& locale);
    Rows all_cached_sells();
    // Every row of the price cache, read in parts like the live reads: the trade routes
    // look at all markets' rows at once.
    PriceCacheRead price_cache();
    // The newest Black Market volume the scans stored per (item id, quality); flips
    // without a volume are passed over.
    QHash<QPair<QString, qint64>, qint64> latest_bm_volumes();
    LiveStats live_stats();
    // The Black Market candidates for an item: its buy orders last seen at or after
    // `since_utc`, best price first, as order_id, quality, price_silver, location_id.
    Rows recent_buy_orders(const QString& item_id, const QString& since_utc);
    void clear_live();

    // ---- deal journal
    // The new deal's id; 0 on a closed database.
    qint64 add_deal(const QString& character, const QString& item_id, const QString& name, qint64 qty, double buy_price,
                    const QString& buy_city, const QString& comment = {});
    void set_listed(qint64 deal_id, double price);
    void set_sold(qint64 deal_id, double price);
    void set_unlisted(qint64 deal_id);
    void unsell(qint64 deal_id);
    // Only qty, name, comment, buy_city, buy_price, character, list_price and sold_price
    // change; other keys are ignored.
    void update_deal(qint64 deal_id, const QVariantMap& fields);
    void delete_deal(qint64 deal_id);
    void duplicate_deal(qint64 deal_id);
    Rows deals(const QString& character = QStringLiteral("Все"), const QString& status = QStringLiteral("Все"));
    QStringList deal_characters();
    DealStats deal_stats(const QString& character = QStringLiteral("Все"));
    // deal_stats(character).inventory without reading and counting the sold journal.
    Rows unsold_deals(const QString& character = QStringLiteral("Все"));
    // The unsold deals whose item has a buy order last seen at or after `since_utc`, id order.
    Rows held_deals_with_buy_orders(const QString& since_utc);
    std::optional<Deal> deal(qint64 deal_id);
    std::optional<QString> deal_name(qint64 deal_id);
    std::optional<qint64> deal_count(); // nullopt once closed
    // deal_stats over rows already read with deals(), so a page that shows them reads once.
    DealStats deal_stats_of(const Rows& journal);
    std::optional<DealProjection> deal_projection(const Deal& deal);
    // deal_projection of each row, under one reading of the account type.
    QList<std::optional<DealProjection>> deal_projections(const Rows& deals);

    // ---- market mail (notices)
    // Stores each notice once per mail id, state "new"; a notice without a mail id is
    // stored every time. Returns how many rows were added.
    qsizetype add_notices(const QList<MarketNotice>& notices);
    std::optional<Row> notice(qint64 notice_id);
    // The notice while it is still "new" or "waiting".
    std::optional<Row> open_notice(qint64 notice_id);
    Rows notices_in_state(const QString& state); // arrival order
    // The newest settled notice whose sold deal or source deal is `deal_id`.
    std::optional<qint64> settling_notice_of(qint64 deal_id);
    QList<qint64> notice_settled_deals();
    // state "new" -> "waiting"; "new" or "waiting" -> "dismissed".
    void hold_notice(qint64 notice_id);
    void dismiss_open_notice(qint64 notice_id);
    // Records the settlement on the notice: the sold deal, the deal it came from (none for a
    // notice recorded as a deal of its own) and that deal's fields before (JSON).
    void mark_notice_settled(qint64 notice_id, qint64 deal_id, std::optional<qint64> source_id, const QVariant& before);
    // Back to the list, its settlement forgotten.
    void reopen_notice(qint64 notice_id);
    // The settling writes to the journal, each run inside the caller's transaction.
    std::optional<Deal> unsold_deal(qint64 deal_id);
    void settle_whole_deal(qint64 deal_id, const QVariant& list_price, const QVariant& list_ts, double sold_price,
                           const QString& sold_ts);
    // `sold` units of the deal as a new sold deal (its id, 0 when none was written); the
    // deal keeps the rest.
    qint64 split_sold_deal(qint64 deal_id, qint64 sold, const QVariant& list_price, const QVariant& list_ts,
                           double sold_price, const QString& sold_ts);
    void return_deal_to_bought(qint64 deal_id);
    std::optional<qint64> add_sold_deal(const QString& character, const QString& item_id, const QString& name,
                                        qint64 qty, double price, const QString& when);
    void give_back_units(qint64 deal_id, qint64 units);
    void restore_deal_state(qint64 deal_id, const QVariant& status, const QVariant& list_price, const QVariant& list_ts,
                            const QVariant& sold_price, const QVariant& sold_ts);
    // Runs `work` under the store lock as one transaction (nested: a savepoint): all of its
    // statements are kept, or none when it throws, and the exception goes on to the caller.
    void in_one_transaction(const std::function<void()>& work);

    // ---- planner profiles
    Rows profiles();
    std::optional<Row> get_profile(const QString& name);
    void save_profile(const QString& name, bool premium, qint64 slot_count, const QString& transport, double max_weight,
                      const QString& home_city, const QString& bag = QStringLiteral("Без сумки"),
                      const QString& buy_city = QStringLiteral("Все города"), double base_carry = 30.0);
    void delete_profile(const QString& name);

    // ---- favourites
    QStringList favorites();
    void add_favorite(const QString& item_id);
    void remove_favorite(const QString& item_id);

    // ---- deal predictions and the sell signals announced (prediction_store.cpp)
    void save_prediction(qint64 deal_id, double bm_net, double unit_profit, qint64 quality);
    std::optional<DealPrediction> deal_prediction(qint64 deal_id);
    // Deal id -> predicted profit per unit, for every deal still in the journal.
    QHash<qint64, double> predicted_unit_profits();
    // Deal id -> the quality its flip named, where one did.
    QHash<qint64, qint64> predicted_qualities();
    // Marks (deal, order) as announced at `shown`; false when it was announced before.
    bool mark_signal_shown(qint64 deal_id, qint64 order_id, const QString& shown);

    // Test seam: the whole-table reads of the live computation end a holding of the lock
    // after this many rows instead of after a few milliseconds (0); the next read of each
    // is a whole one.
    void set_read_part_rows(qint64 rows);

    // Test seam: the clock behind every "now" of the store (local and UTC derive from it).
    using Clock = korvane::Clock;
    void set_clock(Clock clock);
    // The clock every "now" of the program reads, so that a test that sets it sets it for
    // every computation over this store.
    Clock clock() const { return m_clock; }

    // The cache of compute_all(), kept with this object for its lifetime. Read and replaced
    // as one value under its own lock, never together with the database lock.
    std::shared_ptr<const AnalyticsCache> analytics_cache() const
    {
        std::lock_guard<std::mutex> g(m_cache_lock);
        return m_analytics_cache;
    }
    void set_analytics_cache(std::shared_ptr<const AnalyticsCache> c)
    {
        std::lock_guard<std::mutex> g(m_cache_lock);
        m_analytics_cache = std::move(c);
    }

private:
    QDateTime now() const;
    // Starts the row-by-row record of writes to live_orders that keeps m_live_mirror current.
    void _track_live_changes();
    template <typename View> bool _refresh_mirror(TableMirror<View>& mirror);
    template <typename View, typename Keep, typename Visit>
    bool _visit_mirror(TableMirror<View>& mirror, const Keep& keep, const Visit& visit);
    template <typename Bind, typename Read> bool _read_in_parts(const char* sql, const Bind& bind, const Read& read);
    // The first column of `sql` (one parameter) for each distinct key, through one prepared
    // statement under one hold of the lock: a table of thousands of rows needs a value per
    // row, and a statement compiled and the lock taken per row cost more than the reads.
    // Keys whose value is NULL or missing are left out.
    QHash<QString, QVariant> _value_per_key(const QString& sql, const QStringList& keys);

    QString m_path;
    mutable StoreLock m_lock;
    sqlite3* m_db = nullptr;
    bool m_closed = false;
    qint64 m_live_batches = 0;
    Clock m_clock;
    std::atomic<qint64> m_read_part_rows{0};
    mutable std::mutex m_cache_lock;
    std::shared_ptr<const AnalyticsCache> m_analytics_cache;
    std::unique_ptr<LiveMirror, LiveMirrorDeleter> m_live_mirror;
    Checkpointer m_checkpointer;
};

// Profit of the records sold at or after `days` before now (local); unreadable times skip.
double profit_by_period(const QList<SoldRecord>& records, int days);
double profit_by_period(const QList<SoldRecord>& records, int days, const QDateTime& now);
QMap<QString, double> profit_by_day(const QList<SoldRecord>& records);

} // namespace korvane

Q_DECLARE_METATYPE(korvane::LiveStats)
