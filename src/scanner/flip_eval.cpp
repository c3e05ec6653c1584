#include "scanner/flip_eval.h"

#include "reference/data.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVarLengthArray>

#ifdef KORVANE_HAVE_SIMDJSON
#include "scanner/answer_json.h"
#endif

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace korvane {

namespace {

constexpr qint64 BAD_NUMBER = std::numeric_limits<qint64>::min();

// A JSON field that must be a non-negative whole number when present. Absent and null
// give `fallback`; anything else that is not such a number gives BAD_NUMBER.
qint64 whole_field(const QJsonObject& row, QLatin1String key, qint64 fallback)
{
    const QJsonValue v = row.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isDouble())
        return BAD_NUMBER;
    const qint64 n = v.toInteger(BAD_NUMBER); // whole and within 64 bits, or the default
    return n < 0 ? BAD_NUMBER : n;
}

QString text_field(const QJsonObject& row, QLatin1String key)
{
    const QJsonValue v = row.value(key);
    return v.isString() ? v.toString() : QString();
}

int two_digits(const QChar* p)
{
    return (p[0].unicode() - '0') * 10 + (p[1].unicode() - '0');
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

unsigned days_in_month(qint64 y, unsigned m)
{
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : DAYS[m - 1];
}

std::optional<qint64> age_at(QStringView date_text, qint64 now_secs)
{
    const auto then = price_date_seconds(date_text);
    if (!then)
        return std::nullopt;
    const qint64 elapsed = now_secs - *then;
    return elapsed <= 0 ? 0 : elapsed / 60;
}

} // namespace

// Two decimals, halves to even on the exact value of x. The product x*100 is split into
// its rounded value and the exact rounding error, so a product that lands on a half only
// through rounding still goes the way the exact value says; the result is the double
// nearest to the decimal, the same as printing with "%.2f" and reading it back.
double round_two_decimals(double x)
{
    const double p = x * 100.0;
    if (!std::isfinite(p) || std::fabs(p) >= 1e15) {
        // Far outside any price ratio: print exactly (to_chars ignores the process locale).
        char buf[400];
        const auto printed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
        double back = 0.0;
        std::from_chars(buf, printed.ptr, back);
        return back;
    }
    const double err = std::fma(x, 100.0, -p);
    double n = std::nearbyint(p); // ties to even in the default rounding mode
    if (std::fabs(p - std::trunc(p)) == 0.5) {
        if (err > 0)
            n = std::floor(p) + 1.0;
        else if (err < 0)
            n = std::floor(p);
    }
    return (n == 0.0 ? 0.0 : n) / 100.0;
}

QList<PriceEntry> price_entries_from_json(const QJsonArray& rows)
{
    static const QLatin1String ITEM_ID("item_id"), CITY("city"), QUALITY("quality"), SELL("sell_price_min"),
        SELL_DATE("sell_price_min_date"), BUY("buy_price_max"), BUY_DATE("buy_price_max_date");
    QList<PriceEntry> out;
    out.reserve(rows.size());
    for (const QJsonValue& value : rows) {
        if (!value.isObject())
            continue;
        const QJsonObject row = value.toObject();
        const QJsonValue item_id = row.value(ITEM_ID);
        const QJsonValue city = row.value(CITY);
        // A row without a city still belongs in the price cache (as the empty city); it can
        // never become a flip, since no buy city and no Black Market is empty.
        if (!item_id.isString() || !(city.isString() || city.isNull() || city.isUndefined()))
            continue;
        const qint64 quality = whole_field(row, QUALITY, 1);
        const qint64 sell = whole_field(row, SELL, 0);
        const qint64 buy = whole_field(row, BUY, 0);
        if (quality == BAD_NUMBER || quality > std::numeric_limits<int>::max() || sell == BAD_NUMBER ||
            buy == BAD_NUMBER)
            continue;
        PriceEntry e;
        e.item_id = item_id.toString();
        e.city = city.toString();
        e.quality = static_cast<int>(quality);
        e.sell_price_min = sell;
        e.sell_price_min_date = text_field(row, SELL_DATE);
        e.buy_price_max = buy;
        e.buy_price_max_date = text_field(row, BUY_DATE);
        out.append(std::move(e));
    }
    return out;
}

namespace {

std::optional<QList<PriceEntry>> price_entries_through_qt(const QByteArray& body)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    return price_entries_from_json(doc.array());
}

#ifdef KORVANE_HAVE_SIMDJSON

// whole_field of a parsed value: the same numbers pass, read exactly.
qint64 whole_value(const simdjson::dom::element* v, qint64 fallback)
{
    if (!v || v->is_null())
        return fallback;
    const std::optional<qint64> n = exact_integer(*v);
    return n && *n >= 0 ? *n : BAD_NUMBER;
}

// The texts of one answer repeat all the time (40 rows per id, eight markets, dates in
// five-minute steps): each distinct text becomes one shared QString.
class AnswerTexts final {
public:
    QString get(std::string_view bytes)
    {
        const auto it = m_texts.find(bytes);
        if (it != m_texts.end())
            return it->second;
        QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
        m_texts.emplace(bytes, text);
        return text;
    }

private:
    std::unordered_map<std::string_view, QString> m_texts; // views into the parser's own copy
};

std::optional<QList<PriceEntry>> price_entries_through_simdjson(QByteArray& body, bool& fall_back)
{
    simdjson::dom::element doc;
    const AnswerParse parsed = parse_answer(body, doc);
    if (parsed == AnswerParse::AskQt) {
        fall_back = true; // Qt reads it, and the rules below then judge it row by row
        return std::nullopt;
    }
    simdjson::dom::array rows;
    if (parsed != AnswerParse::Parsed || doc.get_array().get(rows))
        return std::nullopt;

    AnswerTexts texts;
    QList<PriceEntry> out;
    out.reserve(qsizetype(rows.size()));
    for (const simdjson::dom::element value : rows) {
        simdjson::dom::object row;
        if (value.get_object().get(row))
            continue;
        // A member named twice counts with its last value, as in a QJsonObject.
        enum Field { ITEM, CITY, QUALITY, SELL, SELL_DATE, BUY, BUY_DATE, FIELDS };
        static constexpr std::string_view NAMES[FIELDS] = {
            "item_id",           "city", "quality", "sell_price_min", "sell_price_min_date", "buy_price_max",
            "buy_price_max_date"};
        simdjson::dom::element fields[FIELDS];
        bool present[FIELDS] = {};
        for (const simdjson::dom::key_value_pair field : row)
            for (int f = 0; f < FIELDS; ++f)
                if (field.key == NAMES[f]) {
                    fields[f] = field.value;
                    present[f] = true;
                    break;
                }
        const auto text_of = [&](Field f) {
            return present[f] && fields[f].is_string() ? texts.get(std::string_view(fields[f])) : QString();
        };
        if (!present[ITEM] || !fields[ITEM].is_string() ||
            (present[CITY] && !fields[CITY].is_string() && !fields[CITY].is_null()))
            continue;
        const qint64 q = whole_value(present[QUALITY] ? &fields[QUALITY] : nullptr, 1);
        const qint64 s = whole_value(present[SELL] ? &fields[SELL] : nullptr, 0);
        const qint64 b = whole_value(present[BUY] ? &fields[BUY] : nullptr, 0);
        if (q == BAD_NUMBER || q > std::numeric_limits<int>::max() || s == BAD_NUMBER || b == BAD_NUMBER)
            continue;
        PriceEntry& e = out.emplace_back();
        e.item_id = text_of(ITEM);
        e.city = text_of(CITY);
        e.quality = int(q);
        e.sell_price_min = s;
        e.sell_price_min_date = text_of(SELL_DATE);
        e.buy_price_max = b;
        e.buy_price_max_date = text_of(BUY_DATE);
    }
    return out;
}

#endif

} // namespace

std::optional<QList<PriceEntry>> price_entries_from_text(QByteArray& body)
{
#ifdef KORVANE_HAVE_SIMDJSON
    bool fall_back = false;
    std::optional<QList<PriceEntry>> out = price_entries_through_simdjson(body, fall_back);
    if (!fall_back)
        return out;
#endif
    return price_entries_through_qt(body);
}

// Fixed-format reading by hand: QDateTime's ISO reader accepts zone marks and fractions,
// which must count as no date, and it is far too slow for a whole-catalog scan.
std::optional<qint64> price_date_seconds(QStringView text)
{
    if (text.size() != 19)
        return std::nullopt;
    const QChar* s = text.data();
    for (int i = 0; i < 19; ++i) {
        const char16_t c = s[i].unicode();
        switch (i) {
        case 4:
        case 7:
            if (c != u'-')
                return std::nullopt;
            break;
        case 10:
            if (c != u'T')
                return std::nullopt;
            break;
        case 13:
        case 16:
            if (c != u':')
                return std::nullopt;
            break;
        default:
            if (c < u'0' || c > u'9')
                return std::nullopt;
        }
    }
    const qint64 year = two_digits(s) * 100 + two_digits(s + 2);
    const unsigned month = static_cast<unsigned>(two_digits(s + 5));
    const unsigned day = static_cast<unsigned>(two_digits(s + 8));
    const int hour = two_digits(s + 11);
    const int minute = two_digits(s + 14);
    const int second = two_digits(s + 17);
    if (year < 2020 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<qint64> age_minutes(const QString& date_text, const QDateTime& now_utc)
{
    return age_at(date_text, now_utc.toSecsSinceEpoch());
}

FlipList find_flips(const QList<PriceEntry>& prices, const QList<int>& qualities, qint64 max_age_min, double tax,
                    const QStringList& buy_cities, const QDateTime& now_utc)
{
    struct CityBest {
        qsizetype city; // index into buy_cities
        qint64 price;
        qint64 age;
    };
    struct Group {
        int quality;
        bool wanted;
        bool has_bm = false;
        qint64 bm_price = 0;
        qint64 bm_age = 0;
        QVarLengthArray<CityBest, 8> cities; // in the order of their first kept entry
    };

    const qint64 now_secs = now_utc.toSecsSinceEpoch();
    QVarLengthArray<Group, 5> groups; // in the order their quality first occurs

    for (const PriceEntry& e : prices) {
        Group* group = nullptr;
        for (Group& g : groups) {
            if (g.quality == e.quality) {
                group = &g;
                break;
            }
        }
        if (!group) {
            groups.append(Group{e.quality, qualities.contains(e.quality), false, 0, 0, {}});
            group = &groups.back();
        }
        if (!group->wanted)
            continue;

        if (e.buy_price_max > 0 && e.city == BLACK_MARKET) {
            const auto age = age_at(e.buy_price_max_date, now_secs);
            if (age && *age <= max_age_min && (!group->has_bm || e.buy_price_max > group->bm_price)) {
                group->has_bm = true;
                group->bm_price = e.buy_price_max;
                group->bm_age = *age;
            }
        }

        if (e.sell_price_min > 0) {
            const qsizetype city = buy_cities.indexOf(e.city);
            if (city < 0)
                continue;
            const auto age = age_at(e.sell_price_min_date, now_secs);
            if (!age || *age > max_age_min)
                continue;
            CityBest* best = nullptr;
            for (CityBest& c : group->cities) {
                if (c.city == city) {
                    best = &c;
                    break;
                }
            }
            if (!best)
                group->cities.append(CityBest{city, e.sell_price_min, *age});
            else if (e.sell_price_min < best->price)
                *best = CityBest{city, e.sell_price_min, *age};
        }
    }

    FlipList flips;
    for (const Group& g : groups) {
        if (!g.wanted || !g.has_bm)
            continue;
        const qint64 bm = static_cast<qint64>(std::trunc(static_cast<double>(g.bm_price) * (1.0 - tax)));
        for (const CityBest& c : g.cities) {
            Flip f;
            f.quality = g.quality;
            f.city = buy_cities[c.city];
            f.buy = c.price;
            f.bm_gross = g.bm_price;
            f.bm = bm;
            f.profit = bm - c.price;
            f.pct = round_two_decimals(static_cast<double>(f.profit) / static_cast<double>(c.price) * 100.0);
            f.age = std::max(g.bm_age, c.age);
            flips.append(std::move(f));
        }
    }
    return flips;
}

void register_flip_metatypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Flip>();
        qRegisterMetaType<FlipList>();
    });
}

} // namespace korvane
