// The favourite items.
#include "storage/favorite_store.h"

#include "storage/sqlite_statement.h"

namespace korvane {

QStringList FavoriteStore::all()
{
    QStringList ids;
    // Without ORDER BY the ids come in no promised order.
    for (const Row& row : query(QStringLiteral("SELECT item_id FROM favorites")))
        ids << row.at(0).toString();
    return ids;
}

void FavoriteStore::add(const QString& item_id)
{
    std::lock_guard guard(m_lock);
    // A row that would break a uniqueness constraint is skipped, so the stored time stays.
    execute(QStringLiteral("INSERT OR IGNORE INTO favorites VALUES (?, ?)"), {item_id, time_text(now().toLocalTime())});
}

void FavoriteStore::remove(const QString& item_id)
{
    // An id not stored matches no row, changing nothing.
    execute(QStringLiteral("DELETE FROM favorites WHERE item_id = ?"), {item_id});
}

} // namespace korvane
