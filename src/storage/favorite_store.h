/*
 * Keeps item ids in the favorites table, each call running one SQL statement through the privately
 * inherited StoreBase.
 */
#pragma once

#include "storage/store_base.h"

namespace korvane {

// The player's favourite items.
class FavoriteStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(FavoriteStore)
public:
    explicit FavoriteStore(Database& base)
        : StoreBase(base)
    {
    }
    QStringList all();
    void add(const QString& item_id);
    void remove(const QString& item_id);
};

} // namespace korvane
