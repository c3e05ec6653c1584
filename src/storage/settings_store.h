#pragma once

#include "storage/store_base.h"

namespace korvane {

// The program's settings, each a JSON text under its key (setting_values.h reads them
// forgivingly).
class SettingsStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(SettingsStore)
public:
    explicit SettingsStore(Database& base)
        : StoreBase(base)
    {
    }
    // An invalid QVariant is "absent".
    QVariant get(const QString& key, const QVariant& fallback = {});
    void set(const QString& key, const QVariant& value);
};

} // namespace korvane
