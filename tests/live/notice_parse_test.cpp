/*
 * Feeds request bodies to parse_market_notice and checks which of three outcomes follows: a filled
 * MarketNotice, an empty optional when the body carries no mail, or a PacketError when it cannot
 * be read. Captured client mails come first, then sparse and odd ones, then bodies that give
 * nothing. The tests share just the fixed time T and can run in any order.
 */
#include "live/notice_parse.h"

#include "capture_client_fixtures.h"
#include "live/packet_parse.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// A fixed receive time, so that received can be compared with an exact text instead of a clock
// reading.
const QString T = QStringLiteral("2027-01-03T10:00:00");

TEST(NoticeParse, TheClientsTwoMailsAreReadAsSent)
{
    const std::optional<MarketNotice> sale = parse_market_notice(CLIENT_SALES_NOTIFICATION, T);
    // ASSERT leaves the test here if nothing was read; the lines below would otherwise dereference
    // an empty optional.
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->kind, NOTICE_SALE);
    EXPECT_EQ(sale->mail_id, 184467201);
    EXPECT_EQ(sale->character, "Osrik");
    EXPECT_EQ(sale->character_id, "a3f1c2d4-5b6e-4f70-8a91-b2c3d4e5f607");
    EXPECT_EQ(sale->item_id, "T6_2H_BOW@1");
    EXPECT_EQ(sale->location_id, "3003");
    EXPECT_EQ(sale->amount, 3);
    EXPECT_EQ(sale->unit_price, 152300); // whole silver already, not ten-thousandths
    // Absent, not 0: a reader can tell "no count sent" from "none sold". The expiry below does
    // fill it.
    EXPECT_EQ(sale->sold, std::nullopt);
    EXPECT_EQ(sale->expires, "2027-01-31T18:04:11Z");
    EXPECT_EQ(sale->received, T);

    const std::optional<MarketNotice> expiry = parse_market_notice(CLIENT_EXPIRY_NOTIFICATION, T);
    ASSERT_TRUE(expiry);
    EXPECT_EQ(expiry->kind, NOTICE_EXPIRY);
    EXPECT_EQ(expiry->mail_id, 184467388);
    EXPECT_EQ(expiry->item_id, "5"); // the client's fault, kept as sent
    EXPECT_EQ(expiry->location_id, "0007");
    EXPECT_EQ(expiry->amount, 5);
    EXPECT_EQ(expiry->sold, 2);
    EXPECT_EQ(expiry->unit_price, 48900);
}

TEST(NoticeParse, MissingAndOddFieldsStayAbsentInsteadOfMadeUp)
{
    struct Case {
        const char* body;
        // Optional, because a missing number and a sent 0 are different results: the empty
        // notification expects nullopt, the third case a price of 0.
        std::optional<qint64> mail_id, amount, price;
        // Texts have no absent state here; a missing name or location is expected as "".
        const char* character;
        const char* location;
        const char* kind;
    };
    // Number and text forms are both accepted: location 3005 becomes "3005", and the quoted "9"
    // and "4" become 9 and 4.
    const Case cases[] = {
        // blanks: the client had not seen the character yet
        {R"({"CharacterId":"","CharacterName":"","NotificationType":"SalesNotification","Notification":{"Id":7,"ItemTypeId":"T4_BAG","LocationId":"3003","Amount":1,"UnitPriceSilver":10}})",
         7, 1, 10, "", "3003", "sale"},
        // nothing but the type and an empty notification
        {R"({"NotificationType":"SalesNotification","Notification":{}})", std::nullopt, std::nullopt, std::nullopt, "",
         "", "sale"},
        // negative and zero values are kept as they came; the matching refuses them
        {R"({"CharacterName":"A","NotificationType":"SalesNotification","Notification":{"Id":8,"Amount":-2,"UnitPriceSilver":0,"LocationId":3005}})",
         8, -2, 0, "A", "3005", "sale"},
        // a type nobody knows is kept as its text
        {R"({"NotificationType":"Whatever","Notification":{"Id":"9","Amount":"4"}})", 9, 4, std::nullopt, "", "",
         "Whatever"},
    };
    for (const Case& c : cases) {
        const std::optional<MarketNotice> n = parse_market_notice(QByteArray(c.body), T);
        ASSERT_TRUE(n) << c.body;
        EXPECT_EQ(n->mail_id, c.mail_id) << c.body;
        EXPECT_EQ(n->amount, c.amount) << c.body;
        EXPECT_EQ(n->unit_price, c.price) << c.body;
        EXPECT_EQ(n->character, QString::fromUtf8(c.character)) << c.body;
        EXPECT_EQ(n->location_id, QString::fromUtf8(c.location)) << c.body;
        EXPECT_EQ(n->kind, QString::fromUtf8(c.kind)) << c.body;
    }
}

TEST(NoticeParse, MalformedBodiesRaiseAndBodiesWithoutAMailKeepNothing)
{
    // Both the outer body and "Notification" must be objects. The byte 0xFF cannot occur in UTF-8,
    // so that body fails although its brackets match.
    for (const char* bad : {"not json", "[1,2]", "\"text\"", R"({"Notification":[1]})", R"({"Notification":5})",
                            "{\"CharacterName\":\"\xff\",\"Notification\":{}}", R"({"Notification":{"Id":1})"})
        EXPECT_THROW(parse_market_notice(QByteArray(bad), T), PacketError) << bad;
    // An empty body is no valid JSON, yet it counts as "no mail" and does not raise. What matters
    // is the missing "Notification": an empty one still gave a notice above.
    for (const char* none : {"", "{}", R"({"Type":"sold"})"})
        EXPECT_EQ(parse_market_notice(QByteArray(none), T), std::nullopt) << none;
}

} // namespace
