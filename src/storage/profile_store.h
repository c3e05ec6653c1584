#pragma once

#include "storage/store_base.h"

namespace korvane {

// One saved profile as stored; a column that may hold NULL is an optional.
struct Profile {
    qint64 id = 0;
    QString name;
    std::optional<qint64> premium;
    std::optional<qint64> slot_count; // the column "slots" (a Qt keyword as a name)
    std::optional<QString> transport;
    std::optional<double> max_weight;
    std::optional<QString> home_city;
    std::optional<QString> bag;
    std::optional<QString> buy_city;
    std::optional<double> base_carry;
};

// The planner's saved profiles, by name.
class ProfileStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(ProfileStore)
public:
    explicit ProfileStore(Database& base)
        : StoreBase(base)
    {
    }
    QList<Profile> all(); // name order
    std::optional<Profile> get(const QString& name);
    void save(const QString& name, bool premium, qint64 slot_count, const QString& transport, double max_weight,
              const QString& home_city, const QString& bag = QStringLiteral("Без сумки"),
              const QString& buy_city = QStringLiteral("Все города"), double base_carry = 30.0);
    void remove(const QString& name);
};

} // namespace korvane
