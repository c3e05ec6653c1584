#include "live/data_server.h"
#include "live/live_compute.h"

#include "fake_data_server.h"
#include "temp_dir.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

QString utc_minutes_ago(int minutes)
{
    // The text has no zone mark, so whoever parses it has to take it as UTC.
    return QDateTime::currentDateTimeUtc().addSecs(-60 * minutes).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QJsonObject server_order(const QString& item, const QString& city, const QString& type, qint64 price, int quality = 1,
                         int minutes_ago = 1)
{
    return QJsonObject{{"item_id", item},
                       {"city", city},
                       {"quality", quality},
                       {"auction_type", type},
                       {"price", price},
                       {"amount", 3},
                       {"updated_at", utc_minutes_ago(minutes_ago)}};
}

TEST(DataServer, PercentEncodingKeepsOnlyUnreservedBytesAndSlash)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case& c : {Case{"T4_BAG@1,T5_2H_BOW", "T4_BAG%401%2CT5_2H_BOW"}, Case{"a b/c.d-e~f", "a%20b/c.d-e~f"},
                          Case{"Black Market", "Black%20Market"}, Case{"\u00fc\u044f", "%C3%BC%D1%8F"},
                          Case{"&=?#%+", "%26%3D%3F%23%25%2B"}, Case{"", ""}})
        EXPECT_EQ(percent_encode(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(live_orders_address(data_server_base(QStringLiteral("  http://h:1/x// ")), 30,
                                  {QStringLiteral("T4_BAG"), QStringLiteral("T4_BAG@1")}),
              "http://h:1/x/api/live/orders?max_age_min=30&items=T4_BAG%2CT4_BAG%401");
}

TEST(DataServer, ReplyOrdersBecomeLiveEntries)
{
    const QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0), Qt::UTC);
    const QByteArray body = R"({"orders":[
        {"item_id":"T4_BAG@1","city":"Black Market","quality":2,"auction_type":"request","price":12345.9,"amount":4,"updated_at":"2026-05-01T11:45:30"},
        {"item_id":"T4_BAG","city":"Martlock","quality":1,"auction_type":"offer","price":null,"amount":null,"updated_at":"bad"},
        {"item_id":"T4_BAG","city":"Thetford","quality":1,"auction_type":"offer","price":"700"},
        {"item_id":"T8_CAPE","city":"Black Market","quality":4294967297,"auction_type":"request","price":24398720001,"amount":1e300}]})";
    const QList<LiveEntry> e = parse_live_orders_reply(body, now);
    ASSERT_EQ(e.size(), 4);
    EXPECT_EQ(e[0].item_id, "T4_BAG@1");
    EXPECT_EQ(e[0].city, "Black Market");
    EXPECT_EQ(e[0].quality, 2);
    EXPECT_EQ(e[0].auction_type, "request");
    EXPECT_EQ(e[0].price, 12345); // no scaling, fraction cut off
    EXPECT_EQ(e[0].amount, 4);
    EXPECT_EQ(e[0].age, 14);
    EXPECT_EQ(e[1].price, 0);
    EXPECT_EQ(e[1].amount, 0);
    EXPECT_EQ(e[1].age, std::nullopt);
    EXPECT_EQ(e[2].price, 700);
    EXPECT_EQ(e[2].age, std::nullopt);
    EXPECT_EQ(e[3].price, 24398720001); // more than 32 bits, exactly
    EXPECT_EQ(e[3].quality, 0) << "a quality past the int range must not wrap around to 1";
    EXPECT_EQ(e[3].amount, 0) << "an amount no whole number can hold";

    for (const QByteArray& none : {QByteArray("{}"), QByteArray(R"({"orders":null})"), QByteArray(R"({"orders":[]})")})
        EXPECT_TRUE(parse_live_orders_reply(none, now).isEmpty()) << none.toStdString();

    for (const QByteArray& bad :
         {QByteArray("<html>"), QByteArray("[]"), QByteArray(R"({"orders":"x"})"), QByteArray(R"({"orders":[1]})"),
          QByteArray(R"({"orders":[{"price":"abc"}]})"), QByteArray(R"({"orders":[{"price":"12.5"}]})")})
        EXPECT_THROW(parse_live_orders_reply(bad, now), DataServerError) << bad.toStdString();
}

// Gives a test its own fake server, program folder and clock. Tests put orders or scripted replies
// on m_server, call fetch_server_live_orders, and then count requests or read the log.
class ServerLive : public testing::Test {
protected:
    void SetUp() override
    {
        // The cache outlives a test, so an entry left by an earlier one could answer in place of
        // the server.
        clear_server_live_cache();
        // The Clock shares ownership of m_now, so advance_ms in a test moves the time by which
        // cached results expire.
        set_server_live_clock(Clock(m_now));
        set_server_live_timeout_ms(3000);
    }
    void TearDown() override
    {
        clear_server_live_cache();
        set_server_live_clock({});
        set_server_live_timeout_ms(0);
    }
    QString log_text() const
    {
        // A log that cannot be opened reads as empty text, which makes the contains checks fail
        // rather than crash.
        QFile f(m_dir.file(QStringLiteral("korvane.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int live_requests() { return int(m_server.http().requests_to(QLatin1String(FakeDataServer::LIVE_PATH)).size()); }

    TempProgramDir m_dir;
    FakeDataServer m_server;
    // Starts at the real time because server_order stamps its orders from the real clock.
    std::shared_ptr<ManualClock> m_now = std::make_shared<ManualClock>(QDateTime::currentDateTimeUtc());
};

// Pads the number to three digits so that text order matches number order: T4_ITEM002 sorts before
// T4_ITEM010. This holds up to 1000 ids.
QSet<QString> ids(int n, const QString& prefix = QStringLiteral("T4_ITEM"))
{
    QSet<QString> out;
    for (int i = 0; i < n; ++i)
        out.insert(prefix + QString::number(i).rightJustified(3, u'0'));
    return out;
}

TEST_F(ServerLive, BatchesOfSortedIdsWithTheLiveUserAgent)
{
    m_server.add_live_order(
        server_order(QStringLiteral("T4_ITEM000"), QStringLiteral("Black Market"), QStringLiteral("request"), 900));
    m_server.add_live_order(
        server_order(QStringLiteral("T4_ITEM249"), QStringLiteral("Martlock"), QStringLiteral("offer"), 500));
    const QList<LiveEntry> got = fetch_server_live_orders(m_server.base_url() + QStringLiteral("//"), ids(250), 25);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].item_id, "T4_ITEM000");
    EXPECT_EQ(got[1].price, 500);

    const auto reqs = m_server.http().requests_to(QLatin1String(FakeDataServer::LIVE_PATH));
    ASSERT_EQ(reqs.size(), 3);
    QStringList all;
    for (const auto& r : reqs) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header(QStringLiteral("User-Agent")), "Korvane/live");
        EXPECT_TRUE(r.query.startsWith(QStringLiteral("max_age_min=25&items=T4_ITEM"))) << r.query.toStdString();
        EXPECT_TRUE(r.query.contains(QStringLiteral("%2C")));
        EXPECT_FALSE(r.query.contains(u','));
        all += FakeDataServer::live_request_ids(r);
    }
    EXPECT_EQ(FakeDataServer::live_request_ids(reqs[0]).size(), 100);
    EXPECT_EQ(FakeDataServer::live_request_ids(reqs[2]).size(), 50);
    QStringList sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(all, sorted);
    EXPECT_EQ(all.size(), 250);
}

TEST_F(ServerLive, EnchantedIdsAreEncoded)
{
    fetch_server_live_orders(m_server.base_url(), {QStringLiteral("T4_BAG@1"), QStringLiteral("T4_BAG")}, 30);
    const auto reqs = m_server.http().requests_to(QLatin1String(FakeDataServer::LIVE_PATH));
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].query, "max_age_min=30&items=T4_BAG%2CT4_BAG%401");
}

TEST_F(ServerLive, CachedForThirtySecondsUnderTheSameKey)
{
    const QSet<QString> a = ids(3);
    fetch_server_live_orders(m_server.base_url(), a, 30);
    EXPECT_EQ(live_requests(), 1);
    // 29.9 seconds is just inside the lifetime.
    m_now->advance_ms(29900);
    // The trailing slash is removed before the cache key is made, so this still finds the first
    // entry.
    fetch_server_live_orders(m_server.base_url() + QStringLiteral("/"), a, 30);
    EXPECT_EQ(live_requests(), 1);
    fetch_server_live_orders(m_server.base_url(), a, 20); // another age limit
    EXPECT_EQ(live_requests(), 2);
    fetch_server_live_orders(m_server.base_url(), ids(4), 20); // other ids
    EXPECT_EQ(live_requests(), 3);
    // The last entry was stored at the current clock time, so it is now exactly 30000 ms old, and
    // that already counts as expired.
    m_now->advance_ms(30000);
    fetch_server_live_orders(m_server.base_url(), ids(4), 20); // expired
    EXPECT_EQ(live_requests(), 4);
}

TEST_F(ServerLive, AFailingBatchDropsEverythingAndIsNotCached)
{
    m_server.add_live_order(
        server_order(QStringLiteral("T4_ITEM000"), QStringLiteral("Black Market"), QStringLiteral("request"), 900));
    m_server.http().script({HttpReply::json(R"({"orders":[]})"), HttpReply::status_only(500)},
                           QLatin1String(FakeDataServer::LIVE_PATH));
    EXPECT_TRUE(fetch_server_live_orders(m_server.base_url(), ids(250), 30).isEmpty());
    EXPECT_EQ(live_requests(), 2); // the third batch is not asked for
    EXPECT_TRUE(log_text().contains(QStringLiteral("Живые данные с сервера недоступны: "))) << log_text().toStdString();

    // Nothing was cached: the next call asks again and gets the data.
    EXPECT_EQ(fetch_server_live_orders(m_server.base_url(), ids(250), 30).size(), 1);
    EXPECT_EQ(live_requests(), 5);
}

TEST_F(ServerLive, FailuresGiveNothing)
{
    // The reply that never comes makes the fetch wait out the whole timeout, so it is kept short.
    set_server_live_timeout_ms(500);
    const QList<HttpReply> failures = {HttpReply::json("not json"), HttpReply::status_only(404), HttpReply::drop(),
                                       HttpReply::never()};
    for (const HttpReply& reply : failures) {
        m_server.http().script({reply}, QLatin1String(FakeDataServer::LIVE_PATH));
        // The same id is asked for each time, so a cached result would hide the next failure.
        clear_server_live_cache();
        EXPECT_TRUE(fetch_server_live_orders(m_server.base_url(), ids(1), 30).isEmpty());
    }
    set_server_live_timeout_ms(0);
    // Port 1 on loopback stands for a server that refuses the connection.
    EXPECT_TRUE(fetch_server_live_orders(QStringLiteral("http://127.0.0.1:1"), ids(1), 30).isEmpty());
}

TEST_F(ServerLive, NoAddressOrNoIdsAsksNothing)
{
    // Trimming the blanks and the slash leaves no address.
    EXPECT_TRUE(fetch_server_live_orders(QStringLiteral("  / "), ids(3), 30).isEmpty());
    EXPECT_TRUE(fetch_server_live_orders(m_server.base_url(), {}, 30).isEmpty());
    EXPECT_EQ(m_server.http().request_count(), 0);
}

TEST_F(ServerLive, AnOverlongAddressSkipsOnlyItsBatch)
{
    // 100 long ids sort first and make one address over 8000 characters.
    QSet<QString> all = ids(100, QStringLiteral("T4_") + QString(80, u'A'));
    all.unite(ids(5, QStringLiteral("T5_BAG")));
    m_server.add_live_order(
        server_order(QStringLiteral("T5_BAG000"), QStringLiteral("Black Market"), QStringLiteral("request"), 900));
    const QList<LiveEntry> got = fetch_server_live_orders(m_server.base_url(), all, 30);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(live_requests(), 1);
    EXPECT_TRUE(log_text().contains(QStringLiteral("Запрос к серверу слишком длинный (")));
    EXPECT_TRUE(log_text().contains(QStringLiteral(" символов), уменьшите SERVER_LIVE_BATCH")));
    // The rest was used and cached.
    fetch_server_live_orders(m_server.base_url(), all, 30);
    EXPECT_EQ(live_requests(), 1);
}

} // namespace
