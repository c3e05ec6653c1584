// The data server over real sockets: keep-alive, limits, slow clients, many clients at
// once, and the program itself ending cleanly on SIGTERM.
#include "live/data_server.h"
#include "server/order_store.h"

#include "capture_client_fixtures.h"
#include "server_util.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace korvane;
using namespace korvane::server;
using namespace korvane::test;

namespace {

class ServerHttp : public LocalServerTest { };

} // namespace

TEST_F(ServerHttp, KeepsTheConnectionForTheNextRequestAndServesManyAtOnce)
{
    start([](ServerOptions& o) { o.key = QStringLiteral("k3y"); });
    // The capture client's own bytes; it leaves the connection open after the answer, which
    // the server closes: the client opens a new one for each packet.
    HttpConnection poster(server->port());
    const HttpAnswer first =
        poster.request(client_request("/k3y/marketorders.ingest", CLIENT_MARKET_ORDERS, quint16(server->port())));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "ok");
    EXPECT_EQ(first.header("Server"), std::optional<QByteArray>("korvane-server"));
    EXPECT_EQ(first.header("Connection"), std::optional<QByteArray>("close"));
    EXPECT_TRUE(poster.read(2000).closed);
    // "ok" came once the orders were written: they are read back at once.
    HttpConnection c(server->port());
    ASSERT_TRUE(c.connected());
    // Percent-encoded as the program sends it: "," as %2C and "@" as %40.
    const HttpAnswer second =
        c.request(get_request("/k3y/api/live/orders?max_age_min=30&items=T6_CAPE%2CT5_2H_BOW%402"));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(parse_live_orders_reply(second.body, clock.fn().utc()).size(), 2);
    const HttpAnswer third =
        c.request(get_request("/k3y/api/v2/stats/prices/T5_2H_BOW%402?locations=Thetford&qualities=1"));
    EXPECT_TRUE(third.body.contains("\"sell_price_min\":2439872,")) << third.body.constData();
    EXPECT_EQ(c.request(get_request("/api/live/orders?max_age_min=30&items=T6_CAPE")).status, 404);

    std::vector<std::thread> posters;
    std::atomic<int> ok{0};
    for (int t = 0; t < 32; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                if (HttpConnection(server->port())
                        .request(client_request("/k3y/marketorders.ingest",
                                                client_orders_packet(50, 1000000 + (t * 5 + i) * 50),
                                                quint16(server->port())))
                        .status == 200)
                    ++ok;
        });
    for (std::thread& p : posters)
        p.join();
    EXPECT_EQ(ok.load(), 160);
    server->flush();
    EXPECT_EQ(server->store->order_count(), 3 + 160 * 50);
}

namespace {

// A store whose reads wait until the test lets them go, as a read of many orders would.
class SlowReads final : public StoreWrapper {
public:
    using StoreWrapper::StoreWrapper;
    // The read is counted before it waits, so wait_for_reads() sees it while it is still held.
    // Waiting releases the mutex, which lets other reads enter and open() run. The lock is then
    // kept through the real read, so released reads go through one at a time.
    QList<StoredOrder> live_orders(const LiveQuery& q) override
    {
        std::unique_lock lock(m_lock);
        ++m_reading;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return StoreWrapper::live_orders(q);
    }

    // Gives false if fewer than n reads have begun after five seconds, so a read that never
    // arrives fails the test instead of hanging it.
    bool wait_for_reads(int n)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_reading >= n; });
    }
    // Stays open for good: later reads pass straight through. Everyone is woken because readers
    // and wait_for_reads() share one condition variable.
    void open()
    {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Reads begun so far, including finished ones; it never goes down.
    int m_reading = 0;
    bool m_open = false;
};

} // namespace

// One request thread serves every connection here: reads in progress on two of them must
// leave it free for the posts and for /health of the others.
TEST_F(ServerHttp, ReadsInProgressHoldUpNoPosts)
{
    ServerOptions o = test_options();
    o.threads = 1;
    auto slow = std::make_unique<SlowReads>(open_store(dir.filePath(QStringLiteral("s.db"))));
    SlowReads* reads = slow.get();
    server = std::make_unique<LocalServer>(std::move(slow), o, clock);
    HttpConnection prices(server->port()), live(server->port());
    ASSERT_TRUE(prices.write(get_request("/api/v2/stats/prices/T6_CAPE?locations=Thetford&qualities=1")));
    ASSERT_TRUE(live.write(get_request("/api/live/orders?max_age_min=30&items=T6_CAPE")));
    ASSERT_TRUE(reads->wait_for_reads(1));

    EXPECT_EQ(http_post(server->port(), "/marketorders.ingest", CLIENT_MARKET_ORDERS).status, 200);
    EXPECT_EQ(http_get(server->port(), "/health").status, 200);
    reads->open();
    EXPECT_EQ(prices.read().status, 200);
    EXPECT_EQ(live.read().status, 200);
    server->flush();
    EXPECT_EQ(server->store->order_count(), 3);
    // And the connections stay for their next reads.
    const HttpAnswer again = live.request(get_request("/api/live/orders?max_age_min=30&items=T6_CAPE"));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(parse_live_orders_reply(again.body, clock.fn().utc()).size(), 1);
}

TEST_F(ServerHttp, OversizedBodiesAndHeadsAreRefusedAndNothingIsKept)
{
    start([](ServerOptions& o) {
        o.max_body_bytes = 64 * 1024;
        o.max_header_bytes = 8 * 1024;
    });
    const int port = server->port();
    // Padding goes in behind the opening brace, 8009 bytes a round, until the body is just over
    // the 65536 allowed.
    QByteArray big = client_orders_packet(50, 1);
    while (big.size() <= 64 * 1024)
        big.insert(1, "\"pad\":\"" + QByteArray(8000, 'x') + "\",");
    const HttpAnswer body = http_post(port, "/marketorders.ingest", big);
    EXPECT_EQ(body.status, 413);

    // Without a length, a body that grows too big ends the connection.
    HttpConnection chunked(port);
    // Ten chunks of 10000 bytes (2710 in hex) pass the limit in the seventh, at 70000. The closing
    // zero chunk is left out, so the server cannot be answering because the body ended.
    QByteArray req = "POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 10; ++i)
        req += QByteArray::number(10000, 16) + "\r\n" + QByteArray(10000, ' ') + "\r\n";
    chunked.write(req);
    const HttpAnswer cut = chunked.read();
    EXPECT_TRUE(cut.closed || cut.status >= 400);

    // The junk header alone is twice the head limit. The body is a good packet, so its orders
    // would show in the count below if the request got through.
    QByteArray head = "POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nX-Junk: " + QByteArray(16 * 1024, 'a') + "\r\n";
    head += "Content-Length: " + QByteArray::number(CLIENT_MARKET_ORDERS.size()) + "\r\n\r\n" + CLIENT_MARKET_ORDERS;
    HttpConnection h(port);
    const HttpAnswer header = h.request(head);
    EXPECT_TRUE(header.closed || header.status >= 400) << header.status;

    server->flush();
    EXPECT_EQ(server->store->order_count(), 0);
    EXPECT_EQ(http_get(port, "/health").status, 200); // and the server goes on
}

TEST_F(ServerHttp, ASlowClientIsCutOffWhileOthersAreServed)
{
    start([](ServerOptions& o) { o.timeout_sec = 1; });
    HttpConnection slow(server->port());
    // Five bytes of a promised 500, so the server is left waiting for the rest.
    ASSERT_TRUE(slow.write("POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n{\"Ord"));
    EXPECT_EQ(http_post(server->port(), "/marketorders.ingest", CLIENT_MARKET_ORDERS).status, 200);
    const auto t0 = std::chrono::steady_clock::now();
    const HttpAnswer a = slow.read(10000);
    EXPECT_TRUE(a.closed);
    // Well above the one second set as timeout, to leave room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    server->flush();
    EXPECT_EQ(server->store->order_count(), 3);
}

TEST_F(ServerHttp, AFloodFromOneAddressBehindTheProxyIsRefusedWhileOthersAreServed)
{
    // Every client comes through a reverse proxy on this machine, told apart by the
    // address the proxy forwards.
    start([](ServerOptions& o) {
        o.trusted_proxies = {QStringLiteral("127.0.0.1")};
        o.posts_per_minute = 3;
    });
    const auto post = [&](const char* client, qint64 first_id) {
        const QByteArray body = client_orders_packet(1, first_id);
        HttpConnection proxy(server->port());
        return proxy.request("POST /marketorders.ingest HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: " + QByteArray(client) +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(post("198.51.100.9", 100 + i).status, 200);
    const HttpAnswer refused = post("198.51.100.9", 200);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("RateLimit-Limit"), std::optional<QByteArray>("3"));
    EXPECT_EQ(refused.header("RateLimit-Remaining"), std::optional<QByteArray>("0"));
    EXPECT_TRUE(refused.header("RateLimit-Reset").has_value());
    EXPECT_EQ(post("198.51.100.10", 300).status, 200);
    // The flooder cannot escape its budget by planting another address in front of its own.
    EXPECT_EQ(post("198.51.100.11, 198.51.100.9", 400).status, 429);
    server->flush();
    EXPECT_EQ(server->store->order_count(), 4);
}

TEST(ServerProgram, EndsCleanlyOnSigtermWithEveryAcceptedOrderWritten)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("program.db"));
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // A long pause of the writer: posts waiting for their answer are written at once all the same.
    p.start(QStringLiteral(KORVANE_SERVER_BIN),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--db"), db,
             QStringLiteral("--key"), QStringLiteral("never-logged-key-7"), QStringLiteral("--flush-ms"),
             QStringLiteral("10000")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    int port = 0;
    const QRegularExpression ready(QStringLiteral("ready on http://127\\.0\\.0\\.1:(\\d+)"));
    for (int i = 0; i < 100 && port == 0; ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
        const auto m = ready.match(QString::fromUtf8(err));
        if (m.hasMatch())
            port = m.captured(1).toInt();
    }
    ASSERT_GT(port, 0) << err.constData();
    // Posts in flight when the signal comes are written and answered before the end.
    std::vector<std::thread> posts;
    std::atomic<int> ok{0};
    for (int i = 0; i < 20; ++i)
        posts.emplace_back([&, i] {
            const HttpAnswer a =
                http_post(port, "/never-logged-key-7/marketorders.ingest", client_orders_packet(50, 1 + i * 50));
            if (a.status == 200)
                ++ok;
            else
                std::fprintf(stderr, "post: %d %s\n", a.status, a.body.constData());
        });
    for (int i = 0; i < 100; ++i) {
        const HttpAnswer m = http_get(port, "/never-logged-key-7/metrics");
        if (m.body.contains("korvane_server_orders_accepted_total 1000"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_t(p.processId()), SIGTERM);
    for (std::thread& t : posts)
        t.join();
    EXPECT_EQ(ok.load(), 20);
    ASSERT_TRUE(p.waitForFinished(10000));
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << err.constData();
    EXPECT_FALSE(err.contains("never-logged-key-7"));
    EXPECT_TRUE(err.contains("stopped; 1000 orders written")) << err.constData();
    EXPECT_EQ(open_store(db)->order_count(), 1000);

    QProcess help;
    help.start(QStringLiteral(KORVANE_SERVER_BIN), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--db FILE | postgresql://"));
    QProcess wrong;
    wrong.start(QStringLiteral(KORVANE_SERVER_BIN), {QStringLiteral("--confirmations"), QStringLiteral("0")});
    ASSERT_TRUE(wrong.waitForFinished(5000));
    EXPECT_EQ(wrong.exitCode(), 2);
}
