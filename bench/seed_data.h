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
    int days = 45;        // the history reaches this many days back from `now`
    int live_items = 150; // items with live orders of the last minutes, as a capture client sends them
};

// Fills an open database with a history a player who has used the program for a while
// would have: named items with icons, cached city prices, finished scans with their flips
// (popular items turn up again and again, so reliability and trends mean something), deals
// bought, listed and sold over the days, favourites, the silver on the account, and the
// live orders a capture client sent in the last minutes (city offers, Black Market requests).
// Deterministic for one `seed`.
void seed_program_data(Database& db, const SeedSizes& sizes, const QDateTime& now = QDateTime::currentDateTime(),
                       unsigned seed = 7);

} // namespace korvane::bench
