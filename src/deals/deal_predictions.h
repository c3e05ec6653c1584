#pragma once

#include "records/flip.h"
#include "storage/database.h"
#include "storage/row.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// Keeps the flip's prediction for a deal just recorded from it (a second call replaces it).
void save_prediction(Database& db, qint64 deal_id, const Flip& flip);
std::optional<DealPrediction> deal_prediction(Database& db, qint64 deal_id);
// Deal id -> predicted profit per unit, for every deal that has one.
QHash<qint64, double> deal_predictions(Database& db);

// A held position that a live Black Market buy order would take at or above its unit cost.
struct SellSignal {
    qint64 deal_id = 0;
    qint64 order_id = 0;
    QString name;
    QString character;
    qint64 quality = 0;
    qint64 net = 0; // the order's price after the order tax, per unit
    double unit_cost = 0;
};

// The signals for the unsold deals `inventory` (as deal_stats gives them): the live store's
// Black Market buy orders of each deal's item last seen within `max_age_min` minutes before
// `now_utc`, of the quality the deal was bought in when it is known. At most one signal per
// deal and order; for each deal the best-paying order comes first.
QList<SellSignal> sell_signals(Database& db, const QList<Deal>& inventory, const QDateTime& now_utc,
                               qint64 max_age_min);

// The signals not announced before, now marked as announced: each (deal, order) pair comes
// back once, across restarts.
QList<SellSignal> take_new_signals(Database& db, const QList<SellSignal>& signals_found);

} // namespace korvane
