/*
 * Feeds packet bodies to parse_packet and checks the order rows, gold rows or PacketError that
 * come back. The topic decides which lists are read: orders, gold prices with their ticks, or
 * nothing at all, though the JSON of other topics must still be well formed. Grammar and the shape
 * of the body are strict, while single fields of a wrong kind fall back to empty text or 0.
 * norm_item_id is also called directly, and the last test passes parsed rows on to a temporary
 * database to see what is stored.
 */
#include "live/packet_parse.h"

#include "capture_client_fixtures.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_database.h"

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
    // Must hold before the rows are indexed below, since reading past the end of a QList is
    // undefined.
    ASSERT_EQ(p.orders.size(), 3);
    EXPECT_TRUE(p.gold.isEmpty());

    const LiveOrderRow& cape = p.orders[0];
    // Needs 64 bits: the largest unsigned 32-bit value is 4294967295.
    EXPECT_EQ(cape.order_id, 9649105993LL);
    EXPECT_EQ(cape.item_id, "T6_CAPE");
    EXPECT_EQ(cape.location_id, "3003");
    EXPECT_EQ(cape.quality, 2);
    EXPECT_EQ(cape.enchantment, 0);
    // Prices stay in ten-thousandths of a silver, as sent: 230680000 stands for 23068 silver.
    // Nothing is divided while parsing.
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
    // A JSON number has no leading zeros to keep, so this form gives "7" where a text id could
    // give "0007".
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
    p = parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":[1,2],"Timestamps":[639117216000000001,639117216000000003,5]})",
                     T);
    // Pairing ends with the shorter list: two prices against three ticks make two rows, and the
    // tick 5 is dropped.
    ASSERT_EQ(p.gold.size(), 2);
    // At this size neighbouring doubles lie 128 apart, so a detour through double would turn both
    // ticks into 639117216000000000.
    EXPECT_EQ(p.gold[0].ts, 639117216000000001LL);
    EXPECT_EQ(p.gold[1].ts, 639117216000000003LL);

    // A missing list, or a "Prices" that is no list, gives no rows and no error. Only the pair of
    // lists makes gold rows.
    EXPECT_TRUE(parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":[1,2]})", T).gold.isEmpty());
    EXPECT_TRUE(parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":7,"Timestamps":[1]})", T).gold.isEmpty());
}

// A body that must parse without raising, with the number of orders it leaves. The name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct KeptCase {
    const char* name;
    QString topic;
    QByteArray body;
    qsizetype orders;
};

class PacketKept : public testing::TestWithParam<KeptCase> { };

TEST_P(PacketKept, RowsKept)
{
    const KeptCase& c = GetParam();
    const ParsedPacket p = parse_packet(c.topic, c.body, T);
    EXPECT_EQ(p.orders.size(), c.orders);
    // Holds for the whole table, so a case that yields gold rows does not belong in it.
    EXPECT_TRUE(p.gold.isEmpty());
}

// Bodies that yield few or no rows but are no errors. A missing "Orders", or one that is an
// object, counts as no orders. An order without an id is left out alone: of the two in that case
// the one with Id 5 remains, hence 1. The topic is compared whole, so a query text behind it makes
// it a different topic and its orders are not read.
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

// A body that must raise. There is no expected text, because the table checks just the kind of
// exception; ErrorTextNamesTheFailure looks at the message.
struct BadCase {
    const char* name;
    QString topic;
    QByteArray body;
};

class PacketMalformed : public testing::TestWithParam<BadCase> { };

TEST_P(PacketMalformed, Throws)
{
    const BadCase& c = GetParam();
    // Passes for PacketError or a type derived from it; any other exception fails the case, as
    // does a normal return.
    EXPECT_THROW(parse_packet(c.topic, c.body, T), PacketError);
}

// One bad element rejects the whole packet, good orders before or after it included. Whitespace
// alone raises, unlike the empty body above. The UTF-8 cases sit at the edges of the encoding: C0
// AF spends two bytes on a character that fits in one, ED A0 80 is the surrogate U+D800, and F4 90
// 80 80 is U+110000, one past the last code point. The deeply nested body has matching brackets,
// so its depth is the sole reason to refuse it. Bodies with \x bytes are ordinary literals, since
// a raw string would keep the backslash as text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketMalformed,
    testing::Values(
        BadCase{"not_json", TOPIC_MARKET_ORDERS, "not json"},
        BadCase{"not_utf8", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"T4\xff\"}]}"},
        BadCase{"array_body", TOPIC_MARKET_ORDERS, "[]"}, BadCase{"gold_not_object", TOPIC_GOLD_PRICES, "42"},
        BadCase{"order_not_object", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1},7]})"},
        BadCase{"other_topic_not_json", QStringLiteral("mapdata.ingest"), "{"},
        BadCase{"whitespace_only", TOPIC_MARKET_ORDERS, "  \r\n"},
        BadCase{"trailing_comma_in_list", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1},]})"},
        BadCase{"trailing_comma_in_object", TOPIC_MARKET_ORDERS, R"({"Orders":[],})"},
        BadCase{"leading_zero", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":01}]})"},
        BadCase{"lone_minus", TOPIC_GOLD_PRICES, R"({"Prices":[-]})"},
        BadCase{"fraction_without_digits", TOPIC_GOLD_PRICES, R"({"Prices":[1.]})"},
        BadCase{"fraction_without_integer", TOPIC_GOLD_PRICES, R"({"Prices":[.5]})"},
        BadCase{"exponent_without_digits", TOPIC_GOLD_PRICES, R"({"Prices":[1e]})"},
        BadCase{"plus_sign", TOPIC_GOLD_PRICES, R"({"Prices":[+1]})"},
        BadCase{"nan", TOPIC_GOLD_PRICES, R"({"Prices":[NaN]})"},
        BadCase{"unterminated_string", TOPIC_MARKET_ORDERS, R"({"Orders":[{"ItemTypeId":"T4)"},
        BadCase{"raw_control_character", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"T4\x01\"}]}"},
        BadCase{"unknown_escape", TOPIC_MARKET_ORDERS, R"({"Orders":[{"ItemTypeId":"T4\x"}]})"},
        BadCase{"short_unicode_escape", TOPIC_MARKET_ORDERS, R"({"Orders":[{"ItemTypeId":"\u12G4"}]})"},
        BadCase{"overlong_utf8", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"\xC0\xAF\"}]}"},
        BadCase{"utf8_surrogate", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"\xED\xA0\x80\"}]}"},
        BadCase{"utf8_above_10FFFF", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"\xF4\x90\x80\x80\"}]}"},
        BadCase{"utf8_cut_short", TOPIC_MARKET_ORDERS, "{\"Orders\":[{\"ItemTypeId\":\"\xE2\x82\"}]}"},
        BadCase{"utf8_outside_strings", QStringLiteral("mapdata.ingest"), "{\"a\":\xC3\xA9}"},
        BadCase{"single_quotes", TOPIC_MARKET_ORDERS, "{'Orders':[]}"},
        BadCase{"unquoted_name", TOPIC_MARKET_ORDERS, "{Orders:[]}"},
        BadCase{"missing_colon", TOPIC_MARKET_ORDERS, R"({"Orders" []})"},
        BadCase{"misspelt_literal", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1,"x":tru}]})"},
        BadCase{"garbage_after_object", TOPIC_MARKET_ORDERS, R"({"Orders":[]} x)"},
        BadCase{"two_objects", TOPIC_MARKET_ORDERS, R"({"Orders":[]}{"Orders":[]})"},
        BadCase{"cut_off_packet", TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1,"ItemTypeId":"T4_BAG"})"},
        BadCase{"nested_too_deeply", QStringLiteral("mapdata.ingest"),
                QByteArray(100000, '[') + QByteArray(100000, ']')},
        BadCase{"bad_element_before_good_ones", TOPIC_MARKET_ORDERS, R"({"Orders":[7,{"Id":1}],"Later":[1,2]})"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(PacketParse, ErrorTextNamesTheFailure)
{
    try {
        parse_packet(TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1},7]})", T);
        // Reached only when nothing was thrown; without it a parser that accepted the body would
        // pass this test.
        FAIL();
    } catch (const PacketError& e) {
        // The index counts from 0: the order with Id 1 is element 0, the number 7 is element 1.
        EXPECT_STREQ(e.what(), "Orders[1] is not an object");
    }
    try {
        parse_packet(TOPIC_MARKET_ORDERS, "{\"a\":", T);
        FAIL();
    } catch (const PacketError& e) {
        // The wording of a syntax error is left open; it just must not be empty.
        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
}

TEST(PacketParse, ItemIdNormalisation)
{
    struct Case {
        QJsonValue id;
        // A QJsonValue, so that one table can hold numbers, texts, null and Undefined, which is
        // what QJsonObject returns for a missing key.
        QJsonValue ench;
        const char* want;
    };
    // The suffix is added when the id is not empty, carries no "@" yet and the level reads as a
    // whole number above 0. So 3.9 is cut to 3 and the text "2" counts as 2, while "two", null, a
    // missing level and -1 leave the id bare. An empty or missing id stays empty: "@2" alone would
    // look like an item.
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

TEST(PacketParse, EveryWayJsonCanSpellAValueReadsTheSame)
{
    // The expected row for one order. Fields the body leaves out, or gives in an unusable kind,
    // are expected as "" or 0.
    struct Case {
        const char* name;
        QByteArray body;
        qint64 id;
        const char* item;
        const char* location;
        qint64 quality;
        qint64 price;
        const char* expires;
    };
    const Case cases[] = {
        {"escaped_texts_and_names",
         R"({"Or\u0064ers":[{"\u0049d":7,"ItemTypeId":"T4_BAG\u0040\u0031","EnchantmentLevel":2,)"
         R"("LocationId":"30\/03","Expires":"a\"b\\c\td"}]})",
         7, "T4_BAG@1", "30/03", 0, 0, "a\"b\\c\td"},
        {"numbers_in_other_forms",
         R"({"Orders":[{"Id":"12","QualityLevel":3.0,"UnitPriceSilver":1e2,"LocationId":3003.0}]})", 12, "", "3003", 3,
         100, ""},
        {"fractions_truncate", R"({"Orders":[{"Id":5.9,"QualityLevel":-2.5,"UnitPriceSilver":"98750000"}]})", 5, "", "",
         -2, 98750000, ""},
        {"beyond_double_precision", R"({"Orders":[{"Id":9007199254740993,"UnitPriceSilver":9223372036854775807}]})",
         9007199254740993LL, "", "", 0, 9223372036854775807LL, ""},
        {"non_ascii_texts",
         "{\"Orders\":[{\"Id\":1,\"ItemTypeId\":\"\xD0\x9C\xD0\xB5\xD1\x87\",\"Expires\":"
         "\"\xF0\x9F\x98\x80\\ud83d\\ude00\\ud800\"}]}",
         1, "\xD0\x9C\xD0\xB5\xD1\x87", "", 0, 0, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"whitespace_bom_and_unknown_values",
         "\xEF\xBB\xBF \r\n{ \"x\" : [ {\"Orders\":[7]}, [], {}, true, null, -0.5e-3 ] ,\n\t\"Orders\" : [ { \"Id\" : "
         "3 ,"
         " \"Deep\":{\"a\":[[{\"Id\":9}]]}, \"Amount\" : false } ] } ",
         3, "", "", 0, 0, ""},
        {"last_of_a_repeated_name_counts",
         R"({"Orders":[7],"Orders":[{"Id":1,"Id":4,"LocationId":"0007","LocationId":null}]})", 4, "", "", 0, 0, ""},
        {"scalars_of_the_wrong_kind",
         R"({"Orders":[{"Id":2,"ItemTypeId":true,"QualityLevel":"3a","UnitPriceSilver":[1],)"
         R"("Expires":{"t":1},"LocationId":false}]})",
         2, "", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, c.body, T);
        // Each body holds exactly one usable order. ASSERT guards the reference taken below, and
        // the streamed name tells which spelling failed.
        ASSERT_EQ(p.orders.size(), 1) << c.name;
        const LiveOrderRow& o = p.orders[0];
        EXPECT_EQ(o.order_id, c.id) << c.name;
        EXPECT_EQ(o.item_id, QString::fromUtf8(c.item)) << c.name;
        EXPECT_EQ(o.location_id, QString::fromUtf8(c.location)) << c.name;
        EXPECT_EQ(o.quality, c.quality) << c.name;
        EXPECT_EQ(o.price_silver, c.price) << c.name;
        EXPECT_EQ(o.expires, QString::fromUtf8(c.expires)) << c.name;
    }

    // An id past 64 bits cannot key an order; a repeated "Prices" counts with its last list.
    EXPECT_EQ(parse_packet(TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1e300},{"Id":-1}]})", T).skipped_orders, 1);
    // The later list [5,"6"] replaces [9,9,9] and is paired with the ticks 1 and 2. Either list
    // would give two rows, so it is the price 6, read from a quoted text, that shows which one was
    // used.
    const ParsedPacket gold =
        parse_packet(TOPIC_GOLD_PRICES, R"({"Prices":[9,9,9],"Timestamps":[1,2],"Prices":[5,"6"]})", T);
    ASSERT_EQ(gold.gold.size(), 2);
    EXPECT_EQ(gold.gold[1].ts, 2);
    EXPECT_EQ(gold.gold[1].price, 6);
}

TEST(PacketParse, ManyDistinctTextsInOnePacketStayDistinct)
{
    // More item and location texts than the per-thread text cache has room for, and some
    // repeated: every row must still carry its own.
    QByteArray body = "{\"Orders\":[";
    // With 1700 item texts, orders 1700 to 2999 repeat those of orders 0 to 1299; the 777 location
    // texts come round more than three times.
    constexpr int N = 3000;
    for (int i = 0; i < N; ++i) {
        // The comma goes before every order but the first, because a trailing comma would make the
        // body malformed.
        if (i > 0)
            body += ',';
        // 1700 and 777 share no factor, so a repeated item comes with another location than
        // before: order 0 has location 0, order 1700 location 146. A text taken from the wrong row
        // therefore shows. The ids start at 0, which counts as a usable id.
        body += "{\"Id\":" + QByteArray::number(i) + ",\"ItemTypeId\":\"T4_ITEM_" + QByteArray::number(i % 1700) +
                "\",\"LocationId\":\"" + QByteArray::number(i % 777) + "\",\"AuctionType\":\"" +
                (i % 2 ? "offer" : "request") + "\"}";
    }
    body += "]}";
    const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, body, T);
    ASSERT_EQ(p.orders.size(), N);
    for (int i = 0; i < N; ++i) {
        // Rows must come in packet order, as i is both the position and the source of the expected
        // texts. ASSERT stops at the first wrong row instead of reporting thousands.
        ASSERT_EQ(p.orders[i].item_id, QStringLiteral("T4_ITEM_%1").arg(i % 1700)) << i;
        ASSERT_EQ(p.orders[i].location_id, QString::number(i % 777)) << i;
        ASSERT_EQ(p.orders[i].auction_type, i % 2 ? QStringLiteral("offer") : QStringLiteral("request")) << i;
    }
}

TEST(PacketParse, OrderWithoutLocationNamesNoMarket)
{
    const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, R"({"Orders":[{"Id":1,"ItemTypeId":"T4_BAG"}]})", T);
    ASSERT_EQ(p.orders.size(), 1);
    // The order is kept with an empty location and is not counted as skipped; a missing id, by
    // contrast, costs an order its row.
    EXPECT_EQ(p.orders[0].location_id, "");
    EXPECT_EQ(p.skipped_orders, 0);
}

TEST(PacketParse, OrdersWithoutItemOrUsableLocationAreStoredUnderTextsNamingNothing)
{
    // Stored, not only parsed: a missing field must reach the table as '' and never as NULL.
    struct Case {
        // A piece of the order object, set between "Id" and "UnitPriceSilver" below. It must not
        // be empty or end in a comma, or the body would no longer be valid JSON.
        const char* fields;
        const char* item;
        const char* location;
    };
    // Missing, null, boolean, object, list and empty locations all end as "", while the number
    // 3003 becomes text. An object is not searched for an id inside it, and an empty item gets no
    // "@2" from its level.
    const Case cases[] = {
        {R"("ItemTypeId":"T4_BAG","LocationId":"3003")", "T4_BAG", "3003"},
        {R"("LocationId":"3003")", "", "3003"},
        {R"("ItemTypeId":null,"LocationId":3003)", "", "3003"},
        {R"("ItemTypeId":"","EnchantmentLevel":2,"LocationId":"0007")", "", "0007"},
        {R"("ItemTypeId":"T4_BAG")", "T4_BAG", ""},
        {R"("ItemTypeId":"T4_BAG","LocationId":null)", "T4_BAG", ""},
        {R"("ItemTypeId":"T4_BAG","LocationId":true)", "T4_BAG", ""},
        {R"("ItemTypeId":"T4_BAG","LocationId":{"Id":3003})", "T4_BAG", ""},
        {R"("ItemTypeId":"T4_BAG","LocationId":[3003])", "T4_BAG", ""},
        {R"("ItemTypeId":"T4_BAG","LocationId":"")", "T4_BAG", ""},
    };
    TempDatabase db;
    qint64 id = 0;
    for (const Case& c : cases) {
        // Adds the case's fields to every failure message of this round, since the checks below
        // stream nothing themselves.
        SCOPED_TRACE(c.fields);
        // All cases share one database, so each gets its own order id and the query below finds
        // that case's row alone.
        ++id;
        const QByteArray body =
            "{\"Orders\":[{\"Id\":" + QByteArray::number(id) + "," + c.fields + ",\"UnitPriceSilver\":10000}]}";
        const ParsedPacket p = parse_packet(TOPIC_MARKET_ORDERS, body, T);
        ASSERT_EQ(p.orders.size(), 1);
        db->live().ingest_orders(p.orders);
        // Reads the columns with plain SQL, so the check sees what the table holds and not what
        // the store's own reading makes of it.
        const Rows rows =
            db->raw().query(QStringLiteral("SELECT item_id, location_id FROM live_orders WHERE order_id = ?"), {id});
        // Orders that name no item or no market must still be stored, one row each.
        ASSERT_EQ(rows.size(), 1);
        // Asked separately because a NULL column turns into an empty QString, which equals "" in
        // the text comparisons below; they could not tell the two apart.
        EXPECT_FALSE(rows[0].at(0).isNull());
        EXPECT_FALSE(rows[0].at(1).isNull());
        EXPECT_EQ(rows[0].at(0).toString(), QString::fromLatin1(c.item));
        EXPECT_EQ(rows[0].at(1).toString(), QString::fromLatin1(c.location));
    }
}

} // namespace
