// How long the History page keeps the GUI thread busy over one large scan (10 000 flips)
// among a few smaller ones: the reload that shows the newest scan, the choice of another
// scan and back, and a click on a column header that sorts the 10 000 rows.
// Target: no stall above 100 ms.
#include "gui_probe.h"

#include "insight/page/history_page.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace korvane;

namespace {

constexpr double TARGET_MS = 100;
constexpr int BIG_SCAN = 10000;
constexpr int SMALL_SCANS = 4;
constexpr int SMALL_SCAN = 1000;
constexpr int ITEMS = 1500;

FlipList scan_flips(int n, int salt)
{
    FlipList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int item = (i * 7 + salt) % ITEMS;
        Flip f;
        f.item_id = QStringLiteral("T%1_BENCH_ITEM_%2").arg(4 + item % 5).arg(item);
        f.name = QStringLiteral("Предмет %1").arg(item);
        f.tier = QStringLiteral("T%1").arg(4 + item % 5);
        f.quality = 1 + i % 5;
        f.city = SCAN_CITIES()[i % SCAN_CITIES().size()];
        f.buy = 5000 + (i * 37 + salt) % 20000;
        f.bm_gross = f.buy + 3000 + (i * 13) % 9000;
        f.bm = f.bm_gross * 935 / 1000;
        f.profit = f.bm - f.buy;
        f.pct = double(f.profit) * 100.0 / double(f.buy);
        f.age = i % 600;
        f.volume = i % 40;
        out << f;
    }
    return out;
}

struct Seeded {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    Seeded()
        : db(std::make_unique<Database>(dir.filePath(QStringLiteral("korvane.db"))))
    {
        for (int s = 0; s <= SMALL_SCANS; ++s) {
            const int n = s == SMALL_SCANS ? BIG_SCAN : SMALL_SCAN;
            const qint64 id = db->scans().start_scan({}, n);
            db->scans().add_flips(id, scan_flips(n, s));
            db->scans().finish_scan(id, n);
        }
    }
};

Database& seeded()
{
    static Seeded s;
    return *s.db;
}

void report(benchmark::State& state, const char* what, const bench::GuiProbe::Figures& f, qint64 rows)
{
    state.counters["longest_ms"] = f.longest_ms;
    state.counters["rows"] = double(rows);
    state.SetLabel(bench::GuiProbe::describe(f, TARGET_MS).toStdString());
    std::printf("history page, %s (%lld rows): %s\n", what, static_cast<long long>(rows),
                qPrintable(bench::GuiProbe::describe(f, TARGET_MS)));
}

// The worst of the iterations of one action on a page already on screen.
void run(benchmark::State& state, const char* what, const std::function<void(HistoryPage&, int)>& action)
{
    Database& db = seeded();
    HistoryPage page(db);
    page.resize(1400, 900);
    page.show();
    page.reload();
    QCoreApplication::processEvents();
    bench::GuiProbe::Figures worst;
    int i = 0;
    for (auto _ : state) {
        const auto one = bench::GuiProbe::watch([&] { action(page, i++); });
        if (one.longest_ms >= worst.longest_ms)
            worst = one;
    }
    report(state, what, worst, page.flip_table()->model()->rowCount());
}

void BM_HistoryReloadBigScan(benchmark::State& state)
{
    run(state, "reload showing the 10 000-flip scan", [](HistoryPage& page, int) { page.reload(); });
}

void BM_HistorySelectBigScan(benchmark::State& state)
{
    // Another scan, then the big one again: the second choice is the one measured.
    run(state, "choosing the 10 000-flip scan", [](HistoryPage& page, int) {
        page.scan_table()->selectRow(1);
        QCoreApplication::processEvents();
        page.scan_table()->selectRow(0);
    });
}

void BM_HistorySortBigScan(benchmark::State& state)
{
    run(state, "sorting the 10 000 flips by a column", [](HistoryPage& page, int i) {
        page.flip_table()->sortByColumn(6 + i % 2, i % 4 < 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
}

} // namespace

BENCHMARK(BM_HistoryReloadBigScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistorySelectBigScan)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HistorySortBigScan)->Unit(benchmark::kMillisecond)->Iterations(8);
