// The community feed at a region's peak: a publisher at 20 000 orders/s for 30 s into a real
// nats-server, the program's live session reading it with the Live Scanner open. Every order
// must be stored, the GUI thread must never stall beyond 50 ms; the time from a message to the
// flip it makes, and the memory held afterwards, are printed.
#include "gui_probe.h"

#include "live/live_session.h"
#include "live/page/realtime_page.h"
#include "reference/catalog.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include "fake_game_services.h"
#include "nats_server.h"
#include "temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

constexpr int RATE = 20'000; // orders per second
constexpr int RUN_S = 30;
constexpr int SLICE_MS = 10; // the publisher sends RATE/100 orders every 10 ms
constexpr int TICK_MS = 500; // the page's 3 s tick, six times faster: a computation every second
constexpr double TARGET_MS = 50;
constexpr qint64 MARKER_BASE = 40'000; // the marker's Black Market price, raised by one each time

// Every market of the feed but the Black Market's buy orders of the marker item, so that the
// marker's flip is the one that tells when a message became a flip.
const int CITIES[] = {7, 1002, 2004, 3008, 4002, 3005, 5003};

QByteArray order(qint64 id, const QString& item, int location, int quality, qint64 silver, const char* type)
{
    return "{\"Id\":" + QByteArray::number(id) + ",\"ItemTypeId\":\"" + item.toLatin1() + "\",\"ItemGroupTypeId\":\"" +
           item.toLatin1() + "\",\"LocationId\":" + QByteArray::number(location) +
           ",\"QualityLevel\":" + QByteArray::number(quality) +
           ",\"EnchantmentLevel\":0,\"UnitPriceSilver\":" + QByteArray::number(silver) +
           ",\"Amount\":3,\"AuctionType\":\"" + type + "\",\"Expires\":\"2027-01-31T18:04:11.605927\"}";
}

qint64 resident_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_FeedFlood(benchmark::State& state)
{
    // Arg 0: a region's ordinary traffic, where most city offers cost more than the Black
    // Market pays; Arg 1: a flood in which a third of all pairs make flips, far more than a
    // market gives, to show what the tables then cost.
    const bool flood = state.range(0) != 0;
    for (auto _ : state) {
        test::NatsServer server;
        if (!server.error().isEmpty()) {
            state.SkipWithError(server.error().toStdString().c_str());
            return;
        }
        test::TempDatabase tdb;
        tdb->settings().set(QStringLiteral("live_autostart"), false); // no receiver: the feed alone
        tdb->settings().set(QStringLiteral("live_use_server"), false);
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);
        test::FakeGameinfoService info;
        test::FakeRenderService render;
        info.set_answer_all(true);
        render.set_answer_all(true);

        LiveSession session(tdb.db(), LiveSession::Edition::Full, 0);
        session.set_feed_address(parse_feed_url(server.url()));
        RealtimePage page(session);
        LoaderServices services;
        services.item_info_url = info.base_url();
        services.icon_url = render.base_url();
        page.set_loader_services(services);
        page.resize(1500, 950);
        page.show();
        page.autostart();
        QElapsedTimer wait;
        wait.start();
        while (!session.feed_status().connected && wait.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!session.feed_status().connected) {
            state.SkipWithError("the feed did not connect");
            return;
        }

        // The same probe on the idle page first: on a busy machine the loop stalls without any
        // work of ours, and that is the floor the figures under load stand on.
        bench::GuiProbe idle;
        idle.start();
        {
            QEventLoop pause;
            QTimer::singleShot(2000, &pause, &QEventLoop::quit);
            pause.exec();
        }
        idle.stop();
        const bench::GuiProbe::Figures floor = idle.figures();

        QStringList items;
        const QStringList bases = base_items_for();
        for (const char* tier : {"T4", "T5", "T6", "T7", "T8"})
            for (qsizetype b = 0; b < bases.size() && items.size() < 4000; ++b)
                items << QString::fromLatin1(tier) + u'_' + bases[b];
        items.removeAll(QStringLiteral("T6_CAPE"));

        // Markers: a Black Market buy of the marker item at a price one higher each second,
        // and a Martlock offer beside it; the flip's Black Market price names the marker.
        std::mutex marks_lock;
        std::vector<qint64> marker_sent_ms; // by marker number, on `clock`
        QElapsedTimer clock;
        clock.start();

        std::atomic<bool> stop{false};
        std::atomic<qint64> published{0};
        std::thread publisher([&] {
            test::NatsPublisher pub(server.port(), QStringLiteral("public"), QStringLiteral("thenewalbiondata"));
            if (!pub.connected())
                return;
            std::mt19937_64 rng(11);
            const int per_slice = RATE * SLICE_MS / 1000;
            const qint64 slices = qint64(RUN_S) * 1000 / SLICE_MS;
            qint64 id = 20'000'000'000LL;
            for (qint64 s = 0; s < slices && !stop; ++s) {
                const qint64 due = s * SLICE_MS;
                while (clock.elapsed() < due)
                    std::this_thread::sleep_for(1ms);
                int n = per_slice;
                if (s % (1000 / SLICE_MS) == 0) {
                    std::lock_guard guard(marks_lock);
                    const qint64 k = qint64(marker_sent_ms.size());
                    pub.publish("marketorders.deduped",
                                order(++id, QStringLiteral("T6_CAPE"), 3003, 2, MARKER_BASE + k, "request"));
                    pub.publish("marketorders.deduped",
                                order(++id, QStringLiteral("T6_CAPE"), 3008, 2, 20'000, "offer"));
                    marker_sent_ms.push_back(clock.elapsed());
                    n -= 2;
                }
                for (int i = 0; i < n; ++i) {
                    const QString& item = items[qsizetype(rng() % quint64(items.size()))];
                    const bool bm = rng() % 4 == 0;
                    pub.publish("marketorders.deduped",
                                order(++id, item, bm ? 3003 : CITIES[rng() % 7], int(1 + rng() % 5),
                                      bm      ? 20'000 + qint64(rng() % 30'000)
                                      : flood ? 15'000 + qint64(rng() % 60'000)
                                              : 40'000 + qint64(rng() % 160'000),
                                      bm ? "request" : "offer"));
                }
                published += per_slice;
                if (s % 10 == 9)
                    pub.flush(10'000); // the server's PONG paces us to what it has taken
            }
            pub.flush(30'000);
        });

        std::vector<double> latencies_ms;
        qint64 seen = -1; // the highest marker seen in a flip
        QObject::connect(&session, &LiveSession::computed, &page, [&](const LiveCalcResult& r) {
            for (const Flip& f : r.flips) {
                if (f.item_id != QLatin1String("T6_CAPE") || f.quality != 2)
                    continue;
                const qint64 k = f.bm_gross - MARKER_BASE;
                std::lock_guard guard(marks_lock);
                for (qint64 j = seen + 1; j <= k && j < qint64(marker_sent_ms.size()); ++j)
                    latencies_ms.push_back(double(clock.elapsed() - marker_sent_ms[size_t(j)]));
                seen = std::max(seen, k);
            }
        });

        int computations = 0;
        QTimer ticker;
        ticker.setInterval(TICK_MS);
        QObject::connect(&ticker, &QTimer::timeout, &page, [&] {
            const bool before = page.calculating();
            page._tick();
            if (!before && page.calculating())
                ++computations;
        });

        bench::GuiProbe probe;
        probe.start();
        ticker.start();
        QEventLoop loop;
        QTimer::singleShot(RUN_S * 1000 + 3000, &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();
        while (page.calculating())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe.stop();
        stop = true;
        publisher.join();

        // The last batch is written within 250 ms of its first order.
        const qint64 expected = published.load();
        qint64 stored = 0;
        wait.restart();
        while (wait.elapsed() < 20'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            stored = tdb->raw()
                         .one(QStringLiteral("SELECT COUNT(*) FROM live_orders WHERE source = 'feed'"))
                         ->at(0)
                         .toLongLong();
            if (stored >= expected)
                break;
        }
        const FeedCounters::Snapshot feed = session.feed_status();
        const bench::GuiProbe::Figures f = probe.figures();
        const qint64 rss = resident_kb();
        state.counters["published"] = double(expected);
        state.counters["stored"] = double(stored);
        state.counters["longest_ms"] = f.longest_ms;
        state.counters["idle_longest_ms"] = floor.longest_ms;
        state.counters["flips"] = double(page.rows().size());
        state.counters["feed_to_flip_p99_ms"] = percentile(latencies_ms, 0.99);
        state.counters["rss_mb"] = double(rss) / 1024.0;
        std::printf("%s\n", flood ? "flood of flips:" : "a region's ordinary traffic:");
        std::printf("live page idle: %s\n", bench::GuiProbe::describe(floor, TARGET_MS).toUtf8().constData());
        std::printf("feed: %lld published at %d/s for %d s, %lld stored (%s), %lld skipped, %d computations\n",
                    static_cast<long long>(expected), RATE, RUN_S, static_cast<long long>(stored),
                    stored == expected ? "every order: met" : "NOT every order: missed",
                    static_cast<long long>(feed.skipped_frames + feed.skipped_orders), computations);
        std::printf("live page: %s; %lld flips shown\n", bench::GuiProbe::describe(f, TARGET_MS).toUtf8().constData(),
                    static_cast<long long>(page.rows().size()));
        std::printf("feed to flip: p50 %.0f ms, p99 %.0f ms over %zu markers (a computation every %d ms)\n",
                    percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99), latencies_ms.size(), 2 * TICK_MS);
        std::printf("resident memory after the run: %.0f MB\n", double(rss) / 1024.0);
        // Turning the feed off (the switch on the page): the client must be gone within 100 ms.
        QElapsedTimer stopping;
        stopping.start();
        session.stop_feed();
        while (session.feed_running() && stopping.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 stop_ms = stopping.elapsed();
        state.counters["stop_ms"] = double(stop_ms);
        std::printf("feed stop: %lld ms; target <= 100 ms: %s\n", static_cast<long long>(stop_ms),
                    stop_ms <= 100 ? "met" : "NOT met");
        page.shutdown();
        session.shutdown();
    }
}
BENCHMARK(BM_FeedFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
