// How long the history, dashboard, favourites and analytics pages keep the GUI thread busy
// over a long history (200 scans, 200 000 flips, 20 000 deals): each page's reload, and on
// the history page the selection of a scan (its flips with every item's reliability).
#include "gui_probe.h"
#include "seed_data.h"

#include "insight/analytics.h"
#include "insight/page/analytics_page.h"
#include "insight/page/dashboard_page.h"
#include "insight/page/favorites_page.h"
#include "insight/page/history_page.h"
#include "storage/database.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace korvane;

namespace {

constexpr double TARGET_MS = 250; // the longest the loop may stall for one user action

struct Seeded {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    Seeded()
        : db(std::make_unique<Database>(dir.filePath(QStringLiteral("korvane.db"))))
    {
        bench::seed_program_data(*db, {200, 200000, 20000, 30, 60});
    }
};

Database& seeded()
{
    static Seeded s;
    return *s.db;
}

template <typename Page> void page_reload(benchmark::State& state, const char* name)
{
    Database& db = seeded();
    Page page(db);
    page.resize(1200, 800);
    page.show();
    bench::GuiProbe::Figures f; // the worst iteration: the first pays for what later ones find cached
    for (auto _ : state) {
        const auto one = bench::GuiProbe::watch([&] { page.reload(); }, {}, 5);
        if (one.longest_ms >= f.longest_ms)
            f = one;
    }
    state.counters["longest_ms"] = f.longest_ms;
    state.SetLabel(bench::GuiProbe::describe(f, TARGET_MS).toStdString());
    std::printf("%s reload: %s\n", name, qPrintable(bench::GuiProbe::describe(f, TARGET_MS)));
}

void BM_DashboardReload(benchmark::State& state)
{
    page_reload<DashboardPage>(state, "dashboard");
}
void BM_FavoritesReload(benchmark::State& state)
{
    page_reload<FavoritesPage>(state, "favorites");
}
void BM_AnalyticsReload(benchmark::State& state)
{
    page_reload<AnalyticsPage>(state, "analytics");
}
void BM_HistoryReload(benchmark::State& state)
{
    page_reload<HistoryPage>(state, "history");
}

// Choosing another scan: its flips and, once per finished-scan count, every item's metrics.
void BM_HistorySelectScan(benchmark::State& state)
{
    Database& db = seeded();
    HistoryPage page(db);
    page.resize(1200, 800);
    page.show();
    page.reload(); // its selection of the newest scan computes every item's metrics once
    int row = 0;
    bench::GuiProbe::Figures f;
    for (auto _ : state) {
        row = (row + 1) % page.scan_table()->rowCount();
        const auto one = bench::GuiProbe::watch([&] { page.scan_table()->selectRow(row); }, {}, 5);
        if (one.longest_ms >= f.longest_ms)
            f = one;
    }
    state.counters["longest_ms"] = f.longest_ms;
    state.SetLabel(bench::GuiProbe::describe(f, TARGET_MS).toStdString());
    std::printf("history, another scan: %s\n", qPrintable(bench::GuiProbe::describe(f, TARGET_MS)));
}

} // namespace

BENCHMARK(BM_DashboardReload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FavoritesReload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AnalyticsReload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistoryReload)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistorySelectScan)->Unit(benchmark::kMillisecond)->Iterations(5);
