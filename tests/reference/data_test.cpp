/*
 * Checks the reference helpers by tables of input and expected text: splitting item ids, naming
 * markets, picking a server and formatting numbers. The parser throws on malformed ids, while the
 * naming and formatting helpers hand unknown input back as text. The number formatters share their
 * rules: halves go to the even neighbour, zero carries no sign and the decimal mark is a point.
 * The last test changes the C locale of the whole process, so it has to restore it on each way
 * out.
 */
#include "reference/data.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>

namespace korvane {
namespace {

TEST(SplitItemId, TakesTierBaseAndEnchantmentApart)
{
    struct Case {
        const char* id;
        const char* tier;
        const char* base;
        qint64 ench;
    };
    // The tier ends at the first underscore and later ones stay in the base:
    // "T8_2H_KNUCKLES_SET1@4" gives T8, 2H_KNUCKLES_SET1 and 4. No "@" means enchantment 0.
    const Case cases[] = {
        {"T4_BAG@24398720000", "T4", "BAG", 24398720000}, // a number however large, within 64 bits
        {"T4_BAG@9223372036854775807", "T4", "BAG", 9223372036854775807},
        {"T4_BAG", "T4", "BAG", 0},
        {"T8_2H_KNUCKLES_SET1@4", "T8", "2H_KNUCKLES_SET1", 4},
        {"T5_2H_BOW@2", "T5", "2H_BOW", 2},
        {"T6_ARMOR_CLOTH_SET1", "T6", "ARMOR_CLOTH_SET1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ItemIdParts parts = split_item_id(QString::fromLatin1(c.id));
        EXPECT_EQ(parts.tier, QString::fromLatin1(c.tier));
        EXPECT_EQ(parts.base, QString::fromLatin1(c.base));
        EXPECT_EQ(parts.ench, c.ench);
    }
}

TEST(SplitItemId, RejectsMalformedIds)
{
    // The enchantment must be plain digits: a sign is refused even in "+1", and so is an empty
    // part after "@". 9223372036854775808 is one above the 64-bit maximum accepted in the test
    // above, so it has to throw and not wrap round.
    for (const char* id : {"BAG", "", "T5_2H_BOW@1@2", "T5_2H_BOW@x", "T5_2H_BOW@", "T5_2H_BOW@-1", "T4@_BAG@1",
                           "T5_2H_BOW@9223372036854775808", "T5_2H_BOW@+1"}) {
        SCOPED_TRACE(id);
        EXPECT_THROW(split_item_id(QString::fromLatin1(id)), std::invalid_argument);
    }
}

TEST(LocationName, MapsEveryFormTheCaptureClientSends)
{
    struct Case {
        QVariant id;
        const char* name;
    };
    // Numbers and digit strings are matched by value, so 7, 7.0, "7" and "0007" agree. Text with a
    // suffix is matched as written: "3013-Auction2" is Caerleon, but "03013-Auction2" stays as it
    // is. Spaces are not trimmed.
    const Case cases[] = {
        {QStringLiteral("7"), "Thetford"},
        {7, "Thetford"},
        {QStringLiteral("0007"), "Thetford"},
        {qint64(7), "Thetford"},
        {7.0, "Thetford"},
        {QStringLiteral("0301"), "Thetford"},
        {QStringLiteral("301"), "Thetford"},
        {QStringLiteral("1002"), "Lymhurst"},
        {QStringLiteral("1301"), "Lymhurst"},
        {QStringLiteral("2004"), "Bridgewatch"},
        {QStringLiteral("2301"), "Bridgewatch"},
        {QStringLiteral("3008"), "Martlock"},
        {QStringLiteral("3301"), "Martlock"},
        {QStringLiteral("3005"), "Caerleon"},
        {QStringLiteral("3013"), "Caerleon"},
        {QStringLiteral("3013-Auction2"), "Caerleon"},
        {QStringLiteral("4002"), "Fort Sterling"},
        {QStringLiteral("4301"), "Fort Sterling"},
        {3003, "Black Market"},
        {QStringLiteral("3003"), "Black Market"},
        {QStringLiteral("5003"), "Brecilien"},
        // Unknown or foreign markets come back as their text, never as a city.
        {QStringLiteral("9999"), "9999"},
        {9999, "9999"},
        {QStringLiteral("3003-HellDen"), "3003-HellDen"},
        {QStringLiteral("0000-BLACKBANK-2311@BLACKBANK-2311"), "0000-BLACKBANK-2311@BLACKBANK-2311"},
        {QStringLiteral("03013-Auction2"), "03013-Auction2"},
        {QStringLiteral("00"), "00"},
        {QStringLiteral(" 7"), " 7"},
        {-7, "-7"},
        {QString(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toString().toStdString());
        EXPECT_EQ(location_name(c.id), QString::fromLatin1(c.name));
        // Rows that hold a string also go in as a plain QString, and both ways of calling must
        // agree.
        if (c.id.typeId() == QMetaType::QString) {
            EXPECT_EQ(location_name(c.id.toString()), QString::fromLatin1(c.name));
        }
    }
    // A bare literal has to compile and be read as text too.
    EXPECT_EQ(location_name("3013"), QStringLiteral("Caerleon"));
}

TEST(LocationName, EveryCityIdLeadsBackToItsCity)
{
    ASSERT_EQ(CITY_IDS().size(), 8);
    // The two ends of the loop come from separate calls, so CITY_IDS() has to return the same
    // container each time; iterators of two copies could not be compared.
    for (auto it = CITY_IDS().cbegin(); it != CITY_IDS().cend(); ++it)
        EXPECT_EQ(location_name(it.value()), it.key()) << it.value().toStdString();
    EXPECT_EQ(CITY_IDS().value(BLACK_MARKET), QStringLiteral("3003"));
    // A scan city without an id could not be looked up, so each one has to be a key of CITY_IDS().
    for (const QString& city : SCAN_CITIES())
        EXPECT_TRUE(CITY_IDS().contains(city)) << city.toStdString();
}

TEST(ServerBase, KnownKeysAndFallback)
{
    ASSERT_EQ(SERVERS().size(), 3);
    // The order matters, because the first entry is also the fallback for an unknown key, as
    // "Moon" shows below.
    EXPECT_EQ(SERVERS()[0].first, QStringLiteral("Europe"));
    EXPECT_EQ(SERVERS()[1].first, QStringLiteral("Americas"));
    EXPECT_EQ(SERVERS()[2].first, QStringLiteral("Asia"));
    for (const auto& [key, base] : SERVERS()) {
        EXPECT_EQ(server_base(key), base);
        EXPECT_TRUE(base.startsWith(QLatin1String("https://")));
        // Without a trailing slash, a path that begins with one can be appended without doubling
        // it.
        EXPECT_FALSE(base.endsWith(QLatin1Char('/')));
    }
    EXPECT_EQ(server_base(QStringLiteral("Moon")), SERVERS()[0].second);
    EXPECT_EQ(QString::fromLatin1(DATA_SERVER_URL), QString());
}

TEST(QualityLabel, NumberThenEnglishWordInBothLanguages)
{
    EXPECT_EQ(quality_label(1), QStringLiteral("1 Normal"));
    EXPECT_EQ(quality_label(3), QStringLiteral("3 Outstanding"));
    EXPECT_EQ(quality_label(5), QStringLiteral("5 Masterpiece"));
    // A number without a word is shown alone, with no trailing space.
    EXPECT_EQ(quality_label(9), QStringLiteral("9"));
}

// Shared by the silver and the short format. The QVariant lets one table mix int, double, 64-bit
// and string input, which the formatters treat differently.
struct FormatCase {
    QVariant value;
    const char* text;
};

TEST(FmtSilver, RoundsHalvesToEvenAndGroupsBySpaces)
{
    // 1234567.5 lies between an odd and an even number and goes to 1234568, while "1234.5" goes
    // down to 1234. 9007199254740993 is 2^53 + 1, which a double cannot hold, so whole numbers
    // must not pass through one. Text that is no number comes back unchanged.
    const FormatCase cases[] = {
        {0.5, "0"},
        {1.5, "2"},
        {2.5, "2"},
        {3.5, "4"},
        {-0.4, "0"},
        {-2.5, "-2"},
        {0, "0"},
        {999, "999"},
        {1000, "1 000"},
        {-1500, "-1 500"},
        {1234567, "1 234 567"},
        {1234567.5, "1 234 568"},
        {qint64(9007199254740993), "9 007 199 254 740 993"},
        {qint64(-24000000000), "-24 000 000 000"},
        {QStringLiteral("1234.5"), "1 234"},
        {QStringLiteral("12345"), "12 345"},
        {QStringLiteral("abc"), "abc"},
        {QString(), ""},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(fmt_silver(c.value), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(fmt_silver("abc"), QStringLiteral("abc"));
}

TEST(FmtShort, CompactFormRoundsTheExactBinaryValue)
{
    // The unit is chosen before rounding: 999.5 is below 1000 and gives "1000" without a k, and
    // 999999 is below a million and gives "1000k". Thousands have no decimals, so 2500 becomes 2k
    // and 3500 becomes 4k. Nothing is larger than M, hence "24000.0M".
    const FormatCase cases[] = {
        {0, "0"},
        {-0.2, "0"},
        {999.4, "999"},
        {999.5, "1000"},
        {-999.5, "-1000"},
        {1000, "1k"},
        {2500, "2k"},
        {3500, "4k"},
        {-1500, "-2k"},
        {38000, "38k"},
        {999999, "1000k"},
        {1000000, "1.0M"},
        {1250000, "1.2M"},
        {1350000, "1.4M"}, // 1.35 lies just above the half
        {2550000, "2.5M"}, // 2.55 lies just below it
        {-1250000, "-1.2M"},
        {qint64(24000000000), "24000.0M"},
        {QStringLiteral("38000"), "38k"},
        {QStringLiteral("abc"), "abc"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(fmt_short(c.value), QString::fromLatin1(c.text));
    }
}

TEST(FmtFixed, HalvesToEvenOnTheBinaryValueAndNoSignedZero)
{
    // 15.25 and 0.125 are exact in binary, so they are true halves and go to the even digit. 15.35
    // is stored slightly below its decimal value and therefore rounds down. 1e30 prints the digits
    // of the double nearest to it.
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {15.25, 1, "15.2"}, {15.35, 1, "15.3"}, {0.125, 2, "0.12"}, {2.5, 0, "2"},
        {3.5, 0, "4"},      {-0.04, 1, "0.0"},  {123.6, 0, "124"},  {1e30, 0, "1000000000000000019884624838656"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fmt_fixed(c.value, c.decimals), QString::fromLatin1(c.text)) << c.value;
}

TEST(FmtShort, WritesADecimalPointWhateverTheProcessLocale)
{
    // The application object takes the C locale from the environment; printf would then
    // write "1,2M" for a Russian user.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* chosen = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // setlocale returns null for a locale that is not installed. The decimal mark is checked
        // as well, since the name alone does not prove that it is a comma.
        if (std::setlocale(LC_NUMERIC, name) && *std::localeconv()->decimal_point == ',') {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        // Needed before the skip, which leaves the function: a locale may have been set above and
        // then turned down for its decimal mark.
        std::setlocale(LC_NUMERIC, previous.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    const QString millions = fmt_short(1250000);
    const QString negative = fmt_short(-2550000);
    const QString silver = fmt_silver(1234567.5);
    // The texts are produced under the foreign locale and compared only after it is restored, so
    // the checks and their messages run under the old one.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(millions, QStringLiteral("1.2M")) << chosen;
    EXPECT_EQ(negative, QStringLiteral("-2.5M")) << chosen;
    EXPECT_EQ(silver, QStringLiteral("1 234 568")) << chosen;
}

} // namespace
} // namespace korvane
