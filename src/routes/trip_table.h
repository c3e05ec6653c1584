#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// How long a one-way trip between two markets takes and how dangerous the way is. The
// player corrects the defaults once on the routes page; they are kept in the settings.
namespace korvane {

class Database;

enum class Danger { safe, yellow, red, black };

inline const QString CAERLEON = QStringLiteral("Caerleon");
inline const QString BRECILIEN = QStringLiteral("Brecilien");

// The royal cities, Caerleon, Brecilien and the Black Market: every market of the cache
// a route may start or end at.
const QStringList& ROUTE_MARKETS();

QString danger_key(Danger danger); // "safe", "yellow", "red", "black": what is stored
std::optional<Danger> danger_from_key(const QString& key);
QString danger_label(Danger danger); // in the interface language
inline bool is_safe_way(Danger danger)
{
    return danger == Danger::safe || danger == Danger::yellow;
}

struct TripLeg {
    int minutes = 0; // one way
    Danger danger = Danger::safe;
    bool operator==(const TripLeg&) const = default;
};

// A trip of more than a day is a typing error, not a route.
inline constexpr int MAX_TRIP_MINUTES = 24 * 60;

inline const QString ROUTE_TRIPS_KEY = QStringLiteral("route_trips");

class TripTable final {
public:
    // The defaults: 12 minutes between neighbouring royal cities, 20 between the others, 8
    // between a royal city and Caerleon or its Black Market, none between those two, 25 to and
    // from Brecilien; royal to royal yellow, Caerleon and the Black Market red, Brecilien black.
    static TripTable defaults();

    // The leg from one market to another; a pair the table does not know (a market outside
    // ROUTE_MARKETS) has none.
    std::optional<TripLeg> leg(const QString& from, const QString& to) const;
    void set_leg(const QString& from, const QString& to, TripLeg leg);

    // The stored form: a list of {from, to, minutes, danger}. A pair missing from the stored
    // value, or stored as junk, keeps its default.
    QVariant to_setting() const;
    static TripTable from_setting(const QVariant& stored);

    bool operator==(const TripTable&) const = default;

private:
    QHash<QPair<QString, QString>, TripLeg> m_legs;
};

// The trip table of the settings; the defaults when none is stored or it cannot be read.
TripTable read_trip_table(Database& db);
void store_trip_table(Database& db, const TripTable& table);

// A number of minutes typed by the player: absent for empty, non-numeric, negative or more
// than a day. A trip may take 0 (Caerleon's own Black Market); handling time may not.
std::optional<int> read_trip_minutes(const QString& text);
std::optional<int> read_handling_minutes(const QString& text);

} // namespace korvane
