// compute_all over a long scan history: 50 finished scans of 20 000 items, 1 000 000 stored
// flips. The first call reads and computes everything; later calls with no new finished
// scan are served from the cache.
#include "base/app_info.h"
#include "insight/analytics.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace korvane;

namespace {

// Times compute_all on a generated database, with the cache dropped before each round and then
// with it warm. Both benchmarks take the database from history(), which builds it on first use,
// ahead of the timed loop. The cold run clears the cache itself and the cached run fills it with
// one untimed call, so neither needs the other to have run first.
constexpr int ITEMS = 20000;
constexpr int SCANS = 50;

// VmHWM of /proc/self/status in MB: the peak resident size of the process so far.
double peak_rss_mb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A line "VmHWM:  204800 kB" loses its six-character label and gives 204800 / 1024 = 200.
        // With no such line, or an unreadable file, the result is -1.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Members are destroyed in reverse order, so db is gone before dir removes the folder that holds
// its file.
struct History final {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    History()
    {
        set_program_dir(dir.path());
        db = std::make_unique<Database>(QDir(dir.path()).filePath(QStringLiteral("korvane.db")));
        // The insert below writes scan ids itself as 1 + x / ITEMS, so x = 20 000 lands in scan 2.
        // It counts on these scans being numbered 1 to SCANS in the new database.
        for (int s = 0; s < SCANS; ++s)
            db->scans().finish_scan(db->scans().start_scan({}), ITEMS);
        // Generated inside SQLite so that setting up costs no memory of this process.
        db->raw().execute(
            QStringLiteral(
                "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < %1)"
                " INSERT INTO flips(scan_id, ts, item_id, name, tier, ench, quality, city, buy, bm_net, profit,"
                " roi, age_min, volume, mode)"
                " SELECT 1 + x / %2,"
                "  strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01 08:00:00', '+' || (x / %2) || ' days',"
                "           '+' || ((x % %2) / 10) || ' seconds'),"
                "  printf('T%d_ITEM_%d', 4 + x % 5, x % %2), 'Item', 'T4', 0, 1 + x % 5, 'Martlock',"
                "  10000, 12000, (x * 37) % 5000, ((x * 7919) % 400) / 4.0 - 20, 30, NULL, 'instant'"
                " FROM c")
                .arg(SCANS * ITEMS - 1)
                .arg(ITEMS));
    }
};

History& history()
{
    static History h;
    return h;
}

void BM_ComputeAllCold(benchmark::State& state)
{
    Database& db = *history().db;
    const double before = peak_rss_mb();
    ItemMetricsMap all;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous result is freed while the clock is stopped, so its release is not timed and
        // it does not add to the next round's peak.
        all = {};
        db.analytics().set_cache(nullptr);
        state.ResumeTiming();
        all = compute_all(db);
        benchmark::DoNotOptimize(all);
    }
    state.counters["items"] = double(all.size());
    state.counters["peak_rss_mb"] = peak_rss_mb();
    std::printf("compute_all over %d flips of %lld items: peak RSS %.1f MB (before the first call %.1f MB), "
                "targets < 2 s and < 400 MB\n",
                SCANS * ITEMS, static_cast<long long>(all.size()), peak_rss_mb(), before);
}
BENCHMARK(BM_ComputeAllCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ComputeAllCached(benchmark::State& state)
{
    Database& db = *history().db;
    compute_all(db);
    for (auto _ : state) {
        const ItemMetricsMap all = compute_all(db);
        benchmark::DoNotOptimize(all);
    }
    state.SetLabel("no new finished scan; target < 1 ms");
}
// Without a fixed count the library may call the function several times, each time repeating the
// untimed warm-up.
BENCHMARK(BM_ComputeAllCached)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
