#include "live/feed_order.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

const QString T = QStringLiteral("2027-01-03T01:00:00");

// community-feed-marketorder.json, one message of the feed as it is published.
const QByteArray SAMPLE =
    R"({"Id":15033872291,"ItemTypeId":"T6_2H_BOW@1","ItemGroupTypeId":"T6_2H_BOW","LocationId":3003,)"
    R"("QualityLevel":2,"EnchantmentLevel":1,"UnitPriceSilver":152300,"Amount":4,)"
    R"("AuctionType":"request","Expires":"2027-01-31T18:04:11.605927"})";

TEST(FeedOrder, APublishedOrderBecomesAStoreRowInTenThousandths)
{
    const FeedOrderRead r = read_feed_order(SAMPLE, T);
    ASSERT_TRUE(r.row) << r.reason.toStdString();
    EXPECT_EQ(r.row->order_id, 15033872291LL);
    EXPECT_EQ(r.row->item_id, "T6_2H_BOW@1");
    EXPECT_EQ(r.row->location_id, "3003");
    EXPECT_EQ(r.row->quality, 2);
    EXPECT_EQ(r.row->enchantment, 1);
    EXPECT_EQ(r.row->price_silver, 1523000000LL);
    EXPECT_EQ(r.row->amount, 4);
    EXPECT_EQ(r.row->auction_type, "request");
    EXPECT_EQ(r.row->expires, "2027-01-31T18:04:11.605927");
    EXPECT_EQ(r.row->received, T);
    EXPECT_TRUE(r.row->feed);

    // Thetford as the feed numbers it, and a price near the top of the game's range.
    QByteArray city = SAMPLE;
    city.replace("\"LocationId\":3003", "\"LocationId\":7").replace("152300", "2400000000");
    const FeedOrderRead t = read_feed_order(city, T);
    ASSERT_TRUE(t.row);
    EXPECT_EQ(t.row->location_id, "7");
    EXPECT_EQ(t.row->price_silver, 24000000000000LL);
}

struct Bad {
    const char* name;
    QByteArray from;
    QByteArray to;
};

class FeedOrderRefused : public ::testing::TestWithParam<Bad> { };

TEST_P(FeedOrderRefused, NothingToStore)
{
    QByteArray payload = SAMPLE;
    payload.replace(GetParam().from, GetParam().to);
    ASSERT_NE(payload, SAMPLE) << GetParam().name;
    const FeedOrderRead r = read_feed_order(payload, T);
    EXPECT_FALSE(r.row) << GetParam().name;
    EXPECT_FALSE(r.reason.isEmpty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FeedOrderRefused,
    ::testing::Values(Bad{"not json", SAMPLE, "garbage"}, Bad{"an array", SAMPLE, "[" + SAMPLE + "]"},
                      Bad{"two orders", SAMPLE, SAMPLE + "," + SAMPLE},
                      Bad{"json after the order", SAMPLE, SAMPLE + "],\"Orders\":[" + SAMPLE},
                      Bad{"no id", "\"Id\":15033872291,", ""}, Bad{"id zero", "15033872291", "0"},
                      Bad{"no item", "\"ItemTypeId\":\"T6_2H_BOW@1\",", ""},
                      Bad{"no location", "\"LocationId\":3003,", ""},
                      Bad{"unknown location", "\"LocationId\":3003", "\"LocationId\":1234"},
                      Bad{"location as text of a portal", "\"LocationId\":3003", "\"LocationId\":\"3013-Auction2\""},
                      Bad{"negative price", "152300", "-152300"}, Bad{"zero price", "152300", "0"},
                      Bad{"price that overflows", "152300", "922337203685477580"},
                      Bad{"price as a word", "152300", "\"cheap\""}, Bad{"no amount", "\"Amount\":4,", ""},
                      Bad{"negative amount", "\"Amount\":4", "\"Amount\":-4"},
                      Bad{"unknown auction type", "\"request\"", "\"auction\""},
                      Bad{"quality out of range", "\"QualityLevel\":2", "\"QualityLevel\":9"},
                      Bad{"enchantment out of range", "\"EnchantmentLevel\":1", "\"EnchantmentLevel\":7"}));

} // namespace
