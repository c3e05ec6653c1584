#pragma once

#include <QtGlobal>

namespace korvane {
class Database;
}

namespace korvane::test {

struct SeedOptions {
    int flips = 10000;
    quint32 seed = 20261221;
    bool names = true;  // English names in the item-name store for every item met and every catalog base
    bool icons = true;  // a small PNG for every item met and for every catalog base at T6
    bool finish = true; // close the scan record as a finished scan would be
};

// One realistic finished scan, written through the store as the scanner page writes it:
// flips over every catalog base, tiers T4 to T8, enchantments, qualities and the scan
// cities, highest profits rare, some without volume. Returns the scan id.
qint64 seed_scan(Database& db, const SeedOptions& options = {});

} // namespace korvane::test
