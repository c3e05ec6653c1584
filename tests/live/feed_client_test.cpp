#include "live/feed_client.h"
#include "storage/raw_sql.h"

#include "base/worker_owner.h"
#include "event_wait.h"
#include "nats_server.h"
#include "temp_database.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

const QByteArray ORDER =
    R"({"Id":15033872291,"ItemTypeId":"T6_2H_BOW@1","ItemGroupTypeId":"T6_2H_BOW","LocationId":3003,)"
    R"("QualityLevel":2,"EnchantmentLevel":1,"UnitPriceSilver":152300,"Amount":4,)"
    R"("AuctionType":"request","Expires":"2027-01-31T18:04:11.605927"})";

QByteArray order(qint64 id, qint64 silver = 152300)
{
    QByteArray o = ORDER;
    return o.replace("15033872291", QByteArray::number(id)).replace("152300", QByteArray::number(silver));
}

FeedTiming quick()
{
    FeedTiming t;
    t.first_pause = 100ms;
    t.max_pause = 400ms;
    t.connect_timeout = 2000ms;
    t.flush_interval = 50ms;
    return t;
}

// The client on its own thread, as the page runs it.
class RunningFeed {
public:
    RunningFeed(Database& db, FeedAddress address, FeedTiming timing = quick())
    {
        m_owner.set_idle_handler([this] { m_idle = true; });
        m_owner.start(std::make_unique<FeedClient>(db, std::move(address), counters, timing));
    }
    FeedCounters::Snapshot now() const { return counters->snapshot(Clock().monotonic_ms()); }
    bool stop_and_wait(int timeout_ms)
    {
        m_owner.stop();
        return wait_until([this] { return m_idle; }, timeout_ms);
    }

    std::shared_ptr<FeedCounters> counters = std::make_shared<FeedCounters>();

private:
    QObject m_context;
    WorkerOwner<FeedClient> m_owner{&m_context, QString::fromLatin1(FeedClient::THREAD_NAME)};
    bool m_idle = false;
};

qint64 count(Database& db, const QString& where = QStringLiteral("1"))
{
    return db.raw().one(QStringLiteral("SELECT COUNT(*) FROM live_orders WHERE ") + where)->at(0).toLongLong();
}

TEST(FeedClient, PublishedOrdersBecomeFeedOrdersAndBadOnesAreSkipped)
{
    NatsServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    TempDatabase t;
    RunningFeed feed(t.db(), *parse_feed_url(server.url()));
    ASSERT_TRUE(wait_until([&] { return feed.now().connected; }));

    NatsPublisher pub(server.port(), QStringLiteral("public"), QStringLiteral("thenewalbiondata"));
    ASSERT_TRUE(pub.connected());
    pub.publish("marketorders.deduped", order(1));
    pub.publish("marketorders.deduped", order(2, 99));
    pub.publish("marketorders.deduped", "garbage");
    pub.publish("marketorders.deduped", order(3, -5));
    pub.publish("marketorders.deduped", QByteArray(order(4)).replace("3003", "1234"));
    pub.publish("marketorders.deduped", QByteArray(order(5)).replace("\"Amount\":4,", ""));
    pub.publish("marketorders.deduped", "");
    ASSERT_TRUE(pub.flush());

    ASSERT_TRUE(wait_until([&] { return feed.now().stored == 2 && feed.now().skipped_orders == 5; }));
    EXPECT_EQ(feed.now().received, 7);
    EXPECT_EQ(feed.now().skipped_frames, 0);
    EXPECT_EQ(feed.now().per_minute, 2);
    EXPECT_TRUE(feed.now().last_order_ms.has_value());
    EXPECT_EQ(count(t.db()), 2);
    EXPECT_EQ(count(t.db(), QStringLiteral("source = 'feed' AND location_id = '3003'")), 2);
    EXPECT_EQ(
        t->raw().one(QStringLiteral("SELECT price_silver FROM live_orders WHERE order_id = 2"))->at(0).toLongLong(),
        990000);
    EXPECT_TRUE(feed.stop_and_wait(2000));
}

TEST(FeedClient, ComesBackAfterTheServerRestarts)
{
    NatsServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    TempDatabase t;
    RunningFeed feed(t.db(), *parse_feed_url(server.url()));
    ASSERT_TRUE(wait_until([&] { return feed.now().connected; }));

    server.stop();
    ASSERT_TRUE(wait_until([&] { return !feed.now().connected; }));
    EXPECT_FALSE(feed.now().reason.isEmpty());
    ASSERT_TRUE(server.restart()) << server.error().toStdString();
    ASSERT_TRUE(wait_until([&] { return feed.now().connects == 2 && feed.now().connected; }));

    NatsPublisher pub(server.port(), QStringLiteral("public"), QStringLiteral("thenewalbiondata"));
    pub.publish("marketorders.deduped", order(7));
    ASSERT_TRUE(pub.flush());
    EXPECT_TRUE(wait_until([&] { return count(t.db()) == 1; }));
    EXPECT_TRUE(feed.stop_and_wait(2000));
}

TEST(FeedClient, ARefusedLoginIsShownWithTheServersReason)
{
    NatsServer server(QStringLiteral("public"), QStringLiteral("another"));
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    TempDatabase t;
    RunningFeed feed(t.db(), FeedAddress{QStringLiteral("127.0.0.1"), server.port(), FEED_USER, FEED_PASSWORD});
    ASSERT_TRUE(wait_until([&] { return feed.now().reason.contains(QLatin1String("Authorization")); }))
        << feed.now().reason.toStdString();
    EXPECT_FALSE(feed.now().connected);
    EXPECT_EQ(feed.now().connects, 0);
    EXPECT_TRUE(feed.stop_and_wait(2000));
}

// A server that speaks just enough NATS to take the subscription, then sends what a case says.
class ScriptedServer {
public:
    explicit ScriptedServer(QByteArray info)
        : m_info(std::move(info))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++accepted;
                m_sockets.append(s);
                if (answer_info)
                    s->write(m_info);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    m_seen[s] += s->readAll();
                    if (m_seen[s].contains("PING\r\n") && !m_ponged.contains(s)) {
                        m_ponged.insert(s);
                        s->write("PONG\r\n");
                        ++subscribed;
                        if (on_subscribed)
                            on_subscribed(s);
                    }
                });
            }
        });
    }
    FeedAddress address() const { return {QStringLiteral("127.0.0.1"), m_server.serverPort(), {}, {}}; }

    int accepted = 0;
    int subscribed = 0;
    bool answer_info = true;
    std::function<void(QTcpSocket*)> on_subscribed;

private:
    QByteArray m_info;
    QTcpServer m_server;
    QList<QTcpSocket*> m_sockets;
    QHash<QTcpSocket*, QByteArray> m_seen;
    QSet<QTcpSocket*> m_ponged;
};

QByteArray msg(const QByteArray& payload)
{
    return "MSG marketorders.deduped 1 " + QByteArray::number(payload.size()) + "\r\n" + payload + "\r\n";
}

struct FrameCase {
    const char* name;
    QByteArray sent;
    bool then_closed;  // the server ends the connection after sending
    bool framing_lost; // the client must end the connection and come back
    qint64 stored;     // of the orders in `sent`
};

class FeedBadFrames : public ::testing::TestWithParam<FrameCase> { };

TEST_P(FeedBadFrames, SkippedNeverStoredAndTheClientComesBack)
{
    const FrameCase& c = GetParam();
    ScriptedServer server("INFO {\"server_id\":\"x\",\"max_payload\":1048576}\r\n");
    server.on_subscribed = [&](QTcpSocket* s) {
        if (server.subscribed > 1)
            return;
        s->write(c.sent);
        if (c.then_closed)
            s->disconnectFromHost();
    };
    TempDatabase t;
    RunningFeed feed(t.db(), server.address());
    if (c.framing_lost || c.then_closed) {
        ASSERT_TRUE(wait_until([&] { return server.subscribed >= 2; })) << c.name;
    } else {
        ASSERT_TRUE(wait_until([&] { return feed.now().stored == c.stored && feed.now().skipped_frames > 0; }))
            << c.name;
        EXPECT_EQ(server.accepted, 1) << c.name;
    }
    EXPECT_TRUE(feed.stop_and_wait(2000));
    EXPECT_EQ(count(t.db()), c.stored) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedBadFrames,
    ::testing::Values(FrameCase{"garbage lines", "\x01\x02garbage\r\nHELLO\r\n" + msg(order(1)), false, false, 1},
                      FrameCase{"ten megabytes",
                                "MSG marketorders.deduped 1 10485760\r\n" + QByteArray(10485760, 'x') + "\r\n" +
                                    msg(order(2)),
                                false, false, 1},
                      FrameCase{"a size that is no number", "MSG marketorders.deduped 1 many\r\n" + order(3) + "\r\n",
                                false, true, 0},
                      FrameCase{"closed mid-frame", msg(order(4)).left(40), true, false, 0},
                      FrameCase{"payload longer than announced", "MSG marketorders.deduped 1 5\r\n" + order(5) + "\r\n",
                                false, true, 0}));

TEST(FeedClient, StopsWhileConnectingAndWhileReading)
{
    TempDatabase t;
    {
        ScriptedServer silent("");
        silent.answer_info = false; // accepted, then nothing: the client waits for INFO
        RunningFeed feed(t.db(), silent.address(), [] {
            FeedTiming l = quick();
            l.connect_timeout = 60s;
            return l;
        }());
        ASSERT_TRUE(wait_until([&] { return silent.accepted == 1; }));
        EXPECT_TRUE(feed.stop_and_wait(1000));
    }
    {
        ScriptedServer talking("INFO {}\r\n");
        talking.on_subscribed = [](QTcpSocket* s) { s->write(msg(order(9)).left(30)); }; // half a frame
        RunningFeed feed(t.db(), talking.address());
        ASSERT_TRUE(wait_until([&] { return feed.now().connected; }));
        EXPECT_TRUE(feed.stop_and_wait(1000));
        EXPECT_FALSE(feed.now().connected);
    }
}

TEST(FeedAddress, ReadsNatsAddressesAndNeverShowsThePassword)
{
    const auto a = parse_feed_url(QStringLiteral("nats://user:pa%40ss@127.0.0.1:4333"));
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (FeedAddress{QStringLiteral("127.0.0.1"), 4333, QStringLiteral("user"), QStringLiteral("pa@ss")}));
    EXPECT_EQ(a->shown(), "nats://user@127.0.0.1:4333");
    EXPECT_EQ(parse_feed_url(QStringLiteral(" nats://example.org ")),
              (FeedAddress{QStringLiteral("example.org"), 4222, {}, {}}));
    for (const char* bad : {"", "http://127.0.0.1:4222", "nats://", "nats://h:0", "nats://h:70000", "nats://h/x",
                            "nats://h?q=1", "127.0.0.1:4222"})
        EXPECT_FALSE(parse_feed_url(QString::fromLatin1(bad))) << bad;

    EXPECT_EQ(feed_address_for_region(QStringLiteral("Europe")).port, 34222);
    EXPECT_EQ(feed_address_for_region(QStringLiteral("Americas")).port, 4222);
    EXPECT_EQ(feed_address_for_region(QStringLiteral("Asia")).port, 24222);
    EXPECT_EQ(feed_address_for_region(QStringLiteral("Asia")).host, "nats.albion-online-data.com");
    EXPECT_EQ(feed_address_for_region(QStringLiteral("Asia")).user, "public");
}

} // namespace
