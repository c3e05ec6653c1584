// The planner's saved profiles.
#include "storage/profile_store.h"

namespace korvane {

namespace {

// Profiles are stored one per name: all and get turn rows into Profile values through this
// function, and save and remove address a row by its name. Cells are read by column name, so the
// order of the table's columns does not matter, and those that may be NULL become unset optionals
// instead of zeros or empty texts.
Profile profile_of(const Row& row)
{
    Profile p;
    p.id = row["id"].toLongLong();
    p.name = row["name"].toString();
    p.premium = whole_cell(row["premium"]);
    p.slot_count = whole_cell(row["slots"]);
    p.transport = text_cell(row["transport"]);
    p.max_weight = number_cell(row["max_weight"]);
    p.home_city = text_cell(row["home_city"]);
    p.bag = text_cell(row["bag"]);
    p.buy_city = text_cell(row["buy_city"]);
    p.base_carry = number_cell(row["base_carry"]);
    return p;
}

} // namespace

QList<Profile> ProfileStore::all()
{
    QList<Profile> out;
    for (const Row& row : query(QStringLiteral("SELECT * FROM profiles ORDER BY name")))
        out << profile_of(row);
    return out;
}

std::optional<Profile> ProfileStore::get(const QString& name)
{
    const std::optional<Row> row = one(QStringLiteral("SELECT * FROM profiles WHERE name = ?"), {name});
    if (!row)
        return std::nullopt;
    return profile_of(*row);
}

void ProfileStore::save(const QString& name, bool premium, qint64 slot_count, const QString& transport,
                        double max_weight, const QString& home_city, const QString& bag, const QString& buy_city,
                        double base_carry)
{
    // An existing name is updated in place, so its row keeps its id. Every other column is
    // overwritten, so a caller that leaves out bag, buy_city or base_carry resets them to the
    // declared defaults, such as 30.0 for base_carry, instead of keeping the stored values.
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
    // A name that is not stored matches no row, and nothing changes.
    execute(QStringLiteral("DELETE FROM profiles WHERE name = ?"), {name});
}

} // namespace korvane
