#pragma once

#include "storage/store_base.h"

namespace korvane {

// The planner's saved profiles, by name.
class ProfileStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(ProfileStore)
public:
    explicit ProfileStore(Database& base)
        : StoreBase(base)
    {
    }
    Rows all();
    std::optional<Row> get(const QString& name);
    void save(const QString& name, bool premium, qint64 slot_count, const QString& transport, double max_weight,
              const QString& home_city, const QString& bag = QStringLiteral("Без сумки"),
              const QString& buy_city = QStringLiteral("Все города"), double base_carry = 30.0);
    void remove(const QString& name);
};

} // namespace korvane
