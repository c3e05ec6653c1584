// The planner's saved profiles.
#include "storage/profile_store.h"

namespace korvane {

Rows ProfileStore::all()
{
    return query(QStringLiteral("SELECT * FROM profiles ORDER BY name"));
}

std::optional<Row> ProfileStore::get(const QString& name)
{
    return one(QStringLiteral("SELECT * FROM profiles WHERE name = ?"), {name});
}

void ProfileStore::save(const QString& name, bool premium, qint64 slot_count, const QString& transport,
                        double max_weight, const QString& home_city, const QString& bag, const QString& buy_city,
                        double base_carry)
{
    execute(
        QStringLiteral("INSERT INTO profiles (name, premium, slots, transport, max_weight, home_city, bag, buy_city,"
                       " base_carry) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(name) DO UPDATE SET"
                       " premium = excluded.premium, slots = excluded.slots, transport = excluded.transport,"
                       " max_weight = excluded.max_weight, home_city = excluded.home_city, bag = excluded.bag,"
                       " buy_city = excluded.buy_city, base_carry = excluded.base_carry"),
        {name, premium ? 1 : 0, slot_count, transport, max_weight, home_city, bag, buy_city, base_carry});
}

void ProfileStore::remove(const QString& name)
{
    execute(QStringLiteral("DELETE FROM profiles WHERE name = ?"), {name});
}

} // namespace korvane
