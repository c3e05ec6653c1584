#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace korvane {

// One opportunity: buy `quality` of `item_id` in `city` at `buy`, sell at once into the
// Black Market's best buy order. A record is never changed after it has been emitted.
struct Flip {
    // set by find_flips
    int quality = 1;
    QString city;
    qint64 buy = 0;
    qint64 bm_gross = 0;
    qint64 bm = 0;     // bm_gross after the order tax, truncated
    qint64 profit = 0; // bm - buy
    double pct = 0.0;  // profit / buy * 100, two decimals
    qint64 age = 0;    // minutes, the older of the two prices
    // set by the scan engine
    qint64 max_buy = 0;
    QString item_id;
    std::optional<qint64> volume;
    QString tier;
    int ench = 0;
    QString name;
    // set by the live computation only
    std::optional<QString> bm_source;
    std::optional<QString> city_source;
    std::optional<QString> mode;
};

using FlipList = QList<Flip>;

} // namespace korvane

Q_DECLARE_METATYPE(korvane::Flip)
Q_DECLARE_METATYPE(korvane::FlipList)
