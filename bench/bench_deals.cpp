// The deals page over a journal of 50 000 deals on the GUI thread: opening it (build, first
// refill, first paint), a filter change (status, period and character, each a refill of
// table, tree and cards) and the switch to the by-day view. Target: under 200 ms each.
#include "deals/trades_page.h"
#include "shell/app_info.h"
#include "storage/database.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace korvane;

namespace {

constexpr int DEALS = 50000;
constexpr double TARGET_MS = 200;

// Everything the event loop still has to do for what was just changed: layout and painting.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

struct Journal final {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;

    Journal()
    {
        set_program_dir(dir.path());
        db = std::make_unique<Database>(QDir(dir.path()).filePath(QStringLiteral("korvane.db")));
        // Four months of trading by three characters: most lots sold (some through a sell
        // order, some instantly), the rest listed or still held; one in ten commented.
        db->execute(
            QStringLiteral(
                "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < %1)"
                " INSERT INTO deals(character, item_id, name, qty, buy_price, buy_city, buy_ts, list_price, list_ts,"
                " sold_price, sold_ts, status, comment)"
                " SELECT CASE x % 3 WHEN 0 THEN 'Основной' WHEN 1 THEN 'Твинк' ELSE 'Ferryman' END,"
                "  printf('T%d_2H_BOW', 4 + x % 5), printf('Лук мастера %d', x % 700), 1 + x % 7, 2000 + (x * 37) % "
                "90000,"
                "  'Martlock', strftime('%Y-%m-%dT%H:%M:%S', '2026-12-15 12:00:00', '-' || (x % 120) || ' days',"
                "  '-' || (x % 3600) || ' seconds'),"
                "  CASE WHEN x % 20 < 12 THEN 2600 + (x * 37) % 90000 END,"
                "  CASE WHEN x % 20 < 12 THEN strftime('%Y-%m-%dT%H:%M:%S', '2026-12-15 13:00:00', '-' || (x % 120) || "
                "   ' days') END,"
                "  CASE WHEN x % 20 < 9 OR x % 20 >= 15 THEN 2500 + (x * 41) % 95000 END,"
                "  CASE WHEN x % 20 < 9 OR x % 20 >= 15 THEN strftime('%Y-%m-%dT%H:%M:%S', '2026-12-15 18:00:00', '-' "
                "|| "
                "   (x % 120) || ' days') END,"
                "  CASE WHEN x % 20 < 9 OR x % 20 >= 15 THEN 'sold' WHEN x % 20 < 12 THEN 'listed' ELSE 'bought' END,"
                "  CASE WHEN x % 10 = 0 THEN 'вторая партия' ELSE '' END"
                " FROM c")
                .arg(DEALS - 1));
    }
};

Journal& journal()
{
    static Journal j;
    return j;
}

std::unique_ptr<TradesPage> open_page()
{
    auto page = std::make_unique<TradesPage>(*journal().db);
    page->resize(1500, 950);
    page->show();
    settle();
    return page;
}

void report(benchmark::State& state, double worst_ms)
{
    state.counters["worst_ms"] = worst_ms;
    state.SetLabel(worst_ms < TARGET_MS ? "target 200 ms: met" : "target 200 ms: NOT met");
}

void BM_OpenDealsPage(benchmark::State& state)
{
    journal();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto page = open_page();
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        page.reset();
        settle();
        state.ResumeTiming();
    }
    report(state, worst);
}

void BM_FilterDealsPage(benchmark::State& state)
{
    auto page = open_page();
    double worst = 0;
    int step = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        // Each step is one change of one filter, and so one refill.
        switch (step++ % 6) {
        case 0:
            page->status_filter()->setCurrentIndex(3); // sold
            break;
        case 1:
            page->status_filter()->setCurrentIndex(0);
            break;
        case 2:
            page->period_tabs()->setCurrentIndex(4); // 30 days
            break;
        case 3:
            page->period_tabs()->setCurrentIndex(0);
            break;
        case 4:
            page->character_filter()->setCurrentIndex(1);
            break;
        default:
            page->character_filter()->setCurrentIndex(0);
            break;
        }
        settle();
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("deals page: %d deals, rows shown after the last filter %d\n", DEALS, page->table_model()->rowCount());
    report(state, worst);
}

void BM_SwitchToByDay(benchmark::State& state)
{
    auto page = open_page();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        page->view_tabs()->setCurrentIndex(TradesPage::BY_DAY);
        settle();
        worst = std::max(worst, double(t.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        page->view_tabs()->setCurrentIndex(TradesPage::LIST);
        settle();
        state.ResumeTiming();
    }
    std::printf("by-day tree: %d days\n", page->tree_model()->rowCount());
    report(state, worst);
}

} // namespace

BENCHMARK(BM_OpenDealsPage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FilterDealsPage)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();
BENCHMARK(BM_SwitchToByDay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
