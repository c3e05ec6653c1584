// The data server under load: 64 capture clients of 16 players (addresses) posting
// 50-order packets as the real client does (a new connection per packet, left open),
// mostly orders the server already holds, since the store starts with the whole pool of
// orders the packets are drawn from, with where a post's time goes
// from the server's /metrics, then the same while members read prices (40 ids) and live
// orders (100 ids), then posting over connections the clients close, then 256 clients
// posting as the first 64, for what the server takes once its batches are full (64
// clients that each wait for their answer cannot fill them), then an overload of 256
// clients with a reader, for the peak resident memory; on SQLite and on PostgreSQL,
// beside a minimal accept-read-reply loop of the same HTTP library. The server is the
// real program in its own process, so its memory is its own.
//
// KORVANE_BENCH_SERVER_SECONDS sets the length of each load phase (default 3; the figures
// quoted in the notes are from 20). KORVANE_BENCH_SERVER_ENGINES=sqlite or =postgresql runs
// one engine only. KORVANE_BENCH_SERVER_BIN runs another build of the program (an earlier
// one, for figures side by side).
#include "live/packet_parse.h"
#include "pg_cluster.h"
#include "server/order_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Each poster thread builds numbered packets, sends them over its own connection and counts the
// answers, and that same load drives both the minimal reply loop and the real server. An engine
// run starts the server process, measures posting alone, then posting with readers beside it, and
// last the readers alone. Client-side counts and timings are combined with the server's own
// metrics and with its memory as the kernel reports it. Posters must be finished before their
// server or daemon is stopped, and memory must be read while the process still lives. Each
// engine's figures end up in one record that is printed against the targets.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int POSTERS = 64;
constexpr int OVERLOAD_POSTERS = 256;
// Closed-loop posters each wait for their answer, so 64 of them cannot show more than 64
// packets per commit; real posters are many independent players. This many fill the
// writer's batches, which gives the server's capacity.
constexpr int SATURATING_POSTERS = 256;
constexpr size_t LEFT_OPEN_PER_POSTER = 50; // a client's idle connections, until it drops the oldest
constexpr int ORDERS_PER_PACKET = 50;
constexpr int SENDERS = 16;           // players, by address, among the posters
constexpr int ITEMS = 3000;           // distinct item ids the orders spread over
// 300000 / 3000 gives 100 orders per item. The pool has to stay a multiple of ITEMS, and
// packet_bytes steps by 37 through those 100, which visits different orders only because 37 and
// 100 share no factor.
constexpr qint64 ORDER_POOL = 300000; // distinct order ids, so orders are seen again as in the game
constexpr double TARGET_PACKETS = 2000;
constexpr double TARGET_P99_MS = 20;

// packet_bytes picks an entry with k % 8, so the length of this list and that 8 must change
// together.
const char* const CITIES[] = {"3003", "0007", "1002", "2004", "3008", "4002", "3005", "5003"};

// Maps 0 to ITEMS - 1 onto distinct names: the remainder by 5 gives the tier and the quotient the
// number, so 7 becomes T6_BENCH1. Posters, readers and direct_write share this mapping, which is
// why the reads ask for items that are really posted.
QByteArray item_id(int k)
{
    return "T" + QByteArray::number(4 + k % 5) + "_BENCH" + QByteArray::number(k / 5);
}

// Deterministic scrambling in wrapping 64-bit arithmetic: neighbouring inputs land far apart, yet
// the same input gives the same output, so packet number n is identical in every run and for
// either engine.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A market page as a player's client sends it: the orders of a few items, with ids from
// anywhere in the pool, since an item's orders were placed at different times. Each id
// keeps its item, price and expiry: the client sends an order again each time a player
// looks at its item, and what changes between two sightings is mostly nothing, sometimes
// the units left after a sale. A sale comes about every FILL_EVERY packets per order,
// which with an order in a packet every ORDER_POOL / ORDERS_PER_PACKET packets makes one
// report in ten a new version.
constexpr qint64 FILL_EVERY = 10 * ORDER_POOL / ORDERS_PER_PACKET;

// Sales of order `id` by packet `seq`, at staggered times for the orders.
qint64 sales(qint64 id, qint64 seq)
{
    return (seq + qint64(mix(quint64(id) + 2) % quint64(FILL_EVERY))) / FILL_EVERY;
}

constexpr qint64 ORDERS_PER_ITEM = ORDER_POOL / ITEMS;

// The `k`th order of `item` as packet `seq` shows it.
void add_order(QByteArray& out, int item, qint64 k, qint64 seq)
{
    const qint64 id = 10000000000LL + item + ITEMS * k;
    const char* loc = CITIES[k % 8];
    const bool request = std::strcmp(loc, "3003") == 0 || id % 3 == 0;
    char buf[320];
    std::snprintf(
        buf, sizeof buf,
        "%s{\"Id\":%lld,\"ItemTypeId\":\"%s\",\"ItemGroupTypeId\":\"%s\",\"LocationId\":\"%s\","
        "\"QualityLevel\":%d,\"EnchantmentLevel\":0,\"UnitPriceSilver\":%lld,\"Amount\":%d,"
        "\"AuctionType\":\"%s\",\"Expires\":\"3026-03-06T06:28:46.935876\"}",
        out.endsWith('[') ? "" : ",", static_cast<long long>(id), item_id(item).constData(), item_id(item).constData(),
        loc, int(1 + id % 5), static_cast<long long>(10000 * (1000 + mix(quint64(id)) % 50000)),
        int(1 + (qint64(mix(quint64(id) + 1) % 40) - sales(id, seq) % 40 + 40) % 40), request ? "request" : "offer");
    out += buf;
}

QByteArray packet_bytes(qint64 seq)
{
    constexpr int ITEMS_PER_PACKET = 5;
    QByteArray out;
    out.reserve(ORDERS_PER_PACKET * 260);
    out += "{\"Orders\":[";
    for (int i = 0; i < ORDERS_PER_PACKET; ++i) {
        const quint64 slot = quint64(seq) * ITEMS_PER_PACKET + quint64(i % ITEMS_PER_PACKET);
        const int item = int(mix(slot) % ITEMS);
        // Steps of 37 through the item's 100 orders: no order twice in one packet.
        const qint64 k = qint64((mix(slot + (1ULL << 40)) + quint64(i / ITEMS_PER_PACKET) * 37) % ORDERS_PER_ITEM);
        add_order(out, item, k, seq);
    }
    out += "]}";
    return out;
}

// Every order of the pool as packet 0 shows it, in packets of 50: a server that has run a
// while knows the market's orders, and what it is sent are mostly orders it has.
QList<QByteArray> pool_packets()
{
    QList<QByteArray> out;
    QByteArray packet;
    for (int item = 0; item < ITEMS; ++item)
        for (qint64 k = 0; k < ORDERS_PER_ITEM; ++k) {
            if (packet.isEmpty())
                packet = "{\"Orders\":[";
            add_order(packet, item, k, 0);
            if ((item * ORDERS_PER_ITEM + k + 1) % ORDERS_PER_PACKET == 0) {
                out.append(packet + "]}");
                packet.clear();
            }
        }
    return out;
}

// `sender` above 0 connects from 127.0.0.<sender>, so that the server counts posters
// of different numbers as different players.
int connect_to(int port, int sender = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sender > 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + quint32(sender) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One request on a kept-alive connection; the status, or 0 when the connection broke.
int exchange(int fd, const QByteArray& request, QByteArray& buffer)
{
    // One send may take only part of a packet, so the loop goes on from the byte after the last
    // one accepted.
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return 0;
        sent += n;
    }
    // The buffer belongs to the caller, so its storage can serve many requests. Clearing it here
    // relies on one request at a time per connection: nothing of a further answer can be waiting
    // in it.
    buffer.clear();
    for (;;) {
        // The answer is complete once the blank line and then Content-Length further bytes are in.
        // Reading the body to its end matters on a kept-alive connection, since leftover bytes
        // would be taken for the start of the next answer.
        const qsizetype head = buffer.indexOf("\r\n\r\n");
        if (head >= 0) {
            qsizetype length = 0;
            const qsizetype cl = buffer.indexOf("Content-Length: ");
            if (cl >= 0 && cl < head)
                length = buffer.mid(cl + 16, buffer.indexOf("\r\n", cl) - cl - 16).toLongLong();
            // The status is read by position: in "HTTP/1.1 200 OK" the three characters from index
            // 9 are 200.
            if (buffer.size() >= head + 4 + length)
                return buffer.mid(9, 3).toInt();
        }
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return 0;
        buffer.append(chunk, n);
    }
}

// Content-Length is taken from the body itself, because the receiver needs it to find where this
// request ends and the next one on the same connection begins.
QByteArray post_request(const QByteArray& path, const QByteArray& body)
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Go-http-client/1.1\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nContent-Type: application/json\r\nAccept-Encoding: gzip\r\n\r\n" +
           body;
}

// How the posting clients treat their connections.
enum class Posting {
    kept,      // one connection per client, used again (the minimal loop)
    left_open, // a new connection per packet, left open, as the capture client does
    closed,    // a new connection per packet, closed after the answer
};

const char* server_bin()
{
    static const QByteArray bin = qgetenv("KORVANE_BENCH_SERVER_BIN");
    return bin.isEmpty() ? KORVANE_SERVER_BIN : bin.constData();
}

struct Posters {
    std::atomic<bool> stop{false};
    // The counters can be read while the threads run, which is how run_engine takes the first
    // phase's count without pausing the load. failed covers both refusals and broken connections.
    std::atomic<qint64> packets{0}, failed{0}, seq{0};
    std::vector<std::thread> threads;

    void start(int port, const QByteArray& path, Posting how = Posting::left_open, int clients = POSTERS)
    {
        for (int t = 0; t < clients; ++t)
            threads.emplace_back([this, port, path, how, sender = 1 + t % SENDERS] {
                if (how != Posting::kept) {
                    _one_per_packet(port, path, how, sender);
                    return;
                }
                int fd = connect_to(port);
                QByteArray buffer;
                while (!stop.load(std::memory_order_relaxed)) {
                    const QByteArray req = post_request(path, packet_bytes(seq.fetch_add(1)));
                    const int status = fd >= 0 ? exchange(fd, req, buffer) : 0;
                    if (status == 200) {
                        packets.fetch_add(1, std::memory_order_relaxed);
                    } else if (status != 0) {
                        // Busy: the connection stays, and the poster waits a moment as a
                        // client posting at the pace of a player would.
                        failed.fetch_add(1, std::memory_order_relaxed);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    } else {
                        failed.fetch_add(1, std::memory_order_relaxed);
                        if (fd >= 0)
                            ::close(fd);
                        fd = connect_to(port);
                    }
                }
                if (fd >= 0)
                    ::close(fd);
            });
    }
    void _one_per_packet(int port, const QByteArray& path, Posting how, int sender)
    {
        std::deque<int> open;
        QByteArray buffer;
        while (!stop.load(std::memory_order_relaxed)) {
            const int fd = connect_to(port, sender);
            const int status = fd >= 0 ? exchange(fd, post_request(path, packet_bytes(seq.fetch_add(1))), buffer) : 0;
            if (status == 200)
                packets.fetch_add(1, std::memory_order_relaxed);
            else
                failed.fetch_add(1, std::memory_order_relaxed);
            if (status != 200 && status != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (fd < 0)
                continue;
            if (how == Posting::closed) {
                ::close(fd);
                continue;
            }
            open.push_back(fd);
            if (open.size() > LEFT_OPEN_PER_POSTER) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (const int fd : open)
            ::close(fd);
    }
    void finish()
    {
        stop = true;
        for (std::thread& t : threads)
            t.join();
        threads.clear();
    }
};

// What else ran on the machine: the load average, and the time the virtual processors
// were taken away by the host ("steal"), which the load average does not show and which
// stretches any figure measured meanwhile.
struct Machine {
    double steal_s = 0; // all processors together
    Clock::time_point at = Clock::now();

    // Reads the first line of /proc/stat, the sum over all processors. It has two spaces after
    // "cpu", hence simplified(); field 0 is then the label and field 8 the steal time in clock
    // ticks, turned into seconds. A file that cannot be opened or a shorter line counts as no
    // steal.
    static double steal_now()
    {
        QFile f(QStringLiteral("/proc/stat"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> cpu = f.readLine().simplified().split(' ');
        return cpu.size() > 8 ? cpu[8].toDouble() / double(sysconf(_SC_CLK_TCK)) : 0;
    }
    static Machine now() { return {steal_now(), Clock::now()}; }
    static QByteArray load()
    {
        QFile f(QStringLiteral("/proc/loadavg"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
    }
    // "load average …, steal N of the processors" since `since`.
    static void print(const char* engine, const Machine& since)
    {
        // Steal is a running total since boot, so only a difference means anything: 6 s more steal
        // over 3 s of wall time is 2 processors lost on average.
        const Machine m = now();
        const double seconds = std::chrono::duration<double>(m.at - since.at).count();
        std::printf("%-10s machine: load average %s at the end, host steal %.2f processors on average\n", engine,
                    load().constData(), seconds > 0 ? (m.steal_s - since.steal_s) / seconds : 0.0);
    }
};

// Takes the nearest rank without interpolating. For 200 values and p = 0.99 the index is 0.99 *
// 199 + 0.5 = 197.51, cut to 197, the 198th smallest. The vector comes by value because it is
// sorted here, and an empty one gives 0, which print() must not take for a fast answer.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// A field of /proc/PID/status or, with `file` "smaps_rollup", of the memory summary.
long status_kb(pid_t pid, const char* field, const char* file = "status")
{
    // The field name is passed with its colon, so that "Pss:" cannot match the longer Pss_ names
    // in the same summary. The figure is in kB as the kernel writes it, and 0 stands for a missing
    // file or field.
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

// A sample's text as the server writes it in /metrics; null when it does not give it.
QByteArray metric_text(int port, const char* name)
{
    const int fd = connect_to(port);
    if (fd < 0)
        return {};
    QByteArray buffer;
    exchange(fd, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", buffer);
    ::close(fd);
    const QByteArray key = QByteArray("\n") + name + ' ';
    const qsizetype at = buffer.indexOf(key);
    return at < 0 ? QByteArray() : buffer.mid(at + key.size(), buffer.indexOf('\n', at + 1) - at - key.size());
}

qint64 metric(int port, const char* name)
{
    const QByteArray text = metric_text(port, name);
    return text.isNull() ? -1 : text.toLongLong();
}

// A sample's value as written, or -1 when the program does not give it.
double metric_value(int port, const char* name)
{
    const QByteArray text = metric_text(port, name);
    return text.isNull() ? -1 : text.toDouble();
}

// Where a held post's time goes, from the server's own histograms over one phase: its
// wait for the write that holds it, that write (one batch to its commit) and the answers
// sent after the commit, each as a mean.
struct PostTimes {
    static constexpr std::array<const char*, 3> NAMES{
        "korvane_server_post_queue_seconds", "korvane_server_db_write_seconds", "korvane_server_post_answer_seconds"};
    std::array<double, 3> sum{}, count{};
    static PostTimes now(int port)
    {
        PostTimes t;
        for (size_t i = 0; i < NAMES.size(); ++i) {
            t.sum[i] = metric_value(port, (QByteArray(NAMES[i]) + "_sum").constData());
            t.count[i] = metric_value(port, (QByteArray(NAMES[i]) + "_count").constData());
        }
        return t;
    }
    // Mean milliseconds since `before`, or -1 when not given or nothing happened.
    double mean_ms(const PostTimes& before, size_t i) const
    {
        const double n = count[i] - before.count[i];
        return sum[i] < 0 || before.sum[i] < 0 || n <= 0 ? -1 : 1000 * (sum[i] - before.sum[i]) / n;
    }
};

// A port of 0 means that the server never reported itself ready; run_engine checks that before it
// uses the pid.
struct Program {
    pid_t pid = -1;
    int port = 0;
};

// The program's log goes to a file beside the database, where the ready line gives its port.
Program start_server(const QString& db, const QString& log)
{
    const QByteArray log_name = log.toUtf8();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const QByteArray dbarg = db.toUtf8();
    const char* argv[] = {server_bin(),
                          "--listen",
                          "127.0.0.1:0",
                          "--db",
                          dbarg.constData(),
                          "--threads",
                          "8",
                          "--posts-per-minute",
                          "0",
                          "--reads-per-minute",
                          "0",
                          "--reads-per-5-minutes",
                          "0",
                          "--per-address-connections",
                          "0",
                          nullptr};
    Program p;
    if (posix_spawn(&p.pid, server_bin(), &fa, nullptr, const_cast<char**>(argv), environ) != 0)
        p.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    QByteArray err;
    while (p.pid > 0 && p.port == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QFile f(log);
        if (f.open(QIODevice::ReadOnly))
            err = f.readAll();
        const qsizetype at = err.indexOf("ready on http://127.0.0.1:");
        if (at >= 0)
            p.port = err.mid(at + 26, 6).split(' ').first().toInt();
    }
    if (p.port == 0)
        std::fprintf(stderr, "server did not start: %s\n", err.constData());
    return p;
}

// Packets as the server takes them in: the sender of each a player of SENDERS, the time
// going on a second every TARGET_PACKETS packets.
void add_packet(QList<korvane::server::IncomingOrder>& batch, const QByteArray& bytes, qint64 seq)
{
    const QString at = QDateTime(QDate(2026, 12, 21), QTime(0, 0), Qt::UTC)
                           .addSecs(seq / qint64(TARGET_PACKETS))
                           .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const korvane::ParsedPacket packet = korvane::parse_packet(korvane::TOPIC_MARKET_ORDERS, bytes, at);
    for (const korvane::LiveOrderRow& r : packet.orders) {
        korvane::server::IncomingOrder o;
        if (!korvane::server::check_order(r, &o)) {
            o.reporter = QStringLiteral("%1,").arg(seq % SENDERS, 4, 16, QLatin1Char('0'));
            batch.append(o);
        }
    }
}

// The orders of the pool into the store, as a running server would hold them.
void fill(korvane::server::OrderStore& store)
{
    QList<korvane::server::IncomingOrder> batch;
    for (const QByteArray& packet : pool_packets()) {
        add_packet(batch, packet, 0);
        if (batch.size() >= 20000) {
            store.ingest(batch, {});
            batch.clear();
        }
    }
    store.ingest(batch, {});
}

struct Figures {
    double packets_s = 0, rows_s = 0, stored_rows_s = 0, load2_packets_s = 0, closed_packets_s = 0;
    double saturated_packets_s = 0;
    double queue_ms = -1, write_ms = -1, answer_ms = -1, posts_per_batch = 0;
    double saturated_queue_ms = -1, saturated_write_ms = -1, saturated_posts_per_batch = 0;
    double overload_packets_s = 0, overload_live_p99 = 0;
    long overload_hwm_kb = 0;
    qint64 overload_failed = 0, closed_failed = 0;
    double prices_p50 = 0, prices_p99 = 0, live_p50 = 0, live_p99 = 0;
    double quiet_prices_p99 = 0, quiet_live_p99 = 0, quiet_prices_p50 = 0, quiet_live_p50 = 0;
    long rss_kb = 0, hwm_kb = 0, pss_kb = 0, anon_kb = 0;
    qint64 failed = 0, reads = 0;
    qint64 store_reads = 0, store_over_10ms = 0, store_over_20ms = 0;
};

struct Reads {
    std::vector<double> prices, live; // milliseconds
};

// Four members' programs reading one after another: prices of 40 ids, then live orders of 100.
Reads measure_reads(int port, double seconds)
{
    Reads out;
    std::mutex lock;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            const int fd = connect_to(port);
            QByteArray buffer;
            // Even turns ask for prices and odd turns for live orders, so both kinds are measured
            // under the same load and in nearly equal numbers.
            for (int n = 0; !stop.load(); ++n) {
                // The window of ids moves on by 37 a turn and each reader begins 1000 further on:
                // reader 1 at turn 2 asks for items 1074 to 1113. The remainder wraps it back into
                // the posted range.
                QByteArray ids;
                const bool is_prices = n % 2 == 0;
                const int count = is_prices ? 40 : 100;
                for (int i = 0; i < count; ++i)
                    ids += (i ? (is_prices ? "," : "%2C") : "") + item_id((n * 37 + r * 1000 + i) % ITEMS);
                const QByteArray target = is_prices ? "/api/v2/stats/prices/" + ids + "?time-scale=24"
                                                    : "/api/live/orders?max_age_min=30&items=" + ids;
                const auto s = Clock::now();
                const int status = exchange(fd, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", buffer);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - s).count();
                if (status != 200)
                    break;
                // The time was taken before this lock, so waiting for another reader to store its
                // figure does not count as latency. After the joins below the vectors are read
                // without it.
                std::lock_guard g(lock);
                (is_prices ? out.prices : out.live).push_back(ms);
            }
            ::close(fd);
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : readers)
        t.join();
    return out;
}

double overload_seconds()
{
    return std::max(1.0, qEnvironmentVariable("KORVANE_BENCH_SERVER_OVERLOAD_SECONDS", QStringLiteral("5")).toDouble());
}

// The orders of the pool posted to the server and written, as a server that has run a
// while would hold them; through the program itself, so that the file is the one it makes.
void fill(int port)
{
    const QList<QByteArray> packets = pool_packets();
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < SENDERS; ++t)
        threads.emplace_back([&, sender = 1 + t] {
            QByteArray buffer;
            for (qsizetype i = next++; i < packets.size(); i = next++) {
                const int fd = connect_to(port, sender);
                if (fd < 0)
                    continue;
                exchange(fd, post_request("/marketorders.ingest", packets[i]), buffer);
                ::close(fd);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 600 && metric(port, "korvane_server_queued_orders") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Figures run_engine(const QString& db, const QString& log, double seconds)
{
    Figures f;
    const Program server = start_server(db, log);
    if (server.port == 0)
        return f;
    fill(server.port);

    Posters load;
    const qint64 stored0 = metric(server.port, "korvane_server_orders_stored_total");
    const PostTimes times0 = PostTimes::now(server.port);
    const auto t0 = Clock::now();
    load.start(server.port, "/marketorders.ingest");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const qint64 phase1 = load.packets.load();
    const double elapsed1 = std::chrono::duration<double>(Clock::now() - t0).count();
    const qint64 stored1 = metric(server.port, "korvane_server_orders_stored_total");
    const PostTimes times1 = PostTimes::now(server.port);
    f.queue_ms = times1.mean_ms(times0, 0);
    f.write_ms = times1.mean_ms(times0, 1);
    f.answer_ms = times1.mean_ms(times0, 2);
    if (const double batches = times1.count[1] - times0.count[1]; batches > 0)
        f.posts_per_batch = double(phase1) / batches;
    f.packets_s = double(phase1) / elapsed1;
    f.rows_s = f.packets_s * ORDERS_PER_PACKET;
    f.stored_rows_s = double(stored1 - stored0) / elapsed1;

    // Reads while posting goes on: members' programs asking as they do. The server's own
    // timing of its store reads tells the database's share of a slow answer from the rest.
    const auto store_reads = [&] {
        return std::array<qint64, 3>{metric(server.port, "korvane_server_db_read_seconds_count"),
                                     metric(server.port, "korvane_server_db_read_seconds_bucket{le=\"0.01\"}"),
                                     metric(server.port, "korvane_server_db_read_seconds_bucket{le=\"0.02\"}")};
    };
    const std::array<qint64, 3> before = store_reads();
    const auto t1 = Clock::now();
    const Reads loaded = measure_reads(server.port, seconds);
    const std::array<qint64, 3> after = store_reads();
    f.store_reads = after[0] - before[0];
    f.store_over_10ms = f.store_reads - (after[1] - before[1]);
    f.store_over_20ms = f.store_reads - (after[2] - before[2]);
    f.load2_packets_s = double(load.packets.load() - phase1) / std::chrono::duration<double>(Clock::now() - t1).count();
    load.finish();
    f.failed = load.failed.load();
    f.prices_p50 = percentile(loaded.prices, 0.5);
    f.prices_p99 = percentile(loaded.prices, 0.99);
    f.live_p50 = percentile(loaded.live, 0.5);
    f.live_p99 = percentile(loaded.live, 0.99);
    f.reads = qint64(loaded.prices.size() + loaded.live.size());
    // Once the writer has caught up, the reads alone.
    for (int i = 0; i < 600 && metric(server.port, "korvane_server_queued_orders") > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Reads quiet = measure_reads(server.port, std::min(seconds, 2.0));
    f.quiet_prices_p99 = percentile(quiet.prices, 0.99);
    f.quiet_prices_p50 = percentile(quiet.prices, 0.5);
    f.quiet_live_p50 = percentile(quiet.live, 0.5);
    f.quiet_live_p99 = percentile(quiet.live, 0.99);

    // Clients that close their connection after each answer.
    {
        Posters closed;
        const auto t2 = Clock::now();
        closed.start(server.port, "/marketorders.ingest", Posting::closed);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        f.closed_packets_s = double(closed.packets.load()) / std::chrono::duration<double>(Clock::now() - t2).count();
        closed.finish();
        f.closed_failed = closed.failed.load();
    }
    // As many posters as it takes to fill the batches: what the server can take.
    {
        Posters many;
        const PostTimes before = PostTimes::now(server.port);
        const auto t = Clock::now();
        many.start(server.port, "/marketorders.ingest", Posting::left_open, SATURATING_POSTERS);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const qint64 n = many.packets.load();
        f.saturated_packets_s = double(n) / std::chrono::duration<double>(Clock::now() - t).count();
        const PostTimes after = PostTimes::now(server.port);
        many.finish();
        f.saturated_queue_ms = after.mean_ms(before, 0);
        f.saturated_write_ms = after.mean_ms(before, 1);
        if (const double batches = after.count[1] - before.count[1]; batches > 0)
            f.saturated_posts_per_batch = double(n) / batches;
    }
    f.rss_kb = status_kb(server.pid, "VmRSS:");
    f.hwm_kb = status_kb(server.pid, "VmHWM:");
    // Pages of memory shared with other processes count in the resident size in full and
    // in the proportional size by share.
    f.pss_kb = status_kb(server.pid, "Pss:", "smaps_rollup");
    f.anon_kb = status_kb(server.pid, "RssAnon:");

    // Overload: four times the clients, each leaving its connections open, and a reader.
    {
        Posters flood;
        const auto t3 = Clock::now();
        flood.start(server.port, "/marketorders.ingest", Posting::left_open, OVERLOAD_POSTERS);
        const Reads during = measure_reads(server.port, overload_seconds());
        f.overload_packets_s = double(flood.packets.load()) / std::chrono::duration<double>(Clock::now() - t3).count();
        flood.finish();
        f.overload_failed = flood.failed.load();
        f.overload_live_p99 = percentile(during.live, 0.99);
        f.overload_hwm_kb = status_kb(server.pid, "VmHWM:");
    }
    ::kill(server.pid, SIGTERM);
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    return f;
}

// The library calls this several times for one POST: first with the headers, then with pieces of
// the body, and last with no data left, when the reply is due.
MHD_Result minimal_reply(void*, MHD_Connection* c, const char*, const char*, const char*, const char*,
                         size_t* upload_size, void** state)
{
    // The state pointer is null on a request's first call. The value put there is never read, it
    // only has to be non-null to tell the later calls apart.
    if (!*state) {
        *state = c;
        return MHD_YES;
    }
    // Setting the size to 0 tells the library that the piece was consumed. The body is thus
    // received in full and then dropped, the least work a server can do for a packet.
    if (*upload_size) {
        *upload_size = 0;
        return MHD_YES;
    }
    // The persistent mode makes the library use this buffer without copying it, so it must outlive
    // every reply; hence static.
    static char ok[] = "ok";
    MHD_Response* r = MHD_create_response_from_buffer(2, ok, MHD_RESPMEM_PERSISTENT);
    const MHD_Result rc = MHD_queue_response(c, 200, r);
    // This gives up only the reference held here. The queued reply keeps its own until it has been
    // sent.
    MHD_destroy_response(r);
    return rc;
}

double minimal_loop(double seconds)
{
    MHD_Daemon* d =
        MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO, 0, nullptr, nullptr, &minimal_reply, nullptr,
                         MHD_OPTION_THREAD_POOL_SIZE, 8u, MHD_OPTION_CONNECTION_LIMIT, 1024u, MHD_OPTION_END);
    if (!d)
        return 0;
    const int port = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port;
    Posters load;
    const auto t0 = Clock::now();
    load.start(port, "/marketorders.ingest", Posting::kept);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const qint64 n = load.packets.load();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    load.finish();
    MHD_stop_daemon(d);
    return double(n) / s;
}

// The store alone: batches as the writer hands them over, no HTTP.
double direct_write(const char* engine, const QString& db, double seconds)
{
    std::unique_ptr<korvane::server::OrderStore> store = korvane::server::open_store(db);
    fill(*store);
    qint64 rows = 0, seq = 0;
    const auto t0 = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - t0).count() < seconds) {
        QList<korvane::server::IncomingOrder> batch;
        for (int p = 0; p < 400; ++p, ++seq)
            add_packet(batch, packet_bytes(seq), seq);
        store->ingest(batch, {});
        rows += batch.size();
    }
    const double rate = double(rows) / std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> reads;
    qsizetype found = 0;
    for (int n = 0; n < 200; ++n) {
        QStringList ids;
        for (int i = 0; i < 40; ++i)
            ids << QString::fromLatin1(item_id((n * 37 + i) % ITEMS));
        const auto s = Clock::now();
        const auto got =
            store->live_orders({ids, QStringLiteral("2026-12-20T00:00:00"), QStringLiteral("2026-12-21T00:00:00")});
        reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        found = got.size();
    }
    std::printf("%-10s store alone: %.0f rows/s written in batches of 20000; reading 40 ids (%lld orders) p50 %.2f ms, "
                "p99 %.2f ms\n",
                engine, rate, static_cast<long long>(found), percentile(reads, 0.5), percentile(reads, 0.99));
    return rate;
}

void print(const char* engine, const Figures& f)
{
    const bool posts_ok = f.packets_s >= TARGET_PACKETS && f.load2_packets_s >= TARGET_PACKETS;
    const bool reads_ok = f.reads > 0 && f.prices_p99 < TARGET_P99_MS && f.live_p99 < TARGET_P99_MS;
    std::printf("%-10s posting, %d posters, connections left open: %8.0f packets/s, %9.0f rows/s answered, %9.0f "
                "rows/s written (target >= %.0f packets/s: %s)\n",
                engine, POSTERS, f.packets_s, f.rows_s, f.stored_rows_s, TARGET_PACKETS, posts_ok ? "met" : "MISSED");
    std::printf("%-10s   where a post's time goes (%d posters): queue %.2f ms, batch write %.2f ms (%.0f posts a "
                "batch), answers after the commit %.2f ms (means; -1: not given by this build)\n",
                engine, POSTERS, f.queue_ms, f.write_ms, f.posts_per_batch, f.answer_ms);
    std::printf("%-10s posting, %d posters (saturating), connections left open: %8.0f packets/s, %9.0f rows/s; queue "
                "%.2f ms, batch write %.2f ms (%.0f posts a batch) (target >= %.0f packets/s: %s)\n",
                engine, SATURATING_POSTERS, f.saturated_packets_s, f.saturated_packets_s * ORDERS_PER_PACKET,
                f.saturated_queue_ms, f.saturated_write_ms, f.saturated_posts_per_batch, TARGET_PACKETS,
                f.saturated_packets_s >= TARGET_PACKETS ? "met" : "MISSED");
    std::printf("%-10s posting, connections closed by the client: %8.0f packets/s, %lld not answered ok\n", engine,
                f.closed_packets_s, static_cast<long long>(f.closed_failed));
    std::printf(
        "%-10s reading while posting (%.0f packets/s): prices(40) p50 %.2f ms p99 %.2f ms, live(100) p50 %.2f ms "
        "p99 %.2f ms, %lld reads (target p99 < %.0f ms: %s)\n",
        engine, f.load2_packets_s, f.prices_p50, f.prices_p99, f.live_p50, f.live_p99, static_cast<long long>(f.reads),
        TARGET_P99_MS, reads_ok ? "met" : "MISSED");
    const auto share = [&](qint64 n) { return f.store_reads > 0 ? 100.0 * double(n) / double(f.store_reads) : 0.0; };
    std::printf("%-10s the server's store reads while posting: %lld, %.2f%% over 10 ms, %.2f%% over 20 ms\n", engine,
                static_cast<long long>(f.store_reads), share(f.store_over_10ms), share(f.store_over_20ms));
    std::printf(
        "%-10s reading with no posting: prices(40) p50 %.2f ms p99 %.2f ms, live(100) p50 %.2f ms p99 %.2f ms\n",
        engine, f.quiet_prices_p50, f.quiet_prices_p99, f.quiet_live_p50, f.quiet_live_p99);
    std::printf("%-10s memory: %ld MiB resident at the end (%ld MiB proportional, %ld MiB anonymous), %ld MiB "
                "resident at most; %lld posts refused as busy or failed\n",
                engine, f.rss_kb / 1024, f.pss_kb / 1024, f.anon_kb / 1024, f.hwm_kb / 1024,
                static_cast<long long>(f.failed));
    std::printf("%-10s overload (%d clients, %.0f s, a reader): %.0f packets/s answered ok, %lld not, live(100) p99 "
                "%.2f ms, %ld MiB resident at most (target < 600: %s)\n",
                engine, OVERLOAD_POSTERS, overload_seconds(), f.overload_packets_s,
                static_cast<long long>(f.overload_failed), f.overload_live_p99, f.overload_hwm_kb / 1024,
                f.overload_hwm_kb > 0 && f.overload_hwm_kb < 600 * 1024 ? "met" : "MISSED");
}

QString log_file(const QTemporaryDir& dir, const char* engine)
{
    // When set, this variable names a directory where the logs outlast the run; it must exist
    // already, as opening the log creates only the file. Otherwise they go into the temporary
    // directory and vanish with it.
    const QByteArray keep = qgetenv("KORVANE_BENCH_SERVER_LOGS");
    const QString name = QStringLiteral("korvane-server-%1.log").arg(QLatin1String(engine));
    return keep.isEmpty() ? dir.filePath(name) : QString::fromLocal8Bit(keep) + u'/' + name;
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    const double seconds =
        std::max(1.0, qEnvironmentVariable("KORVANE_BENCH_SERVER_SECONDS", QStringLiteral("3")).toDouble());
    std::printf("data server %s: %d posters x %d orders per packet, %.0f s per phase, %u cores\n", server_bin(),
                POSTERS, ORDERS_PER_PACKET, seconds, std::thread::hardware_concurrency());
    std::printf("minimal accept-read-reply loop (libmicrohttpd, 8 threads): %.0f packets/s\n", minimal_loop(seconds));
    std::fflush(stdout);

    const QString engines = qEnvironmentVariable("KORVANE_BENCH_SERVER_ENGINES", QStringLiteral("sqlite,postgresql"));
    QTemporaryDir dir;
    Machine since = Machine::now();
    if (engines.contains(QLatin1String("sqlite"))) {
        direct_write("sqlite", dir.filePath(QStringLiteral("direct.db")), seconds);
        print("sqlite", run_engine(dir.filePath(QStringLiteral("bench-server.db")), log_file(dir, "sqlite"), seconds));
        Machine::print("sqlite", since);
        std::fflush(stdout);
    }
    if (!engines.contains(QLatin1String("postgresql"))) {
        // only the other engine was asked for
    } else if (korvane::test::PgCluster* pg = korvane::test::PgCluster::shared()) {
        pg->create_database(QStringLiteral("bench"));
        pg->create_database(QStringLiteral("direct"));
        since = Machine::now();
        direct_write("postgresql", pg->address(QStringLiteral("direct")), seconds);
        print("postgresql", run_engine(pg->address(QStringLiteral("bench")), log_file(dir, "postgresql"), seconds));
        Machine::print("postgresql", since);
    } else {
        std::printf("postgresql skipped: %s\n", korvane::test::PgCluster::why().toUtf8().constData());
    }
    return 0;
}
