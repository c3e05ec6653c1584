// The Live Scanner page under load: the capture client posting at full speed while live
// computations run over 200 000 stored orders. The GUI thread must never stall beyond 50 ms.
#include "gui_probe.h"

#include "live/live_ingest_server.h"
#include "live/page/realtime_page.h"
#include "reference/catalog.h"
#include "storage/database.h"

#include "capture_client_fixtures.h"
#include "fake_game_services.h"
#include "reserved_port.h"
#include "temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <pthread.h>
#include <random>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

constexpr int STORED_ORDERS = 200'000;
// The capture client posts one packet at a time, each on a new connection, as fast as the
// receiver answers. It sends the orders of the markets the player keeps opening again and
// again, so its ids come round: the store stays near its size instead of growing without end.
constexpr int POSTERS = 1;
constexpr qint64 POSTED_IDS = 20'000;
constexpr int RUN_MS = 12'000;
constexpr int TICK_MS = 500; // the page's 3 s tick, six times faster: a computation every second
constexpr double TARGET_MS = 50;
constexpr int IDLE_MS = 2000;

const QStringList MARKETS{QStringLiteral("3003"), QStringLiteral("0007"), QStringLiteral("3008"),
                          QStringLiteral("4002"), QStringLiteral("1002"), QStringLiteral("2004"),
                          QStringLiteral("5003")};

// Black Market buy orders and city offers over 4 000 items of the filter's scope: what a long
// evening of collecting leaves behind. On an ordinary evening most offers cost more than the
// Black Market pays and a few thousand pairs make flips; in a flood nearly a third of all
// pairs do, some 37 000 flips, far more than a market gives, to show what the tables cost.
void fill(Database& db, bool flood)
{
    QStringList items;
    const QStringList bases = base_items_for();
    for (const char* tier : {"T5", "T6", "T7", "T8"})
        for (qsizetype b = 0; b < bases.size() && items.size() < 4000; ++b)
            for (const char* ench : {"", "@1", "@2", "@3"})
                items << QString::fromLatin1(tier) + u'_' + bases[b] + QString::fromLatin1(ench);
    items = items.mid(0, 4000);
    std::mt19937_64 rng(7);
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    QList<LiveOrderRow> batch;
    for (int i = 0; i < STORED_ORDERS; ++i) {
        LiveOrderRow r;
        r.order_id = 1'000'000 + i;
        r.item_id = items[qsizetype(rng() % quint64(items.size()))];
        const bool bm = i % 4 == 0;
        r.location_id = bm ? MARKETS[0] : MARKETS[1 + qsizetype(rng() % 6)];
        r.quality = qint64(1 + rng() % 5);
        const qint64 silver = bm      ? 20'000 + qint64(rng() % 30'000)
                              : flood ? 15'000 + qint64(rng() % 60'000)
                                      : 40'000 + qint64(rng() % 160'000);
        r.price_silver = silver * 10'000;
        r.amount = qint64(1 + rng() % 20);
        r.auction_type = bm ? QStringLiteral("request") : QStringLiteral("offer");
        r.expires = QStringLiteral("2027-01-01T00:00:00");
        r.received = now;
        batch << r;
        if (batch.size() == 5000) {
            db.live().ingest_orders(batch);
            batch.clear();
        }
    }
    db.live().ingest_orders(batch);
}

void BM_LivePageUnderLoad(benchmark::State& state)
{
    for (auto _ : state) {
        test::TempDatabase tdb;
        const bool flood = state.range(0) != 0;
        fill(tdb.db(), flood);
        const test::ReservedPort reserved;
        const quint16 port = reserved.port();
        tdb->settings().set(QStringLiteral("live_port"), port);
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);

        // Names and icons come from in-process fakes that know every item: the loading runs,
        // and writes to the store, as it would the first evening.
        test::FakeGameinfoService info;
        test::FakeRenderService render;
        info.set_answer_all(true);
        render.set_answer_all(true);
        RealtimePage page(tdb.db());
        LoaderServices services;
        services.item_info_url = info.base_url();
        services.icon_url = render.base_url();
        page.set_loader_services(services);
        page.resize(1500, 950);
        page.show();
        page.autostart();
        if (!page.receiver().running()) {
            state.SkipWithError("the receiver did not start");
            return;
        }

        // The same probe on the idle page first: on a busy machine the loop stalls without
        // any work of ours, and that is the floor the figures under load stand on.
        bench::GuiProbe idle;
        idle.start();
        {
            QEventLoop wait;
            QTimer::singleShot(IDLE_MS, &wait, &QEventLoop::quit);
            wait.exec();
        }
        idle.stop();
        const bench::GuiProbe::Figures floor = idle.figures();

        std::atomic<bool> stop{false};
        std::atomic<qint64> posts{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < POSTERS; ++t)
            posters.emplace_back([&, t] {
                pthread_setname_np(pthread_self(), "poster");
                qint64 n = 0;
                while (!stop) {
                    const qint64 id = 10'000'000'000LL + qint64(t) * 100'000'000LL + n % POSTED_IDS;
                    // Alternately the Black Market's buy orders and a city's offers, 50 each.
                    const bool bm = (n / 50) % 2 == 0;
                    const QByteArray body = test::client_orders_packet(
                        50, id, bm ? QStringLiteral("3003") : QStringLiteral("0007"), bm ? 300'000'000 : 150'000'000,
                        bm ? QStringLiteral("request") : QStringLiteral("offer"));
                    if (test::post_like_client(port, "/marketorders.ingest", body).status == 200)
                        ++posts;
                    n += 50;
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
        QElapsedTimer clock;
        clock.start();
        probe.start();
        ticker.start();
        QEventLoop loop;
        QTimer::singleShot(RUN_MS, &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();
        // Let the last computation come back under the probe too.
        while (page.calculating() && clock.elapsed() < RUN_MS + 20'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe.stop();
        stop = true;
        for (std::thread& t : posters)
            t.join();

        const bench::GuiProbe::Figures f = probe.figures();
        state.counters["longest_ms"] = f.longest_ms;
        state.counters["p99_ms"] = f.p99_ms;
        state.counters["idle_longest_ms"] = floor.longest_ms;
        state.counters["computations"] = computations;
        state.counters["posts_per_s"] = double(posts) / (double(clock.elapsed()) / 1000.0);
        state.counters["flips"] = double(page.rows().size());
        const QString line = bench::GuiProbe::describe(f, TARGET_MS);
        std::printf("%s\n", flood ? "flood of flips:" : "ordinary evening:");
        std::printf("live page idle: %s\n", bench::GuiProbe::describe(floor, TARGET_MS).toUtf8().constData());
        std::printf("live page: %s; %d computations over %d+ stored orders, %lld packets posted, %lld flips shown\n",
                    line.toUtf8().constData(), computations, STORED_ORDERS, static_cast<long long>(posts.load()),
                    static_cast<long long>(page.rows().size()));
        state.SetLabel(line.toStdString());
        page.shutdown();
    }
}
BENCHMARK(BM_LivePageUnderLoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
