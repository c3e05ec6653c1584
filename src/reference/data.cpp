/*
 * Supplies the fixed market tables, takes item ids apart, resolves location ids to city names, and
 * writes amounts and sale fees as text. The tables are function-local statics, built on first use
 * and read-only afterwards. Location ids in their various forms are brought to one text key before
 * lookup. The silver formatters first pass a loosely typed value through read_number, which keeps
 * integers exact, and then through fixed, which rounds independently of the process locale. The
 * fee text draws on the same constants that sale_fee returns.
 */
#include "reference/data.h"

#include "base/i18n.h"

#include <QMetaType>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace korvane {

const QStringList& TIERS_ALL()
{
    static const QStringList tiers{QStringLiteral("T4"), QStringLiteral("T5"), QStringLiteral("T6"),
                                   QStringLiteral("T7"), QStringLiteral("T8")};
    return tiers;
}

// The index equals the enchantment level: entry 0 is the empty suffix of a plain item, entry 3 is
// "@3", which split_item_id reads back as 3.
const QStringList& ENCHANTS_ALL()
{
    static const QStringList enchants{QString(), QStringLiteral("@1"), QStringLiteral("@2"), QStringLiteral("@3"),
                                      QStringLiteral("@4")};
    return enchants;
}

const QMap<int, QString>& QUALITIES()
{
    static const QMap<int, QString> qualities{
        {1, QStringLiteral("Normal")},    {2, QStringLiteral("Good")},        {3, QStringLiteral("Outstanding")},
        {4, QStringLiteral("Excellent")}, {5, QStringLiteral("Masterpiece")},
    };
    return qualities;
}

// Gives "3 Outstanding" for 3; a number outside the table, such as 7, is shown as the bare number.
QString quality_label(int quality)
{
    const auto it = QUALITIES().constFind(quality);
    if (it == QUALITIES().constEnd())
        return QString::number(quality);
    return QString::number(quality) + QLatin1Char(' ') + it.value();
}

const QStringList& ROYAL_CITIES()
{
    static const QStringList cities{QStringLiteral("Bridgewatch"), QStringLiteral("Martlock"),
                                    QStringLiteral("Thetford"), QStringLiteral("Lymhurst"),
                                    QStringLiteral("Fort Sterling")};
    return cities;
}

// Built from ROYAL_CITIES(), so a change to that list carries over here, with Brecilien staying
// last.
const QStringList& SCAN_CITIES()
{
    static const QStringList cities = ROYAL_CITIES() + QStringList{QStringLiteral("Brecilien")};
    return cities;
}

// Keys are the digit forms without leading zeros (the capture client's "0007" and "0301"
// are normalised before lookup), plus the one suffixed market that belongs to a city.
// The portal ids sit at the city they lead to; Caerleon's two markets are 3005 and 3013.
const QHash<QString, QString>& LOCATION_NAMES()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("7"), QStringLiteral("Thetford")},
        {QStringLiteral("301"), QStringLiteral("Thetford")},
        {QStringLiteral("1002"), QStringLiteral("Lymhurst")},
        {QStringLiteral("1301"), QStringLiteral("Lymhurst")},
        {QStringLiteral("2004"), QStringLiteral("Bridgewatch")},
        {QStringLiteral("2301"), QStringLiteral("Bridgewatch")},
        {QStringLiteral("3005"), QStringLiteral("Caerleon")},
        {QStringLiteral("3013"), QStringLiteral("Caerleon")},
        {QStringLiteral("3013-Auction2"), QStringLiteral("Caerleon")},
        {QStringLiteral("3008"), QStringLiteral("Martlock")},
        {QStringLiteral("3301"), QStringLiteral("Martlock")},
        {QStringLiteral("4002"), QStringLiteral("Fort Sterling")},
        {QStringLiteral("4301"), QStringLiteral("Fort Sterling")},
        {QStringLiteral("3003"), QStringLiteral("Black Market")},
        {QStringLiteral("5003"), QStringLiteral("Brecilien")},
    };
    return names;
}

// The reverse of LOCATION_NAMES() with one id per city: where several ids lead to the same city, a
// single one is chosen, such as 3005 for Caerleon. Each id here must also be a key there with the
// same name, or a round trip from name to id and back would break.
const QMap<QString, QString>& CITY_IDS()
{
    static const QMap<QString, QString> ids{
        {QStringLiteral("Thetford"), QStringLiteral("7")},
        {QStringLiteral("Lymhurst"), QStringLiteral("1002")},
        {QStringLiteral("Bridgewatch"), QStringLiteral("2004")},
        {QStringLiteral("Caerleon"), QStringLiteral("3005")},
        {QStringLiteral("Martlock"), QStringLiteral("3008")},
        {QStringLiteral("Fort Sterling"), QStringLiteral("4002")},
        {QStringLiteral("Black Market"), QStringLiteral("3003")},
        {QStringLiteral("Brecilien"), QStringLiteral("5003")},
    };
    return ids;
}

const QList<QPair<QString, QString>>& SERVERS()
{
    static const QList<QPair<QString, QString>> servers{
        {QStringLiteral("Europe"), QStringLiteral("https://europe.albion-online-data.com")},
        {QStringLiteral("Americas"), QStringLiteral("https://west.albion-online-data.com")},
        {QStringLiteral("Asia"), QStringLiteral("https://east.albion-online-data.com")},
    };
    return servers;
}

QString server_base(const QString& key)
{
    for (const auto& [name, base] : SERVERS()) {
        if (name == key)
            return base;
    }
    // The fallback is whichever server stands first, so reordering SERVERS() also changes the
    // default.
    return SERVERS().first().second;
}

// Cuts at the first underscore only, because base ids contain underscores themselves:
// "T5_2H_BOW@1" gives tier "T5", base "2H_BOW" and ench 1. Tier and base are not checked against
// the known lists.
ItemIdParts split_item_id(const QString& item_id)
{
    const qsizetype underscore = item_id.indexOf(QLatin1Char('_'));
    if (underscore < 0)
        throw std::invalid_argument("item id without underscore: " + item_id.toStdString());
    // Counted over the whole id: "T4@_BAG@1" has its second "@" in the tier.
    if (item_id.count(QLatin1Char('@')) > 1)
        throw std::invalid_argument("item id with more than one '@': " + item_id.toStdString());
    ItemIdParts parts;
    parts.tier = item_id.left(underscore);
    const QString rest = item_id.mid(underscore + 1);
    const qsizetype at = rest.indexOf(QLatin1Char('@'));
    // Without a suffix ench keeps its default of 0.
    if (at < 0) {
        parts.base = rest;
        return parts;
    }
    const QString suffix = rest.mid(at + 1);
    bool ok = !suffix.isEmpty();
    // Digits are checked by hand because toLongLong alone would also accept a sign or surrounding
    // spaces, as in "@+1".
    for (const QChar c : suffix)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // toLongLong sets ok again, so a run of digits too large for 64 signed bits is rejected by the
    // same test as a bad character.
    const qint64 level = ok ? suffix.toLongLong(&ok) : 0;
    if (!ok)
        throw std::invalid_argument("item id with an enchantment that is not a 64-bit number: " +
                                    item_id.toStdString());
    parts.base = rest.left(at);
    parts.ench = level;
    return parts;
}

namespace {

// Accepts ASCII digits alone, not those of other scripts, and counts an empty text as no number.
bool all_digits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Bool is left out on purpose of the list's use: such a value is not read as a number, and the
// silver formatters return its text.
bool is_integral_type(int type_id)
{
    switch (type_id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool is_floating_type(int type_id)
{
    return type_id == QMetaType::Double || type_id == QMetaType::Float;
}

// A number read from a value: integers stay exact, everything else goes through double.
struct Number {
    // Empty when the value came from a floating type or decimal text, or does not fit into 64
    // signed bits; value is filled in either way.
    std::optional<qint64> whole;
    double value = 0.0;
};

// Returns nothing for a value that is no finite number, which the formatters take as the sign to
// hand back the original text.
std::optional<Number> read_number(const QVariant& v)
{
    const int type_id = v.metaType().id();
    // Unsigned 64-bit values are handled first, because above the signed maximum a conversion to
    // qint64 could not hold them; those continue as double.
    if (type_id == QMetaType::ULongLong || type_id == QMetaType::ULong) {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return Number{std::nullopt, static_cast<double>(u)};
        return Number{static_cast<qint64>(u), static_cast<double>(u)};
    }
    if (is_integral_type(type_id)) {
        const qint64 i = v.toLongLong();
        return Number{i, static_cast<double>(i)};
    }
    if (is_floating_type(type_id)) {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return std::nullopt;
        return Number{std::nullopt, d};
    }
    if (type_id != QMetaType::QString && type_id != QMetaType::QByteArray)
        return std::nullopt;
    const QString text = v.toString().trimmed();
    bool ok = false;
    // Integer parsing comes first so that long amounts keep all their digits. "1e3" fails here and
    // is read as the double 1000, while "1,5" fails both ways because parsing follows the C
    // locale.
    const qint64 i = text.toLongLong(&ok);
    if (ok)
        return Number{i, static_cast<double>(i)};
    const double d = text.toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return Number{std::nullopt, d};
}

// Fixed notation rounds the exact binary value, halves to even, which is the rounding wanted
// here. to_chars rather than printf: the application object sets the C locale from the
// environment, and a Russian one would write "1,2M".
QString fixed(double value, int decimals)
{
    // The largest double has 309 digits before the point, so 400 characters leave room for a sign,
    // a point and a fair number of decimals; a request that still does not fit takes the fallback
    // below.
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    QString text = QString::fromLatin1(buf, result.ptr - buf);
    // -0.4 rounds to "-0"; a zero has no sign.
    if (text.startsWith(QLatin1Char('-'))) {
        // Decimals have to be looked at as well: -0.04 with one decimal is "-0.0" and becomes
        // "0.0", while "-0.1" keeps its sign.
        bool zero = true;
        for (qsizetype i = 1; i < text.size(); ++i)
            zero = zero && (text[i] == QLatin1Char('0') || text[i] == QLatin1Char('.'));
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

// Expects whole digits with an optional minus and no decimal point. The sign is taken off first,
// or "-123" would count as four characters and become "- 123".
QString group_thousands(const QString& digits_with_sign)
{
    QString sign;
    QString digits = digits_with_sign;
    if (digits.startsWith(QLatin1Char('-'))) {
        sign = QStringLiteral("-");
        digits.remove(0, 1);
    }
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Counts from the right: with seven digits, spaces go before indexes 1 and 4, so 1234567
        // becomes "1 234 567".
        if (i > 0 && (n - i) % 3 == 0)
            out += QLatin1Char(' ');
        out += digits[i];
    }
    return sign + out;
}

} // namespace

QString location_name(const QString& location_id)
{
    QString key = location_id;
    if (all_digits(key)) {
        qsizetype zeros = 0;
        // Stops before the last digit, so "0000" becomes "0" and not an empty key.
        while (zeros < key.size() - 1 && key[zeros] == QLatin1Char('0'))
            ++zeros;
        key.remove(0, zeros);
    }
    const auto it = LOCATION_NAMES().constFind(key);
    // An unknown id is returned as it was passed in, with its leading zeros, not as the shortened
    // key.
    return it == LOCATION_NAMES().constEnd() ? location_id : it.value();
}

QString location_name(const char* location_id)
{
    return location_name(QString::fromUtf8(location_id));
}

QString location_name(const QVariant& location_id)
{
    const int type_id = location_id.metaType().id();
    if (is_integral_type(type_id))
        return location_name(location_id.toString());
    if (is_floating_type(type_id)) {
        // A JSON reader hands whole numbers over as double; 7.0 is the id 7.
        const double d = location_id.toDouble();
        // The limit lies just below 2 to the power of 53, up to which a double holds whole numbers
        // exactly, so the cast loses nothing. Other values, such as 7.5, go through their plain
        // text.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return location_name(QString::number(static_cast<qint64>(d)));
    }
    return location_name(location_id.toString());
}

QString fmt_fixed(double value, int decimals)
{
    return fixed(value, decimals);
}

QString fmt_silver(const QVariant& value)
{
    const auto number = read_number(value);
    if (!number)
        return value.toString();
    // The exact integer is preferred, since a double would lose the last digits of very large
    // amounts; a double 1234.5 rounds to the even 1234 and reads "1 234".
    const QString whole = number->whole ? QString::number(*number->whole) : fixed(number->value, 0);
    return group_thousands(whole);
}

QString fmt_short(const QVariant& value)
{
    const auto number = read_number(value);
    if (!number)
        return value.toString();
    const double v = number->value;
    // The magnitude picks the unit and the signed value is printed, so -1500000 gives "-1.5M".
    // Halves go to even here too: 2500 gives "2k".
    const double magnitude = std::fabs(v);
    if (magnitude >= 1000000.0)
        return fixed(v / 1000000.0, 1) + QLatin1Char('M');
    if (magnitude >= 1000.0)
        return fixed(v / 1000.0, 0) + QLatin1Char('k');
    if (number->whole)
        return QString::number(*number->whole);
    return fixed(v, 0);
}

// Rounds the stored binary value: 0.35 is held slightly below 0.35 and gives "0.3".
QString one_decimal(double value)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return QString::fromLatin1(buf, r.ptr - buf);
}

double sale_fee(SaleWay way, bool premium)
{
    if (way == SaleWay::instant)
        return premium ? SALES_TAX_PREMIUM : SALES_TAX_NO_PREMIUM;
    return premium ? TAX_PREMIUM : TAX_NO_PREMIUM;
}

QString sale_fee_text(SaleWay way, bool premium)
{
    const double tax = premium ? SALES_TAX_PREMIUM : SALES_TAX_NO_PREMIUM;
    const QString tax_pct = fmt_fixed(tax * 100.0, 0);
    const QString premium_text = premium ? i18n::tr("премиум", "premium") : i18n::tr("без премиума", "no premium");
    if (way == SaleWay::instant)
        return i18n::tr("налог %1% (сразу в заказ на покупку, %2)", "tax %1% (instantly into a buy order, %2)")
            .arg(tax_pct, premium_text);
    // In "%1%" the second percent sign is literal text. Passing all arguments in one call fills
    // them in a single pass, so inserted text is not searched for further placeholders.
    return i18n::tr("налог %1% + сбор %2% (ордером на продажу, %3)", "tax %1% + fee %2% (by a sell order, %3)")
        .arg(tax_pct, one_decimal(SETUP_FEE * 100.0), premium_text);
}

SaleWay sale_way_from_text(const QString& text)
{
    // Spaces around the text are ignored but case counts, so "Instant" reads as sell_order.
    return text.trimmed() == QLatin1String("instant") ? SaleWay::instant : SaleWay::sell_order;
}

// The texts must stay in step with sale_way_from_text, so that a stored setting reads back as the
// same way.
QString sale_way_key(SaleWay way)
{
    return way == SaleWay::instant ? QStringLiteral("instant") : QStringLiteral("order");
}

} // namespace korvane
