/*
 * Checks the path from a price service's answer to a list of flips: reading JSON rows into
 * PriceEntry, working out the age of a price, and pairing Black Market buy orders with city sell
 * orders. The flip tests build their rows with bm_order and sell_order and run them through
 * flips_of, which measures ages from the fixed NOW. Two JSON readers exist, and the Qt-based one
 * serves as the yardstick for the fast one. Most percentages are compared as exact doubles,
 * because rounding is part of what find_flips promises.
 */
#include "scanner/flip_eval.h"

#include "base/clock.h"
#include "reference/data.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace korvane {
namespace {

// Fixed and in UTC, because the price dates carry no zone and are read as UTC.
const QDateTime NOW = QDateTime(QDate(2024, 5, 1), QTime(14, 0, 0), Qt::UTC);
const QString MARTLOCK = QStringLiteral("Martlock");
const QString LYMHURST = QStringLiteral("Lymhurst");
const QString THETFORD = QStringLiteral("Thetford");

// Writes a date in the service's own form. A negative number of minutes lies in the future.
QString ago(qint64 minutes, qint64 seconds = 0)
{
    return NOW.addSecs(-(minutes * 60 + seconds)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// A row with only the buying side filled in. The sell date is the service's mark for "never", so
// the row cannot pass as an offer by accident.
PriceEntry bm_order(qint64 price, const QString& date = ago(5), int quality = 1)
{
    PriceEntry e;
    e.item_id = QStringLiteral("T4_BAG");
    e.city = BLACK_MARKET;
    e.quality = quality;
    e.buy_price_max = price;
    e.buy_price_max_date = date;
    e.sell_price_min_date = QStringLiteral("0001-01-01T00:00:00");
    return e;
}

// The counterpart of bm_order: only the selling side is filled in, and the buy date is the mark
// for "never".
PriceEntry sell_order(const QString& city, qint64 price, const QString& date = ago(5), int quality = 1)
{
    PriceEntry e;
    e.item_id = QStringLiteral("T4_BAG");
    e.city = city;
    e.quality = quality;
    e.sell_price_min = price;
    e.sell_price_min_date = date;
    e.buy_price_max_date = QStringLiteral("0001-01-01T00:00:00");
    return e;
}

// Runs find_flips with the usual settings: premium tax, prices up to 60 minutes old, all five
// qualities and the default cities. A test names only what it wants to be different.
FlipList flips_of(const QList<PriceEntry>& prices, double tax = TAX_PREMIUM, qint64 max_age = 60,
                  const QList<int>& qualities = {1, 2, 3, 4, 5}, const QStringList& cities = SCAN_CITIES())
{
    return find_flips(prices, qualities, max_age, tax, cities, NOW);
}

// Ages are whole minutes rounded down, and a future date counts as 0. Anything but the exact
// service form gives no age at all, so the price behind it is treated as missing, not as old.
TEST(AgeMinutes, OnlyTheServiceFormFromTwentyTwentyOn)
{
    struct Case {
        QString text;
        std::optional<qint64> age;
    };
    // The refused texts include some with the right length of 19 characters, such as the one with
    // a space in front and a single-digit second, so a length check alone is not enough. The 1582
    // days run from the start of 2020: 1461 for four years with one leap day, then 121 up to the
    // first of May.
    const Case cases[] = {
        {ago(0, 119), 1}, // one minute 59 seconds
        {ago(60), 60},
        {ago(0), 0},
        {ago(-10), 0}, // in the future
        {QStringLiteral("2020-01-01T00:00:00"), 1582 * 1440 + 14 * 60},
        {QStringLiteral("2024-02-29T14:00:00"), 62 * 1440},
        {QStringLiteral("0001-01-01T00:00:00"), std::nullopt},
        {QStringLiteral("2019-12-31T23:59:59"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("2024-05-01T13:45:00Z"), std::nullopt},
        {QStringLiteral("2024-05-01T13:45:00.5"), std::nullopt},
        {QStringLiteral("2024-05-01T13:45:00+00:00"), std::nullopt},
        {QStringLiteral("2024-05-01 13:45:00"), std::nullopt},
        {QStringLiteral(" 2024-05-01T13:45:0"), std::nullopt},
        {QStringLiteral("2024-05-01T13:45"), std::nullopt},
        {QStringLiteral("2023-02-29T00:00:00"), std::nullopt},
        {QStringLiteral("2024-04-31T00:00:00"), std::nullopt},
        {QStringLiteral("2024-13-01T00:00:00"), std::nullopt},
        {QStringLiteral("2024-00-01T00:00:00"), std::nullopt},
        {QStringLiteral("2024-05-00T00:00:00"), std::nullopt},
        {QStringLiteral("2024-05-01T24:00:00"), std::nullopt},
        {QStringLiteral("2024-05-01T13:60:00"), std::nullopt},
        {QStringLiteral("2024-05-01T13:45:60"), std::nullopt},
        {QStringLiteral("2024-05-01T1a:45:00"), std::nullopt},
        {QStringLiteral("２０２４-05-01T13:45:00"), std::nullopt}, // full-width digits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(age_minutes(c.text, NOW), c.age);
    }
}

// Compares the reader's own calendar arithmetic with Qt's, at the places where it is easiest to
// get wrong: the ends of years and of February. 2100 is not a leap year, although it divides by 4,
// while 2400 is one.
TEST(AgeMinutes, AgreesWithTheCalendar)
{
    for (const char* text :
         {"2020-01-01T00:00:00", "2020-02-29T23:59:59", "2021-03-01T00:00:00", "2024-12-31T23:59:59",
          "2100-02-28T12:00:00", "2100-03-01T00:00:00", "2400-02-29T06:07:08", "9999-12-31T23:59:59"}) {
        SCOPED_TRACE(text);
        const QString s = QString::fromLatin1(text);
        // The added Z makes Qt read the text as UTC. Without it the text would be taken as local
        // time and the comparison would depend on the machine.
        const QDateTime utc = QDateTime::fromString(s + QLatin1Char('Z'), Qt::ISODate);
        ASSERT_TRUE(utc.isValid());
        EXPECT_EQ(price_date_seconds(s), utc.toSecsSinceEpoch());
    }
}

// The moment the program passes is its clock's UTC: a date of the wall clock five minutes
// back is five minutes old, whatever the machine's zone.
TEST(AgeMinutes, CountsToTheSystemClocksMoment)
{
    const QString five_minutes_ago =
        QDateTime::currentDateTimeUtc().addSecs(-300).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The date text drops the milliseconds, so the true age is 300 seconds and a bit. Rounding
    // down keeps it at 5 unless the test takes most of a minute to get here.
    EXPECT_EQ(age_minutes(five_minutes_ago, Clock().utc()), 5);
}

TEST(FindFlips, BlackMarketAgainstCityAfterTax)
{
    // The tax comes off the Black Market price first and the result is cut to whole silver; only
    // then is the city price subtracted. The profit and the percentage both rest on the cut 11542.
    const FlipList flips = flips_of({bm_order(12345, ago(7)), sell_order(MARTLOCK, 10000, ago(3))});
    ASSERT_EQ(flips.size(), 1);
    const Flip& f = flips[0];
    EXPECT_EQ(f.quality, 1);
    EXPECT_EQ(f.city, MARTLOCK);
    EXPECT_EQ(f.buy, 10000);
    EXPECT_EQ(f.bm_gross, 12345);
    EXPECT_EQ(f.bm, 11542); // 11542.575 truncated
    EXPECT_EQ(f.profit, 1542);
    EXPECT_EQ(f.pct, 15.42);
    EXPECT_EQ(f.age, 7); // the older of the two prices
}

// Fractions of a silver are dropped, not rounded: 11048.775 becomes 11048. The case of 1000 also
// shows that a whole result must not slip below itself in floating point, as truncating would then
// cost one silver.
TEST(FindFlips, TaxTruncatesTowardZero)
{
    struct Case {
        qint64 bm_gross;
        double tax;
        qint64 bm;
    };
    // A price of 1 leaves 0 after tax and still makes a flip, here with a loss of 100. The largest
    // price does not fit into 32 bits, so neither the input nor the result may be narrowed.
    const Case cases[] = {
        {1000, TAX_PREMIUM, 935},
        {1000, TAX_NO_PREMIUM, 895},
        {1, TAX_PREMIUM, 0},
        {12345, TAX_NO_PREMIUM, 11048}, // 11048.775
        {24000000000, TAX_PREMIUM, 22440000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bm_gross);
        const FlipList flips = flips_of({bm_order(c.bm_gross), sell_order(MARTLOCK, 100)}, c.tax);
        ASSERT_EQ(flips.size(), 1);
        EXPECT_EQ(flips[0].bm, c.bm);
        EXPECT_EQ(flips[0].profit, c.bm - 100);
    }
}

// The percentage is rounded to two decimals by the exact value of the double. A true half goes to
// the even digit, so 0.125 gives 0.12 and 0.375 gives 0.38. Ratios that only look like a half
// follow the side their double lies on: 1 / 4000 is a shade above 0.025 and gives 0.03, while 3 /
// 4000 is a shade below 0.075 and gives 0.07.
TEST(FindFlips, ReturnHasTwoDecimalsHalvesToEven)
{
    struct Case {
        qint64 bm;
        qint64 buy;
        double pct;
    };
    const Case cases[] = {
        {801, 800, 0.12}, // 0.125
        {803, 800, 0.38}, // 0.375
        {799, 800, -0.12},
        {797, 800, -0.38},
        {1000, 3000, -66.67},
        {2000, 1000, 100.0},
        {1, 10001, -99.99},
        {100, 1000000000, -100.0},
        {500, 1000, -50.0},
        {1000, 1000, 0.0},
        // Percentages that land on a half only after rounding; the exact value decides.
        {4001, 4000, 0.03}, // 0.025000000000000001
        {4003, 4000, 0.07}, // 0.074999999999999997
        {7, 4000, -99.83},
        {13, 4000, -99.67},
        {12003, 12000, 0.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bm) + " / " + std::to_string(c.buy));
        // With a tax of 0 the gross price passes through unchanged, so bm and buy alone set the
        // ratio.
        const FlipList flips = flips_of({bm_order(c.bm), sell_order(MARTLOCK, c.buy)}, 0.0);
        ASSERT_EQ(flips.size(), 1);
        EXPECT_EQ(flips[0].pct, c.pct);
    }
}

TEST(FindFlips, ReturnMatchesPrintingWithTwoDecimalsAndReadingBack)
{
    // Sweep many ratios: every one must land on the same double as "%.2f" and back.
    QList<PriceEntry> prices;
    // Made-up names are enough, since find_flips compares a city only with the list it is given.
    QStringList cities;
    for (int i = 0; i < 200; ++i)
        cities << QStringLiteral("C%1").arg(i);
    int mismatches = 0;
    // 572 prices against 200 cities give 114 400 ratios. Even cities cost a multiple of 4000,
    // where the third decimal often falls on a half; odd ones cost uneven amounts that spread over
    // everything else.
    for (qint64 bm = 1; bm <= 4000; bm += 7) {
        prices = {bm_order(bm)};
        for (int i = 0; i < cities.size(); ++i)
            prices << sell_order(cities[i], i % 2 ? 1 + i * 13 + bm % 11 : 4000 * (1 + i % 7));
        for (const Flip& f : flips_of(prices, 0.0, 60, {1}, cities)) {
            // Printing with two decimals rounds the exact binary value, and reading the text back
            // gives the double nearest to it. That makes it the reference for the rounding in
            // find_flips.
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(f.profit) / static_cast<double>(f.buy) * 100.0);
            const double expected = std::strtod(buf, nullptr);
            // Every mismatch is counted, but only the first four are printed, so a broken rounding
            // does not flood the output.
            if (f.pct != expected && ++mismatches < 5)
                ADD_FAILURE() << f.profit << " / " << f.buy << ": " << f.pct << " vs " << buf;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The limit works on the rounded-down age: 60 minutes and 59 seconds still counts as 60 and is
// accepted, while 61 is too old. Either side being too old is enough to lose the flip.
TEST(FindFlips, AgeLimitIsInclusive)
{
    struct Case {
        qint64 bm_age;
        qint64 city_age;
        bool flip;
    };
    const Case cases[] = {
        {60, 60, true},
        {61, 10, false},
        {10, 61, false},
        {0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bm_age) + " / " + std::to_string(c.city_age));
        const FlipList flips =
            flips_of({bm_order(5000, ago(c.bm_age, 30)), sell_order(MARTLOCK, 4000, ago(c.city_age, 59))});
        EXPECT_EQ(flips.size(), c.flip ? 1 : 0);
    }
}

// The highest buy order and the lowest offer win, whatever their place in the list. Among equal
// prices the first one met stays, which shows in the age: 2 and 4 minutes give 4, whereas the
// later twins would have made it 40.
TEST(FindFlips, BestPricesWinAndTiesKeepTheFirst)
{
    const FlipList flips = flips_of({
        bm_order(5000, ago(1)),
        bm_order(7000, ago(2)),
        bm_order(7000, ago(30)), // same price, met later: ignored
        sell_order(MARTLOCK, 3000, ago(3)),
        sell_order(MARTLOCK, 2800, ago(4)),
        sell_order(MARTLOCK, 2800, ago(40)),
    });
    ASSERT_EQ(flips.size(), 1);
    EXPECT_EQ(flips[0].bm_gross, 7000);
    EXPECT_EQ(flips[0].buy, 2800);
    EXPECT_EQ(flips[0].age, 4);
}

// A flip needs a fresh, positive buy order on the Black Market and a fresh, positive offer in one
// of the cities asked for, both of the same quality. Each case takes one of these away and leaves
// the rest in order, so an empty list can be traced to it.
TEST(FindFlips, StaleMissingAndForeignPricesNeverMakeAFlip)
{
    // One minute beyond the default limit of 60 in flips_of.
    const QString stale = ago(61);
    const QString never = QStringLiteral("0001-01-01T00:00:00");
    struct Case {
        const char* what;
        QList<PriceEntry> prices;
    };
    // City names are matched letter by letter, so "martlock" is a foreign city. Caerleon gives
    // nothing because the default list of scanned cities does not have it. A date with a zone mark
    // is not the service's form, so its price counts as undated.
    const Case cases[] = {
        {"no Black Market order", {sell_order(MARTLOCK, 100)}},
        {"stale Black Market order", {bm_order(5000, stale), sell_order(MARTLOCK, 100)}},
        {"Black Market order of 0", {bm_order(0), sell_order(MARTLOCK, 100)}},
        {"Black Market order without date", {bm_order(5000, never), sell_order(MARTLOCK, 100)}},
        {"no city order", {bm_order(5000)}},
        {"stale city order", {bm_order(5000), sell_order(MARTLOCK, 100, stale)}},
        {"city order of 0", {bm_order(5000), sell_order(MARTLOCK, 0)}},
        {"city order with a zone mark", {bm_order(5000), sell_order(MARTLOCK, 100, ago(5) + QLatin1Char('Z'))}},
        {"city not asked for", {bm_order(5000), sell_order(QStringLiteral("Caerleon"), 100)}},
        {"city text differs in case", {bm_order(5000), sell_order(QStringLiteral("martlock"), 100)}},
        {"Black Market order of another quality", {bm_order(5000, ago(5), 2), sell_order(MARTLOCK, 100)}},
        {"Black Market sell order is no buy order", {sell_order(BLACK_MARKET, 5000), sell_order(MARTLOCK, 100)}},
        {"nothing at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(flips_of(c.prices).isEmpty());
    }
}

// find_flips does not sort out losses, so a caller that wants only gains has to filter for itself.
// Here 935 - 1200 = -265, which is -22.08 % of the price paid.
TEST(FindFlips, UnprofitableFlipsAreReturned)
{
    const FlipList flips = flips_of({bm_order(1000), sell_order(MARTLOCK, 1200)});
    ASSERT_EQ(flips.size(), 1);
    EXPECT_EQ(flips[0].profit, 935 - 1200);
    EXPECT_EQ(flips[0].pct, -22.08);
}

// Flips are grouped by quality, in the order in which each quality first appears among the usable
// rows, and within a quality by city in the same manner. The order of the qualities asked for
// plays no part: {1, 3} is passed, yet 3 comes first.
TEST(FindFlips, OrderFollowsFirstOccurrence)
{
    const FlipList flips = flips_of(
        {
            sell_order(LYMHURST, 900, ago(90), 3), // stale: Lymhurst's first kept entry comes later
            sell_order(THETFORD, 800, ago(5), 3),
            bm_order(2000, ago(5), 3),
            sell_order(MARTLOCK, 700, ago(5), 1),
            sell_order(LYMHURST, 950, ago(5), 3),
            bm_order(1500, ago(5), 1),
            sell_order(THETFORD, 650, ago(5), 1),
            bm_order(3000, ago(5), 4), // quality not asked for
            sell_order(MARTLOCK, 100, ago(5), 4),
        },
        TAX_PREMIUM, 60, {1, 3});
    // The stale Lymhurst row does not hold a place, so Thetford leads quality 3 and Lymhurst
    // follows with its later row. Quality 4 was not asked for and is missing although both of its
    // sides are there.
    const QList<std::pair<int, QString>> expected{{3, THETFORD}, {3, LYMHURST}, {1, MARTLOCK}, {1, THETFORD}};
    ASSERT_EQ(flips.size(), expected.size());
    for (qsizetype i = 0; i < flips.size(); ++i) {
        EXPECT_EQ(flips[i].quality, expected[i].first) << i;
        EXPECT_EQ(flips[i].city, expected[i].second) << i;
    }
    // The price is that of the fresh row, not the cheaper 900 of the stale one.
    EXPECT_EQ(flips[1].buy, 950);
}

// A buy order is not used up by the first city: each city gets its own flip against it. The age is
// worked out per pair, so the order's 12 minutes stand against Martlock's 2, but Brecilien's 20
// outweigh them.
TEST(FindFlips, OneBlackMarketOrderServesEveryCity)
{
    const FlipList flips = flips_of({bm_order(10000, ago(12)), sell_order(MARTLOCK, 8000, ago(2)),
                                     sell_order(QStringLiteral("Brecilien"), 9000, ago(20))});
    ASSERT_EQ(flips.size(), 2);
    EXPECT_EQ(flips[0].age, 12);
    EXPECT_EQ(flips[1].age, 20);
    EXPECT_EQ(flips[1].city, QStringLiteral("Brecilien"));
    EXPECT_EQ(flips[0].bm, flips[1].bm);
}

TEST(PriceEntriesFromJson, ReadsTheServiceRow)
{
    // One row as the Europe server sends it.
    const QByteArray body = R"([{"item_id":"T4_BAG","city":"Caerleon","quality":1,"sell_price_min":8499,)"
                            R"("sell_price_min_date":"2026-08-03T13:10:00","sell_price_max":8500,)"
                            R"("sell_price_max_date":"2026-08-03T13:10:00","buy_price_min":8,)"
                            R"("buy_price_min_date":"2026-08-02T22:10:00","buy_price_max":4878,)"
                            R"("buy_price_max_date":"2026-08-02T22:10:00"}])";
    // Of the eight prices and dates in a row only the lowest offer and the highest buy order are
    // taken, each with its own date. The others must not slip into their place.
    const QList<PriceEntry> entries = price_entries_from_json(QJsonDocument::fromJson(body).array());
    ASSERT_EQ(entries.size(), 1);
    const PriceEntry& e = entries[0];
    EXPECT_EQ(e.item_id, QStringLiteral("T4_BAG"));
    EXPECT_EQ(e.city, QStringLiteral("Caerleon"));
    EXPECT_EQ(e.quality, 1);
    EXPECT_EQ(e.sell_price_min, 8499);
    EXPECT_EQ(e.sell_price_min_date, QStringLiteral("2026-08-03T13:10:00"));
    EXPECT_EQ(e.buy_price_max, 4878);
    EXPECT_EQ(e.buy_price_max_date, QStringLiteral("2026-08-02T22:10:00"));
}

// price_entries_from_text may be quicker but must not judge differently from
// price_entries_from_json. Each text goes through both, and they have to agree on refusing it or
// on every row and field. A new rule in one reader therefore has to go into the other as well.
TEST(PriceEntriesFromText, ReadsExactlyWhatTheQtReaderReads)
{
    // The scan's fast reader against the reference one over the same texts: the same rows
    // kept with the same values, and the same answers refused as a whole.
    const char* const bodies[] = {
        R"([{"item_id":"T4_BAG","city":"Caerleon","quality":1,"sell_price_min":8499,"sell_price_min_date":"2026-08-03T13:10:00","sell_price_max":8500,"sell_price_max_date":"2026-08-03T13:10:00","buy_price_min":8,"buy_price_min_date":"2026-08-02T22:10:00","buy_price_max":4878,"buy_price_max_date":"2026-08-02T22:10:00"}])",
        R"([{"item_id":"T4_BAG","city":"Black Market","quality":3,"sell_price_min":0,"sell_price_min_date":"0001-01-01T00:00:00","buy_price_max":0,"buy_price_max_date":"0001-01-01T00:00:00"}])",
        R"([{"item_id":"A_1","city":"Martlock","quality":2,"sell_price_min":100,"buy_price_max":0}, "not an object", 17, null,
            {"city":"Martlock","sell_price_min":100}, {"item_id":"B_1","sell_price_min":100},
            {"item_id":"C_0","city":null,"buy_price_max":100}, {"item_id":"B_2","city":3008,"sell_price_min":100},
            {"item_id":5,"city":"Martlock","sell_price_min":100}, {"item_id":"B_3","city":"Martlock","sell_price_min":"100"},
            {"item_id":"B_4","city":"Martlock","sell_price_min":12.5}, {"item_id":"B_5","city":"Martlock","sell_price_min":-1},
            {"item_id":"B_6","city":"Martlock","buy_price_max":1e30}, {"item_id":"B_8","city":"Martlock","quality":"3"},
            {"item_id":"B_9","city":"Martlock","quality":1.5}, {"item_id":"B_10","city":"Martlock","buy_price_max":true},
            {"item_id":"B_11","city":"Martlock","quality":99999999999},
            {"item_id":"C_1","city":"Black Market","buy_price_max":24000000000,"buy_price_max_date":"2024-05-01T13:00:00"},
            {"item_id":"C_2","city":"Black Market","buy_price_max":9007199254740993},
            {"item_id":"C_3","city":"Martlock","sell_price_min":null,"buy_price_max":5,"sell_price_min_date":7},
            {"item_id":"C_4","city":"Martlock","sell_price_min":100.0}, {"item_id":"C_5","quality":-0,"buy_price_max":1E3},
            {"item_id":"C_6","buy_price_max":18446744073709551615}, {"item_id":"C_7","buy_price_max":9223372036854775807}])",
        // Numbers beyond 64 bits and a lone surrogate are valid JSON: their rows are judged one by one.
        R"([{"item_id":"B_7","city":"Martlock","buy_price_max":99999999999999999999}, {"item_id":"D_1","buy_price_max":1}])",
        R"([{"item_id":"\ud800","buy_price_max":1}, {"item_id":"D_2","buy_price_max":2}])",
        // Escapes, a member named twice (the last counts), unknown members of every kind.
        R"([{"item_id":"\u0054\u0034_BAG","city":"Fort Sterling","quality":1,"quality":4,"x":{"y":[1,{"z":null}]},"sell_price_min":7}])",
        R"([])",
        // Refused whole: not JSON, not an array, cut short, bad UTF-8.
        R"({"item_id":"T4_BAG"})",
        R"([{"item_id":"T4_BAG",}])",
        R"([{"item_id":"T4_BAG"})",
        "[{\"item_id\":\"T4_\xff\"}]",
        "",
        "null",
    };
    for (const char* text : bodies) {
        SCOPED_TRACE(text);
        const QByteArray body(text);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
        // Valid JSON is not enough: an object at the top level parses without an error but has to
        // be refused too.
        const bool qt_reads = error.error == QJsonParseError::NoError && doc.isArray();
        // The fast reader gets a copy of its own, and comparing it with the original afterwards
        // shows whether the reader wrote into the text while parsing.
        QByteArray copy = body;
        const std::optional<QList<PriceEntry>> fast = price_entries_from_text(copy);
        ASSERT_EQ(fast.has_value(), qt_reads);
        EXPECT_EQ(copy, body) << "the text itself is left as it was";
        if (!qt_reads)
            continue;
        // Only reached when both readers accepted the text; a refused one has no rows to compare.
        const QList<PriceEntry> want = price_entries_from_json(doc.array());
        // Stops here if the number of rows differs, since the loop below reads both lists by the
        // same index.
        ASSERT_EQ(fast->size(), want.size());
        for (qsizetype i = 0; i < want.size(); ++i) {
            const PriceEntry& a = (*fast)[i];
            const PriceEntry& b = want[i];
            EXPECT_EQ(a.item_id, b.item_id) << i;
            EXPECT_EQ(a.city, b.city) << i;
            // Qt calls a null string equal to an empty one, so the comparison above cannot tell a
            // missing city from an empty one. This line holds the two readers to the same choice.
            EXPECT_EQ(a.city.isNull(), b.city.isNull()) << i;
            EXPECT_EQ(a.quality, b.quality) << i;
            EXPECT_EQ(a.sell_price_min, b.sell_price_min) << i;
            EXPECT_EQ(a.sell_price_min_date, b.sell_price_min_date) << i;
            EXPECT_EQ(a.buy_price_max, b.buy_price_max) << i;
            EXPECT_EQ(a.buy_price_max_date, b.buy_price_max_date) << i;
        }
    }
}

// A bad row is dropped by itself and the rest of the answer is kept. An item id has to be text, a
// price a whole number from 0 up that fits into 64 bits, and a quality a whole number in range.
// Missing or null prices are no error, and 100.0 passes as a whole number.
TEST(PriceEntriesFromJson, SkipsMalformedRowsAndKeepsTheRest)
{
    const QByteArray body = R"([
        {"item_id":"A_1","city":"Martlock","quality":2,"sell_price_min":100,"buy_price_max":0},
        "not an object",
        17,
        null,
        {"city":"Martlock","sell_price_min":100},
        {"item_id":"B_1","sell_price_min":100},
        {"item_id":"C_0","city":null,"buy_price_max":100},
        {"item_id":"B_2","city":3008,"sell_price_min":100},
        {"item_id":5,"city":"Martlock","sell_price_min":100},
        {"item_id":"B_3","city":"Martlock","sell_price_min":"100"},
        {"item_id":"B_4","city":"Martlock","sell_price_min":12.5},
        {"item_id":"B_5","city":"Martlock","sell_price_min":-1},
        {"item_id":"B_6","city":"Martlock","buy_price_max":1e30},
        {"item_id":"B_7","city":"Martlock","buy_price_max":99999999999999999999},
        {"item_id":"B_8","city":"Martlock","quality":"3"},
        {"item_id":"B_9","city":"Martlock","quality":1.5},
        {"item_id":"B_10","city":"Martlock","buy_price_max":true},
        {"item_id":"B_11","city":"Martlock","quality":99999999999},
        {"item_id":"C_1","city":"Black Market","buy_price_max":24000000000,"buy_price_max_date":"2024-05-01T13:00:00"},
        {"item_id":"C_2","city":"Black Market","buy_price_max":9007199254740993},
        {"item_id":"C_3","city":"Martlock","sell_price_min":null,"buy_price_max":5,"sell_price_min_date":7},
        {"item_id":"C_4","city":"Martlock","sell_price_min":100.0}
    ])";
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // The text has to be valid JSON despite the oversized number in B_7, or the test would show a
    // refused answer and not skipped rows.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    QList<PriceEntry> entries = price_entries_from_json(doc.array());
    QStringList ids;
    for (const PriceEntry& e : entries)
        ids << e.item_id;
    // Comparing the ids first shows which row was wrongly kept or lost, which the bare count below
    // would not tell.
    EXPECT_EQ(ids,
              (QStringList{QStringLiteral("A_1"), QStringLiteral("B_1"), QStringLiteral("C_0"), QStringLiteral("C_1"),
                           QStringLiteral("C_2"), QStringLiteral("C_3"), QStringLiteral("C_4")}));
    ASSERT_EQ(entries.size(), 7);
    // No city (absent or null) is kept as the empty city, for the price cache.
    EXPECT_EQ(entries[1].city, QString());
    EXPECT_EQ(entries[2].city, QString());
    // Takes out B_1 and C_0, the two rows without a city. From here on the indexes mean A_1, C_1,
    // C_2, C_3 and C_4.
    entries.remove(1, 2);
    EXPECT_EQ(entries[0].quality, 2);
    EXPECT_EQ(entries[1].quality, 1); // absent counts as quality 1
    EXPECT_EQ(entries[1].buy_price_max, 24000000000);
    EXPECT_EQ(entries[1].sell_price_min, 0);               // absent: no order
    EXPECT_EQ(entries[2].buy_price_max, 9007199254740993); // beyond a double's exact range
    // C_3 has a null price, which reads as no order, and the row survives with its buy order of 5.
    EXPECT_EQ(entries[3].sell_price_min, 0);
    EXPECT_EQ(entries[3].buy_price_max, 5);
    // The date was a number. Unlike a price of the wrong type, that costs only the date and not
    // the row.
    EXPECT_TRUE(entries[3].sell_price_min_date.isEmpty());
    EXPECT_EQ(entries[4].sell_price_min, 100);
}

// Queued signals between threads need their argument types known to Qt by name. Registering twice
// has to be harmless, so that every user may do it without asking whether another already has.
TEST(FlipMetatypes, RegisteredForQueuedSignals)
{
    register_flip_metatypes();
    register_flip_metatypes();
    EXPECT_TRUE(QMetaType::fromName("korvane::Flip").isValid());
    EXPECT_TRUE(QMetaType::fromName("korvane::FlipList").isValid());
    Flip f;
    f.item_id = QStringLiteral("T4_BAG");
    f.profit = 42;
    // Sends a list through QVariant and back, to show that the whole list and its fields survive
    // being wrapped.
    const QVariant v = QVariant::fromValue(FlipList{f});
    ASSERT_EQ(v.value<FlipList>().size(), 1);
    EXPECT_EQ(v.value<FlipList>()[0].profit, 42);
}

} // namespace
} // namespace korvane
