/*
 * Keeps the minutes and danger of each directed trip between route markets and carries them to and
 * from the settings. defaults() fills every ordered pair of different markets by rule;
 * from_setting() starts from that full table and lets only valid stored entries replace legs, so a
 * damaged setting costs no more than the player's corrections. Typed text and stored minutes pass
 * through the same number check.
 */
#include "routes/trip_table.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace korvane {

namespace {

// The royal cities lie on a ring around Caerleon; each has two neighbours on it.
bool neighbours(const QString& a, const QString& b)
{
    // The order carries the meaning: entries side by side are neighbours, so reordering the list
    // changes the default minutes.
    static const QStringList RING = {QStringLiteral("Fort Sterling"), QStringLiteral("Lymhurst"),
                                     QStringLiteral("Bridgewatch"), QStringLiteral("Martlock"),
                                     QStringLiteral("Thetford")};
    const qsizetype i = RING.indexOf(a);
    const qsizetype j = RING.indexOf(b);
    if (i < 0 || j < 0)
        return false;
    const qsizetype d = std::abs(i - j);
    // The second test closes the ring: Fort Sterling (0) and Thetford (4) differ by 4 = 5 - 1 and
    // are neighbours; Fort Sterling and Bridgewatch differ by 2 and are not.
    return d == 1 || d == RING.size() - 1;
}

TripLeg default_leg(const QString& from, const QString& to)
{
    const auto either = [&](const QString& m) { return from == m || to == m; };
    const bool caerleon_side = either(CAERLEON) || either(BLACK_MARKET);
    // Tested before the Caerleon side, since Brecilien to Caerleon matches both and has to come
    // out as 25 black, not 8 red.
    if (either(BRECILIEN))
        return {25, Danger::black};
    if (caerleon_side) {
        const bool inside = (from == CAERLEON && to == BLACK_MARKET) || (from == BLACK_MARKET && to == CAERLEON);
        return {inside ? 0 : 8, Danger::red};
    }
    return {neighbours(from, to) ? 12 : 20, Danger::yellow};
}

// Reads "1 200" as 1200 and "7,5" as 7.5; text with two commas is no number.
std::optional<double> typed_number(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char(' ')).remove(QChar(0x00A0)).replace(QLatin1Char(','), QLatin1Char('.'));
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> typed_minutes(const QString& text, int lowest)
{
    // The range is checked before the cast to int, which is undefined for a value that does not
    // fit. "12,0" passes as 12, "12,5" is refused.
    const auto v = typed_number(text);
    if (!v || *v < lowest || *v > MAX_TRIP_MINUTES || std::nearbyint(*v) != *v)
        return std::nullopt;
    return int(*v);
}

} // namespace

const QStringList& ROUTE_MARKETS()
{
    static const QStringList markets = [] {
        QStringList m = ROYAL_CITIES();
        m << CAERLEON << BRECILIEN << BLACK_MARKET;
        return m;
    }();
    return markets;
}

QString danger_key(Danger danger)
{
    switch (danger) {
    case Danger::safe:
        return QStringLiteral("safe");
    case Danger::yellow:
        return QStringLiteral("yellow");
    case Danger::red:
        return QStringLiteral("red");
    case Danger::black:
        return QStringLiteral("black");
    }
    return QStringLiteral("safe");
}

std::optional<Danger> danger_from_key(const QString& key)
{
    // Goes through danger_key, so both directions share one spelling. A new Danger value must join
    // this list too, or its stored legs fall back to the defaults.
    for (Danger d : {Danger::safe, Danger::yellow, Danger::red, Danger::black})
        if (danger_key(d) == key)
            return d;
    return std::nullopt;
}

QString danger_label(Danger danger)
{
    switch (danger) {
    case Danger::safe:
        return i18n::tr("безопасно", "safe");
    case Danger::yellow:
        return i18n::tr("жёлтая зона", "yellow zone");
    case Danger::red:
        return i18n::tr("красная зона", "red zone");
    case Danger::black:
        return i18n::tr("чёрная зона", "black zone");
    }
    return {};
}

TripTable TripTable::defaults()
{
    TripTable t;
    for (const QString& from : ROUTE_MARKETS())
        for (const QString& to : ROUTE_MARKETS())
            if (from != to)
                t.m_legs.insert({from, to}, default_leg(from, to));
    return t;
}

std::optional<TripLeg> TripTable::leg(const QString& from, const QString& to) const
{
    const auto it = m_legs.constFind({from, to});
    if (it == m_legs.cend())
        return std::nullopt;
    return *it;
}

void TripTable::set_leg(const QString& from, const QString& to, TripLeg leg)
{
    m_legs.insert({from, to}, leg);
}

QVariant TripTable::to_setting() const
{
    QVariantList out;
    // Walks the market list, not the hash, so the stored order does not depend on hashing. A leg
    // set for a market outside ROUTE_MARKETS is not written.
    for (const QString& from : ROUTE_MARKETS())
        for (const QString& to : ROUTE_MARKETS()) {
            const auto l = leg(from, to);
            if (!l)
                continue;
            out.append(QVariantMap{{QStringLiteral("from"), from},
                                   {QStringLiteral("to"), to},
                                   {QStringLiteral("minutes"), qint64(l->minutes)},
                                   {QStringLiteral("danger"), danger_key(l->danger)}});
        }
    return out;
}

TripTable TripTable::from_setting(const QVariant& stored)
{
    TripTable t = defaults();
    if (stored.typeId() != QMetaType::QVariantList)
        return t;
    for (const QVariant& v : stored.toList()) {
        const QVariantMap m = v.toMap();
        const QString from = m.value(QStringLiteral("from")).toString();
        const QString to = m.value(QStringLiteral("to")).toString();
        if (from == to || !t.m_legs.contains({from, to}))
            continue;
        const auto minutes = typed_minutes(m.value(QStringLiteral("minutes")).toString(), 0);
        const auto danger = danger_from_key(m.value(QStringLiteral("danger")).toString());
        // Both parts must be readable: 2000 minutes with "red" leaves the whole leg as it was. Of
        // two valid entries for one pair the later wins.
        if (minutes && danger)
            t.m_legs.insert({from, to}, {*minutes, *danger});
    }
    return t;
}

TripTable read_trip_table(Database& db)
{
    try {
        return TripTable::from_setting(db.settings().get(ROUTE_TRIPS_KEY));
    } catch (...) {
        log_exc(QStringLiteral("Маршруты: не удалось прочитать таблицу рейсов"));
        return TripTable::defaults();
    }
}

void store_trip_table(Database& db, const TripTable& table)
{
    // Unlike in read_trip_table, nothing is caught: an exception reaches the caller.
    db.settings().set(ROUTE_TRIPS_KEY, table.to_setting());
}

std::optional<int> read_trip_minutes(const QString& text)
{
    return typed_minutes(text, 0);
}

std::optional<int> read_handling_minutes(const QString& text)
{
    return typed_minutes(text, 1);
}

} // namespace korvane
