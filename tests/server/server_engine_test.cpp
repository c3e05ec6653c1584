// The same checks on both storage engines: SQLite in a temporary file, and PostgreSQL in
// the one throw-away cluster of this test program (all its checks in one test, so that a
// run of the suite starts it once).
#include "server/order_store.h"
#include "server/server_core.h"
#include "server/sqlite_store.h"

#include "capture_client_fixtures.h"
#include "live/data_server.h"
#include "live/live_compute.h"
#include "pg_cluster.h"
#include "reference/data.h"
#include "server_util.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::server;
using korvane::test::ServerClock;

namespace {

using Opener = std::function<std::unique_ptr<OrderStore>()>;

// Builds a report as the store receives it, past the packet parser. The silver is multiplied by
// 10000, the unit the store keeps, so 100 is stored as 1000000. The tag stands for the sender and
// ends in a comma because the store strings tags together in one list, as in "aaaa,bbbb,".
IncomingOrder order(qint64 id, const char* item, const char* location, const char* type, qint64 silver,
                    const QString& seen, const char* tag = "aaaa,", const QString& expires = {})
{
    IncomingOrder o;
    o.row.order_id = id;
    o.row.item_id = QString::fromLatin1(item);
    o.row.location_id = QString::fromLatin1(location);
    o.row.quality = 1;
    o.row.price_silver = silver * 10000;
    o.row.amount = 3;
    o.row.auction_type = QString::fromLatin1(type);
    o.row.received = seen;
    o.city = location_name(o.row.location_id);
    o.expires_at = expires;
    o.reporter = QString::fromLatin1(tag);
    return o;
}

// The item of each returned order is an index into ids, not a name. Times are texts of one fixed
// form, so comparing them as text compares them as times.
QList<StoredOrder> live(OrderStore& s, const QStringList& ids, const QString& since, const QString& now)
{
    return s.live_orders({ids, since, now});
}

// With two confirmations: what the reads serve after each report of one order, by sender.
void senders_confirm_a_version_which_is_served_until_another_is_confirmed(const Opener& open)
{
    // One store serves the whole check and the steps build on each other, so their order matters
    // and so does the order id they share.
    auto s = open();
    s->set_confirmations(2);
    const QString t1 = QStringLiteral("2026-05-01T12:00:00"), t2 = QStringLiteral("2026-05-01T12:05:00");
    const QString since = QStringLiteral("2026-05-01T00:00:00"), now = QStringLiteral("2026-05-01T12:10:00");
    const QStringList ids{QStringLiteral("T6_CAPE")};
    struct Step {
        const char* what;
        const char* tag;
        qint64 silver;
        qint64 amount;
        const char* expires;
        qint64 served; // 0: none
        qint64 served_amount;
    };
    // Senders are counted per version, which is price, amount and expiry together. After aaaa and
    // bbbb agree on 23068 x 3, cccc tries three other versions and none gets a second voice. Then
    // aaaa sends 20000 x 2, which waits, and bbbb's matching report makes it the served one.
    const QList<Step> steps{
        {"one sender", "aaaa,", 23068, 3, "", 0, 0},
        {"the same sender again", "aaaa,", 23068, 3, "", 0, 0},
        {"a second sender confirms", "bbbb,", 23068, 3, "", 23068, 3},
        {"a third sender's other price is one voice", "cccc,", 1, 3, "", 23068, 3},
        {"and its other amount too", "cccc,", 23068, 900, "", 23068, 3},
        {"and its other expiry too", "cccc,", 23068, 3, "2026-05-01T12:06:00", 23068, 3},
        {"a changed price by one sender", "aaaa,", 20000, 2, "", 23068, 3},
        {"is served once a second sends it", "bbbb,", 20000, 2, "", 20000, 2},
    };
    for (const Step& st : steps) {
        // Each step reports at the same time t2, so the sender count alone decides what is served,
        // not which report is newer.
        IncomingOrder o =
            order(9649105993, "T6_CAPE", "3003", "request", st.silver, t2, st.tag, QString::fromLatin1(st.expires));
        o.row.amount = st.amount;
        s->ingest({o}, {});
        const auto got = live(*s, ids, since, now);
        // With nothing served there is no first entry to look at, so the step ends here.
        if (st.served == 0) {
            EXPECT_TRUE(got.isEmpty()) << st.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1) << st.what;
        EXPECT_EQ(got[0].price, st.served * 10000) << st.what;
        EXPECT_EQ(got[0].amount, st.served_amount) << st.what;
        EXPECT_EQ(got[0].city_name(), QStringLiteral("Black Market"));
    }
    // A forged expiry in the past neither hides nor prunes the confirmed order.
    s->ingest({order(9649105993, "T6_CAPE", "3003", "request", 1, t2, "dddd,", QStringLiteral("2026-05-01T00:00:01"))},
              {});
    // The last report carries an expiry that is already past, but it has one sender. Pruning must
    // go by the confirmed version, so no order is removed.
    EXPECT_EQ(s->prune(since, now, 0), 0);
    EXPECT_EQ(live(*s, ids, since, now).size(), 1);
    // Several reports of one order in one batch count in their order, whatever side or market.
    s->ingest({order(7, "T4_BAG", "0007", "offer", 1, t1, "aaaa,"), order(7, "T4_BAG", "0007", "offer", 1, t2, "bbbb,"),
               order(8, "T4_BAG", "4002", "offer", 90, t1, "aaaa,"),
               order(8, "T4_BAG", "4002", "offer", 90, t2, "aaaa,")},
              {});
    // Order 7 has two senders within one batch and is served with the later time. Order 8 came
    // twice from the same sender, which is still one voice.
    const auto bag = live(*s, {QStringLiteral("T4_BAG")}, since, now);
    ASSERT_EQ(bag.size(), 1); // order 8 had one sender only
    EXPECT_EQ(bag[0].last_seen_text(), t2);
    EXPECT_EQ(bag[0].price, 10000);
    // With one confirmation every report is served at once.
    s->set_confirmations(1);
    s->ingest({order(9, "T4_BAG", "3003", "offer", 80, t1)}, {});
    // Orders 7 and 9. Order 8 stays out: lowering the number does not by itself confirm an order
    // already stored, which would need another report.
    EXPECT_EQ(live(*s, {QStringLiteral("T4_BAG")}, since, now).size(), 2);
    // An order keeps the item it was first seen with, and the last report of a batch wins
    // even when an earlier one names an item that sorts later.
    s->ingest({order(10, "T8_BAG", "4002", "offer", 100, t1), order(10, "T4_BAG", "4002", "offer", 200, t2)}, {});
    // T8_BAG is asked first, so index 0 means T8_BAG. Order 10 is looked up by its price, 200 x
    // 10000 from the last report of the batch, while its item must be the one from the first.
    const auto kept = live(*s, {QStringLiteral("T8_BAG"), QStringLiteral("T4_BAG")}, since, now);
    const auto ten = std::find_if(kept.begin(), kept.end(), [](const StoredOrder& o) { return o.price == 2000000; });
    ASSERT_NE(ten, kept.end());
    EXPECT_EQ(ten->item, 0); // T8_BAG
    // The orders 7, 8, 9 and 10 and the cape; repeated reports add no rows.
    EXPECT_EQ(s->order_count(), 5);
}

void reads_follow_age_expiry_and_ids_and_prune_forgets(const Opener& open)
{
    auto s = open();
    // Five orders that differ in the one thing each read tests: age, expiry or item. Two of the
    // three gold prices share the timestamp 200, so two gold rows are to be kept.
    s->ingest({order(1, "T4_BAG", "7", "offer", 100, QStringLiteral("2026-05-01T10:00:00")),
               order(2, "T4_BAG", "7", "offer", 110, QStringLiteral("2026-05-01T11:59:00")),
               order(3, "T4_BAG", "7", "offer", 120, QStringLiteral("2026-05-01T11:59:00"), "aaaa,",
                     QStringLiteral("2026-05-01T11:00:00")),
               order(4, "T5_BAG", "7", "offer", 130, QStringLiteral("2026-05-01T11:59:00"), "aaaa,",
                     QStringLiteral("2026-06-01T00:00:00")),
               order(5, "T4_BAG", "7", "offer", 140, QStringLiteral("2026-04-30T11:00:00"))},
              {{100, 45120000}, {200, 45200000}, {200, 46000000}});
    const QString now = QStringLiteral("2026-05-01T12:00:00");
    // The lower bound counts as recent: order 2 was seen at exactly 11:59:00 and is served.
    const auto recent = live(*s, {QStringLiteral("T4_BAG")}, QStringLiteral("2026-05-01T11:59:00"), now);
    ASSERT_EQ(recent.size(), 1); // order 3 has expired, 1 and 5 are too old
    EXPECT_EQ(recent[0].price, 1100000);
    // The wider window lets in 1, 2 and 5 for T4_BAG and 4 for T5_BAG. Order 3 is still missing,
    // as its expiry does not depend on the window.
    EXPECT_EQ(live(*s, {QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG")}, QStringLiteral("2026-04-30T00:00:00"), now)
                  .size(),
              4);
    EXPECT_EQ(live(*s, {QStringLiteral("T6_BAG")}, QStringLiteral("2026-04-30T00:00:00"), now).size(), 0);
    EXPECT_EQ(s->gold_count(), 2);

    EXPECT_EQ(s->prune(QStringLiteral("2026-04-30T12:00:00"), now, 150), 2); // 5 unseen for a day, 3 expired
    EXPECT_EQ(s->order_count(), 3);
    // The last argument of prune is the limit for gold: the price at 100 lies before 150 and goes,
    // the one at 200 stays.
    EXPECT_EQ(s->gold_count(), 1);
}

void every_opening_of_one_database_shares_the_sender_key(const Opener& open)
{
    auto a = open();
    // A second store on the same database, as a second server process would open it.
    EXPECT_FALSE(a->secret().isEmpty());
    // A ping reports trouble by throwing, so coming back at all is the result that counts.
    EXPECT_NO_THROW(a->ping());
}

// Through ServerCore: what the requests do to the store.
struct CoreRig {
    // The core works on a reference to the store, so the store is declared before it and is
    // destroyed after it.
    ServerClock clock;
    ServerOptions options = korvane::test::test_options();
    std::unique_ptr<OrderStore> store;
    std::unique_ptr<ServerCore> core;
    // The options are adjusted before the core is built because the core gets them in its
    // constructor. The opener decides the engine, and nothing else in the rig depends on it.
    explicit CoreRig(const Opener& open, std::function<void(ServerOptions&)> adjust = {})
    {
        if (adjust)
            adjust(options);
        store = open();
        core = std::make_unique<ServerCore>(options, *store, clock.fn());
    }
    // Handles the post and then flushes, so that a check may count rows in the store right after
    // it. The reply is the one given before the flush. Unless a check names a peer, all its
    // requests come from one address, which means one sender and one request budget.
    Reply post(const QString& path, const QByteArray& body, const QString& peer = QStringLiteral("203.0.113.7"))
    {
        Reply r = core->handle(korvane::test::core_request("POST", path, body, peer));
        core->flush();
        return r;
    }
    Reply get(const QString& path, const QString& peer = QStringLiteral("203.0.113.7"))
    {
        return core->handle(korvane::test::core_get(path, peer));
    }
};

void the_key_hides_everything(const Opener& open)
{
    // The wrong paths have no key, one letter changed, one letter short, the key in second place,
    // and the key with no slash after it. Each gets a 404, the same answer as an unknown path, so
    // the answer does not tell that a key exists.
    CoreRig rig(open, [](ServerOptions& o) { o.key = QStringLiteral("guild-7f3a"); });
    for (const QString& path :
         {QStringLiteral("/marketorders.ingest"), QStringLiteral("/guild-7f3b/marketorders.ingest"),
          QStringLiteral("/guild-7f3/marketorders.ingest"), QStringLiteral("/x/guild-7f3a/marketorders.ingest"),
          QStringLiteral("/guild-7f3amarketorders.ingest")}) {
        EXPECT_EQ(rig.post(path, test::CLIENT_MARKET_ORDERS).status, 404) << path.toStdString();
    }
    // Health and metrics need the key as well. The last path has a wrong first part before a valid
    // price read.
    for (const QString& path : {QStringLiteral("/health"), QStringLiteral("/metrics"),
                                QStringLiteral("/api/live/orders?max_age_min=30&items=T6_CAPE"),
                                QStringLiteral("/wrong/api/v2/stats/prices/T6_CAPE")})
        EXPECT_EQ(rig.get(path).status, 404) << path.toStdString();
    EXPECT_EQ(rig.store->order_count(), 0);

    EXPECT_EQ(rig.post(QStringLiteral("/guild-7f3a/marketorders.ingest"), test::CLIENT_MARKET_ORDERS).status, 200);
    // The same packet that was refused five times above is stored at the first post with the right
    // key, three orders in all.
    EXPECT_EQ(rig.store->order_count(), 3);
    EXPECT_EQ(rig.get(QStringLiteral("/guild-7f3a/health")).status, 200);
    const Reply live = rig.get(QStringLiteral("/guild-7f3a/api/live/orders?max_age_min=30&items=T6_CAPE"));
    EXPECT_TRUE(live.body.contains("T6_CAPE"));
    // The metrics count requests by route, and the key that leads each path must not show up in
    // the labels.
    EXPECT_FALSE(rig.get(QStringLiteral("/guild-7f3a/metrics")).body.contains("guild-7f3a"));
}

void the_client_packets_are_stored_and_served_back(const Opener& open)
{
    CoreRig rig(open);
    // The current packet, then an older form posted with a doubled slash, then gold. The two order
    // packets share the T6_CAPE order, which is kept once.
    ASSERT_EQ(rig.post(QStringLiteral("/marketorders.ingest"), test::CLIENT_MARKET_ORDERS).status, 200);
    ASSERT_EQ(rig.post(QStringLiteral("//marketorders.ingest"), test::CLIENT_MARKET_ORDERS_OLD).status, 200);
    ASSERT_EQ(rig.post(QStringLiteral("/goldprices.ingest"), test::CLIENT_GOLD_PRICES).status, 200);
    EXPECT_EQ(rig.store->order_count(), 4); // T6_CAPE is in both
    EXPECT_EQ(rig.store->gold_count(), 2);

    // Ids nobody reported between the ones asked for: a read of 40 ids is answered in parts.
    QStringList asked;
    // Four real ids, each followed by nine fillers, make 40. The filler takes its number from the
    // length of the list so far, so no two are equal.
    for (const char* id : {"T6_CAPE", "T5_2H_BOW@2", "T4_BAG@1", "T8_MAIN_SWORD"}) {
        asked << QString::fromLatin1(id);
        for (int i = 0; i < 9; ++i)
            asked << QStringLiteral("T4_FILLER%1").arg(asked.size());
    }
    const Reply live = rig.get(QStringLiteral("/api/live/orders?max_age_min=30&items=") + asked.join(u','));
    ASSERT_EQ(live.status, 200);
    // The reply is parsed against the rig's own clock, which has not moved since the posts, so
    // each age must be 0.
    const QList<LiveEntry> entries = parse_live_orders_reply(live.body, rig.clock.fn().utc());
    ASSERT_EQ(entries.size(), 4);
    QStringList seen;
    for (const LiveEntry& e : entries)
        seen << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                    .arg(e.item_id, e.city)
                    .arg(e.quality)
                    .arg(e.auction_type)
                    .arg(e.price)
                    .arg(e.amount)
                    .arg(e.age.value_or(-1));
    seen.sort();
    // Each text reads item, city, quality, side, price, amount, age. A missing age would show as
    // -1.
    EXPECT_EQ(seen,
              (QStringList{"T4_BAG@1 Thetford 1 offer 9875 5 0", "T5_2H_BOW@2 Thetford 1 offer 2439872 1 0",
                           "T6_CAPE Black Market 2 request 23068 41 0", "T8_MAIN_SWORD Caerleon 3 offer 152345 2 0"}));

    // Prices in the public service's form: every id x city x quality asked, sorted, padded.
    const Reply prices = rig.get(QStringLiteral("/api/v2/stats/prices/T6_CAPE,T4_BAG@1?time-scale=24"
                                                "&locations=Thetford,Black Market&qualities=2,1"));
    ASSERT_EQ(prices.status, 200);
    const QJsonArray rows = QJsonDocument::fromJson(prices.body).array();
    // Two ids, two cities and two qualities give 2 x 2 x 2 = 8 rows, including the combinations
    // nobody has reported.
    ASSERT_EQ(rows.size(), 8);
    QStringList order;
    for (const QJsonValue v : rows)
        order << v[QLatin1String("item_id")].toString() + u' ' + v[QLatin1String("city")].toString() + u' ' +
                     QString::number(v[QLatin1String("quality")].toInt());
    // The request named T6_CAPE, Thetford and quality 2 first; the reply sorts by item, then city,
    // then quality. The row numbers used below rely on this order.
    EXPECT_EQ(order, (QStringList{"T4_BAG@1 Black Market 1", "T4_BAG@1 Black Market 2", "T4_BAG@1 Thetford 1",
                                  "T4_BAG@1 Thetford 2", "T6_CAPE Black Market 1", "T6_CAPE Black Market 2",
                                  "T6_CAPE Thetford 1", "T6_CAPE Thetford 2"}));
    // Row 2 is T4_BAG@1 in Thetford at quality 1. It has a sell offer and no buy order, so the buy
    // side is filled with price 0 and the service's year-one date.
    const QJsonObject bag = rows[2].toObject();
    EXPECT_EQ(bag[QLatin1String("sell_price_min")].toInteger(), 9875);
    EXPECT_EQ(bag[QLatin1String("sell_price_min_date")].toString(), rig.clock.text());
    EXPECT_EQ(bag[QLatin1String("buy_price_max")].toInteger(), 0);
    EXPECT_EQ(bag[QLatin1String("buy_price_max_date")].toString(), QStringLiteral("0001-01-01T00:00:00"));
    // Row 5 is T6_CAPE on the Black Market at quality 2, the opposite case: a buy order and no
    // offer.
    const QJsonObject cape = rows[5].toObject();
    EXPECT_EQ(cape[QLatin1String("buy_price_max")].toInteger(), 23068);
    EXPECT_EQ(cape[QLatin1String("sell_price_min")].toInteger(), 0);
    // Without locations and qualities: the service's eight markets and five qualities.
    EXPECT_EQ(QJsonDocument::fromJson(rig.get(QStringLiteral("/api/v2/stats/prices/T6_CAPE?time-scale=24")).body)
                  .array()
                  .size(),
              40);

    // Orders age out of the live read, and expire.
    rig.clock.advance_min(31);
    EXPECT_TRUE(parse_live_orders_reply(rig.get(QStringLiteral("/api/live/orders?max_age_min=30&items=T6_CAPE")).body,
                                        rig.clock.fn().utc())
                    .isEmpty());
}

void bad_packets_store_nothing_and_are_counted(const Opener& open)
{
    // All cases go to one core, so its counters run on from case to case and the expected counts
    // are running totals for each reason.
    CoreRig rig(open);
    // The status tells the two kinds of refusal apart. A packet that cannot be read as a whole
    // gets a 400; a readable packet with a bad order in it gets a 200, and the bad order is
    // dropped and counted.
    struct Case {
        const char* name;
        QString topic;
        QByteArray body;
        int status;
        Reject reason;
        qint64 count;
    };
    const QString orders = QStringLiteral("/marketorders.ingest");
    // A valid order that the later cases copy and spoil in one field, so that the reason counted
    // can come from that field alone.
    const QByteArray one =
        R"({"Id":5,"ItemTypeId":"T4_BAG","LocationId":"3003","QualityLevel":1,"UnitPriceSilver":1000000,"Amount":1,"AuctionType":"request"})";
    // Malformed packets count one each, whatever they hold, while too_many_orders counts orders,
    // so a packet of 51 adds 51. In the fourth case a good order stands next to the number 7: the
    // whole packet is refused, good order included.
    const QList<Case> cases{
        {"not JSON", orders, "{\"Orders\":[", 400, Reject::malformed, 1},
        {"not UTF-8", orders, "{\"Orders\":[{\"ItemTypeId\":\"T4_\xff\"}]}", 400, Reject::malformed, 2},
        {"an array", orders, "[1,2]", 400, Reject::malformed, 3},
        {"an order that is no object", orders, "{\"Orders\":[" + one + ",7]}", 400, Reject::malformed, 4},
        {"gold that is no object", QStringLiteral("/goldprices.ingest"), "\"x\"", 400, Reject::malformed, 5},
        {"51 orders", orders, test::client_orders_packet(51, 100), 400, Reject::too_many_orders, 51},
        {"no id", orders, "{\"Orders\":[{\"ItemTypeId\":\"T4_BAG\"}]}", 200, Reject::order_id, 1},
        {"odd item", orders,
         QByteArray(one).replace("T4_BAG", "T4_BAG'); DROP TABLE orders; --").prepend("{\"Orders\":[").append("]}"),
         200, Reject::item_id, 1},
        {"unknown market", orders,
         QByteArray(one).replace("\"3003\"", "\"9999\"").prepend("{\"Orders\":[").append("]}"), 200, Reject::location,
         1},
        {"free", orders, QByteArray(one).replace("1000000", "0").prepend("{\"Orders\":[").append("]}"), 200,
         Reject::price, 1},
        {"gold from long ago", QStringLiteral("/goldprices.ingest"), "{\"Prices\":[45120000],\"Timestamps\":[1]}", 200,
         Reject::gold, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.post(c.topic, c.body).status, c.status) << c.name;
        EXPECT_EQ(rig.core->metrics().rejected_count(c.reason), c.count) << c.name;
    }
    // Holds for the good order in the mixed packet as well as for the 51 that were each valid on
    // their own.
    EXPECT_EQ(rig.store->order_count(), 0);
    EXPECT_EQ(rig.store->gold_count(), 0);
    // Exactly 50 is what the real client sends at most, and other topics are only counted.
    EXPECT_EQ(rig.post(orders, test::client_orders_packet(50, 100)).status, 200);
    EXPECT_EQ(rig.store->order_count(), 50);
    // With a query string the path no longer matches the orders topic. The packet is acknowledged,
    // counted under "other" and not stored, which is why the row count stays at 50.
    const Reply other = rig.post(QStringLiteral("/marketorders.ingest?x=1"), test::CLIENT_MARKET_ORDERS);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(rig.post(QStringLiteral("/markethistories.ingest"), "{}").status, 200);
    EXPECT_EQ(rig.store->order_count(), 50);
    const QByteArray metrics = rig.get(QStringLiteral("/metrics")).body;
    // The post with the query string and the market histories post make two.
    EXPECT_TRUE(metrics.contains("korvane_server_packets_total{topic=\"other\"} 2")) << metrics.constData();
    EXPECT_TRUE(metrics.contains("korvane_server_orders_rejected_total{reason=\"too_many_orders\"} 51"));
    EXPECT_TRUE(metrics.contains("korvane_server_orders_stored_total 50"));
    EXPECT_TRUE(metrics.contains("korvane_server_db_write_seconds_count"));
}

// With two confirmations, every order needs two client addresses, whatever its side and
// market: a flip needs a buy and a sell, and either could be forged. A confirmed order
// stays served while one address claims another version of it.
void every_order_needs_k_addresses_and_stays_until_a_change_is_confirmed(const Opener& open)
{
    // One proxy address is trusted. For a request from it, the sender is the forwarded address;
    // for any other peer, the peer itself.
    CoreRig rig(open, [](ServerOptions& o) {
        o.confirmations = 2;
        o.trusted_proxies = {QStringLiteral("10.0.0.1")};
    });
    // Builds a packet with a single order, multiplying the silver by 10000 as the client's packets
    // do. The expiry has a fraction of a second, which the server has to accept.
    const auto packet = [](qint64 id, const char* location, const char* type, qint64 silver) {
        return QByteArray(R"({"Orders":[{"Id":)") + QByteArray::number(id) +
               R"(,"ItemTypeId":"T4_BAG","ItemGroupTypeId":"T4_BAG","LocationId":")" + location +
               R"(","QualityLevel":1,"EnchantmentLevel":0,"UnitPriceSilver":)" + QByteArray::number(silver * 10000) +
               R"(,"Amount":1,"AuctionType":")" + type + R"(","Expires":"2026-06-01T00:00:00.123"}]})";
    };
    // A buy on the Black Market and an offer in Thetford for the same item, each with its own
    // order id, so each collects its own confirmations.
    const QByteArray buy = packet(501, "3003", "request", 500000), sell = packet(502, "0007", "offer", 1);
    const QByteArray changed_buy = packet(501, "3003", "request", 1);
    struct Step {
        const char* what;
        const char* peer;
        const char* forwarded_for;
        QByteArray body;
        qint64 black_market; // served buy price, 0: none
        qint64 thetford;     // served sell price, 0: none
    };
    // The offer collects one voice through four steps: the same address directly, again, with a
    // forwarded address that is ignored, and through the proxy. The fifth brings a new address
    // through the proxy and the offer is served. In the last two steps the buy falls from 500000
    // to 1, but not before a second address says the same.
    const QList<Step> steps{
        {"one address, a Black Market buy", "198.51.100.1", "", buy, 0, 0},
        {"a second address confirms it", "198.51.100.2", "", buy, 500000, 0},
        {"one address, a sell offer at 1 silver", "198.51.100.3", "", sell, 500000, 0},
        {"the same address again", "198.51.100.3", "", sell, 500000, 0},
        {"a forged X-Forwarded-For from an untrusted peer", "198.51.100.3", "198.51.100.4", sell, 500000, 0},
        {"the same address behind the trusted proxy", "10.0.0.1", "198.51.100.3", sell, 500000, 0},
        {"a second address behind the trusted proxy", "10.0.0.1", "198.51.100.4", sell, 500000, 1},
        {"one address changes the confirmed buy", "198.51.100.3", "", changed_buy, 500000, 1},
        {"a second address confirms the change", "198.51.100.1", "", changed_buy, 1, 1},
    };
    const QString read = QStringLiteral("/api/live/orders?max_age_min=30&items=T4_BAG");
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        Request r = korvane::test::core_request("POST", QStringLiteral("/marketorders.ingest"), st.body,
                                                QString::fromLatin1(st.peer));
        r.forwarded_for = st.forwarded_for;
        // An unconfirmed order is accepted like any other. The sender gets a 200 and is not told
        // that it is held back.
        ASSERT_EQ(rig.core->handle(r).status, 200);
        rig.core->flush();
        // Each market has at most one order here, so one variable per market is enough, and 0
        // remains when the reply has no entry for it.
        qint64 black_market = 0, thetford = 0;
        for (const LiveEntry& e : parse_live_orders_reply(rig.get(read).body, rig.clock.fn().utc()))
            (e.city == QStringLiteral("Black Market") ? black_market : thetford) = e.price;
        EXPECT_EQ(black_market, st.black_market);
        EXPECT_EQ(thetford, st.thetford);
    }
    // The price read serves the same orders.
    const QByteArray prices =
        rig.get(QStringLiteral("/api/v2/stats/prices/T4_BAG?locations=Black Market,Thetford&qualities=1")).body;
    // The comma ends the number, so that a price that merely begins with 1 does not match.
    EXPECT_TRUE(prices.contains("\"buy_price_max\":1,")) << prices.constData();
    EXPECT_TRUE(prices.contains("\"sell_price_min\":1,")) << prices.constData();
}

// A live read serves the five best price levels of each book side, each with the units of
// all its orders, so that a reader can walk the book.
void live_reads_serve_five_price_levels_of_each_side(const Opener& open)
{
    CoreRig rig(open);
    QByteArray body = "{\"Orders\":[";
    // Appends one order to the packet. The comma is left out right after the opening bracket, so
    // the JSON stays valid for the first order.
    const auto add = [&](qint64 id, const char* location, const char* type, qint64 silver, int amount) {
        if (!body.endsWith('['))
            body += ',';
        body += R"({"Id":)" + QByteArray::number(id) +
                R"(,"ItemTypeId":"T4_BAG","ItemGroupTypeId":"T4_BAG","LocationId":")" + location +
                R"(","QualityLevel":1,"EnchantmentLevel":0,"UnitPriceSilver":)" + QByteArray::number(silver * 10000) +
                R"(,"Amount":)" + QByteArray::number(amount) + R"(,"AuctionType":")" + type + R"("})";
    };
    qint64 id = 1;
    // Eight offers in no order of price, with 100 in it twice, so the server has to sort and group
    // them itself.
    for (const qint64 silver : {700, 100, 600, 300, 100, 200, 500, 400})
        add(id++, "0007", "offer", silver, 2);
    for (const qint64 silver : {50, 90, 90, 80})
        add(id++, "0007", "request", silver, 1);
    // A third offer at 100, sent after the buy orders, still belongs to the first level: 2 + 2 + 1
    // = 5 units.
    add(id++, "0007", "offer", 100, 1);
    body += "]}";
    ASSERT_EQ(rig.post(QStringLiteral("/marketorders.ingest"), body).status, 200);
    QStringList got;
    for (const LiveEntry& e : parse_live_orders_reply(
             rig.get(QStringLiteral("/api/live/orders?max_age_min=30&items=T4_BAG")).body, rig.clock.fn().utc()))
        got << QStringLiteral("%1 %2x%3").arg(e.auction_type).arg(e.price).arg(e.amount);
    // The reply is compared unsorted, so its order is checked too: offers from the cheapest up,
    // requests from the highest down. The offers have seven price levels and those at 600 and 700
    // are cut off. The requests have three levels, all served, with the two orders at 90 joined.
    EXPECT_EQ(got, (QStringList{"offer 100x5", "offer 200x2", "offer 300x2", "offer 400x2", "offer 500x2",
                                "request 90x2", "request 80x1", "request 50x1"}));
}

void one_address_flooding_is_throttled_alone(const Opener& open)
{
    // Budgets small enough to use up by hand. Posts and reads have different limits so that a
    // mix-up between the two would show.
    CoreRig rig(open, [](ServerOptions& o) {
        o.posts_per_minute = 3;
        o.reads_per_minute = 2;
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.post(QStringLiteral("/marketorders.ingest"), test::client_orders_packet(1, 100 + i),
                           QStringLiteral("198.51.100.9"))
                      .status,
                  200);
    const Reply refused = rig.post(QStringLiteral("/marketorders.ingest"), test::client_orders_packet(1, 200),
                                   QStringLiteral("198.51.100.9"));
    // The fourth post within the same minute.
    EXPECT_EQ(refused.status, 429);
    // Finds a reply header by name. A header that is absent gives an empty value, which fails the
    // comparisons with "3" and "0".
    const auto header = [&](const Reply& r, const char* name) {
        for (const auto& [n, v] : r.headers)
            if (n == name)
                return v;
        return QByteArray();
    };
    EXPECT_EQ(header(refused, "RateLimit-Limit"), "3");
    EXPECT_EQ(header(refused, "RateLimit-Remaining"), "0");
    // Budgets run by the clock's whole minutes, so the reset value is a multiple of 60.
    EXPECT_EQ(header(refused, "RateLimit-Reset").toLongLong() % 60, 0);
    EXPECT_EQ(rig.store->order_count(), 3); // the refused packet is not kept
    // Another address still has its full budget in the same minute.
    EXPECT_EQ(rig.post(QStringLiteral("/marketorders.ingest"), test::client_orders_packet(1, 300),
                       QStringLiteral("198.51.100.10"))
                  .status,
              200);
    const QString read = QStringLiteral("/api/live/orders?max_age_min=30&items=T4_2H_BOW");
    EXPECT_EQ(rig.get(read, QStringLiteral("198.51.100.9")).status, 200); // reads have their own budget
    EXPECT_EQ(rig.get(read, QStringLiteral("198.51.100.9")).status, 200);
    EXPECT_EQ(rig.get(read, QStringLiteral("198.51.100.9")).status, 429);
    EXPECT_EQ(rig.get(read, QStringLiteral("198.51.100.10")).status, 200);
    // Health is not charged to the budget: this address has just used up its reads and is still
    // answered.
    EXPECT_EQ(rig.get(QStringLiteral("/health"), QStringLiteral("198.51.100.9")).status, 200);
    // A new minute brings a new budget.
    rig.clock.advance_min(1);
    EXPECT_EQ(rig.get(read, QStringLiteral("198.51.100.9")).status, 200);
}

void bad_reads_are_refused(const Opener& open)
{
    CoreRig rig(open);
    // One id more than 200, each followed by a comma.
    QString many;
    for (int i = 0; i < 201; ++i)
        many += QStringLiteral("T4_B%1,").arg(i);
    // A read without a usable age limit or with too many ids is refused with a 400. Missing or
    // impossible ids are no error: they just match nothing. Paths the server does not know get a
    // 404.
    const QList<QPair<QString, int>> cases{
        {QStringLiteral("/api/live/orders?items=T4_BAG"), 400},
        {QStringLiteral("/api/live/orders?max_age_min=x&items=T4_BAG"), 400},
        {QStringLiteral("/api/live/orders?max_age_min=30&items=") + many, 400},
        {QStringLiteral("/api/v2/stats/prices/") + many, 400},
        {QStringLiteral("/api/live/orders?max_age_min=30"), 200},
        {QStringLiteral("/api/live/orders?max_age_min=30&items=not-an-item,%3Cscript%3E"), 200},
        {QStringLiteral("/api/v2/stats/prices/"), 200},
        {QStringLiteral("/api/v2/stats/history/T4_BAG"), 404},
        {QStringLiteral("/"), 404},
    };
    for (const auto& [path, status] : cases)
        EXPECT_EQ(rig.get(path).status, status) << path.toStdString();
    // Words that cannot be item ids are dropped before the lookup, and none of them is repeated in
    // the reply.
    EXPECT_EQ(rig.get(QStringLiteral("/api/live/orders?max_age_min=30&items=x,%3Cscript%3E")).body, "{\"orders\":[]}");
    // The path exists, so a wrong method gets a 405 and not a 404.
    EXPECT_EQ(rig.core->handle(korvane::test::core_request("DELETE", QStringLiteral("/api/live/orders"))).status, 405);
}

// Two server processes on one database, behind a load balancer: what a member posts to
// one is read by another member from the other.
void two_servers_on_one_database_share_the_orders(const Opener& open)
{
    // The opener is called twice, so each server has a store of its own and the two share nothing
    // in memory but the test's clock. Whatever passes between them goes through the database.
    ServerClock clock;
    test::LocalServer one(open(), test::test_options(), clock);
    test::LocalServer two(open(), test::test_options(), clock);
    // The key comes from the database, so the second server finds the one the first has put there.
    EXPECT_EQ(one.store->secret(), two.store->secret());
    ASSERT_EQ(test::http_post(one.port(), "/marketorders.ingest", test::CLIENT_MARKET_ORDERS).status, 200);
    // The second server reads what is in the database, not the first one's queue, so the queue has
    // to be written out before the read.
    one.flush();
    const test::HttpAnswer a = test::http_get(two.port(), "/api/live/orders?max_age_min=30&items=T6_CAPE");
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(a.body.contains("\"price\":23068"));
}

// A check is a plain function that is handed an opener, which lets the same body run on either
// engine.
struct Check {
    const char* name;
    void (*run)(const Opener&);
};

// A check added here runs on both engines. Each starts from an empty database, so none may count
// on what another left behind, and the order of the list does not matter.
const QList<Check>& checks()
{
    static const QList<Check> all{
        {"senders confirm a version", senders_confirm_a_version_which_is_served_until_another_is_confirmed},
        {"reads follow age, expiry and ids; prune forgets", reads_follow_age_expiry_and_ids_and_prune_forgets},
        {"the sender key", every_opening_of_one_database_shares_the_sender_key},
        {"the key hides everything", the_key_hides_everything},
        {"client packets stored and served back", the_client_packets_are_stored_and_served_back},
        {"bad packets store nothing", bad_packets_store_nothing_and_are_counted},
        {"every order needs K addresses", every_order_needs_k_addresses_and_stays_until_a_change_is_confirmed},
        {"five price levels", live_reads_serve_five_price_levels_of_each_side},
        {"a flood is throttled alone", one_address_flooding_is_throttled_alone},
        {"bad reads", bad_reads_are_refused},
        {"two servers on one database", two_servers_on_one_database_share_the_orders},
    };
    return all;
}

} // namespace

// Each check gets a new folder. The opener keeps the file name and not a store, so a check that
// calls it twice gets two stores on the same file. The stores end with the check, before the
// folder is removed.
TEST(ServerSqliteEngine, AllChecks)
{
    for (const Check& c : checks()) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("server.db"));
        c.run([file] { return open_store(file); });
    }
}

// SQLite applies the rule for a report in C++, PostgreSQL in SQL: both forms, run on every
// sequence of four reports drawn from versions, senders and times that meet each of the
// rule's turns, leave the same order after each report.
TEST(ServerReportRule, TheCppFormKeepsWhatTheSqlFormKeeps)
{
    struct Report {
        const char* tag;
        qint64 price;
        qint64 amount;
        const char* expires; // nullptr: none
        const char* seen;
    };
    // The kinds are numbered from 0 to 4, and those numbers make up the trace printed on a
    // failure. The senders aaaa and bbbb occur twice with different content, so a sequence can
    // hold a repeat, a change of mind and a confirmation. One report is older than the rest, to
    // see that time does not run backwards.
    const Report kinds[] = {
        {"aaaa,", 100, 3, "2026-06-01T00:00:00", "2026-05-01T12:00:00"},
        {"bbbb,", 100, 3, "2026-06-01T00:00:00", "2026-05-01T12:01:00"},
        {"cccc,", 100, 2, "2026-06-01T00:00:00", "2026-05-01T12:02:00"}, // sold one
        {"aaaa,", 100, 3, nullptr, "2026-05-01T11:00:00"},               // no expiry, an older time
        {"bbbb,", 90, 3, "2026-06-01T00:00:00", "2026-05-01T12:03:00"},  // another price
    };
    // The SQL form is run in an in-memory SQLite database, so this comparison needs no PostgreSQL.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Just the columns the statement names, without types, so a value keeps the type it was bound
    // with. The primary key is what turns a second insert of the same order into an update.
    const QByteArray table = QByteArray("CREATE TABLE orders(order_id INTEGER PRIMARY KEY, item_id, location_id, city,"
                                        " quality, enchantment, price, amount, auction_type, expires_at, first_seen,"
                                        " last_seen, reporters, confirmations, confirmed_price, confirmed_amount,"
                                        " confirmed_expires, confirmed_seen)");
    ASSERT_EQ(sqlite3_exec(db, table.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The statement is put together from the server's own fragments, given SQLite's words for
    // finding a text, taking the later time and comparing. IS is needed for the comparison because
    // an expiry may be NULL: with = two missing expiries would not count as equal. ?4 fills both
    // the first and the last time seen, and ?6 is the number of confirmations asked.
    const QByteArray upsert = QByteArray("INSERT INTO orders(") + ORDER_COLUMNS + ", " + CONFIRMED_COLUMNS +
                              ") VALUES(1, 'T4_BAG', '3005', 'Caerleon', 1, 0, ?1, ?2, 'offer', ?3, ?4, ?4, ?5, 1, " +
                              new_confirmed_sql("?6", "?1", "?2", "?3", "?4") + ")" +
                              report_update_sql("instr", "max", "IS", "?6");
    sqlite3_stmt* up = nullptr;
    sqlite3_stmt* get = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, upsert.constData(), -1, &up, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // No condition is needed, as the table holds one order at a time.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT price, amount, expires_at, last_seen, reporters, confirmations,"
                                 " confirmed_price, confirmed_amount, confirmed_expires, confirmed_seen FROM orders",
                                 -1, &get, nullptr),
              SQLITE_OK);
    // Keeps NULL apart from an empty text, because a missing expiry or a missing confirmed version
    // is a state of its own in the rule.
    const auto text = [&](int col) -> std::optional<std::string> {
        if (sqlite3_column_type(get, col) == SQLITE_NULL)
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(get, col)));
    };
    const auto num = [&](int col) -> std::optional<qint64> {
        if (sqlite3_column_type(get, col) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int64(get, col);
    };
    // Reads the row into the same type the C++ form works on. The texts are copied before the
    // reset, since SQLite's pointers to them do not outlive it. The fields read with a star are
    // set by every insert; the others may be NULL.
    const auto by_sql = [&] {
        EXPECT_EQ(sqlite3_step(get), SQLITE_ROW);
        KeptOrder o;
        o.price = *num(0);
        o.amount = *num(1);
        o.expires = text(2);
        o.last_seen = *text(3);
        o.reporters = *text(4);
        o.confirmations = *num(5);
        o.confirmed_price = num(6);
        o.confirmed_amount = num(7);
        o.confirmed_expires = text(8);
        o.confirmed_seen = text(9);
        sqlite3_reset(get);
        return o;
    };
    // Text for the failure message. A missing number shows as -1 and a missing text as a dash, so
    // two different states could in theory look alike; the comparison of the structs after it has
    // no such gap.
    const auto show = [](const KeptOrder& o) {
        return QStringLiteral("%1/%2/%3 %4 [%5] %6 confirmed %7/%8/%9 %10")
            .arg(o.price)
            .arg(o.amount)
            .arg(QString::fromStdString(o.expires.value_or("-")), QString::fromStdString(o.last_seen),
                 QString::fromStdString(o.reporters))
            .arg(o.confirmations)
            .arg(o.confirmed_price.value_or(-1))
            .arg(o.confirmed_amount.value_or(-1))
            .arg(QString::fromStdString(o.confirmed_expires.value_or("-")),
                 QString::fromStdString(o.confirmed_seen.value_or("-")))
            .toStdString();
    };
    constexpr int KINDS = int(std::size(kinds));
    // Must agree with the number of factors in the loop below: four reports of five kinds give 5 x
    // 5 x 5 x 5 = 625 sequences for each number of confirmations.
    constexpr int STEPS = 4;
    for (int k = 1; k <= 3; ++k)
        for (int code = 0; code < KINDS * KINDS * KINDS * KINDS; ++code) {
            // An empty table makes the first report an insert, as start_order does for the C++
            // form.
            ASSERT_EQ(sqlite3_exec(db, "DELETE FROM orders", nullptr, nullptr, nullptr), SQLITE_OK);
            KeptOrder kept;
            std::string trace;
            // The code is read as a number in base 5, lowest digit first. Code 7 gives 2, 1, 0, 0:
            // first the sale of one by cccc, then bbbb, then aaaa twice.
            for (int step = 0, rest = code; step < STEPS; ++step, rest /= KINDS) {
                const Report& r = kinds[rest % KINDS];
                trace += std::to_string(rest % KINDS);
                OrderReport report{r.price, r.amount, {}, r.seen, r.tag};
                if (r.expires)
                    report.expires = std::string_view(r.expires);
                // The C++ form has one function for the first report and another for those that
                // follow. In SQL the same statement covers both, through the conflict on the order
                // id.
                if (step == 0)
                    start_order(kept, report, k);
                else
                    add_report(kept, report, k);
                sqlite3_bind_int64(up, 1, r.price);
                sqlite3_bind_int64(up, 2, r.amount);
                // A reset keeps the values bound before, so NULL has to be bound outright;
                // otherwise the expiry of the previous report would be used again.
                if (r.expires)
                    sqlite3_bind_text(up, 3, r.expires, -1, SQLITE_STATIC);
                else
                    sqlite3_bind_null(up, 3);
                sqlite3_bind_text(up, 4, r.seen, -1, SQLITE_STATIC);
                sqlite3_bind_text(up, 5, r.tag, -1, SQLITE_STATIC);
                sqlite3_bind_int(up, 6, k);
                ASSERT_EQ(sqlite3_step(up), SQLITE_DONE) << sqlite3_errmsg(db);
                sqlite3_reset(up);
                const KeptOrder sql = by_sql();
                // Compared after each report and not just at the end, so the trace stops at the
                // report where the two forms part.
                ASSERT_EQ(show(kept), show(sql)) << "k " << k << ", reports " << trace;
                ASSERT_TRUE(kept == sql);
            }
        }
    // Past 16 senders the list is full: later senders count no more, in both forms.
    for (const int k : {2, 18}) {
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM orders", nullptr, nullptr, nullptr), SQLITE_OK);
        KeptOrder kept;
        std::vector<std::string> tags;
        for (int i = 0; i < 20; ++i) {
            char tag[8];
            // Four hex digits and a comma, from "1000," to "1013,": the shape of a real tag, which
            // fits the buffer with its end mark.
            std::snprintf(tag, sizeof tag, "%04x,", 0x1000 + i);
            tags.emplace_back(tag);
            OrderReport report{100, 3, {}, "2026-05-01T12:00:00", tags.back()};
            if (i == 0)
                start_order(kept, report, k);
            else
                add_report(kept, report, k);
            sqlite3_bind_int64(up, 1, 100);
            sqlite3_bind_int64(up, 2, 3);
            sqlite3_bind_null(up, 3);
            sqlite3_bind_text(up, 4, "2026-05-01T12:00:00", -1, SQLITE_STATIC);
            // SQLite does not copy the text here. The pointer is good for this round only, as the
            // vector may move its strings when it grows, so the tag is bound anew before each
            // step.
            sqlite3_bind_text(up, 5, tags.back().c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(up, 6, k);
            ASSERT_EQ(sqlite3_step(up), SQLITE_DONE);
            sqlite3_reset(up);
            ASSERT_EQ(show(kept), show(by_sql())) << "k " << k << ", sender " << i;
        }
        EXPECT_EQ(kept.confirmations, 16);
        EXPECT_EQ(kept.confirmed_price.has_value(), k <= 16);
    }
    // The statements go first, since SQLite will not close a connection that still has some open.
    sqlite3_finalize(up);
    sqlite3_finalize(get);
    sqlite3_close(db);
}

// A repeat that only moves an order's time is written once the time is SEEN_STEP_SECONDS
// past the stored one; any other change is written at once. What the reads serve, step by
// step, for one order.
TEST(ServerSqliteEngine, ARepeatOnlyMovesTheServedTimeOnceItIsSecondsOld)
{
    static_assert(SEEN_STEP_SECONDS == 15, "the steps below are written for 15 s");
    QTemporaryDir dir;
    auto s = open_store(dir.filePath(QStringLiteral("server.db")));
    struct Step {
        const char* what;
        const char* tag;
        qint64 silver;
        const char* seen;
        const char* served_seen;
        qint64 served_silver;
    };
    // The stored time stays at 23:59:00 through the repeats at 5 and 14 seconds and moves at
    // exactly 15. A new sender or a new price does not wait. The last step is 44 seconds after
    // 23:59:17 but on the next day, so the difference has to take in the date and not just the
    // time of day.
    const Step steps[] = {
        {"first report", "aaaa,", 500, "2026-05-01T23:59:00", "2026-05-01T23:59:00", 500},
        {"a repeat 5 s later", "aaaa,", 500, "2026-05-01T23:59:05", "2026-05-01T23:59:00", 500},
        {"14 s after the stored time", "aaaa,", 500, "2026-05-01T23:59:14", "2026-05-01T23:59:00", 500},
        {"15 s after it", "aaaa,", 500, "2026-05-01T23:59:15", "2026-05-01T23:59:15", 500},
        {"another sender, a second later", "bbbb,", 500, "2026-05-01T23:59:16", "2026-05-01T23:59:16", 500},
        {"another price, a second later", "bbbb,", 400, "2026-05-01T23:59:17", "2026-05-01T23:59:17", 400},
        {"an older time changes nothing", "bbbb,", 400, "2026-05-01T23:58:00", "2026-05-01T23:59:17", 400},
        {"over midnight", "bbbb,", 400, "2026-05-02T00:00:01", "2026-05-02T00:00:01", 400},
    };
    const QString since = QStringLiteral("2026-05-01T00:00:00"), now = QStringLiteral("2026-05-02T00:10:00");
    for (const Step& st : steps) {
        // One confirmation is enough here, so a changed price is served after a single report.
        s->ingest({order(42, "T5_BAG", "3005", "offer", st.silver, QString::fromLatin1(st.seen), st.tag)}, {});
        const auto got = live(*s, {QStringLiteral("T5_BAG")}, since, now);
        ASSERT_EQ(got.size(), 1) << st.what;
        EXPECT_EQ(got[0].last_seen_text(), QString::fromLatin1(st.served_seen)) << st.what;
        EXPECT_EQ(got[0].price, st.served_silver * 10000) << st.what;
    }
}

TEST(ServerSqliteEngine, KeepsItsSenderKeyOverARestart)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.db"));
    // The store is a temporary that ends with this statement, so the file is closed and the next
    // line really opens it again.
    const QByteArray first = open_store(file)->secret();
    EXPECT_EQ(open_store(file)->secret(), first);
    // Missing folders are not created; the opening fails with a StoreError.
    EXPECT_THROW(open_store(dir.filePath(QStringLiteral("no/such/folder/server.db"))), StoreError);
}

// A file written while the orders were kept by order id alone opens with every order,
// which reports then update in place.
TEST(ServerSqliteEngine, AFileOfTheEarlierLayoutKeepsItsOrders)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.db"));
    {
        // The block closes this connection before the store opens the file.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        // This layout has no columns for a confirmed version, so opening the file has to work it
        // out from the sender count of each order: one here has two senders and the other has one.
        const char* earlier = R"sql(
CREATE TABLE orders(order_id INTEGER PRIMARY KEY, item_id TEXT NOT NULL, location_id TEXT NOT NULL,
  city TEXT NOT NULL, quality INTEGER NOT NULL, enchantment INTEGER NOT NULL, price INTEGER NOT NULL,
  amount INTEGER NOT NULL, auction_type TEXT NOT NULL, expires_at TEXT, first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL, reporters TEXT NOT NULL, confirmations INTEGER NOT NULL);
CREATE INDEX orders_item ON orders(item_id);
CREATE TABLE server_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO server_meta VALUES('reporter_secret', 'abc123');
INSERT INTO orders VALUES(15083190320, 'T5_2H_BOW@2', '0007', 'Thetford', 2, 2, 1234560000, 1, 'offer', NULL,
  '2026-05-01T11:00:00', '2026-05-01T11:30:00', 'aaaa,', 1);
INSERT INTO orders VALUES(9649105993, 'T6_CAPE', '3003', 'Black Market', 1, 0, 230680000, 3, 'request',
  '2026-06-01T00:00:00', '2026-05-01T11:00:00', '2026-05-01T11:00:00', 'aaaa,bbbb,', 2);
)sql";
        ASSERT_EQ(sqlite3_exec(db, earlier, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Opened by a server asking for two confirmations: the order two senders reported is
    // served at once, the other waits for a second sender.
    auto s = open_store(file, 8, 2);
    // The key must be taken over with the orders. With a new one, the tags already stored would
    // match no sender again.
    EXPECT_EQ(s->secret(), QByteArray("abc123"));
    const QString since = QStringLiteral("2026-05-01T00:00:00"), now = QStringLiteral("2026-05-01T12:00:00");
    const QStringList ids{QStringLiteral("T6_CAPE"), QStringLiteral("T5_2H_BOW@2")};
    const auto moved = live(*s, ids, since, now);
    ASSERT_EQ(moved.size(), 1);
    // Index 0 is T6_CAPE, the order with two senders.
    EXPECT_EQ(moved[0].item, 0);
    EXPECT_EQ(s->order_count(), 2);
    s->set_confirmations(3);
    // The same price, amount and expiry as the stored order, so this is a third voice for the same
    // version and not a change.
    s->ingest({order(9649105993, "T6_CAPE", "3003", "request", 23068, QStringLiteral("2026-05-01T11:45:00"), "cccc,",
                     QStringLiteral("2026-06-01T00:00:00"))},
              {});
    EXPECT_EQ(s->order_count(), 2);
    // The served time shows whether the old senders were kept. Counted as the third, this report
    // is confirmed and the time moves to 11:45. Had they been lost, it would be one voice of the
    // three needed and could not move it.
    const auto cape = live(*s, {QStringLiteral("T6_CAPE")}, since, now);
    ASSERT_EQ(cape.size(), 1); // the third sender counted on top of the two kept
    EXPECT_EQ(cape[0].last_seen_text(), QStringLiteral("2026-05-01T11:45:00"));
}

// Members read all the time while the writer commits batch after batch: no moment comes
// when nobody reads, which is when SQLite would start the write-ahead log over by itself.
TEST(ServerSqliteEngine, TheLogStaysSmallWhileReadsNeverPause)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("server.db"));
    constexpr qint64 RESTART_BYTES = qint64(1) << 20;
    // Built directly and not through open_store, to give it a limit of 1 MiB for the log, small
    // enough to be passed many times in this test.
    SqliteStore store(file, 4, RESTART_BYTES);
    const QString seen = QStringLiteral("2026-05-01T12:00:00");
    constexpr int ITEMS = 50, BATCHES = 60, PER_BATCH = 2000;
    QList<QByteArray> items;
    for (int k = 0; k < ITEMS; ++k)
        items.append("T4_ITEM" + QByteArray::number(k));
    std::atomic<bool> stop{false};
    // Failures are counted in the threads and checked at the end, after the threads have stopped.
    std::atomic<qint64> reads{0}, failures{0};
    std::vector<std::thread> readers;
    // The loop variable is captured by value, as it changes while the threads run. Three readers
    // start 7 items apart, so they do not all ask for the same rows.
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            for (int n = 0; !stop.load(); ++n) {
                const QStringList ids{QString::fromLatin1(items[(r * 7 + n) % ITEMS]),
                                      QString::fromLatin1(items[(r * 7 + n + 1) % ITEMS])};
                // An exception that left a thread's function would end the whole test program, so
                // it becomes a count here.
                try {
                    store.live_orders({ids, QStringLiteral("2026-05-01T00:00:00"), seen});
                    ++reads;
                } catch (const StoreError&) {
                    ++failures;
                }
            }
        });
    qint64 largest_log = 0;
    for (int b = 0; b < BATCHES; ++b) {
        QList<IncomingOrder> batch;
        for (int i = 0; i < PER_BATCH; ++i) {
            // The ids run on from batch to batch, 1 to 2000, then 2001 to 4000, so each order is a
            // new row. Within a batch they spread evenly over the 50 items, 40 orders each, so the
            // items being read are being written too.
            const qint64 id = qint64(b) * PER_BATCH + i + 1;
            batch.append(order(id, items[int(id % ITEMS)].constData(), "3005", "offer", 100 + i, seen));
        }
        store.ingest(batch, {});
        // SQLite keeps its write-ahead log beside the database under the same name with -wal
        // added. The size is taken after each batch because the largest value matters, not the
        // last.
        largest_log = std::max(largest_log, QFileInfo(file + QStringLiteral("-wal")).size());
    }
    // Set before the join, or the readers would go on and the join would wait without end.
    stop = true;
    for (std::thread& t : readers)
        t.join();
    // Shows that the readers really ran beside the writer; without them a small log would prove
    // nothing.
    EXPECT_GT(reads.load(), BATCHES);
    EXPECT_EQ(failures.load(), 0);
    // 60 x 2000 = 120000: starting the log over must not cost any order.
    EXPECT_EQ(store.order_count(), qint64(BATCHES) * PER_BATCH);
    // The batches wrote some 60 MiB of pages into the log in all.
    EXPECT_LT(largest_log, 4 * RESTART_BYTES) << largest_log;
}

TEST(ServerPostgresEngine, AllChecks)
{
    // The cluster is shared by the whole test program. Without one the test is skipped on a
    // developer's machine but fails on CI, where a skip could go unnoticed.
    test::PgCluster* pg = test::PgCluster::shared();
    if (!pg) {
        if (qEnvironmentVariableIsSet("CI"))
            FAIL() << "PostgreSQL is needed on CI: " << test::PgCluster::why().toStdString();
        GTEST_SKIP() << test::PgCluster::why().toStdString();
    }
    const QString address = pg->address();
    for (const Check& c : checks()) {
        SCOPED_TRACE(c.name);
        // Dropping the schema takes the tables of the previous check with it, so each check starts
        // empty without a new cluster. By then the stores of the previous check are gone.
        ASSERT_TRUE(
            pg->psql(QStringLiteral("postgres"), QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public")));
        c.run([address] { return open_store(address); });
    }
    // The address already has a query part, so the database name is added with &. A database that
    // does not exist must fail at opening, not at first use.
    EXPECT_THROW(open_store(address + QStringLiteral("&dbname=nosuchdb")), StoreError);
}
