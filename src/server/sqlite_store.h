#pragma once

#include "server/order_store.h"

#include <mutex>
#include <vector>

struct sqlite3;

namespace korvane::server {

// One file in WAL mode: one writing connection, and reading connections handed out to the
// request threads, so reads never wait for a write.
class SqliteStore final : public OrderStore {
    Q_DISABLE_COPY_MOVE(SqliteStore)
public:
    explicit SqliteStore(const QString& path, int read_connections = 8);
    ~SqliteStore() override;

    void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) override;
    QList<StoredOrder> live_orders(const LiveQuery& q) override;
    qint64 prune(const QString& orders_before, const QString& now, qint64 gold_before) override;
    qint64 count(const char* sql) override;
    QByteArray secret() override { return m_secret; }
    QString engine() const override { return QStringLiteral("sqlite"); }

private:
    sqlite3* _open(int cache_mib) const;
    sqlite3* _reader();
    void _give_back(sqlite3* db);

    QString m_path;
    QByteArray m_secret;
    std::mutex m_write_lock;
    sqlite3* m_writer = nullptr;
    std::mutex m_pool_lock;
    std::vector<sqlite3*> m_idle;
    int m_max_idle;
};

} // namespace korvane::server
