#include "server/order_store.h"

#include "server/pg_store.h"
#include "server/sqlite_store.h"

#include <QHash>

namespace korvane::server {

bool is_postgres_address(const QString& db)
{
    return db.startsWith(QLatin1String("postgresql://")) || db.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<OrderStore> open_store(const QString& db, int read_connections)
{
    if (is_postgres_address(db))
        return std::make_unique<PgStore>(db, read_connections);
    return std::make_unique<SqliteStore>(db, read_connections);
}

QList<QList<const IncomingOrder*>> ingest_rounds(const QList<IncomingOrder>& orders)
{
    QList<QList<const IncomingOrder*>> rounds;
    QHash<qint64, int> seen;
    seen.reserve(orders.size());
    for (const IncomingOrder& o : orders) {
        int& n = seen[o.row.order_id];
        if (rounds.size() <= n)
            rounds.append(QList<const IncomingOrder*>());
        rounds[n].append(&o);
        ++n;
    }
    return rounds;
}

QList<QList<IncomingOrder>> split_by_order(QList<IncomingOrder>&& orders, int n)
{
    QList<QList<IncomingOrder>> parts(std::max(1, n));
    for (QList<IncomingOrder>& part : parts)
        part.reserve(orders.size() / parts.size() + 1);
    for (IncomingOrder& o : orders)
        parts[qsizetype(quint64(o.row.order_id) % quint64(parts.size()))].append(std::move(o));
    return parts;
}

} // namespace korvane::server
