#pragma once

#include "base/clock.h"

#include "storage/analytics_store.h"
#include "storage/checkpointer.h"
#include "storage/deal_store.h"
#include "storage/favorite_store.h"
#include "storage/live_store.h"
#include "storage/name_store.h"
#include "storage/notice_store.h"
#include "storage/prediction_store.h"
#include "storage/profile_store.h"
#include "storage/scan_store.h"
#include "storage/settings_store.h"
#include "storage/store_base.h"

#include <QString>

#include <functional>
#include <memory>

namespace korvane {

class RawSql;

// The one object through which everything reaches korvane.db: it keeps the connection, its
// lock, the clock and the schema, and hands out one store per feature over that connection
// (db.deals().add_deal(...), db.settings().get(...)). One connection shared by every thread
// behind one re-entrant lock; after close() every store's call does nothing and returns its
// empty result, whatever thread calls it. A caller that needs one feature only may take
// that store alone (`DealStore&`) and include just its header.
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

    // ---- the stores, one per feature, all over this one connection
    SettingsStore& settings() { return m_settings; }
    NameStore& names() { return m_names; }
    ScanStore& scans() { return m_scans; }
    LiveStore& live() { return m_live; }
    DealStore& deals() { return m_deals; }
    NoticeStore& notices() { return m_notices; }
    PredictionStore& predictions() { return m_predictions; }
    ProfileStore& profiles() { return m_profiles; }
    FavoriteStore& favorites() { return m_favorites; }
    AnalyticsStore& analytics() { return m_analytics; }
    // The raw statements; usable only where storage/raw_sql.h is included.
    RawSql& raw() { return *m_raw; }

    // ---- life cycle
    QString backup(int keep = 10);
    void close();

    // Runs `work` under the store lock as one transaction (nested: a savepoint): all of its
    // statements are kept, or none when it throws, and the exception goes on to the caller.
    void in_one_transaction(const std::function<void()>& work);

    // Test seam: the clock behind every "now" of the store (local and UTC derive from it).
    using Clock = korvane::Clock;
    void set_clock(Clock clock);
    // The clock every "now" of the program reads, so that a test that sets it sets it for
    // every computation over this store.
    Clock clock() const { return m_clock; }

private:
    friend class StoreBase;
    struct RawSqlDeleter {
        void operator()(RawSql* raw) const;
    };

    // The access core. A statement outside a transaction commits itself; one run while a
    // caller holding the lock has a transaction open joins it.
    std::optional<Cursor> execute(const QString& sql, const QVariantList& params = {});
    void executemany(const QString& sql, const QList<QVariantList>& rows);
    Rows query(const QString& sql, const QVariantList& params = {});
    std::optional<Row> one(const QString& sql, const QVariantList& params = {});
    QHash<QString, QVariant> _value_per_key(const QString& sql, const QStringList& keys);
    QDateTime now() const;

    QString m_path;
    mutable StoreLock m_lock;
    sqlite3* m_db = nullptr;
    bool m_closed = false;
    Clock m_clock;
    Checkpointer m_checkpointer;
    SettingsStore m_settings{*this};
    NameStore m_names{*this};
    ScanStore m_scans{*this};
    LiveStore m_live{*this};
    DealStore m_deals{*this};
    NoticeStore m_notices{*this};
    PredictionStore m_predictions{*this};
    ProfileStore m_profiles{*this};
    FavoriteStore m_favorites{*this};
    AnalyticsStore m_analytics;
    std::unique_ptr<RawSql, RawSqlDeleter> m_raw;
};

} // namespace korvane
