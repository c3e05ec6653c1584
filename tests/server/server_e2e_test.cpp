// The program and the capture client against a real data server: the scan engine gets the
// server's prices behind the public ones, the live computation its shared orders, and two
// players see each other's orders.
#include "live/data_server.h"
#include "live/live_compute.h"
#include "scanner/scan_engine.h"
#include "server/order_store.h"
#include "storage/raw_sql.h"

#include "base/i18n.h"
#include "capture_client_fixtures.h"
#include "event_wait.h"
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "server_util.h"
#include "temp_database.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::server;
using namespace korvane::test;

namespace {

// The server's clock is the wall clock here: the program reads ages against its own.
ServerClock wall_clock()
{
    // The wall time is read once, when the fixture is built, and stored in the clock. The age
    // checks below therefore leave a minute of room.
    ServerClock c;
    c.secs->store(QDateTime::currentSecsSinceEpoch());
    return c;
}

// A server with a key, on a database file of its own. The key is the first part of each path, so
// the helpers ask under /guild/. The client side keeps a cache of live answers that outlives a
// test, so it is emptied before and after each one.
class ServerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_server_live_cache();
        ServerOptions o = test_options();
        o.key = QStringLiteral("guild");
        o.timeout_sec = 1; // the fake capture client waits for the server to close
        server = std::make_unique<LocalServer>(open_store(dir.filePath(QStringLiteral("s.db"))), o, clock);
    }
    void TearDown() override { clear_server_live_cache(); }

    // The flush comes after the answer so that a read that follows finds the orders in the store.
    // A failed ASSERT here leaves this helper, not the test that called it.
    void post(const QByteArray& body)
    {
        ASSERT_EQ(http_post(server->port(), "/guild/marketorders.ingest", body).status, 200);
        server->flush();
    }
    // Reads one counter out of the metrics text: it finds the line with this route and status 200
    // and parses what stands between the closing brace and the line end. A route not answered yet
    // has no such line and counts as 0, and refused requests are not seen here.
    qint64 requests(const char* route)
    {
        const QByteArray m = http_get(server->port(), "/guild/metrics").body;
        const QByteArray key = QByteArray("korvane_server_requests_total{route=\"") + route + "\",status=\"200\"} ";
        const qsizetype at = m.indexOf(key);
        return at < 0 ? 0 : m.mid(at + key.size(), m.indexOf('\n', at) - at - key.size()).toLongLong();
    }

    // The folder is declared before the server, so it is destroyed after it: the database is
    // closed by the time its file is removed.
    QTemporaryDir dir;
    ServerClock clock = wall_clock();
    std::unique_ptr<LocalServer> server;
};

} // namespace

TEST_F(ServerEndToEnd, TheScanEngineGetsTheServersPricesBehindThePublicOnes)
{
    i18n::set_lang(QStringLiteral("en"));
    TempDatabase db;
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    // The public service offers the bow in Martlock at 5000, and the Black Market buys it at
    // 10696. The member's order posted below carries 40000000, which is 4000 silver after dividing
    // by 10000, so the server's price must win.
    market.set_price({QStringLiteral("T4_2H_BOW"), QStringLiteral("Martlock"), 1, 5000, {}, 0, {}});
    market.set_price({QStringLiteral("T4_2H_BOW"), BLACK_MARKET, 1, 0, {}, 10696, {}});
    info.set_answer_all(true);
    render.set_answer_all(true);
    // A member saw a cheaper offer in Martlock (location 3008).
    post(client_orders_packet(1, 555, QStringLiteral("3008"), 40000000, QStringLiteral("offer")));

    // One item, tier, quality and buying city leave room for a single flip, so the row count below
    // is exact.
    ScanConfig config;
    config.base_items = {QStringLiteral("2H_BOW")};
    config.tiers = {QStringLiteral("T4")};
    config.enchants = {QString()};
    config.qualities = {1};
    config.buy_cities = {QStringLiteral("Martlock")};
    config.max_age = 24 * 60;
    config.lang = QStringLiteral("EN-US");
    config.server_url = market.base_url();
    // The trailing slash is there to be coped with: the request must still be counted under the
    // prices route.
    config.data_server_url = server->url() + u'/';
    config.item_info_url = info.base_url();
    config.icon_url = render.base_url();
    config.pacing = false;
    config.timing.pause_scale = 0.001;

    FlipList rows;
    ScanHandlers h;
    h.row_found = [&](const Flip& f) { rows.append(f); };
    ScanController controller(&db.db());
    bool idle = false;
    QObject::connect(&controller, &ScanController::idle, &controller, [&] { idle = true; });
    ASSERT_TRUE(controller.start(config, h));
    ASSERT_TRUE(wait_until([&] { return idle; }, 20000));
    i18n::set_lang(QStringLiteral("ru"));

    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].buy, 4000);
    EXPECT_EQ(rows[0].bm_gross, 10696);
    // The merged price must reach the local price table too, not just the row shown: 4000 from the
    // server, not the public 5000.
    const auto cached =
        db->raw().one(QStringLiteral("SELECT sell_min FROM prices WHERE item_id = 'T4_2H_BOW' AND city = 'Martlock'"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at(0).toLongLong(), 4000);
    EXPECT_EQ(requests("prices"), 1);
}

TEST_F(ServerEndToEnd, LiveOrdersComeInBatchesOfAHundredPercentEncoded)
{
    post(client_orders_packet(5, 9000000000, QStringLiteral("3003"), 230680000, QStringLiteral("request")));
    // This order names its market by a number and its enchantment apart from the item. It must
    // come back as T4_BAG@1 in Thetford at 9875, which is 98750000 / 10000.
    post(
        R"({"Orders":[{"Id":15083190321,"ItemTypeId":"T4_BAG","LocationId":7,"QualityLevel":1,"EnchantmentLevel":1,"UnitPriceSilver":98750000,"Amount":5,"AuctionType":"offer","Expires":"3026-01-01T00:00:00"}]})");
    // One id, 148 fillers and the bow make 150, asked for as 100 and 50. The @ in the first id has
    // to survive the trip through the query string.
    QSet<QString> ids{QStringLiteral("T4_BAG@1")};
    for (int i = 0; i < 148; ++i)
        ids.insert(QStringLiteral("T4_FILLER%1").arg(i));
    ids.insert(QStringLiteral("T8_2H_BOW"));

    const QList<LiveEntry> got = fetch_server_live_orders(server->url(), ids, 30);
    EXPECT_EQ(requests("live_orders"), 2); // 150 ids
    QStringList seen;
    for (const LiveEntry& e : got)
        seen << QStringLiteral("%1 %2 %3 %4 %5").arg(e.item_id, e.city).arg(e.quality).arg(e.auction_type).arg(e.price);
    // A QSet has no fixed order, so neither has the answer; sorting makes it comparable.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"T4_BAG@1 Thetford 1 offer 9875", "T8_2H_BOW Black Market 5 request 23068"}));
    // An entry without an age becomes 99 and fails.
    for (const LiveEntry& e : got)
        EXPECT_LE(e.age.value_or(99), 1);
}

TEST_F(ServerEndToEnd, TwoPlayersSeeEachOthersOrders)
{
    // Player A's capture client, started the way the collector starts it, with sharing on.
    QTemporaryDir client_dir;
    {
        // The inner block closes the file, and so writes it out, before the client process reads
        // it.
        QFile packet(client_dir.filePath(QStringLiteral("packet.json")));
        ASSERT_TRUE(packet.open(QIODevice::WriteOnly));
        packet.write(client_orders_packet(3, 7000000001, QStringLiteral("3003"), 150000000, QStringLiteral("request")));
    }
    // This stand-in client posts to the root of its private target, so this server has no key.
    ServerOptions o = test_options();
    o.timeout_sec = 1;
    LocalServer open_server(open_store(dir.filePath(QStringLiteral("open.db"))), o, clock);
    // The server's address is given in the -i list and again with -p. Orders are kept by id, so
    // even a packet that arrived twice would leave three orders.
    QProcess a;
    a.setWorkingDirectory(client_dir.path());
    a.start(QStringLiteral(FAKE_DATA_CLIENT),
            {QStringLiteral("-i"), QStringLiteral("http://127.0.0.1:8080,") + open_server.url(), QStringLiteral("-p"),
             open_server.url()});
    ASSERT_TRUE(a.waitForFinished(15000));
    EXPECT_TRUE(a.readAllStandardOutput().contains("posted 200"));
    open_server.flush();

    // Player B reads them, and shares an order of his own.
    const QSet<QString> ids{QStringLiteral("T4_2H_BOW"), QStringLiteral("T5_2H_BOW"), QStringLiteral("T6_2H_BOW"),
                            QStringLiteral("T7_2H_BOW")};
    const QList<LiveEntry> for_b = fetch_server_live_orders(open_server.url(), ids, 30);
    // Four ids are asked, but player A's packet held three orders, so the fourth item has no
    // entry.
    ASSERT_EQ(for_b.size(), 3);
    for (const LiveEntry& e : for_b) {
        EXPECT_EQ(e.city, BLACK_MARKET);
        EXPECT_EQ(e.price, 15000);
    }
    ASSERT_EQ(http_post(open_server.port(), "/marketorders.ingest",
                        client_orders_packet(4, 8000000001, QStringLiteral("4002"), 90000000, QStringLiteral("offer")))
                  .status,
              200);
    open_server.flush();
    // The next read asks the same server for the same ids; without this it could be answered from
    // what was kept for player B.
    clear_server_live_cache();
    const QList<LiveEntry> for_a = fetch_server_live_orders(open_server.url(), ids, 30);
    // Three buy orders of A and four offers of B. The items overlap, but the side and the market
    // differ, so no order hides another.
    EXPECT_EQ(for_a.size(), 3 + 4);
    int offers = 0;
    for (const LiveEntry& e : for_a)
        offers += e.auction_type == QLatin1String("offer") && e.city == QLatin1String("Fort Sterling");
    EXPECT_EQ(offers, 4);
}
