// The deals page over a journal of 50 000 deals, measured on the GUI thread's event loop:
// opening it (build, the journal's reading in the background, first refill and paint), a
// filter change (status, period and character, each a refill of table, tree and cards), the
// switch to the by-day view and a burst of twenty sale mails settled. Target: no stall of
// 200 ms or more, for each of the four.
// Besides the longest stall, the time until the page shows its rows is reported. Every
// tenth sale was settled from the game's mail and 300 mails wait in the "From mail" list.
#include "base/app_info.h"
#include "deals/mail_settle.h"
#include "deals/page/trades_page.h"
#include "gui_probe.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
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

// Runs `action` from the event loop with the probe watching, until `done` holds and the
// loop has settled; returns the longest stall in ms and puts the elapsed time in `total_ms`.
double watched(const std::function<void()>& action, const std::function<bool()>& done, double& total_ms)
{
    bench::GuiProbe probe;
    QElapsedTimer t;
    probe.start();
    settle();
    t.start();
    bool ran = false;
    QTimer::singleShot(0, [&] {
        action();
        ran = true;
    });
    while (!ran || !done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    settle();
    total_ms = double(t.nsecsElapsed()) / 1e6;
    probe.stop();
    return probe.figures().longest_ms;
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
        db->raw().execute(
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
        // A player who lets the game's mail settle his sales: every tenth sold deal settled
        // from mail, and a few hundred mails in the "From mail" list.
        db->raw().execute(QStringLiteral(
            "INSERT INTO notices(mail_id, kind, character, item_id, location_id, amount, unit_price, received, state,"
            " deal_id, source_id)"
            " SELECT id, 'sale', character, item_id, '3003', qty, sold_price, sold_ts, 'settled', id, id FROM deals"
            " WHERE status = 'sold' AND id % 10 = 0"));
        db->raw().execute(QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 299)"
            " INSERT INTO notices(mail_id, kind, character, item_id, location_id, amount, unit_price, received, state)"
            " SELECT 900000 + x, 'sale', 'Основной', printf('T%d_MAIN_SWORD', 4 + x % 5), '0007', 1 + x % 3,"
            "  5000 + x, '2026-12-15T10:00:00', 'waiting' FROM c"));
    }
};

Journal& journal()
{
    static Journal j;
    return j;
}

std::unique_ptr<TradesPage> open_page(double* stall_ms = nullptr, double* total_ms = nullptr)
{
    std::unique_ptr<TradesPage> page;
    double total = 0;
    const double stall = watched(
        [&] {
            page = std::make_unique<TradesPage>(*journal().db);
            page->resize(1500, 950);
            page->show();
        },
        [&] { return page && !page->reading(); }, total);
    if (stall_ms)
        *stall_ms = stall;
    if (total_ms)
        *total_ms = total;
    return page;
}

void report(benchmark::State& state, double worst_stall_ms, double worst_total_ms)
{
    state.counters["stall_ms"] = worst_stall_ms;
    state.counters["done_ms"] = worst_total_ms;
    state.SetLabel(worst_stall_ms < TARGET_MS ? "longest stall < 200 ms: met" : "longest stall < 200 ms: NOT met");
}

void BM_OpenDealsPage(benchmark::State& state)
{
    journal();
    double worst = 0, worst_total = 0;
    for (auto _ : state) {
        double stall = 0, total = 0;
        auto page = open_page(&stall, &total);
        worst = std::max(worst, stall);
        worst_total = std::max(worst_total, total);
        state.PauseTiming();
        if (page->table_model()->rowCount() != DEALS)
            state.SkipWithError("the page did not show the whole journal");
        page.reset();
        settle();
        state.ResumeTiming();
    }
    report(state, worst, worst_total);
}

void BM_FilterDealsPage(benchmark::State& state)
{
    auto page = open_page();
    double worst = 0, worst_total = 0;
    int step = 0;
    for (auto _ : state) {
        // Each step is one change of one filter, and so one refill.
        const int now = step++ % 6;
        double total = 0;
        const double stall = watched(
            [&] {
                switch (now) {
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
            },
            [] { return true; }, total);
        worst = std::max(worst, stall);
        worst_total = std::max(worst_total, total);
    }
    std::printf("deals page: %d deals, rows shown after the last filter %d\n", DEALS, page->table_model()->rowCount());
    report(state, worst, worst_total);
}

void BM_SwitchToByDay(benchmark::State& state)
{
    auto page = open_page();
    double worst = 0, worst_total = 0;
    for (auto _ : state) {
        double total = 0;
        const double stall =
            watched([&] { page->view_tabs()->setCurrentIndex(TradesPage::BY_DAY); }, [] { return true; }, total);
        worst = std::max(worst, stall);
        worst_total = std::max(worst_total, total);
        state.PauseTiming();
        page->view_tabs()->setCurrentIndex(TradesPage::LIST);
        settle();
        state.ResumeTiming();
    }
    std::printf("by-day tree: %d days\n", page->tree_model()->rowCount());
    report(state, worst, worst_total);
}

// A player opens twenty sale mails in a row: they reach the settler in one flush, which
// settles twenty listed deals on the GUI thread and reloads the page.
void BM_SettleMailBurst(benchmark::State& state)
{
    auto page = open_page();
    MailSettler settler(*journal().db);
    int settled = 0;
    QObject::connect(&settler, &MailSettler::settled, page.get(), [&](const QList<MailOutcome>& outcomes) {
        settled += int(outcomes.size());
        page->reload();
    });
    qint64 mail = 5'000'000;
    double worst = 0, worst_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Rows lots = journal().db->raw().query(QStringLiteral(
            "SELECT character, item_id, qty, list_price FROM deals WHERE status = 'listed' ORDER BY id LIMIT 20"));
        QList<MarketNotice> mails;
        for (const Row& lot : lots) {
            MarketNotice n;
            n.mail_id = ++mail;
            n.kind = NOTICE_SALE;
            n.character = lot["character"].toString();
            n.item_id = lot["item_id"].toString();
            n.location_id = QStringLiteral("3003");
            n.amount = lot["qty"].toLongLong();
            n.unit_price = qint64(lot["list_price"].toDouble());
            n.received = QStringLiteral("2026-12-15T12:00:00");
            mails << n;
        }
        journal().db->notices().add_notices(mails);
        settled = 0;
        state.ResumeTiming();
        double total = 0;
        const double stall = watched([&] { settler.settle(); }, [&] { return settled > 0 && !page->reading(); }, total);
        worst = std::max(worst, stall);
        worst_total = std::max(worst_total, total);
    }
    std::printf("mail burst: %d of 20 mails settled in the last round\n", settled);
    report(state, worst, worst_total);
}

} // namespace

BENCHMARK(BM_OpenDealsPage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FilterDealsPage)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();
BENCHMARK(BM_SwitchToByDay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SettleMailBurst)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
