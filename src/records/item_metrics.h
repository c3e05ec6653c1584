#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>

namespace korvane {

// What the scanner and the history pages show beside an item: how often it turns up, how
// steady its return is, and where the return is heading. Information only; no part of
// the profit, the filters or the planner uses it.
struct ItemMetrics {
    qint64 appearances = 0;
    double appearance_rate = 0; // 0..1
    double avg_roi = 0;
    double avg_profit = 0;
    double roi_std = 0;     // population deviation
    double stability = 0;   // 0..100
    double confidence = 0;  // 0..1
    double reliability = 0; // 0..100
    QString stars;
    QString trend_dir; // "up", "down" or "flat"
    qint64 trend_days = 0;
};

using ItemMetricsMap = QHash<QString, ItemMetrics>;

} // namespace korvane

Q_DECLARE_METATYPE(korvane::ItemMetrics)
Q_DECLARE_METATYPE(korvane::ItemMetricsMap)
