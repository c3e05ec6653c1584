#pragma once

#include <QDateTime>

namespace korvane {
class Database;
}

namespace korvane::bench {

// How much history a seeded database holds.
struct SeedSizes {
    int scans = 40;
    qint64 flips = 4000;
    qint64 deals = 400;
    int favorites = 12;
    int days = 45; // the history reaches this many days back from `now`
};

// Fills an open database with a history a player who has used the program for a while
// would have: named items with icons, cached city prices, finished scans with their flips
// (popular items turn up again and again, so reliability and trends mean something), deals
// bought, listed and sold over the days, favourites and the silver on the account.
// Deterministic for one `seed`.
void seed_program_data(Database& db, const SeedSizes& sizes, const QDateTime& now = QDateTime::currentDateTime(),
                       unsigned seed = 7);

} // namespace korvane::bench
