#pragma once

#include "storage/store_base.h"

namespace korvane {

// The raw statements over a Database's connection (Database::raw()), for the stores' own
// code and for tests and benchmarks that look at the schema and the stored rows
// themselves. Everything else calls the named functions of a feature's store;
// tools/check_sql.py keeps this header out of the rest of src/.
class RawSql final : private StoreBase {
    Q_DISABLE_COPY_MOVE(RawSql)
public:
    explicit RawSql(Database& base)
        : StoreBase(base)
    {
    }
    using StoreBase::execute;
    using StoreBase::executemany;
    using StoreBase::one;
    using StoreBase::query;
};

} // namespace korvane
