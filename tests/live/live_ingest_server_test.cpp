/*
 * Runs the local HTTP receiver on a real socket and posts to it as the game-data client would. A
 * packet is answered at once, parsed into memory and written to the database by a later flush, so
 * tests usually post, call stop() to force that flush, and then read the tables. The fixture sets
 * the periodic flush to an hour to keep this order predictable. Other tests cover refused
 * requests, stalled or excess connections, memory limits, restarts and a failing or closed
 * database. Receiver threads report errors through a callback, which the fixture collects under a
 * lock.
 */
#include "live/live_ingest_server.h"
#include "storage/raw_sql.h"

#include "capture_client_fixtures.h"
#include "event_wait.h"
#include "temp_database.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <thread>

using namespace korvane;
using namespace korvane::test;

namespace {

// Topics are request paths without the leading slash, and the receiver keeps a count for each.
const QString ORDERS = QStringLiteral("marketorders.ingest");
const QString GOLD = QStringLiteral("goldprices.ingest");

// Starts a receiver on its own temporary database for each test and offers shortcuts for posting,
// reading errors and counting rows.
class Receiver : public testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system pick a free port, so port() must be asked after each start. The
        // callback may run on a receiver thread, hence the lock.
        m_server = std::make_unique<LiveIngestServer>(m_tdb.db(), 0, [this](const QString& e) {
            std::lock_guard lk(m_lock);
            m_errors.append(e);
        });
        // Only stop() flushes, unless a test asks otherwise: one flush window per test.
        LiveIngestServer::Limits limits;
        limits.flush_interval = std::chrono::hours(1);
        m_server->set_limits(limits);
        ASSERT_TRUE(m_server->start());
    }

    // Limits are changed only while the receiver is stopped. The restart may bind another port, so
    // a request that names the port in its Host header has to be built after this call.
    void restart_with(const LiveIngestServer::Limits& limits)
    {
        m_server->stop();
        m_server->set_limits(limits);
        ASSERT_TRUE(m_server->start());
    }

    quint16 port() const { return quint16(m_server->bound_port()); }
    RawReply post(const QByteArray& path, const QByteArray& body) { return post_like_client(port(), path, body); }

    // Returns a copy made under the lock, since the receiver may append while the test reads.
    QStringList errors()
    {
        std::lock_guard lk(m_lock);
        return m_errors;
    }
    Database& db() { return m_tdb.db(); }
    // For queries that return one row with one number; the row is read without a check, so the
    // query must always yield one.
    qint64 count(const char* sql) { return db().raw().one(QString::fromLatin1(sql))->at(0).toLongLong(); }
    // std::nullopt means the topic was never recorded, which the tests keep apart from any count.
    // The second half of the stored pair is the topic's time.
    std::optional<qint64> topic_count(const QString& topic)
    {
        const auto t = db().live().live_stats().topics;
        if (!t.contains(topic))
            return std::nullopt;
        return t.value(topic).first;
    }

    // Each answer ends its connection: the length matches the body, the header announces the
    // close, and the server really closes. The ASSERT leaves only this helper, not the calling
    // test.
    static void expect_closed_reply(const RawReply& r, int status, const QByteArray& body)
    {
        ASSERT_TRUE(r.answered) << r.raw.toStdString();
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.body, body);
        EXPECT_EQ(r.header("Content-Length"), QByteArray::number(body.size()));
        EXPECT_EQ(r.header("Connection"), QByteArray("close"));
        EXPECT_TRUE(r.closed_by_server);
    }

    // Members are destroyed in reverse order, so the receiver goes first, while the database, lock
    // and list that it uses still exist. Keep m_server last.
    TempDatabase m_tdb;
    std::mutex m_lock;
    QStringList m_errors;
    std::unique_ptr<LiveIngestServer> m_server;
};

TEST_F(Receiver, GetAnswersTheBannerOnAnyPath)
{
    for (const QByteArray& path : {QByteArray("/"), QByteArray("/any/path?x=1")}) {
        // The Host header has to name this receiver; a request without it is refused.
        const RawReply r =
            send_raw(port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n\r\n");
        expect_closed_reply(r, 200, QByteArray("Korvane \xe2\x80\x94 live receiver"));
        EXPECT_EQ(r.header("Content-Type"), QByteArray("text/plain; charset=utf-8"));
        EXPECT_TRUE(r.header("Server").value_or("").startsWith("Korvane-Live"));
    }
    // The counter is for posts, and a GET does not raise it.
    EXPECT_EQ(m_server->post_count(), 0);
}

TEST_F(Receiver, KeepsWhatTheRealClientPosts)
{
    // Two order packets, one gold packet and four kinds whose content goes to no table checked
    // here; those must still be answered and counted.
    const QList<QPair<QByteArray, QByteArray>> packets = {
        {"/marketorders.ingest", CLIENT_MARKET_ORDERS},
        {"/marketorders.ingest", CLIENT_MARKET_ORDERS_OLD},
        {"/goldprices.ingest", CLIENT_GOLD_PRICES},
        {"/markethistories.ingest", R"({"AlbionId":1,"MarketHistories":[]})"},
        {"/mapdata.ingest", R"({"ZoneID":1})"},
        {"/banditevent.ingest", R"({"EventTime":1})"},
        {"/marketnotifications", R"({"Type":"sold"})"},
    };
    for (const auto& [path, body] : packets) {
        const RawReply r = post(path, body);
        expect_closed_reply(r, 200, "ok");
        EXPECT_TRUE(r.header("Server").value_or("").startsWith("Korvane-Live"));
    }
    // Posts are counted on arrival, so this holds before anything is flushed.
    EXPECT_EQ(m_server->post_count(), packets.size());
    m_server->stop();

    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
    const Rows rows = db().raw().query(QStringLiteral(
        "SELECT order_id, item_id, location_id, price_silver, amount FROM live_orders ORDER BY order_id"));
    ASSERT_EQ(rows.size(), 4); // the cape comes in both packets and is kept once
    EXPECT_EQ(rows[0].at(0).toLongLong(), 9649105993LL);
    // Location ids are stored as sent: "0007" here and "7" below are the same city in two text
    // forms, and the rows keep both.
    EXPECT_EQ(rows[1].at(2).toString(), "0007");
    EXPECT_EQ(rows[1].at(3).toLongLong(), 24398720000LL);
    EXPECT_EQ(rows[2].at(1).toString(), "T4_BAG@1");
    EXPECT_EQ(rows[2].at(2).toString(), "7");
    EXPECT_EQ(rows[3].at(2).toString(), "3013-Auction2");

    const Rows gold = db().raw().query(QStringLiteral("SELECT ts, price FROM live_gold ORDER BY ts"));
    ASSERT_EQ(gold.size(), 2);
    EXPECT_EQ(gold[0].at(0).toLongLong(), 639117216000000000LL);
    EXPECT_EQ(gold[1].at(1).toLongLong(), 45200000);

    // Counts packets, not rows: the two order packets together left four rows.
    EXPECT_EQ(topic_count(ORDERS), 2);
    EXPECT_EQ(topic_count(GOLD), 1);
    for (const char* t : {"markethistories.ingest", "mapdata.ingest", "banditevent.ingest", "marketnotifications"})
        EXPECT_EQ(topic_count(QString::fromLatin1(t)), 1) << t;
}

// 16 threads send 8 packets of 50 orders each: 128 packets and 6400 rows, with nothing lost
// between connections or at the stop.
TEST_F(Receiver, ServesManyClientConnectionsAtOnce)
{
    constexpr int THREADS = 16, PER_THREAD = 8, ORDERS_PER = 50;
    std::atomic<int> ok{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                // Gives each packet its own block of ids. Thread 1, packet 2 is number 10 and
                // starts 500 above the base. Overlapping blocks would merge rows and spoil the
                // count.
                const qint64 first = 1'000'000'000'000LL + qint64(t * PER_THREAD + i) * ORDERS_PER;
                const RawReply r =
                    post_like_client(port(), "/marketorders.ingest", client_orders_packet(ORDERS_PER, first));
                // Threads only count successes; the comparison is made on the test's own thread
                // after they have joined.
                if (r.status == 200 && r.body == "ok" && r.closed_by_server)
                    ++ok;
            }
        });
    for (auto& p : posters)
        p.join();
    m_server->stop(); // right after the burst: everything parsed is written before it returns
    EXPECT_EQ(ok.load(), THREADS * PER_THREAD);
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), THREADS * PER_THREAD * ORDERS_PER);
    EXPECT_EQ(topic_count(ORDERS), THREADS * PER_THREAD);
}

// The sender gets "ok" whether or not the packet can be read; the failure goes to the error
// callback and the packet is left out of the topic count.
TEST_F(Receiver, MalformedPacketsAreAnsweredOkReportedAndNotCounted)
{
    struct Case {
        QByteArray path;
        QByteArray body;
        QString topic;
    };
    // Covers broken JSON, a byte that is not valid UTF-8, a wrong outermost type and a list with
    // one wrong element. The last of these shows that a packet is taken whole or not at all: order
    // 2 stands before the bad element and is still not stored.
    const QList<Case> cases = {
        {"/marketorders.ingest", "this is not json", ORDERS},
        {"/marketorders.ingest", "{\"Orders\":[{\"Id\":1,\"ItemTypeId\":\"T4\xff\"}]}", ORDERS},
        {"/marketorders.ingest", "[1,2]", ORDERS},
        {"/marketorders.ingest", R"({"Orders":[{"Id":2},"x"]})", ORDERS},
        {"/goldprices.ingest", "\"text\"", GOLD},
        {"/mapdata.ingest", "{", QStringLiteral("mapdata.ingest")},
    };
    // Starts well above the ids 1 and 2 used in the bad packets, so the smallest stored id shows
    // whether one of them got in.
    qint64 id = 500;
    for (const Case& c : cases) {
        expect_closed_reply(post(c.path, c.body), 200, "ok");
        // A well-formed packet next to a bad one is never lost.
        expect_closed_reply(post("/marketorders.ingest", client_orders_packet(1, id++)), 200, "ok");
    }
    // The post counter includes the bad packets, unlike the topic counts below.
    EXPECT_EQ(m_server->post_count(), 2 * cases.size());
    m_server->stop();

    const QStringList errs = errors();
    ASSERT_EQ(errs.size(), cases.size());
    // Posts were sent one after another, so the errors come in the same order, each as the topic,
    // ": " and some text.
    for (qsizetype i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(errs[i].startsWith(cases[i].topic + QStringLiteral(": "))) << errs[i].toStdString();
        EXPECT_GT(errs[i].size(), cases[i].topic.size() + 2);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), cases.size());
    EXPECT_EQ(count("SELECT MIN(order_id) FROM live_orders"), 500);
    // Four of the bad packets also had this topic; only the six good ones are counted.
    EXPECT_EQ(topic_count(ORDERS), cases.size());
    EXPECT_EQ(topic_count(GOLD), std::nullopt);
    EXPECT_EQ(topic_count(QStringLiteral("mapdata.ingest")), std::nullopt);
}

TEST_F(Receiver, MarketMailIsStoredAtTheFlushOncePerMail)
{
    // Raised by the receiver's callback, possibly on another thread.
    std::atomic<qsizetype> told{0};
    m_server->stop();
    // Set while the receiver is stopped, then started again, as with the limits.
    m_server->set_notice_callback([&told](qsizetype fresh) { told += fresh; });
    ASSERT_TRUE(m_server->start());
    // A notice without a character name; it must be stored like the others.
    const QByteArray blank = client_sales_notice(42, QStringLiteral("T4_BAG"), 1, 900, QString());
    for (const QByteArray& body : {CLIENT_SALES_NOTIFICATION, CLIENT_EXPIRY_NOTIFICATION, CLIENT_SALES_NOTIFICATION,
                                   blank, QByteArray("{\"Notification\": nope}")})
        expect_closed_reply(post("/marketnotifications", body), 200, "ok");
    // A web page could post a forged sale to settle the player's deals: the same refusal.
    const QByteArray forged = client_sales_notice(43, QStringLiteral("T4_BAG"), 1, 900);
    expect_closed_reply(
        send_raw(port(), "POST /marketnotifications HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
                             "\r\nOrigin: http://evil.example\r\nContent-Length: " + QByteArray::number(forged.size()) +
                             "\r\n\r\n" + forged),
        403, "forbidden");
    // Answered at once; the store is written only by the flush.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
    // The flush stores the mails and reports how many were new.
    m_server->stop();

    const QStringList errs = errors();
    // Only the last body, which is not JSON, is reported. The refused post never gets as far as
    // parsing.
    ASSERT_EQ(errs.size(), 1);
    EXPECT_TRUE(errs[0].startsWith(QStringLiteral("marketnotifications: "))) << errs[0].toStdString();
    EXPECT_EQ(told.load(), 3); // the mail read twice counts once
    const Rows rows = db().raw().query(QStringLiteral("SELECT mail_id, kind, character, item_id, location_id, amount, "
                                                      "unit_price, sold, state FROM notices ORDER BY id"));
    ASSERT_EQ(rows.size(), 3);
    // A sale has no separate sold figure, so that column is null; the expiry records 2 sold of 5.
    EXPECT_EQ(rows[0].values(),
              (QVariantList{184467201LL, "sale", "Osrik", "T6_2H_BOW@1", "3003", 3LL, 152300LL, QVariant(), "new"}));
    EXPECT_EQ(rows[1].values(), (QVariantList{184467388LL, "expiry", "Osrik", "5", "0007", 5LL, 48900LL, 2LL, "new"}));
    EXPECT_EQ(rows[2]["character"].toString(), QString());
    // Sale, expiry, repeated sale and the notice without a name: the repeat counts as a packet
    // although it adds no row.
    EXPECT_EQ(topic_count(QStringLiteral("marketnotifications")), 4);
}

// An empty list is a valid packet and counts for its topic. Gold prices and timestamps are paired
// only as far as the shorter list goes, so two prices and three timestamps make two rows.
TEST_F(Receiver, EmptyOrdersCountTheTopicOnce)
{
    expect_closed_reply(post("/marketorders.ingest", R"({"Orders":[]})"), 200, "ok");
    expect_closed_reply(post("/goldprices.ingest", R"({"Prices":[1,2],"Timestamps":[10,20,30]})"), 200, "ok");
    m_server->stop();
    EXPECT_EQ(topic_count(ORDERS), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_gold"), 2);
}

// A length that is not a plain non-negative whole number leaves the end of the body unknown, so
// the connection is closed with no reply and nothing is counted.
TEST_F(Receiver, NonNumericContentLengthIsDroppedWithoutAnswer)
{
    for (const QByteArray& length : {QByteArray("abc"), QByteArray("-3"), QByteArray("1.5")}) {
        const RawReply r =
            send_raw(port(), "POST /marketorders.ingest HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
                                 "\r\nContent-Length: " + length + "\r\n\r\n{\"Orders\":[]}");
        EXPECT_FALSE(r.answered) << r.raw.toStdString();
        EXPECT_TRUE(r.closed_by_server);
    }
    EXPECT_EQ(m_server->post_count(), 0);
    m_server->stop();
    EXPECT_TRUE(db().live().live_stats().topics.isEmpty());
}

// Extra leading slashes are stripped, but a query string stays part of the topic. The second
// packet therefore has an unknown topic: it is counted under that name and its orders 20 and 21
// are not stored.
TEST_F(Receiver, TopicIsThePathWithoutItsLeadingSlashes)
{
    expect_closed_reply(post("//marketorders.ingest", client_orders_packet(2, 10)), 200, "ok");
    expect_closed_reply(post("/marketorders.ingest?x=1", client_orders_packet(2, 20)), 200, "ok");
    m_server->stop();
    EXPECT_EQ(topic_count(ORDERS), 1);
    EXPECT_EQ(topic_count(QStringLiteral("marketorders.ingest?x=1")), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 2);
    // Ids 10 and 11 come from the first packet alone.
    EXPECT_EQ(count("SELECT MAX(order_id) FROM live_orders"), 11);
}

// Two packets five seconds apart fall into one flush. Both topics get the later time, while each
// row keeps the time at which its packet arrived.
TEST_F(Receiver, TopicsOfOneFlushShareTheNewestPacketsTime)
{
    m_server->stop();
    // `time` moves the clock and `clock` is what the receiver reads, so the five seconds pass
    // without waiting.
    const auto [time, clock] = manual_clock(QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0), Qt::UTC));
    m_server->set_clock(clock);
    ASSERT_TRUE(m_server->start());
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(1, 1)), 200, "ok");
    time->advance_ms(5000);
    expect_closed_reply(post("/goldprices.ingest", CLIENT_GOLD_PRICES), 200, "ok");
    m_server->stop();

    const auto topics = db().live().live_stats().topics;
    EXPECT_EQ(topics.value(ORDERS).second, "2026-05-01T10:00:05");
    EXPECT_EQ(topics.value(GOLD).second, "2026-05-01T10:00:05");
    // The rows carry their own packet's receipt time.
    EXPECT_EQ(db().raw().one(QStringLiteral("SELECT last_seen FROM live_orders"))->at(0).toString(),
              "2026-05-01T10:00:00");
}

// A browser page could reach a port on this machine, so a request must name the receiver in its
// Host header and carry no foreign Origin. Refused requests leave no trace in the counters.
TEST_F(Receiver, RequestsFromOtherOriginsOrHostsAreRefused)
{
    const QByteArray p = QByteArray::number(port());
    const QByteArray body = client_orders_packet(1, 77);
    // The argument supplies only the Host and Origin lines; the rest of the request is valid, so a
    // refusal can come from nothing else.
    const auto request = [&](const QByteArray& headers) {
        return "POST /marketorders.ingest HTTP/1.1\r\n" + headers +
               "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Also refused are a host that merely begins with the right address, the right address with a
    // wrong port, a second Host line after a good one, and no Host at all.
    const QByteArray refused[] = {
        "Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n",
        "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n",
        "Host: evil.example:" + p + "\r\n",
        "Host: evil.example\r\n",
        "Host: 127.0.0.1.evil.example\r\n",
        "Host: 127.0.0.1:1\r\n",
        "Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n",
        "",
    };
    for (const QByteArray& h : refused) {
        const RawReply r = send_raw(port(), request(h));
        expect_closed_reply(r, 403, "forbidden");
    }
    // A refused GET gives nothing away either.
    expect_closed_reply(send_raw(port(), "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"), 403, "forbidden");
    EXPECT_EQ(m_server->post_count(), 0);
    // No time of last contact is set either, so a refused request does not look like a working
    // client.
    EXPECT_EQ(m_server->contact_info().second, std::nullopt);

    // The port may be left out and the name's letter case does not matter.
    const QByteArray allowed[] = {"Host: localhost\r\n", "Host: LOCALHOST:" + p + "\r\n", "Host: 127.0.0.1\r\n"};
    for (const QByteArray& h : allowed)
        expect_closed_reply(send_raw(port(), request(h)), 200, "ok");
    EXPECT_EQ(m_server->post_count(), 3);
    m_server->stop();
    EXPECT_EQ(topic_count(ORDERS), 3);
    // The same packet was sent three times, and order 77 is one row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 1);
}

// A method other than GET or POST still gets a complete answer before the close; the body's
// wording is left open and only its length is checked.
TEST_F(Receiver, OtherMethodsAre501)
{
    const RawReply r =
        send_raw(port(), "PUT /marketorders.ingest HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) +
                             "\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(r.status, 501);
    EXPECT_EQ(r.header("Content-Length"), QByteArray::number(r.body.size()));
    EXPECT_EQ(r.header("Connection"), QByteArray("close"));
    EXPECT_TRUE(r.closed_by_server);
    EXPECT_EQ(m_server->post_count(), 0);
}

// Both limits are checked before a packet is accepted: a head padded by 17 KiB gives 431, and a
// declared length one byte above 8 MiB gives 413.
TEST_F(Receiver, OversizedHeadOrBodyIsRefusedAndClosed)
{
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
    const RawReply head =
        send_raw(port(), "POST /marketorders.ingest HTTP/1.1\r\n" + host + "X-Pad: " + QByteArray(17 * 1024, 'a') +
                             "\r\nContent-Length: 2\r\n\r\n{}");
    ASSERT_TRUE(head.answered);
    EXPECT_EQ(head.status, 431);
    EXPECT_TRUE(head.closed_by_server);

    // Refused on the declared length, before a byte of the body is read.
    const RawReply body = send_raw(port(), "POST /marketorders.ingest HTTP/1.1\r\n" + host +
                                               "Content-Length: 8388609\r\n\r\n{\"Orders\":[");
    ASSERT_TRUE(body.answered);
    EXPECT_EQ(body.status, 413);
    EXPECT_TRUE(body.closed_by_server);

    EXPECT_EQ(m_server->post_count(), 0);
    // After both refusals the receiver goes on serving.
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(1, 1)), 200, "ok");
}

// Peers that never finish their request are closed after the time-out and do not delay a complete
// one.
TEST_F(Receiver, StalledConnectionsTimeOutWhileTheClientIsServed)
{
    LiveIngestServer::Limits limits = m_server->limits();
    // Real time, as the sockets run: long enough that a loaded machine serves the client before
    // the stalled peers' time is up.
    limits.request_timeout = std::chrono::milliseconds(4000);
    restart_with(limits);

    // More stalled peers than there are request threads: none of them holds one.
    std::vector<std::unique_ptr<QTcpSocket>> stalled;
    // Odd ones stop inside the head. Even ones send the whole head but hold back the last 5 bytes
    // of the body, so both waiting states are covered.
    for (int i = 0; i < limits.max_workers + 16; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, port());
        ASSERT_TRUE(s->waitForConnected(2000));
        s->write(i % 2 ? QByteArray("POST /marketorders.ingest HTTP/1.1\r\nHost: 127.0") // head never ends
                       : client_request("/marketorders.ingest", client_orders_packet(1, 9), port()).chopped(5));
        s->waitForBytesWritten(1000);
        stalled.push_back(std::move(s));
    }
    QElapsedTimer t;
    t.start();
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(3, 100)), 200, "ok");
    EXPECT_LT(t.elapsed(), limits.request_timeout.count()); // served before any stalled peer timed out

    // Each stalled one is closed without an answer once its time is up.
    for (auto& s : stalled) {
        // Waiting lets the Qt socket notice the close and update its state; it ends as soon as the
        // peer disconnects. The 8 seconds allow for twice the time-out.
        if (s->state() == QAbstractSocket::ConnectedState)
            s->waitForReadyRead(8000);
        EXPECT_NE(s->state(), QAbstractSocket::ConnectedState);
        EXPECT_TRUE(s->readAll().isEmpty());
    }
    // Only the complete post counts. Order 9 of the unfinished packets must not be stored, which
    // leaves the three rows from 100 on.
    EXPECT_EQ(m_server->post_count(), 1);
    m_server->stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 3);
}

namespace {

// The few socket calls that differ between Winsock (started by the receiver) and POSIX.
#ifdef _WIN32
using sock_t = SOCKET;
const sock_t NO_SOCK = INVALID_SOCKET;
void sock_close(sock_t s)
{
    ::closesocket(s);
}
int sock_poll(pollfd* p, int ms)
{
    return ::WSAPoll(p, 1, ms);
}
constexpr int SEND_FLAGS = 0;
constexpr int PEEK_FLAGS = MSG_PEEK; // after a readable poll a peek does not block
#else
using sock_t = int;
constexpr sock_t NO_SOCK = -1;
void sock_close(sock_t s)
{
    ::close(s);
}
int sock_poll(pollfd* p, int ms)
{
    return ::poll(p, 1, ms);
}
// On POSIX, writing to a connection the peer has closed raises SIGPIPE, which would end the test
// program; this flag turns it into an ordinary error.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
// Peeking leaves the byte in the queue, so a check for closure takes nothing from a later read.
constexpr int PEEK_FLAGS = MSG_DONTWAIT | MSG_PEEK;
#endif

// A connection opened with the plain socket API, closed with the object.
struct RawConnection {
    sock_t fd = NO_SOCK;
    // Connects to the loopback address. If that fails the socket is closed and fd reset, so open()
    // reports it and the destructor does not close it again.
    explicit RawConnection(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            sock_close(fd);
            fd = NO_SOCK;
        }
    }
    ~RawConnection()
    {
        if (fd != NO_SOCK)
            sock_close(fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the system had given its
    // number to another connection.
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool open() const { return fd != NO_SOCK; }
    void send_bytes(const QByteArray& b) const { ::send(fd, b.constData(), int(b.size()), SEND_FLAGS); }
    // Closed by the server (end of stream or reset) within `ms`.
    bool closed_within(int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        // Nothing to read within the time means the connection is still open. A close also makes
        // the socket readable, so it ends the wait early.
        if (sock_poll(&p, ms) <= 0)
            return false;
        char c = 0;
        // 0 is an orderly end and a negative value a reset. A result of 1 means that data is
        // waiting, so the connection does not count as closed.
        return ::recv(fd, &c, 1, PEEK_FLAGS) <= 0;
    }
    // Everything the server sends until it closes, waiting at most `ms` for each piece.
    QByteArray read_to_end(int ms) const
    {
        QByteArray out;
        char buf[4096];
        for (pollfd p{fd, POLLIN, 0}; sock_poll(&p, ms) > 0; p.revents = 0) {
            const auto n = ::recv(fd, buf, int(sizeof buf), 0);
            // Stops at the end of the stream or on an error; what has arrived so far is returned.
            if (n <= 0)
                break;
            out.append(buf, qsizetype(n));
        }
        return out;
    }
};

} // namespace

TEST_F(Receiver, HalfOpenConnectionsBeyondTheCapGiveWayToTheClient)
{
    // The default cap of 512 and its ten-second time-out: a local program keeps 600
    // connections open that never finish their head, and opens them again once dropped.
    const LiveIngestServer::Limits limits = m_server->limits();
    ASSERT_EQ(limits.max_connections, 512);
    const QByteArray packet = client_request("/marketorders.ingest", client_orders_packet(1, 7), port());
    // One peer that has sent its whole head is being served: never dropped for a newcomer.
    RawConnection served(port());
    ASSERT_TRUE(served.open());
    // The head is complete and the body lacks 10 bytes, so the request is under way but cannot
    // finish yet.
    served.send_bytes(packet.chopped(10));

    qint64 order_id = 100;
    // The second round repeats the flood after the first 600 have been closed at the end of their
    // scope.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<RawConnection>> flood;
        for (int i = 0; i < 600; ++i) {
            flood.push_back(std::make_unique<RawConnection>(port()));
            ASSERT_TRUE(flood.back()->open());
            // A third of the connections send part of a head and the others stay silent; neither
            // kind counts as being served.
            if (i % 3 == 1)
                flood.back()->send_bytes("POST /marketorders.ingest HTTP/1.1\r\nHost: 127.0"); // head never ends
        }
        QElapsedTimer t;
        t.start();
        // At this point far more than 512 connections have been opened, so the new one gets in
        // only because older idle ones are dropped.
        expect_closed_reply(post("/marketorders.ingest", client_orders_packet(2, order_id)), 200, "ok");
        EXPECT_LT(t.elapsed(), 5000); // real time, far below the ten seconds a stalled peer gets
        order_id += 10;
        // The oldest of the flood gave way, the newest are still open.
        EXPECT_TRUE(flood.front()->closed_within(5000));
        EXPECT_FALSE(flood.back()->closed_within(0));
    }
    // The half-sent request came through both floods. Its last 10 bytes now complete it and it
    // gets its normal answer.
    EXPECT_FALSE(served.closed_within(0));
    served.send_bytes(packet.right(10));
    const QByteArray answer = served.read_to_end(2000);
    EXPECT_TRUE(answer.startsWith("HTTP/1.0 200 OK\r\n") && answer.endsWith("\r\n\r\nok")) << answer.toStdString();
    m_server->stop();
    // One post in each round and the one from `served`; the rows are 2 + 2 + 1.
    EXPECT_EQ(m_server->post_count(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 5);
}

// Bodies above small_body_bytes take their room from a shared pool. When it is used up the next
// request waits, and is answered once the room is given back.
TEST_F(Receiver, LargeBodiesWaitForRoomInsteadOfFailing)
{
    LiveIngestServer::Limits limits = m_server->limits();
    limits.small_body_bytes = 1000;
    limits.body_pool_bytes = 3000; // room for one 2000-byte body at a time
    restart_with(limits);

    const QByteArray a = client_orders_packet(9, 1000);
    const QByteArray b = client_orders_packet(9, 2000);
    // The body must be too big to count as small, yet fit into the pool by itself; otherwise it
    // would not wait as intended.
    ASSERT_GT(a.size(), 1000);
    ASSERT_LT(a.size(), 3000);
    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, port());
    second.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(first.waitForConnected(2000) && second.waitForConnected(2000));
    const QByteArray ra = client_request("/marketorders.ingest", a, port());
    const QByteArray rb = client_request("/marketorders.ingest", b, port());
    first.write(ra.chopped(10)); // holds the pool
    first.waitForBytesWritten(1000);
    // Gives the receiver time to read the first head and reserve its room before the second
    // request arrives.
    QThread::msleep(100);
    second.write(rb); // whole, but must wait for the pool
    second.waitForBytesWritten(1000);
    // The second request is complete, so silence for 300 ms shows that it is waiting for the pool.
    EXPECT_FALSE(second.waitForReadyRead(300));
    first.write(ra.right(10));
    first.waitForBytesWritten(1000);
    for (QTcpSocket* s : {&first, &second}) {
        QByteArray got;
        // Collects data until the server closes the connection, which ends the wait; the read
        // after the loop picks up anything left.
        while (s->waitForReadyRead(3000))
            got += s->readAll();
        got += s->readAll();
        EXPECT_TRUE(got.startsWith("HTTP/1.0 200")) << got.toStdString();
        EXPECT_TRUE(got.endsWith("\r\n\r\nok"));
    }
    m_server->stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 18);
}

// flush_pending is the number of waiting rows that starts an early flush, and max_pending is the
// number above which senders are held back.
TEST_F(Receiver, FullBuffersAreWrittenEarlyAndHoldBackSendersInsteadOfGrowing)
{
    LiveIngestServer::Limits limits = m_server->limits();
    limits.flush_pending = 10;
    limits.max_pending = 25;
    restart_with(limits); // the pause between flushes stays an hour

    // Two packets of five rows reach the flush threshold: written without waiting for the pause.
    for (qint64 first : {1, 6})
        expect_closed_reply(post("/marketorders.ingest", client_orders_packet(5, first)), 200, "ok");
    ASSERT_TRUE(wait_until([&] { return count("SELECT COUNT(*) FROM live_orders") == 10; }));

    // Many senders at once against a small allowance, and one packet bigger than all of
    // it: nobody is stuck and no row is lost.
    constexpr int THREADS = 8, PER_THREAD = 10;
    // 80 packets of 5 rows are sent by 8 threads against an allowance of 25, with ids from 1000 to
    // 1399. The direct post below uses ids from 5000.
    std::vector<std::thread> posters;
    std::atomic<int> ok{0};
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                if (post_like_client(port(), "/marketorders.ingest",
                                     client_orders_packet(5, 1000 + (t * PER_THREAD + i) * 5))
                        .body == "ok")
                    ++ok;
        });
    // 40 rows can never fit into 25. Such a packet must still be let in, or its sender would wait
    // for ever.
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(40, 5000)), 200, "ok");
    for (auto& p : posters)
        p.join();
    EXPECT_EQ(ok.load(), THREADS * PER_THREAD);
    m_server->stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders"), 10 + THREADS * PER_THREAD * 5 + 40);
    EXPECT_EQ(topic_count(ORDERS), 2 + THREADS * PER_THREAD + 1);

    // Stopped, nobody flushes until the next stop: packets handed over directly are kept
    // beyond the allowance rather than waited on.
    for (qint64 first : {9000, 9010, 9020, 9030})
        m_server->handle(ORDERS, client_orders_packet(10, first));
    // A stop on a stopped receiver still writes what is pending, here 40 rows against an allowance
    // of 25.
    m_server->stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM live_orders WHERE order_id >= 9000"), 40);
}

// contact_info gives the number of posts and the seconds since the last one, with no value before
// the first. Both are reset by a start and not by a stop.
TEST_F(Receiver, StartStopRestartAndTheContactCounter)
{
    EXPECT_TRUE(m_server->running());
    EXPECT_EQ(m_server->contact_info().first, 0);
    EXPECT_EQ(m_server->contact_info().second, std::nullopt);
    const int first_port = m_server->bound_port();
    EXPECT_TRUE(m_server->start()); // already running: nothing new
    EXPECT_EQ(m_server->bound_port(), first_port);

    post("/marketorders.ingest", R"({"Orders":[]})");
    // A post to an unknown path counts as contact too.
    post("/whatever", "{}");
    const auto info = m_server->contact_info();
    EXPECT_EQ(info.first, 2);
    ASSERT_TRUE(info.second.has_value());
    EXPECT_GE(*info.second, 0.0);
    EXPECT_LT(*info.second, 5.0);

    m_server->stop();
    EXPECT_FALSE(m_server->running());
    EXPECT_EQ(m_server->post_count(), 2); // readable until the next start
    // After the stop nothing answers on the old port; the last argument keeps the attempt short.
    EXPECT_FALSE(send_raw(quint16(first_port), "GET / HTTP/1.0\r\n\r\n", 500).answered);
    m_server->stop(); // stopping a stopped receiver is harmless

    ASSERT_TRUE(m_server->start());
    EXPECT_TRUE(m_server->running());
    EXPECT_EQ(m_server->contact_info().first, 0);
    EXPECT_EQ(m_server->contact_info().second, std::nullopt);
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(1, 5)), 200, "ok");
    EXPECT_EQ(m_server->post_count(), 1);
}

// The constructor does not bind, so the conflict shows up in start(), which throws
// ReceiverBindError.
TEST(ReceiverPort, TakenPortRaisesTheSystemsErrorAndStaysStopped)
{
    TempDatabase tdb;
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    LiveIngestServer server(tdb.db(), other.serverPort());
    try {
        server.start();
        FAIL() << "bound a taken port";
    } catch (const ReceiverBindError& e) {
        // The system's message is in the local 8-bit encoding; its wording differs between
        // platforms, so it only has to be non-empty.
        EXPECT_FALSE(QString::fromLocal8Bit(e.what()).isEmpty());
    }
    EXPECT_FALSE(server.running());
    // stop() must also cope with a receiver whose start failed.
    server.stop();
    EXPECT_FALSE(server.running());
}

// With a pause of 50 ms rows appear without a stop, and a failed flush is reported without ending
// the flushing.
TEST_F(Receiver, PeriodicFlushWritesWithoutStopAndSurvivesAFailure)
{
    LiveIngestServer::Limits limits = m_server->limits();
    limits.flush_interval = std::chrono::milliseconds(50);
    restart_with(limits);

    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(2, 1)), 200, "ok");
    ASSERT_TRUE(wait_until([&] { return count("SELECT COUNT(*) FROM live_orders") == 2; }));

    // Removing the table makes the next write of orders fail inside the flush and not while the
    // packet is being parsed, so the sender still gets "ok".
    db().raw().execute(QStringLiteral("DROP TABLE live_orders"));
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(2, 3)), 200, "ok");
    ASSERT_TRUE(wait_until([&] { return !errors().isEmpty(); }));
    EXPECT_TRUE(errors().first().startsWith(QStringLiteral("flush: "))) << errors().first().toStdString();
    EXPECT_TRUE(m_server->running());

    // The gold table is intact, so these rows show that the flush thread went on after the error.
    expect_closed_reply(post("/goldprices.ingest", CLIENT_GOLD_PRICES), 200, "ok");
    ASSERT_TRUE(wait_until([&] { return count("SELECT COUNT(*) FROM live_gold") == 2; }));
    m_server->stop();
}

// Two orders are still pending when the database closes. The final flush in stop() then has
// nowhere to write, and it neither throws nor reports an error.
TEST_F(Receiver, FlushAfterTheDatabaseClosedIsHarmless)
{
    expect_closed_reply(post("/marketorders.ingest", client_orders_packet(2, 1)), 200, "ok");
    db().close();
    EXPECT_NO_THROW(m_server->stop());
    EXPECT_TRUE(errors().isEmpty());
}

} // namespace
