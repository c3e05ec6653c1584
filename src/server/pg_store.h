#pragma once

#include "server/order_store.h"

#include <mutex>
#include <vector>

typedef struct pg_conn PGconn;

namespace korvane::server {

// PostgreSQL through libpq. A batch is one transaction of array-valued upserts, ordered by
// item and order id so that server processes writing the same orders at once lock them in
// the same order; a deadlock or serialization failure is retried.
class PgStore final : public OrderStore {
    Q_DISABLE_COPY_MOVE(PgStore)
public:
    explicit PgStore(const QString& address, int read_connections = 8, int confirmations = 1);
    ~PgStore() override;

    void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) override;
    QList<StoredOrder> live_orders(const LiveQuery& q) override;
    qint64 prune(const QString& orders_before, const QString& now, qint64 gold_before) override;
    qint64 count(const char* sql) override;
    QByteArray secret() override { return m_secret; }
    QString engine() const override { return QStringLiteral("postgresql"); }
    int parallel_writes() const override { return WRITERS; }
    static constexpr int WRITERS = 4;

private:
    PGconn* _connect() const;
    PGconn* _reader();
    void _give_back(PGconn* c, bool healthy);
    void _ingest_once(PGconn* c, const QList<IncomingOrder>& orders, const QList<GoldPair>& gold);

    QByteArray m_address;
    QByteArray m_secret;
    std::mutex m_write_lock; // the maintenance connection: schema and pruning
    PGconn* m_writer = nullptr;
    std::mutex m_writers_lock;
    std::vector<PGconn*> m_writers; // idle batch writers
    std::mutex m_pool_lock;
    std::vector<PGconn*> m_idle;
    int m_max_idle;
};

} // namespace korvane::server
