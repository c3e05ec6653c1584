#pragma once

#include "records/item_metrics.h"
#include "storage/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace korvane {

// One stored flip of an item: local time text, its return in percent, its profit.
using HistoryPoint = ScanStore::HistoryPoint;
using History = QList<HistoryPoint>;

struct Trend {
    QString dir; // "up", "down" or "flat"
    qint64 days = 0;
};

struct AppearanceWindow {
    qint64 days_found = 0; // distinct days with a find inside the window
    qint64 days = 0;       // the window's length
};

// The result of compute_all for one number of finished scans.
struct AnalyticsCache {
    qint64 finished_scans = 0;
    ItemMetricsMap metrics;
};

// Five characters: n black stars then 5 - n white ones, n = 1 + score / 25 rounded
// halves to even, held between 1 and 5.
QString stars(double score);

// Absent for an empty history.
std::optional<ItemMetrics> item_metrics(const History& history, qint64 total_scans);

Trend trend(const History& history);

// Only the points' `ts` is read; a point whose time cannot be read is skipped.
AppearanceWindow appearance_window(const History& history, int days, const QDateTime& now);

// Item id -> metrics over every stored flip. The result is kept with the database object
// until the number of finished scans changes; safe to call from several threads at once.
ItemMetricsMap compute_all(Database& db);

// Registers the records above for queued signals; called once at load, harmless again.
void register_analytics_types();

} // namespace korvane

Q_DECLARE_METATYPE(korvane::Trend)
Q_DECLARE_METATYPE(korvane::AppearanceWindow)
