/*
 * Checks the client of the live order server from both ends: a fake HTTP server shows what request
 * is sent, and canned bodies show how answers are read. fetch_live_orders gives an empty optional
 * when the request or the answer as a whole fails, whereas a single odd order is dropped and the
 * others stay. The percent encoding used for the item list is checked separately.
 */
#include "scanner/data_server.h"

#include "fake_http_server.h"

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::FakeHttpServer;
using korvane::test::HttpReply;
using korvane::test::HttpRequestRecord;

TEST(DataServer, PercentEncodingKeepsOnlyTheUnreservedBytes)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The slash stays as it is, while the comma, the @ and the space are escaped. Text is encoded
    // by its UTF-8 bytes, so one Cyrillic letter becomes two escapes. The percent sign itself
    // turns into %25, so encoding a text twice would change it again.
    for (const Case& c : {Case{"T4_BAG,T5_BAG@1", "T4_BAG%2CT5_BAG%401"}, Case{"a.b-c~d/e", "a.b-c~d/e"},
                          Case{"Black Market", "Black%20Market"}, Case{"я", "%D1%8F"}, Case{"%&=?#+", "%25%26%3D%3F%23%2B"}}) {
        EXPECT_EQ(percent_encode(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(DataServer, LiveOrdersRequestAsTheServerSeesIt)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        return HttpReply::json(R"({"orders":[{"item_id":"T5_BAG@1","city":"Black Market","quality":2,)"
                               R"("auction_type":"request","price":24398720000,"amount":3,"updated_at":"2026-08-03T13:10:00"}]})");
    });
    QStringList ids{QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG@1")};
    // Brings the list to 152 ids, to show that it is cut to the limit and not spread over several
    // requests.
    for (int i = 0; i < 150; ++i)
        ids.append(QStringLiteral("T8_X%1").arg(i));
    // The extra slash after the base must not show up in the request path checked below.
    const auto orders = fetch_live_orders(server.base_url() + QStringLiteral("/"), 30, ids, 3000);
    ASSERT_TRUE(orders.has_value());
    ASSERT_EQ(orders->size(), 1);
    EXPECT_EQ(orders->at(0).price, 24398720000); // whole silver, no scaling
    EXPECT_EQ(orders->at(0).quality, 2);
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].path, QStringLiteral("/api/live/orders"));
    EXPECT_TRUE(reqs[0].query.startsWith(QStringLiteral("max_age_min=30&items=T4_BAG%2CT5_BAG%401%2CT8_X0%2C")));
    // Joined ids have one comma fewer than their number, so this count means that exactly
    // LIVE_ORDERS_MAX_IDS ids were sent.
    EXPECT_EQ(reqs[0].query.count(QStringLiteral("%2C")), LIVE_ORDERS_MAX_IDS - 1);
    EXPECT_EQ(reqs[0].header(QStringLiteral("User-Agent")), QStringLiteral("Korvane/live"));
}

TEST(DataServer, FailuresGiveNothingAndOddOrdersAreSkipped)
{
    FakeHttpServer server;
    // The replies are used up in order: the first call gets status 500, the second gets no answer
    // and ends by its limit of 200 ms.
    server.script({HttpReply::status_only(500), HttpReply::never()});
    EXPECT_FALSE(fetch_live_orders(server.base_url(), 30, {QStringLiteral("T4_BAG")}, 2000).has_value());
    EXPECT_FALSE(fetch_live_orders(server.base_url(), 30, {QStringLiteral("T4_BAG")}, 200).has_value());
    EXPECT_FALSE(fetch_live_orders(QString(), 30, {QStringLiteral("T4_BAG")}).has_value());

    struct Case {
        const char* body;
        // Empty when the body is refused as a whole; otherwise the number of orders kept.
        std::optional<int> orders;
    };
    // An object without orders, or with null in their place, is a valid answer with 0 orders;
    // broken JSON or a bare array is a failure. In the last body one of six entries survives: the
    // others are null, a number, an order without item_id, one with the fractional price 1.5 and
    // one whose amount of 1e300 fits no integer.
    for (const Case& c : {Case{"<html>", std::nullopt}, Case{"[]", std::nullopt}, Case{"{}", 0},
                          Case{R"({"orders":null})", 0}, Case{R"({"orders":[]})", 0},
                          Case{R"({"orders":[null,1,{"city":"Martlock","price":5,"amount":1},)"
                               R"({"item_id":"T4_BAG","price":1.5,"amount":1},)"
                               R"({"item_id":"T4_BAG","price":5,"amount":1e300},)"
                               R"({"item_id":"T4_BAG","city":"Martlock","auction_type":"offer","price":5,"amount":1}]})",
                               1}}) {
        const auto got = parse_live_orders(QByteArray(c.body));
        EXPECT_EQ(got.has_value(), c.orders.has_value()) << c.body;
        // The sizes are compared only if both sides have a list; a mismatch there has already been
        // reported.
        if (got && c.orders) {
            EXPECT_EQ(got->size(), *c.orders) << c.body;
        }
    }
}
