// Trade routes over a whole-catalog price cache (every catalog id at every quality in all
// eight markets, about 250 000 rows): the computation on its worker thread, and the page's
// GUI thread while the table fills and is sorted.
#include "gui_probe.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "routes/page/routes_model.h"
#include "routes/page/routes_page.h"
#include "routes/routes_worker.h"
#include "storage/database.h"
#include "temp_database.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace korvane;

// Times the trade-route computation twice over one shared price database: as a bare worker on its
// own thread, and through the page on the GUI thread. The database is built on the first call of
// seeded(), which both benchmarks make before their timed loops, so filling it is never measured.
// The worker benchmark builds a new worker for each iteration; the page benchmark keeps one page,
// reloads it, waits in a nested event loop for the result, then sorts the table by four columns.
test::TempDatabase& seeded()
{
    static std::unique_ptr<test::TempDatabase> db = [] {
        // Runs once with the seeding, so it is in force before BM_routes_page constructs its page,
        // whose argument comes from seeded().
        dialogs::set_headless(true);
        auto t = std::make_unique<test::TempDatabase>();
        // The fixed seed gives the same prices in each run, which keeps figures comparable.
        QRandomGenerator rng(23);
        QList<PriceRow> rows;
        for (const QString& base : BASE_ITEMS())
            for (const QString& tier : TIERS_ALL())
                for (const QString& ench : ENCHANTS_ALL()) {
                    const QString id = tier + QLatin1Char('_') + base + ench;
                    for (int q = 1; q <= 5; ++q) {
                        const qint64 price = 2000 + qint64(rng.bounded(200000));
                        for (const QString& market : ROUTE_MARKETS()) {
                            PriceRow r;
                            r.item_id = id;
                            r.quality = q;
                            r.city = market;
                            // The spread lies from 0.8 up to 1.2 around a price common to all
                            // markets of this id and quality. At a price of 100000, a market with
                            // spread 0.8 sells at 80000 while one with 1.1 buys at 105000, which
                            // leaves a margin between them.
                            const double spread = 0.8 + rng.bounded(0.4);
                            r.sell_min = market == BLACK_MARKET ? 0 : qint64(double(price) * spread);
                            r.buy_max = qint64(double(price) * (spread - 0.05));
                            rows.append(r);
                        }
                    }
                }
        // mid() stops at the end of the list, so the last batch may be shorter: 45000 rows would
        // go in as 20000, 20000 and 5000.
        for (qsizetype at = 0; at < rows.size(); at += 20000)
            t->db().scans().save_prices(rows.mid(at, 20000));
        std::printf("price cache: %lld rows\n", static_cast<long long>(rows.size()));
        return t;
    }();
    return *db;
}

RouteConfig bench_config()
{
    RouteConfig c;
    c.now = QDateTime::currentDateTime();
    c.carrier.capacity = 1000;
    c.carrier.budget = 5'000'000;
    c.filter.min_profit = 1;
    c.max_routes = RoutesPage::MAX_SHOWN; // as the page asks
    return c;
}

// The library's own time per iteration also covers the separate cache read, so the worker's
// figures are the ms counters and the label.
void BM_routes_worker(benchmark::State& state)
{
    Database& db = seeded().db();
    double worst = 0;
    double total = 0;
    qsizetype found = 0;
    double read_ms = 0;
    for (auto _ : state) {
        const auto read_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(db.live().price_cache());
        read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_start).count();
        RoutesWorker worker(&db, bench_config(), QStringLiteral("RU-RU"));
        // With no receiver object the lambda runs directly on the worker's thread; found is read
        // only after join(), so it needs no lock.
        QObject::connect(&worker, &RoutesWorker::computed, [&](const RoutesResult& r) { found = r.found; });
        const auto start = std::chrono::steady_clock::now();
        std::thread thread([&] { worker.run(); });
        thread.join();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        total += ms;
    }
    const double mean = total / double(state.iterations());
    state.counters["ms_mean"] = mean;
    state.counters["ms_worst"] = worst;
    state.counters["routes"] = double(found);
    state.counters["read_ms"] = read_ms;
    char label[200];
    // The verdict goes by the worst run: four of 200 ms and one of 310 ms average 222 ms and still
    // miss the target.
    std::snprintf(label, sizeof label, "read + compute on a thread: mean %.1f ms, worst %.1f ms, target < 300 ms: %s",
                  mean, worst, worst < 300 ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_routes_worker)->Unit(benchmark::kMillisecond)->Iterations(5);

// Call it right after reload(), before events are processed: a signal emitted before the
// connection is made would be lost and the wait would last the full 60 s.
void wait_for(RoutesPage& page)
{
    QEventLoop loop;
    QObject::connect(&page, &RoutesPage::computed, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_routes_page(benchmark::State& state)
{
    RoutesPage page(seeded().db());
    page.controls().min_profit->setText(QStringLiteral("1"));
    page.controls().min_roi->setText(QStringLiteral("0"));
    page.controls().capacity->setValue(1000);
    page.resize(1400, 860);
    page.show();
    // Lets the first show and paint happen before any probe starts.
    QApplication::processEvents();
    bench::GuiProbe::Figures worst;
    for (auto _ : state) {
        bench::GuiProbe probe;
        probe.start();
        page.reload();
        wait_for(page);
        QApplication::processEvents();
        for (int column : {int(RoutesModel::COL_PROFIT), int(RoutesModel::COL_ITEM), int(RoutesModel::COL_ROI),
                           int(RoutesModel::COL_SILVER_HOUR)}) {
            page.controls().table->sortByColumn(column, Qt::DescendingOrder);
            // Handles the events each sort leaves behind while the probe still runs.
            QApplication::processEvents();
        }
        probe.stop();
        const auto f = probe.figures();
        // Keeps the whole set of figures from the iteration with the longest stall, so the label
        // describes one real run.
        if (f.longest_ms > worst.longest_ms)
            worst = f;
    }
    state.counters["stall_ms"] = worst.longest_ms;
    state.counters["routes"] = double(page.found());
    state.SetLabel(bench::GuiProbe::describe(worst, 50).toStdString());
}
BENCHMARK(BM_routes_page)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
