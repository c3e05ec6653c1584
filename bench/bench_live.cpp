// Live receiver under the real client's load pattern, and live flips over the whole catalog.
#include "base/app_info.h"
#include "base/applog.h"
#include "live/live_compute.h"
#include "live/live_depth.h"
#include "live/live_ingest_server.h"
#include "live/packet_parse.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include "capture_client_fixtures.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#if __has_include(<simdjson.h>)
#include <simdjson.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

// Measures the live path in three parts: how many packets a second the receiver takes over real
// sockets, what parsing one packet costs with different readers, and how long compute_live_flips
// takes over a large store while another thread waits for the same store. For the first part,
// run_receiver() starts a server, load() lets the poster threads send to it, and the stored rows
// are counted after the stop and compared with those sent. MinimalLoop gives the ceiling this
// machine allows for such requests. The database benchmarks point the program directory and the
// log at a temporary directory before they open a database.
constexpr int POSTERS = 32;
// Also the step between the first ids of two packets in load() and the factor that turns packets
// into rows.
constexpr int ORDERS_PER_PACKET = 50;

// The capture client's own packet and request forms; a unit price near the largest the
// client sends keeps the 64-bit path honest.
QByteArray packet(qint64 first_id)
{
    // 24 398 720 000 is above 4 294 967 295, the largest unsigned 32-bit value, so a reader that
    // cut prices to 32 bits would not get it right.
    return test::client_orders_packet(ORDERS_PER_PACKET, first_id, QStringLiteral("3003"), 24398720000);
}

QByteArray request(quint16 port, const QByteArray& body)
{
    return test::client_request("/marketorders.ingest", body, port);
}

// One packet on a new connection, like the client: write, read the answer until the server
// closes. True for "200 … ok".
bool post_once(quint16 port, const QByteArray& req)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        qsizetype sent = 0;
        // send may take only part of the buffer, so the loop goes on from what was accepted. If it
        // fails midway the reply is still read, and the check on the reply decides the result.
        while (sent < req.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
            // SIGPIPE would end the whole benchmark.
            const auto n = ::send(fd, req.constData() + sent, size_t(req.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        QByteArray got;
        char buf[4096];
        // Reads until the peer closes or an error comes. A server that kept the connection open
        // would leave this thread blocked here.
        for (;;) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
        // The start proves the status and the end proves that the body is exactly "ok" straight
        // after the blank line; an error page or a cut reply fails one of the two.
        ok = got.startsWith("HTTP/1.0 200") && got.endsWith("\r\n\r\nok");
    }
    ::close(fd);
    return ok;
}

struct LoadResult {
    // Counts only the packets that were answered with "ok", not the attempts.
    qint64 packets = 0;
    double seconds = 0;
};

// POSTERS threads posting distinct packets for `seconds`.
LoadResult load(quint16 port, double seconds, qint64 id_base)
{
    std::atomic<bool> go{true};
    std::atomic<qint64> ok{0};
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < POSTERS; ++t)
        threads.emplace_back([&, t] {
            qint64 k = 0;
            while (go.load()) {
                // Each thread has room for 10 000 000 packets before it would reach the ids of the
                // next. Thread 2 with k = 3 and base 1 starts at (20 000 000 + 3) * 50 + 1 = 1 000
                // 000 151, and its next packet at 1 000 000 201. Distinct ids matter because the
                // row count at the end is compared with the orders sent.
                const qint64 first = id_base + (qint64(t) * 10'000'000 + k++) * ORDERS_PER_PACKET;
                if (post_once(port, request(port, packet(first))))
                    ++ok;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Each poster finishes the request it is in before it sees the flag, and that request still
    // counts. The clock is therefore read after the joins, so that the time covers all the packets
    // counted.
    go = false;
    for (auto& th : threads)
        th.join();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {ok.load(), took};
}

// The least a server can do per request: accept, read head and body, answer, close.
class MinimalLoop {
public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back. The
    // thread starts last, when the socket is listening and both m_fd and m_port are set.
    MinimalLoop()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 511);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // The flag is set first, then shutdown wakes the thread out of a blocking accept, which on
    // Linux returns an error. The descriptor is closed only after the join, so its number cannot
    // be given to something else while the thread still uses it.
    ~MinimalLoop()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    // Serves one connection at a time on a single thread; the other posters wait in the listen
    // backlog.
    void run()
    {
        static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        QByteArray buf;
        char chunk[65536];
        while (!m_stop.load()) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            // Reached after the destructor's shutdown too: the loop condition then sees m_stop and
            // the thread ends.
            if (c < 0)
                continue;
            buf.clear();
            // Stays at -1 until the blank line that ends the head has arrived; from then on it
            // holds the size of the whole request, head and body.
            qsizetype need = -1;
            for (;;) {
                const auto n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                buf.append(chunk, n);
                if (need < 0) {
                    const qsizetype end = buf.indexOf("\r\n\r\n");
                    if (end < 0)
                        continue;
                    const qsizetype cl = buf.indexOf("Content-Length: ");
                    // The 16 is the length of "Content-Length: " with its space. If the blank line
                    // starts at offset 120 and the header says 9 000, need is 120 + 4 + 9 000 = 9
                    // 124 bytes. Without the header the body counts as empty.
                    need = end + 4 + (cl >= 0 ? buf.mid(cl + 16, buf.indexOf('\r', cl) - cl - 16).toLongLong() : 0);
                }
                if (buf.size() >= need)
                    break;
            }
            (void)::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Peak resident memory of the process so far, in MiB (Linux; 0 elsewhere).
double peak_rss_mib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

struct ReceiverRun {
    LoadResult load;
    double stop_seconds = 0;
};

// Port 0 leaves the choice to the system, so the real port is asked for after start(). The stop is
// timed apart from the load, so that its length does not lower the packet rate.
ReceiverRun run_receiver(Database& db, double seconds, qint64 id_base)
{
    LiveIngestServer server(db, 0);
    server.start();
    ReceiverRun run;
    run.load = load(quint16(server.bound_port()), seconds, id_base);
    const auto stop_start = std::chrono::steady_clock::now();
    server.stop();
    run.stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_start).count();
    return run;
}

// Three runs on the same machine: the minimal loop; the receiver with its database
// closed, so that the flushes write nothing and the request path alone is measured; and
// the receiver writing into the live store, where the store's own speed sets the pace.
void BM_ReceiverLoad(benchmark::State& state)
{
    // Declared before the databases so that it is destroyed after them; their files live in it.
    QTemporaryDir dir;
    set_program_dir(dir.path());
    logger().reopen(dir.filePath(QStringLiteral("korvane.log")));
    for (auto _ : state) {
        // The block ends the minimal loop, thread and socket included, before the receiver runs,
        // so the two do not compete for the processor.
        LoadResult base;
        {
            MinimalLoop minimal;
            base = load(minimal.port(), 3.0, 1);
        }
        const double base_pps = double(base.packets) / base.seconds;

        Database closed(dir.filePath(QStringLiteral("closed.db")));
        closed.close();
        const ReceiverRun path = run_receiver(closed, 10.0, 1);
        const double path_pps = double(path.load.packets) / path.load.seconds;

        Database db(dir.filePath(QStringLiteral("korvane.db")));
        // A new database file and an id base far above the one used before, so this run's orders
        // are all new to the store.
        const ReceiverRun full = run_receiver(db, 10.0, 1'000'000'000'000LL);
        const double pps = double(full.load.packets) / full.load.seconds;
        // Counts orders from packets whose "ok" came back. An order stored without its answer
        // reaching the poster is not in here, so the difference from the stored count can also be
        // negative.
        const qint64 sent = full.load.packets * ORDERS_PER_PACKET;
        // Read after run_receiver() has stopped the server, so rows that were still waiting when
        // the load ended have had their chance to be written.
        const qint64 stored = db.raw().one(QStringLiteral("SELECT COUNT(*) FROM live_orders"))->at(0).toLongLong();

        std::printf("receiver: %d posters, %d orders per packet, one connection per packet, %.1f s per run\n", POSTERS,
                    ORDERS_PER_PACKET, full.load.seconds);
        std::printf("  minimal accept-read-reply loop: %.0f packets/s\n", base_pps);
        std::printf("  request path (database closed): packets/s %.0f   rows/s %.0f   ratio to minimal %.2f"
                    "   (target >= 0.3)   stop %.2f s\n",
                    path_pps, path_pps * ORDERS_PER_PACKET, path_pps / base_pps, path.stop_seconds);
        std::printf("  into the live store: packets/s %.0f   rows/s %.0f   ratio to minimal %.2f   (target >= 5000"
                    " packets/s)\n",
                    pps, pps * ORDERS_PER_PACKET, pps / base_pps);
        std::printf("  rows sent %lld, rows in the database after stop %lld: %s   (stop took %.2f s)\n",
                    static_cast<long long>(sent), static_cast<long long>(stored),
                    stored == sent ? "all there" : "MISSING ROWS", full.stop_seconds);
        std::printf("  peak resident memory of the process: %.0f MiB\n", peak_rss_mib());
        state.counters["path_packets_per_s"] = path_pps;
        // Both rates come from the same posters on the same machine, so the ratio says more than
        // the bare rates when machines differ: 6 000 against 20 000 packets/s gives 0.3.
        state.counters["path_ratio_to_minimal"] = path_pps / base_pps;
        state.counters["packets_per_s"] = pps;
        state.counters["rows_per_s"] = pps * ORDERS_PER_PACKET;
        state.counters["ratio_to_minimal"] = pps / base_pps;
        state.counters["rows_missing"] = double(sent - stored);
        state.counters["stop_s"] = full.stop_seconds;
    }
}
// One iteration already holds about 23 seconds of load (3 + 10 + 10). Real time is used because
// the main thread mostly sleeps while the others work, and its processor time would say little.
BENCHMARK(BM_ReceiverLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// What the request path pays to turn one 50-order packet into rows.
void BM_ParsePacket50(benchmark::State& state)
{
    // The packet is built once outside the loop, so only the parsing is timed.
    const QByteArray body = packet(1);
    const QString topic = QStringLiteral("marketorders.ingest");
    const QString received = QStringLiteral("2026-05-01T10:00:00");
    for (auto _ : state) {
        ParsedPacket p = parse_packet(topic, body, received);
        benchmark::DoNotOptimize(p);
    }
    // Total bytes over all iterations, from which the library derives a throughput that can be
    // compared between the readers.
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_ParsePacket50)->Unit(benchmark::kMicrosecond);

// The same packet through Qt's document reader and the same field reads, for comparison:
// the price of a document tree that the request path avoids.
void BM_ParsePacket50QtDocument(benchmark::State& state)
{
    const QByteArray body = packet(1);
    const QLatin1StringView keys[] = {QLatin1StringView("ItemTypeId"), QLatin1StringView("LocationId"),
                                      QLatin1StringView("AuctionType"), QLatin1StringView("Expires")};
    for (auto _ : state) {
        // Each step of this chain gives an empty value when the document or the key is not as
        // expected, so a bad packet would yield no rows and a misleadingly short time, not an
        // error.
        const QJsonArray orders = QJsonDocument::fromJson(body).object().value(QLatin1StringView("Orders")).toArray();
        QList<LiveOrderRow> rows;
        rows.reserve(orders.size());
        for (const QJsonValue& v : orders) {
            const QJsonObject o = v.toObject();
            LiveOrderRow row;
            // toInteger keeps the full 64 bits of ids and prices; toInt would not hold a price
            // such as the one in packet().
            row.order_id = o.value(QLatin1StringView("Id")).toInteger();
            row.item_id = o.value(keys[0]).toString();
            row.location_id = o.value(keys[1]).toString();
            row.quality = o.value(QLatin1StringView("QualityLevel")).toInteger();
            row.enchantment = o.value(QLatin1StringView("EnchantmentLevel")).toInteger();
            row.price_silver = o.value(QLatin1StringView("UnitPriceSilver")).toInteger();
            row.amount = o.value(QLatin1StringView("Amount")).toInteger();
            row.auction_type = o.value(keys[2]).toString();
            row.expires = o.value(keys[3]).toString();
            rows.append(std::move(row));
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_ParsePacket50QtDocument)->Unit(benchmark::kMicrosecond);

#if __has_include(<simdjson.h>)
// The same packet through simdjson's validating reader (the input already padded, as the
// receiver could leave room for it) and the same field reads, for comparison with the
// request path's own reader.
void BM_ParsePacket50Simdjson(benchmark::State& state)
{
    const QByteArray body = packet(1);
    // simdjson reads a little past the end of its input, so it needs padding after the text. The
    // padded copy is made before the loop and is not timed.
    const simdjson::padded_string padded(body.constData(), size_t(body.size()));
    // Kept across iterations so that its buffers are reused; a new parser each time would add
    // their allocation to the figure.
    simdjson::dom::parser parser;
    // get returns an error code, and a non-zero one gives an empty string. fromUtf8 copies the
    // text, which the row needs because the next parse reuses the parser's memory.
    const auto text = [](simdjson::dom::element e) {
        std::string_view v;
        return e.get_string().get(v) ? QString() : QString::fromUtf8(v.data(), qsizetype(v.size()));
    };
    const auto number = [](simdjson::dom::element e) {
        int64_t v = 0;
        return e.get_int64().get(v) ? qint64(0) : qint64(v);
    };
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc))
            state.SkipWithError("not parsed");
        simdjson::dom::array orders;
        if (doc["Orders"].get_array().get(orders))
            state.SkipWithError("no orders");
        QList<LiveOrderRow> rows;
        rows.reserve(qsizetype(orders.size()));
        for (const simdjson::dom::element v : orders) {
            LiveOrderRow row;
            // Walks the fields once in document order and compares each key. A lookup by name
            // would search the object from its start for each of the nine fields.
            for (const simdjson::dom::key_value_pair f : simdjson::dom::object(v)) {
                const std::string_view k = f.key;
                if (k == "Id")
                    row.order_id = number(f.value);
                else if (k == "ItemTypeId")
                    row.item_id = text(f.value);
                else if (k == "LocationId")
                    row.location_id = text(f.value);
                else if (k == "QualityLevel")
                    row.quality = number(f.value);
                else if (k == "EnchantmentLevel")
                    row.enchantment = number(f.value);
                else if (k == "UnitPriceSilver")
                    row.price_silver = number(f.value);
                else if (k == "Amount")
                    row.amount = number(f.value);
                else if (k == "AuctionType")
                    row.auction_type = text(f.value);
                else if (k == "Expires")
                    row.expires = text(f.value);
            }
            rows.append(std::move(row));
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_ParsePacket50Simdjson)->Unit(benchmark::kMicrosecond);
#endif

// 200 000 stored orders over the whole catalog (every tier, base id and enchantment) in
// six buy cities and the Black Market, seen within the last 25 minutes; with
// `price_cache`, also the scanner's cached sell price of every id, quality and buy city.
void compute_live_flips_bench(benchmark::State& state, bool price_cache)
{
    QTemporaryDir dir;
    set_program_dir(dir.path());
    logger().reopen(dir.filePath(QStringLiteral("korvane.log")));
    Database db(dir.filePath(QStringLiteral("korvane.db")));

    LiveConfig cfg;
    cfg.tiers = TIERS_ALL();
    cfg.base_items = BASE_ITEMS();
    cfg.enchants = ENCHANTS_ALL();
    cfg.qualities = {1, 2, 3, 4, 5};
    cfg.buy_cities = SCAN_CITIES();
    cfg.tax = TAX_PREMIUM;
    cfg.max_age = 60;
    // Holds each combination of tier, base item and enchantment once, so random orders are spread
    // over the whole scope that compute_live_flips is asked for.
    QStringList ids;
    for (const QString& t : cfg.tiers)
        for (const QString& b : cfg.base_items)
            for (const QString& e : cfg.enchants)
                ids << t + u'_' + b + e;
    QStringList locations{QStringLiteral("3003")};
    for (const QString& city : cfg.buy_cities)
        locations << CITY_IDS().value(city);

    // A fixed seed keeps items, places and prices the same from run to run; the ages are relative
    // to the current time, so the orders stay recent whenever this is run.
    std::mt19937_64 rng(7);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    constexpr int ORDERS = 200'000;
    // Takes its random values from the shared rng, so the order of the calls decides what each
    // order contains. The id and the age come from the caller, which lets the same lambda make
    // stored orders and later updates.
    const auto order = [&](qint64 order_id, qint64 seconds_ago) {
        LiveOrderRow r;
        r.order_id = order_id;
        r.item_id = ids[int(rng() % ids.size())];
        r.location_id = locations[int(rng() % locations.size())];
        r.quality = 1 + qint64(rng() % 5);
        // Live prices are kept in ten-thousandths of a silver: 1 000 becomes 10 000 000. The
        // cached prices further down use the same range without the factor.
        r.price_silver = qint64(1000 + rng() % 200'000) * 10000;
        r.amount = 1 + qint64(rng() % 20);
        // Only orders at 3003 are buy requests, all others are sell offers. With seven places
        // drawn evenly, about one order in seven is a request.
        r.auction_type = r.location_id == QLatin1String("3003") ? QStringLiteral("request") : QStringLiteral("offer");
        r.expires = QStringLiteral("2026-07-22T18:01:45.98371");
        r.received = now.addSecs(-seconds_ago).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        return r;
    };
    constexpr qint64 FIRST_ID = 10'000'000'000LL;
    QList<LiveOrderRow> batch;
    for (int i = 0; i < ORDERS; ++i) {
        batch.append(order(FIRST_ID + i, qint64(rng() % 1500)));
        // 200 000 is a multiple of 5 000, so the 40th batch empties the list. With another ORDERS
        // the rest would stay in the batch and be dropped by the clear() in the measured loop.
        if (batch.size() == 5000) {
            db.live().ingest_orders(batch);
            batch.clear();
        }
    }
    qsizetype cached = 0;
    // Adds one row for each id, quality from 1 to 5 and buy city, so no cached price in the scope
    // is absent.
    if (price_cache) {
        QList<PriceRow> prices;
        for (const QString& id : ids)
            for (int q = 1; q <= 5; ++q)
                for (const QString& city : cfg.buy_cities)
                    prices.append(PriceRow{id, q, city, qint64(1000 + rng() % 200'000), 0});
        db.scans().save_prices(prices);
        cached = prices.size();
    }

    // Another thread asks the store for something trivial every 0.2 ms, as the receiver's
    // flush and the GUI thread do: its longest wait is the longest holding of the lock.
    std::atomic<bool> computing{false}, done{false};
    std::atomic<qint64> longest_wait_ns{0};
    std::thread prober([&] {
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            // Taken before the call, so a wait that begins during a computation counts even if the
            // computation ends first, while one that begins outside is ignored.
            const bool counted = computing;
            db.is_closed();
            const qint64 waited =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            // This thread is the only writer of the value, so comparing and then storing needs no
            // atomic exchange.
            if (counted && waited > longest_wait_ns)
                longest_wait_ns = waited;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Raises the flag just around the computation, so that waits caused by the seeding and by the
    // writes between iterations are not blamed on it. Returns the milliseconds and the number of
    // flips.
    const auto timed = [&] {
        computing = true;
        const auto start = std::chrono::steady_clock::now();
        const FlipList out = compute_live_flips(db, cfg);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        computing = false;
        benchmark::DoNotOptimize(out);
        return std::pair(ms, out.size());
    };
    // The page's first computation reads the whole table; every later one, a few seconds
    // on, meets what the receiver wrote meanwhile: here 2 000 orders of a busy capture
    // (half of them updates of stored orders, half new ones), written outside the timing.
    const double first_ms = timed().first;
    constexpr int CHANGED = 2000;
    // Continues right after the last stored id, so these orders are new, while the updates draw
    // from FIRST_ID up to FIRST_ID + 199 999.
    qint64 next_id = FIRST_ID + ORDERS;
    qsizetype flips = 0;
    double total_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        batch.clear();
        // Each turn adds one update and one new order, so 1 000 turns make the 2 000. Two updates
        // may hit the same stored order.
        for (int i = 0; i < CHANGED / 2; ++i) {
            batch.append(order(FIRST_ID + qint64(rng() % ORDERS), 0));
            batch.append(order(next_id++, 0));
        }
        // Done while computing is false and the library's timing is paused, so neither the figure
        // nor the longest wait includes this write.
        db.live().ingest_orders(batch);
        state.ResumeTiming();
        const auto [ms, count] = timed();
        // Summed from the function's own clock, which leaves out the cost of pausing and resuming
        // the library's timer.
        total_ms += ms;
        flips = count;
    }
    // What the live page computes next from the same flips: how many units each really holds.
    const FlipList last = compute_live_flips(db, cfg);
    // Started after the flips have been computed once more, so it times live_depths alone.
    const auto depth_start = std::chrono::steady_clock::now();
    const qsizetype depths = live_depths(db, last, cfg.max_age, cfg.tax, cfg.clock).size();
    const double depth_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - depth_start).count();
    // Has to come before the join, as the prober loops until it sees this. The join in turn comes
    // before the longest wait is read and before the database the thread uses is destroyed.
    done = true;
    prober.join();
    // An average over the measured iterations; the first, full computation is reported apart as
    // first_ms.
    const double per_run = total_ms / double(state.iterations());
    const double longest_ms = double(longest_wait_ns) / 1e6;
    std::printf("compute_live_flips: %.1f ms per computation with %d orders written since the one before (target"
                " < 75 ms), %.1f ms for the first one; another thread waited at most %.1f ms for the store (target"
                " < 20 ms): %d stored orders at first, %lld ids in scope, %lld cached sells, %lld flips, no server\n",
                per_run, CHANGED, first_ms, longest_ms, ORDERS, static_cast<long long>(ids.size()),
                static_cast<long long>(cached), static_cast<long long>(flips));
    std::printf("live_depths of those flips: %.1f ms, %lld depths\n", depth_ms, static_cast<long long>(depths));
    state.counters["first_ms"] = first_ms;
    state.counters["depths_ms"] = depth_ms;
    state.counters["ms_per_computation"] = per_run;
    state.counters["longest_wait_ms"] = longest_ms;
    state.counters["orders"] = ORDERS;
    state.counters["scope_ids"] = double(ids.size());
    state.counters["cached_sells"] = double(cached);
    state.counters["flips"] = double(flips);
    state.SetLabel("target < 75 ms per computation and < 20 ms of waiting for the store, without the server");
}

void BM_ComputeLiveFlips(benchmark::State& state)
{
    compute_live_flips_bench(state, false);
}
// With a fixed count the library need not call the function again to find one, and each call would
// seed 200 000 orders anew. Each iteration adds 1 000 new orders, so after 15 the store holds 215
// 000.
BENCHMARK(BM_ComputeLiveFlips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

void BM_ComputeLiveFlipsWithPriceCache(benchmark::State& state)
{
    // Seeds the same orders as the run without the cache, since the prices are drawn from the
    // generator after them; the difference shows what the cached sells cost.
    compute_live_flips_bench(state, true);
}
BENCHMARK(BM_ComputeLiveFlipsWithPriceCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

} // namespace
