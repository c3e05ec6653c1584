#pragma once

#include "server/order_store.h"
#include "storage/checkpointer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace korvane::server {

// One file in WAL mode: one writing connection, and reading connections handed out to the
// request threads, so reads never wait for a write. A checkpointer with a connection of its
// own copies each committed batch into the database file behind the writer.
class SqliteStore final : public OrderStore {
    Q_DISABLE_COPY_MOVE(SqliteStore)
public:
    // `wal_restart_bytes` 0: the log is started over at 256 MiB.
    explicit SqliteStore(const QString& path, int read_connections = 8, qint64 wal_restart_bytes = 0,
                         int confirmations = 1);
    ~SqliteStore() override;

    void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) override;
    QList<StoredOrder> live_orders(const LiveQuery& q) override;
    qint64 prune(const QString& orders_before, const QString& now, qint64 gold_before) override;
    qint64 count(const char* sql) override;
    QByteArray secret() override { return m_secret; }
    QString engine() const override { return QStringLiteral("sqlite"); }

    // Called by SQLite after each commit with the frames now in the write-ahead log.
    void _committed(int frames);

private:
    sqlite3* _open(int cache_mib) const;
    void _create_tables();
    void _add_confirmed_versions();
    void _restart_large_log();
    sqlite3* _reader();
    struct Statements;
    Statements& _statements();
    void _give_back(sqlite3* db);

    QString m_path;
    QByteArray m_secret;
    std::mutex m_write_lock;
    sqlite3* m_writer = nullptr;
    std::unique_ptr<Statements> m_statements; // the writer's, under m_write_lock
    std::mutex m_pool_lock;
    std::condition_variable m_pool_wake;
    std::vector<sqlite3*> m_idle;
    int m_max_idle;
    int m_reading = 0;         // reader connections handed out
    bool m_restarting = false; // the log is being started over: new reads wait

    int m_wal_restart_frames = 0;     // the log's size at which it is started over, in pages
    std::atomic<int> m_wal_frames{0}; // after the last commit
    Checkpointer m_checkpointer;
};

} // namespace korvane::server
