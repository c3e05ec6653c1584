#pragma once

#include "records/flip.h"

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Turning the market-price service's entries of one item into flips.
namespace korvane {

// One element of the service's prices answer, reduced to what flip evaluation reads.
// A price of 0 means "no order"; dates are UTC text as the service writes them.
struct PriceEntry {
    QString item_id;
    QString city;
    int quality = 1;
    qint64 sell_price_min = 0;
    QString sell_price_min_date;
    qint64 buy_price_max = 0;
    QString buy_price_max_date;
};

// Reads the service's answer. An element that is not an object, lacks a text item_id,
// has a city that is neither text nor missing, or carries a price or quality that is not a
// non-negative whole number within 64 bits is skipped, so one bad row never costs the
// batch. A missing or null city reads as the empty city, a missing price as no order, a
// missing quality as 1, a missing or non-text date as no date.
QList<PriceEntry> price_entries_from_json(const QJsonArray& rows);
// The same from the answer's text, as the scan reads it: nullopt when the text is not JSON
// or not an array. Much faster than parsing into a QJsonDocument first; `body` may get
// room for the parser's padding appended to its capacity (its bytes stay as they are).
std::optional<QList<PriceEntry>> price_entries_from_text(QByteArray& body);

// Seconds since 1970 (UTC) of exactly "yyyy-MM-ddTHH:mm:ss"; absent for any other form,
// an impossible date, or a year before 2020 (the service's "never seen" sentinel is 0001).
std::optional<qint64> price_date_seconds(QStringView text);

// Whole minutes from the date to now, 0 for a date in the future; absent as above.
std::optional<qint64> age_minutes(const QString& date_text, const QDateTime& now_utc);

// The flips of one item: for every wanted quality, the best fresh Black Market buy order
// against the cheapest fresh sell order of every buy city. Sets quality, city, buy,
// bm_gross, bm, profit, pct and age; unprofitable flips are returned too.
FlipList find_flips(const QList<PriceEntry>& prices, const QList<int>& qualities, qint64 max_age_min, double tax,
                    const QStringList& buy_cities, const QDateTime& now_utc);

// Registers Flip and FlipList for queued signals; safe to call any number of times.
void register_flip_metatypes();

// A return in percent to two decimals, halves to even on the exact binary value: the double
// nearest to what "%.2f" prints, whatever the process locale.
double round_two_decimals(double x);

} // namespace korvane
