// The planner's Calculate over a full latest scan and the catalog page's first show, both
// timed on the GUI thread as the user waits for them.
#include "gui_probe.h"
#include "insight/page/catalog_page.h"
#include "planner/page/planner_page.h"
#include "scan_seed.h"
#include "temp_database.h"
#include "ui/aligned_table.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using namespace korvane;

// The report labels spell out 10 000 flips as fixed text, so they have to change along with this
// number.
constexpr int SCAN_FLIPS = 10000;

// One seeded database for the whole program: seeding takes longer than what is measured.
test::TempDatabase& seeded()
{
    // The first caller pays for the seeding and later ones get the same database, so benchmarks
    // must not alter it in ways that matter to each other. Dialogs are made headless here, before
    // any page exists.
    static std::unique_ptr<test::TempDatabase> db = [] {
        dialogs::set_headless(true);
        auto t = std::make_unique<test::TempDatabase>();
        test::SeedOptions options;
        options.flips = SCAN_FLIPS;
        test::seed_scan(t->db(), options);
        return t;
    }();
    return *db;
}

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The verdict goes by the worst iteration, not the mean: a mean of 80 ms with a worst of 120 ms
// misses a target of 100 ms. total_ms must cover every iteration, because it is divided by their
// number.
void report(benchmark::State& state, double worst_ms, double total_ms, const char* what, double target_ms)
{
    const double mean = total_ms / static_cast<double>(state.iterations());
    state.counters["ms_mean"] = mean;
    state.counters["ms_worst"] = worst_ms;
    char label[200];
    std::snprintf(label, sizeof label, "%s: mean %.1f ms, worst %.1f ms, target < %.0f ms: %s", what, mean, worst_ms,
                  target_ms, worst_ms < target_ms ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_planner_calculate(benchmark::State& state)
{
    const bool raid = state.range(0) != 0;
    PlannerPage page(seeded().db());
    const auto& ui = page.controls();
    ui.budget->setText(QStringLiteral("500 000 000")); // slots, not silver, end the plan
    ui.max_weight->setValue(raid ? 400 : 1200);
    ui.people->setValue(3);
    ui.tabs->setCurrentIndex(raid ? 1 : 0);
    // Showing the page and draining its events before the loop keeps the first layout and paint
    // out of the figures.
    page.resize(1400, 900);
    page.show();
    QApplication::processEvents();
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        page.calculate();
        QApplication::processEvents(); // the refilled table and tree are laid out and painted
        const double ms = elapsed_ms(start);
        worst = std::max(worst, ms);
        total += ms;
    }
    // An empty plan would be quick to compute and look like a good result, so it is turned into an
    // error. The raid run must fill the tree as well as the table.
    if (ui.table->rowCount() == 0 || (raid && ui.raid->topLevelItemCount() == 0))
        state.SkipWithError("no plan was shown");
    state.counters["plan_rows"] = ui.table->rowCount();
    report(state, worst, total, raid ? "Calculate, raid of 3, 10 000 flips" : "Calculate, solo, 10 000 flips", 100);
}
// Argument 0 is the solo plan, 1 the raid.
BENCHMARK(BM_planner_calculate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same work started by the button, watched from the event loop: how long the window
// stops answering while Calculate runs.
void BM_planner_calculate_stall(benchmark::State& state)
{
    PlannerPage page(seeded().db());
    const auto& ui = page.controls();
    ui.budget->setText(QStringLiteral("500 000 000"));
    ui.max_weight->setValue(400);
    ui.tabs->setCurrentIndex(1);
    page.resize(1400, 900);
    page.show();
    QApplication::processEvents();
    // Started only after the page has been shown, and kept running over all iterations, so its
    // figures describe the whole series of clicks, not a single one.
    bench::GuiProbe probe;
    probe.start();
    for (auto _ : state) {
        QEventLoop loop;
        // Both timers fire from the nested loop on this thread. If the click's handler runs past
        // the 30 ms mark, the quit waits until it returns, so a long calculation stretches the
        // iteration instead of being cut off.
        QTimer::singleShot(5, ui.calculate, &QPushButton::click);
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        loop.exec();
    }
    probe.stop();
    const bench::GuiProbe::Figures f = probe.figures();
    state.counters["longest_ms"] = f.longest_ms;
    state.counters["p99_ms"] = f.p99_ms;
    state.SetLabel(bench::GuiProbe::describe(f, 100).toStdString());
}
BENCHMARK(BM_planner_calculate_stall)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_catalog_first_show(benchmark::State& state)
{
    // Forces the seeding now; otherwise the first iteration would include it and spoil the worst
    // figure.
    seeded();
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new page each time, since a second show of the same one would skip construction. The
        // span covers building, showing and processing the pending events, and ends before the
        // page is destroyed.
        auto page = std::make_unique<CatalogPage>(seeded().db());
        page->resize(1400, 900);
        page->show();
        QApplication::processEvents();
        const double ms = elapsed_ms(start);
        worst = std::max(worst, ms);
        total += ms;
        // The real row count, to compare with the 252 that the label states as fixed text.
        state.counters["rows"] = page->controls().table->model()->rowCount();
    }
    report(state, worst, total, "Catalog first show, 252 rows with icons", 200);
}
BENCHMARK(BM_catalog_first_show)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
