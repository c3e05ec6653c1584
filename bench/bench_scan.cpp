// Whole-catalog scans against the in-process fakes: the six-in-flight bound without
// pacing, the request budget's bound with the service's windows shortened twentyfold,
// and the memory a scan takes.
#include "fake_game_services.h"
#include "fake_http_server.h"
#include "fake_market_service.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "scanner/scan_engine.h"
#include "storage/database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace korvane;
using namespace korvane::test;

namespace {

constexpr int LATENCY_MS = 30;

double cpu_seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double thread_cpu_seconds()
{
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

long peak_rss_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Outcome {
    double wall_s = 0;
    double worker_cpu_s = 0;
    // The whole process's: the worker, its price-cache writer, Qt's network thread and the fake.
    double process_cpu_s = 0;
    int found = -1;
};

// Runs one scan on its own thread, the way the controller does, and measures it.
Outcome run_scan(const ScanConfig& config, Database* db)
{
    QThread thread;
    auto* worker = new ScanWorker(config, db);
    worker->moveToThread(&thread);
    std::atomic<double> cpu_start{0}, cpu_end{0};
    Outcome out;
    QObject::connect(
        &thread, &QThread::started, worker, [&] { cpu_start = thread_cpu_seconds(); }, Qt::DirectConnection);
    QObject::connect(&thread, &QThread::started, worker, &ScanWorker::run);
    auto end = [&](int found) {
        cpu_end = thread_cpu_seconds();
        out.found = found;
        thread.quit();
    };
    QObject::connect(worker, &ScanWorker::finished, worker, end, Qt::DirectConnection);
    QObject::connect(
        worker, &ScanWorker::stopped, worker, [&] { end(-1); }, Qt::DirectConnection);
    QElapsedTimer wall;
    const double process_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    wall.start();
    thread.start();
    while (!thread.wait(5))
        QCoreApplication::processEvents();
    out.wall_s = double(wall.nsecsElapsed()) / 1e9;
    out.process_cpu_s = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
    out.worker_cpu_s = cpu_end - cpu_start;
    delete worker;
    return out;
}

ScanConfig catalog_config(const FakeMarketService& market, const FakeGameinfoService& info,
                          const FakeRenderService& render)
{
    ScanConfig c;
    c.base_items = BASE_ITEMS();
    c.tiers = TIERS_ALL();
    c.enchants = ENCHANTS_ALL();
    c.qualities = {1, 2, 3, 4, 5};
    c.buy_cities = SCAN_CITIES();
    c.max_age = 24 * 60;
    c.server_url = market.base_url();
    c.item_info_url = info.base_url();
    c.icon_url = render.base_url();
    c.lang = QStringLiteral("EN-US");
    return c;
}

// The padded real shape: every id in every market and quality has a price, as for busy
// items, and the answer comes gzip-compressed. The city prices are above the Black
// Market's, so the scan is all price requests and evaluation.
QList<FakePrice> unprofitable(const QString& id)
{
    const QString fresh = fake_price_date(5);
    QList<FakePrice> out;
    for (int q = 1; q <= 5; ++q) {
        out.append({id, QStringLiteral("Black Market"), q, 0, {}, 9000 + q, fresh});
        for (const QString& city : FakeMarketService::DEFAULT_CITIES())
            if (city != QLatin1String("Black Market"))
                out.append({id, city, q, 11000 + 100 * q + city.size(), fresh, 7000 + q, fresh});
    }
    return out;
}

// With the argument 0 the scan runs without a store: what is left of the worker's CPU
// once the quarter of a million price-cache rows are not written.
void BM_WholeCatalogSixInFlight(benchmark::State& state)
{
    const bool with_store = state.range(0) != 0;
    QTemporaryDir dir;
    Database db(dir.filePath(QStringLiteral("korvane.db")));
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    market.http().set_latency(LATENCY_MS);
    ScanConfig config = catalog_config(market, info, render);
    config.pacing = false;
    const QStringList all = scan_item_ids(config);
    const int ids = int(all.size());
    // The answers are built and compressed before the clock runs, so that the wall time is
    // the scan's and not the fake's: compressing 82 MB on the fake's one thread would take
    // longer than the whole six-in-flight bound.
    QHash<QString, QByteArray> answers; // by the batch's ids, comma-joined
    qint64 json_bytes = 0;
    for (qsizetype i = 0; i < all.size(); i += BATCH_SIZE) {
        const QStringList batch = all.mid(i, BATCH_SIZE);
        QHash<QString, QList<FakePrice>> known;
        for (const QString& id : batch)
            known.insert(id, unprofitable(id));
        const QByteArray json = price_rows_json(batch, FakeMarketService::DEFAULT_CITIES(), {1, 2, 3, 4, 5},
                                                [&](const QString& id, const QString& city, int q) -> const FakePrice* {
                                                    for (const FakePrice& p : known[id])
                                                        if (p.city == city && p.quality == q)
                                                            return &p;
                                                    return nullptr;
                                                });
        json_bytes += json.size();
        answers.insert(batch.join(u','), gzip_compress(json));
    }
    market.http().set_handler([&answers](const HttpRequestRecord& r) {
        const auto it =
            answers.constFind(ids_from_path(r.path, QLatin1String(FakeMarketService::PRICES_PATH)).join(u','));
        if (it == answers.constEnd())
            return HttpReply::status_only(404);
        HttpReply reply = HttpReply::bytes(*it, "application/json");
        reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
        return reply;
    });
    const int requests = (ids + BATCH_SIZE - 1) / BATCH_SIZE;
    const double bound_s = double((requests + CONCURRENCY - 1) / CONCURRENCY) * LATENCY_MS / 1000.0;
    // Another thread asks the store for something trivial every 0.2 ms, as the GUI thread
    // does meanwhile: its longest wait is the longest holding of the lock by the scan.
    std::atomic<bool> done{false};
    std::atomic<qint64> longest_wait_ns{0};
    std::thread prober([&] {
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            db.is_closed();
            const qint64 waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            if (waited > longest_wait_ns)
                longest_wait_ns = waited;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Outcome o;
    for (auto _ : state) {
        market.http().clear_requests();
        o = run_scan(config, with_store ? &db : nullptr);
    }
    done = true;
    prober.join();
    const double longest_wait_ms = double(longest_wait_ns) / 1e6;
    const long rss = peak_rss_kb();
    state.counters["longest_wait_ms"] = longest_wait_ms;
    state.counters["ids"] = ids;
    state.counters["requests"] = double(market.price_requests().size());
    state.counters["json_mb"] = double(json_bytes) / 1e6;
    state.counters["wall_s"] = o.wall_s;
    state.counters["bound_s"] = bound_s;
    state.counters["wall_per_bound"] = o.wall_s / bound_s;
    state.counters["worker_cpu_s"] = o.worker_cpu_s;
    state.counters["process_cpu_s"] = o.process_cpu_s;
    state.counters["peak_rss_mb"] = double(rss) / 1024.0;
    std::printf("whole catalog, 6 in flight, %d ms latency, %s: %d ids in %d requests (%.1f MB of JSON, gzip), "
                "wall %.3f s, bound %.3f s, ratio %.3f (target <= 1.15), worker CPU %.3f s (target < 0.5), "
                "process CPU %.3f s, longest wait of another thread for the store %.1f ms, "
                "peak RSS %.1f MB (target < 150)\n",
                LATENCY_MS, with_store ? "price cache written" : "no store", ids, int(market.price_requests().size()),
                double(json_bytes) / 1e6, o.wall_s, bound_s, o.wall_s / bound_s, o.worker_cpu_s, o.process_cpu_s,
                longest_wait_ms, double(rss) / 1024.0);
}
BENCHMARK(BM_WholeCatalogSixInFlight)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeCatalogPaced(benchmark::State& state)
{
    QTemporaryDir dir;
    Database db(dir.filePath(QStringLiteral("korvane.db")));
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    info.set_answer_all(true);
    render.set_answer_all(true);
    // The first id of every batch makes a flip with a volume, so each batch also asks
    // the history: about twice 158 requests to the price host.
    ScanConfig config = catalog_config(market, info, render);
    const QStringList all = scan_item_ids(config);
    QSet<QString> leaders;
    for (qsizetype i = 0; i < all.size(); i += BATCH_SIZE) {
        leaders.insert(all[i]);
        market.set_history(all[i], 1, {40, 60});
    }
    market.set_generator([leaders](const QString& id) {
        QList<FakePrice> p = unprofitable(id);
        if (leaders.contains(id))
            for (FakePrice& e : p)
                if (e.city == QLatin1String("Martlock") && e.quality == 1)
                    e.sell_price_min = 4000;
        return p;
    });
    market.set_gzip(true);
    market.http().set_latency(LATENCY_MS);
    const QList<RateWindow> server_windows{{PRICE_API_LIMIT_PER_MINUTE, 3000}, {PRICE_API_LIMIT_PER_5_MINUTES, 15000}};
    market.http().set_rate_limits(server_windows);
    config.pacing = true;
    config.min_volume = 1;
    config.rate_windows = {{PRICE_API_LIMIT_PER_MINUTE, 3000}, {PRICE_API_LIMIT_PER_5_MINUTES, 15000}};
    config.rate_margin_ms = 50;
    const int requests = int((all.size() + BATCH_SIZE - 1) / BATCH_SIZE) * 2;
    const double bound_s =
        double(RateBudget::schedule_bound_ms(requests, config.rate_windows, config.rate_margin_ms) + LATENCY_MS) /
        1000.0;
    Outcome o;
    for (auto _ : state) {
        market.http().clear_requests();
        o = run_scan(config, &db);
    }
    const int sent = market.http().request_count();
    state.counters["requests"] = sent;
    state.counters["throttled"] = market.http().rate_limited_count();
    state.counters["found"] = o.found;
    state.counters["wall_s"] = o.wall_s;
    state.counters["bound_s"] = bound_s;
    state.counters["wall_per_bound"] = o.wall_s / bound_s;
    std::printf("whole catalog, paced under 180/3 s and 300/15 s: %d requests to the price host, %d answered 429 "
                "(target 0), %d flips, wall %.3f s, budget bound %.3f s, ratio %.3f (target <= 1.1)\n",
                sent, market.http().rate_limited_count(), o.found, o.wall_s, bound_s, o.wall_s / bound_s);
}
BENCHMARK(BM_WholeCatalogPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
