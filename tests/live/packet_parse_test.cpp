#include "live/packet_parse.h"

#include "capture_client_fixtures.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString T = QStringLiteral("2026-05-01T10:00:00");

TEST(PacketParse, MarketOrdersOfTheCurrentClientAreKeptExactly)
{
    const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, CLIENT_MARKET_ORDERS, T);
    ASSERT_EQ(p.orders.size(), 3);
    EXPECT_TRUE(p.gold.isEmpty());

    const LiveOrderRow& cape = p.orders[0];
    EXPECT_EQ(cape.order_id, 9649105993LL);
    EXPECT_EQ(cape.item_id, "T6_CAPE");
    EXPECT_EQ(cape.location_id, "3003");
    EXPECT_EQ(cape.quality, 2);
    EXPECT_EQ(cape.enchantment, 0);
    EXPECT_EQ(cape.price_silver, 230680000LL);
    EXPECT_EQ(cape.amount, 41);
    EXPECT_EQ(cape.auction_type, "request");
    EXPECT_EQ(cape.expires, "3026-03-06T06:28:46.935876");
    EXPECT_EQ(cape.received, T);

    // Text location ids stay as they came, leading zeros and market suffixes included;
    // an id that already carries its enchantment keeps it.
    EXPECT_EQ(p.orders[1].location_id, "0007");
    EXPECT_EQ(p.orders[1].item_id, "T5_2H_BOW@2");
    EXPECT_EQ(p.orders[1].price_silver, 24398720000LL);
    EXPECT_EQ(p.orders[2].location_id, "3013-Auction2");
    EXPECT_EQ(p.orders[2].order_id, 15083190377LL);
}

TEST(PacketParse, NumericLocationIdsOfOlderClientsBecomeDecimalText)
{
    const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, CLIENT_MARKET_ORDERS_OLD, T);
    ASSERT_EQ(p.orders.size(), 2);
    EXPECT_EQ(p.orders[0].location_id, "3003");
    EXPECT_EQ(p.orders[1].location_id, "7");
    EXPECT_EQ(p.orders[1].item_id, "T4_BAG@1");
}

TEST(PacketParse, GoldPricesAndTicksAreExactAndPairedByPosition)
{
    ParsedPacket p = parse_packet(TOPIC_GOLD_PRICES, CLIENT_GOLD_PRICES, T);
    ASSERT_EQ(p.gold.size(), 2);
    EXPECT_EQ(p.gold[0].ts, 639117216000000000LL);
    EXPECT_EQ(p.gold[0].price, 45120000);
    EXPECT_EQ(p.gold[1].ts, 639117252000000000LL);

    // Beyond a double's 53 bits: one tick must not be rounded away.
    p = parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":[1,2],"Timestamps":[639117216000000001,639117216000000003,5]})", T);
    ASSERT_EQ(p.gold.size(), 2);
    EXPECT_EQ(p.gold[0].ts, 639117216000000001LL);
    EXPECT_EQ(p.gold[1].ts, 639117216000000003LL);

    EXPECT_TRUE(parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":[1,2]})", T).gold.isEmpty());
    EXPECT_TRUE(parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":7,"Timestamps":[1]})", T).gold.isEmpty());
}

struct KeptCase {
    const char* name;
    QString topic;
    QByteArray body;
    qsizetype orders;
};

class PacketKept : public testing::TestWithParam<KeptCase> {};

TEST_P(PacketKept, RowsKept)
{
    const KeptCase& c = GetParam();
    const ParsedPacket p = parse_packet(c.topic, c.body, T);
    EXPECT_EQ(p.orders.size(), c.orders);
    EXPECT_TRUE(p.gold.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketKept,
    testing::Values(KeptCase{"empty_orders", TOPIC_MARKET_ORDERS, R"({"Orders":[]})", 0},
                    KeptCase{"empty_body", TOPIC_MARKET_ORDERS, "", 0},
                    KeptCase{"no_orders_key", TOPIC_MARKET_ORDERS, R"({"x":1})", 0},
                    KeptCase{"orders_not_a_list", TOPIC_MARKET_ORDERS, R"({"Orders":{"Id":1}})", 0},
                    KeptCase{"order_without_id_left_out", TOPIC_MARKET_ORDERS,
                             R"({"Orders":[{"ItemTypeId":"T4_BAG"},{"Id":5,"ItemTypeId":"T4_BAG"}]})", 1},
                    KeptCase{"other_topic_any_json", QStringLiteral("markethistories.ingest"), "[1,2,3]", 0},
                    KeptCase{"other_topic_orders_ignored", QStringLiteral("marketnotifications"),
                             R"({"Orders":[{"Id":1}]})", 0},
                    KeptCase{"topic_with_query_is_another_topic", QStringLiteral("marketorders.ingest?x=1"),
                             R"({"Orders":[{"Id":1}]})", 0}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    QString topic;
    QByteArray body;
};

class PacketMalformed : public testing::TestWithParam<BadCase> {};

TEST_P(PacketMalformed, Throws)
{
    const BadCase& c = GetParam();
    EXPECT_THROW(parse_packet(c.topic, c.body, T), PacketError);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketMalformed,
    testing::Values(BadCase{"not_json", TOPIC_MARKET_ORDERS, "not json"},
                    BadCase{"not_utf8", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"T4\xff\"}]}"},
                    BadCase{"array_body", TOPIC_MARKET_ORDERS, "[]"},
                    BadCase{"gold_not_object", TOPIC_GOLD_PRICES, "42"},
                    BadCase{"order_not_object", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1},7]})"},
                    BadCase{"other_topic_not_json", QStringLiteral("mapdata.ingest"), "{"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(PacketParse, ErrorTextNamesTheFailure)
{
    try {
        parse_packet(TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1},7]})", T);
        FAIL();
    } catch (const PacketError& e) {
        EXPECT_STREQ(e.what(), "Orders[1] is not an object");
    }
    try {
        parse_packet(TOPIC_MARKET_ORDERS, "{\"a\":", T);
        FAIL();
    } catch (const PacketError& e) {
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
}

TEST(PacketParse, ItemIdNormalisation)
{
    struct Case {
        QJsonValue id;
        QJsonValue ench;
        const char* want;
    };
    const Case cases[] = {
        {QStringLiteral("T4_BAG"), 1, "T4_BAG@1"},
        {QStringLiteral("T4_BAG@2"), 1, "T4_BAG@2"},
        {QStringLiteral("T4_BAG"), 0, "T4_BAG"},
        {QStringLiteral("T6_2H_BOW"), 3, "T6_2H_BOW@3"},
        {QStringLiteral("T6_2H_BOW"), 3.9, "T6_2H_BOW@3"},
        {QStringLiteral("T6_2H_BOW"), QStringLiteral("2"), "T6_2H_BOW@2"},
        {QStringLiteral("T6_2H_BOW"), QStringLiteral("two"), "T6_2H_BOW"},
        {QStringLiteral("T6_2H_BOW"), QJsonValue(QJsonValue::Null), "T6_2H_BOW"},
        {QStringLiteral("T6_2H_BOW"), QJsonValue(QJsonValue::Undefined), "T6_2H_BOW"},
        {QStringLiteral("T6_2H_BOW"), -1, "T6_2H_BOW"},
        {QStringLiteral(""), 2, ""},
        {QJsonValue(QJsonValue::Undefined), 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(norm_item_id(c.id, c.ench), QString::fromLatin1(c.want))
            << c.id.toString().toStdString() << " / " << c.ench.toVariant().toString().toStdString();
}

TEST(PacketParse, OrderWithoutLocationNamesNoMarket)
{
    const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1,"ItemTypeId":"T4_BAG"}]})", T);
    ASSERT_EQ(p.orders.size(), 1);
    EXPECT_EQ(p.orders[0].location_id, "");
    EXPECT_EQ(p.skipped_orders, 0);
}

} // namespace
