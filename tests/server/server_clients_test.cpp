// The data server under the clients it really meets: the capture client's connection
// habits, connections left open by the thousand, heads that drip, requests framed to
// smuggle a second one, a database that stops writing, and a crash under load.
#include "server/order_store.h"

#include "capture_client_fixtures.h"
#include "pg_cluster.h"
#include "server_util.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::server;
using namespace korvane::test;

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

QByteArray source_address(int k)
{
    return "127.0.0." + QByteArray::number(2 + k);
}

class ServerClients : public LocalServerTest { };

} // namespace

// The capture client opens a connection for every packet and leaves it open after the
// answer; the server's defaults must not run out of slots for one player.
TEST_F(ServerClients, AClientThatLeavesEveryConnectionOpenLosesNoPacket)
{
    start([](ServerOptions& o) {
        o.timeout_sec = 15;
        o.per_address_connections = 64;
    });
    std::vector<std::unique_ptr<HttpConnection>> left_open;
    int answered = 0;
    const auto t0 = Steady::now();
    for (int i = 0; i < 300; ++i) {
        // Ten packets a second for thirty seconds.
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * i));
        auto c = std::make_unique<HttpConnection>(server->port());
        const HttpAnswer a = c->request(
            client_request("/marketorders.ingest", client_orders_packet(5, 1000 + i * 5), quint16(server->port())));
        if (a.status == 200)
            ++answered;
        left_open.push_back(std::move(c));
    }
    EXPECT_EQ(answered, 300);
    server->flush();
    EXPECT_EQ(server->store->order_count(), 1500);
}

TEST_F(ServerClients, TwoThousandConnectionsLeftOpenDoNotStopANewClient)
{
    // A long time-out: idle connections must give way at the cap, not when they time out.
    start([](ServerOptions& o) {
        o.timeout_sec = 3600;
        o.per_address_connections = 64;
        o.max_connections = 1024;
    });
    // Members' programs that read with keep-alive and never close, from 40 addresses.
    std::vector<std::unique_ptr<HttpConnection>> left_open;
    for (int i = 0; i < 2000; ++i) {
        auto c = std::make_unique<HttpConnection>(server->port(), source_address(i % 40).constData());
        ASSERT_TRUE(c->connected()) << i;
        c->write(get_request("/health"));
        left_open.push_back(std::move(c));
    }
    for (auto& c : left_open)
        c->read(5);
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Steady::now();
        const HttpAnswer a = http_post(server->port(), "/marketorders.ingest", client_orders_packet(5, 10 + i * 5));
        EXPECT_EQ(a.status, 200) << i;
        EXPECT_LT(ms_since(t0), 1000) << i;
        HttpConnection from_busy(server->port(), source_address(3).constData());
        EXPECT_EQ(from_busy.request(get_request("/health")).status, 200) << i;
    }
}

// Heads that come a byte at a time from 20 addresses, 55 connections each: under the cap
// per address, over the cap of all. Each is ended at its deadline and comes back.
TEST_F(ServerClients, DrippingHeadsNeverKeepAGoodClientOut)
{
    start([](ServerOptions& o) {
        o.timeout_sec = 3;
        o.per_address_connections = 64;
        o.max_connections = 1024;
    });
    const int port = server->port();
    std::atomic<bool> stop{false};
    std::atomic<qint64> ended{0};
    std::thread dripper([&] {
        std::vector<std::unique_ptr<HttpConnection>> drips;
        for (int i = 0; i < 1100; ++i)
            drips.push_back(std::make_unique<HttpConnection>(port, source_address(i % 20).constData()));
        for (int round = 0; !stop.load(); ++round) {
            for (size_t i = 0; i < drips.size() && !stop.load(); ++i) {
                std::unique_ptr<HttpConnection>& d = drips[i];
                pollfd p{d->fd(), POLLIN, 0};
                const bool gone = !d->connected() || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP))) ||
                                  !d->write(round == 0 ? QByteArray("P") : QByteArray("O"));
                if (gone) {
                    ++ended;
                    d = std::make_unique<HttpConnection>(port, source_address(int(i % 20)).constData());
                    d->write("P");
                }
            }
            for (int k = 0; k < 20 && !stop.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a byte every 2 s
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double slowest = 0;
    int served = 0;
    for (int i = 0; i < 24; ++i) {
        const auto t0 = Steady::now();
        const HttpAnswer a = http_post(port, "/marketorders.ingest", client_orders_packet(2, 100 + i * 2));
        if (a.status == 200)
            ++served;
        slowest = std::max(slowest, ms_since(t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    stop = true;
    dripper.join();
    EXPECT_EQ(served, 24);
    EXPECT_LT(slowest, 1000);
    EXPECT_GT(ended.load(), 0); // the deadline ended drips, which came back
}

// A byte every half second is no idle connection, but the head never ends.
TEST_F(ServerClients, AHeadMustArriveWithinTheDeadline)
{
    start([](ServerOptions& o) { o.timeout_sec = 2; });
    HttpConnection drip(server->port());
    const QByteArray head = "POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaa";
    const auto t0 = Steady::now();
    bool closed = false;
    for (qsizetype i = 0; i < head.size() && !closed && ms_since(t0) < 8000; ++i) {
        closed = !drip.write(head.mid(i, 1));
        if (!closed) {
            pollfd p{drip.fd(), POLLIN, 500};
            closed = ::poll(&p, 1, 500) > 0;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(ms_since(t0), 4000);
    // And a body that drips the same way.
    HttpConnection body(server->port());
    ASSERT_TRUE(body.write("POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n"));
    const auto t1 = Steady::now();
    closed = false;
    for (int i = 0; i < 16 && !closed; ++i) {
        closed = !body.write("{");
        pollfd p{body.fd(), POLLIN, 0};
        closed = closed || ::poll(&p, 1, 500) > 0;
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(ms_since(t1), 4000);
}

// Two readers of one request that see its end in different places let a second request
// pass inside the first: refused, and the connection closed before the rest is read.
TEST_F(ServerClients, RequestsFramedTwoWaysAreRefusedAndClosed)
{
    start([](ServerOptions& o) { o.key = QStringLiteral("k3y-0123456789abcdef"); });
    const QByteArray smuggled = "GET /k3y-0123456789abcdef/health HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray body = client_orders_packet(1, 77);
    const QByteArray head = "POST /k3y-0123456789abcdef/marketorders.ingest HTTP/1.1\r\nHost: x\r\n";
    const QByteArray length = "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    const QByteArray longer = "Content-Length: " + QByteArray::number(body.size() + smuggled.size()) + "\r\n";
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    const QByteArray chunks = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    const QList<QPair<const char*, QByteArray>> cases{
        {"two lengths", head + length + longer + "\r\n" + body + smuggled},
        {"two lengths the other way", head + longer + length + "\r\n" + body + smuggled},
        {"two equal lengths", head + length + length + "\r\n" + body + smuggled},
        {"a length and chunks", head + length + chunked + "\r\n" + chunks + smuggled},
        {"chunks and a length", head + chunked + longer + "\r\n" + chunks + smuggled},
    };
    for (const auto& [what, request] : cases) {
        SCOPED_TRACE(what);
        HttpConnection c(server->port());
        const HttpAnswer a = c.request(request);
        EXPECT_EQ(a.status, 400);
        const HttpAnswer next = c.read(1000);
        EXPECT_TRUE(next.closed);
        EXPECT_EQ(next.status, 0);
    }
    server->flush();
    EXPECT_EQ(server->store->order_count(), 0);
    // The plain forms are served as before.
    HttpConnection plain(server->port());
    EXPECT_EQ(plain.request(head + length + "\r\n" + body).status, 200);
    HttpConnection chunk(server->port());
    EXPECT_EQ(chunk.request(head + chunked + "\r\n" + chunks).status, 200);
}

namespace {

// A store that cannot write while `failing`, as SQLite on a full disk: reads still work.
class FailingWrites final : public StoreWrapper {
public:
    using StoreWrapper::StoreWrapper;
    void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) override
    {
        if (failing.load())
            throw StoreError("sqlite step: database or disk is full");
        StoreWrapper::ingest(orders, gold);
    }
    std::atomic<bool> failing{false};
};

} // namespace

TEST_F(ServerClients, WhileWritesFailHealthSaysSoAndPostsAreNotOk)
{
    std::mutex log_lock;
    QStringList log;
    set_server_log_sink([&](const QString& line) {
        std::lock_guard lock(log_lock);
        log.append(line);
    });
    ServerOptions o = test_options();
    o.timeout_sec = 1;
    o.queue_limit = 100;
    auto wrapper = std::make_unique<FailingWrites>(open_store(dir.filePath(QStringLiteral("s.db"))));
    FailingWrites* store = wrapper.get();
    server = std::make_unique<LocalServer>(std::move(wrapper), o, clock);
    const int port = server->port();
    ASSERT_EQ(http_get(port, "/health").status, 200);

    store->failing = true;
    // Held until the time-out, then told it is not written (its orders stay queued).
    const auto t0 = Steady::now();
    const HttpAnswer held = http_post(port, "/marketorders.ingest", client_orders_packet(50, 1));
    EXPECT_EQ(held.status, 503);
    EXPECT_GE(ms_since(t0), 900);
    const HttpAnswer health = http_get(port, "/health");
    EXPECT_EQ(health.status, 503);
    EXPECT_TRUE(health.body.contains("disk is full")) << health.body.constData();
    EXPECT_TRUE(health.body.contains("\"queued\":50")) << health.body.constData();
    // Past the queue's limit a post is refused at once.
    std::thread second([&] { http_post(port, "/marketorders.ingest", client_orders_packet(50, 100)); });
    for (int i = 0; i < 500 && server->core->queued() < 100; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto t1 = Steady::now();
    EXPECT_EQ(http_post(port, "/marketorders.ingest", client_orders_packet(50, 200)).status, 503);
    EXPECT_LT(ms_since(t1), 500);
    second.join();

    store->failing = false;
    // The writer tries again after its pause; on a loaded machine that may take a few seconds.
    for (int i = 0; i < 500 && server->core->queued() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(http_get(port, "/health").status, 200);
    EXPECT_EQ(server->store->order_count(), 100);
    EXPECT_EQ(http_post(port, "/marketorders.ingest", client_orders_packet(1, 300)).status, 200);
    set_server_log_sink({});
    std::lock_guard lock(log_lock);
    EXPECT_EQ(log.filter(QStringLiteral("work again")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("work again")).value(0).contains(QStringLiteral("100 orders written")))
        << log.join(u'\n').toStdString();
}

// The queue is bounded by the memory its orders take as well as by their number.
TEST_F(ServerClients, TheQueueIsBoundedByItsMemory)
{
    ServerOptions o = test_options();
    o.queue_limit_bytes = 256 * 1024;
    auto wrapper = std::make_unique<FailingWrites>(open_store(dir.filePath(QStringLiteral("s.db"))));
    wrapper->failing = true;
    ServerCore core(o, *wrapper, clock.fn());
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        const Reply r = core.handle(
            core_request("POST", QStringLiteral("/marketorders.ingest"), client_orders_packet(50, 1 + i * 50)));
        if (r.status != 200) {
            EXPECT_EQ(r.status, 503);
            break;
        }
        ++accepted;
    }
    EXPECT_GT(accepted, 2);
    EXPECT_LT(accepted, 200);
    EXPECT_LE(core.queued_bytes(), o.queue_limit_bytes);
    EXPECT_EQ(core.queued(), accepted * 50);
}

namespace {

struct Program {
    QProcess process;
    int port = 0;
    QByteArray err;
    bool start(const QString& db)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KORVANE_SERVER_BIN),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), db,
                       QStringLiteral("--posts-per-minute"), QStringLiteral("0"),
                       QStringLiteral("--per-address-connections"), QStringLiteral("0")});
        if (!process.waitForStarted())
            return false;
        const QRegularExpression ready(QStringLiteral("ready on http://127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 200 && port == 0; ++i) {
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
            const auto m = ready.match(QString::fromUtf8(err));
            if (m.hasMatch())
                port = m.captured(1).toInt();
        }
        return port > 0;
    }
};

// Posts from many threads until the server dies under them; the first id of every packet
// answered "ok" is kept.
void crash_under_load(const QString& db)
{
    Program p;
    ASSERT_TRUE(p.start(db)) << p.err.constData();
    std::atomic<bool> stop{false};
    std::atomic<qint64> next{0};
    std::mutex lock;
    std::vector<qint64> acknowledged;
    std::vector<std::thread> posters;
    for (int t = 0; t < 16; ++t)
        posters.emplace_back([&] {
            while (!stop.load()) {
                const qint64 first = 1000 + next.fetch_add(1) * 50;
                if (http_post(p.port, "/marketorders.ingest", client_orders_packet(50, first)).status == 200) {
                    std::lock_guard g(lock);
                    acknowledged.push_back(first);
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ::kill(pid_t(p.process.processId()), SIGKILL);
    stop = true;
    for (std::thread& t : posters)
        t.join();
    p.process.waitForFinished(5000);
    ASSERT_GT(acknowledged.size(), 100u);

    // Every order of every acknowledged packet is there after the crash.
    const std::unique_ptr<OrderStore> store = open_store(db);
    qint64 missing = 0;
    for (size_t at = 0; at < acknowledged.size(); at += 500) {
        QByteArray ids;
        const size_t end = std::min(acknowledged.size(), at + 500);
        for (size_t i = at; i < end; ++i)
            for (int k = 0; k < 50; ++k)
                ids += (ids.isEmpty() ? "" : ",") + QByteArray::number(acknowledged[i] + k);
        const QByteArray sql = "SELECT count(*) FROM orders WHERE order_id IN (" + ids + ")";
        missing += qint64(end - at) * 50 - store->count(sql.constData());
    }
    EXPECT_EQ(missing, 0) << "of " << acknowledged.size() * 50 << " acknowledged orders";
}

} // namespace

TEST(ServerCrash, NoAcknowledgedOrderIsLostToKillOnSqlite)
{
    QTemporaryDir dir;
    crash_under_load(dir.filePath(QStringLiteral("crash.db")));
}

TEST(ServerCrash, NoAcknowledgedOrderIsLostToKillOnPostgres)
{
    PgCluster* pg = PgCluster::shared();
    if (!pg) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "PostgreSQL is needed on CI: " << PgCluster::why().toStdString();
        GTEST_SKIP() << PgCluster::why().toStdString();
    }
    pg->create_database(QStringLiteral("crash"));
    crash_under_load(pg->address(QStringLiteral("crash")));
}
