// The scanner page during a scan that delivers thousands of flips: the GUI thread stores
// every flip and fills seven tables, yet must never be kept from its event loop for long.
// Target: no stall above 50 ms; the tables end sorted by the column the user chose.
#include "event_wait.h"
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "gui_probe.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "scanner/page/scanner_page.h"
#include "temp_database.h"
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace korvane;
using namespace korvane::test;

namespace {

constexpr double TARGET_MS = 50;
constexpr int SORT_COLUMN = 11; // ROI %, which the user clicked

// Every id answers in all six cities and five qualities, each a flip of its own profit.
QList<FakePrice> prices_for(const QString& id)
{
    QList<FakePrice> out;
    const qint64 seed = qint64(qHash(id) % 997);
    for (int q = 1; q <= 5; ++q) {
        out.append({id, BLACK_MARKET, q, 0, {}, 20000 + seed * 10 + q * 100, {}});
        for (qsizetype c = 0; c < SCAN_CITIES().size(); ++c)
            out.append({id, SCAN_CITIES()[c], q, 9000 + (seed * 7 + c * 311 + q * 53) % 5000, {}, 0, {}});
    }
    return out;
}

// The column's texts are numbers (ROI with one decimal), so their order is the values' order.
bool sorted_by(const QTableView* table, int column, Qt::SortOrder order)
{
    const QAbstractItemModel* rows = table->model();
    for (int r = 1; r < rows->rowCount(); ++r) {
        const double a = rows->index(r - 1, column).data().toString().toDouble();
        const double b = rows->index(r, column).data().toString().toDouble();
        if (order == Qt::AscendingOrder ? b < a : a < b)
            return false;
    }
    return true;
}

void BM_ScannerPageScan(benchmark::State& state)
{
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    market.set_generator(prices_for);
    market.http().set_latency(20);
    info.set_answer_all(true);
    render.set_answer_all(true);
    ScannerPage::seams().adjust_config = [&](ScanConfig& c) {
        c.base_items = BASE_ITEMS().mid(0, 9); // × 4 tiers × 5 enchantments = 180 ids
        c.server_url = market.base_url();
        c.item_info_url = info.base_url();
        c.icon_url = render.base_url();
        c.pacing = false;
    };

    for (auto _ : state) {
        TempDatabase t;
        ScannerPage page(t.db());
        page.resize(1400, 900);
        page.show();
        page.min_volume_edit()->setText(QStringLiteral("0"));
        page.min_profit_edit()->setText(QStringLiteral("0"));
        for (int tab = 0; tab <= SCAN_CITIES().size(); ++tab)
            page.table(tab)->sortByColumn(SORT_COLUMN, Qt::AscendingOrder);
        int found = -1;
        QObject::connect(&page, &ScannerPage::scan_done, &page, [&](int n) { found = n; });
        // The user presses Start on a page already on screen: its first paint (and the fonts it
        // loads) is not part of the scan.
        wait_until([] { return false; }, 200);

        bench::GuiProbe probe;
        QElapsedTimer wall;
        probe.start();
        wall.start();
        page.start_scan();
        const bool ended = wait_until([&] { return page.start_button()->isEnabled() && !page.filling(); }, 120000);
        // The user looks at each city: a hidden table re-sorts when its tab is shown.
        for (int tab = 1; tab <= SCAN_CITIES().size(); ++tab) {
            page.tabs()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
        }
        probe.stop();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        // Typing a search hides most rows of every table; each keystroke runs over all of them.
        QElapsedTimer typing;
        typing.start();
        page.search_edit()->setText(QStringLiteral("T5"));
        QCoreApplication::processEvents();
        const double search_ms = double(typing.nsecsElapsed()) / 1e6;

        bool sorted = true;
        for (int tab = 0; tab <= SCAN_CITIES().size(); ++tab)
            sorted = sorted && sorted_by(page.table(tab), SORT_COLUMN, Qt::AscendingOrder);
        const auto f = probe.figures();
        state.counters["flips"] = double(page.rows().size());
        state.counters["longest_stall_ms"] = f.longest_ms;
        state.counters["p99_gap_ms"] = f.p99_ms;
        state.counters["scan_s"] = seconds;
        state.counters["search_ms"] = search_ms;
        std::printf("scanner page: %s, %lld flips in %.2f s; %s; tables sorted by the user's column: %s\n",
                    ended && found >= 0 ? "scan finished" : "scan did NOT finish",
                    static_cast<long long>(page.rows().size()), seconds,
                    qPrintable(bench::GuiProbe::describe(f, TARGET_MS)), sorted ? "yes" : "NO");
        std::printf("  one keystroke of a search over every table afterwards: %.1f ms\n", search_ms);
        if (page.rows().size() < 5000)
            std::printf("  fewer than 5000 flips: the fake delivered too few\n");
    }
    ScannerPage::seams() = {};
}
BENCHMARK(BM_ScannerPageScan)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
