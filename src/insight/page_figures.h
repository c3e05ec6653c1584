#pragma once

#include "reference/data.h"
#include "storage/database.h"
#include "storage/row.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <optional>

// The text forms and figures of the insight pages (history, compare, dashboard,
// analytics), kept apart from the widgets so that they can be checked directly.
namespace korvane {

// A stored number, a null as 0.
double number_or_zero(const QVariant& v);

// A stored local time as "15.03.2025 18:05"; unreadable text unchanged, empty or absent "—".
QString date_text(const QVariant& ts);
// Whole seconds from start to finish: "2м 5с" from a minute on, "59с" below, "—" when
// either time is absent or unreadable.
// A scan's "found" as History and the Dashboard show it: the count, or the failure when no
// request got an answer (`outcome` NULL reads as 'ok').
QString scan_found_text(const QVariant& found, const QVariant& outcome);
QString duration_text(const QVariant& started, const QVariant& finished);
// "↑ растёт 3 дн подряд", "→ стабилен".
QString trend_text(const QString& dir, qint64 days);
// "+12 345", "-800", "+0".
QString signed_grouped(qint64 value);
// "+5.0", "-3.2".
QString signed_one_decimal(double value);

// One item present in both compared scans; A is the newer scan.
struct CompareRow {
    QString item_id;
    QString name; // A's flip name, or the item id
    double d_roi = 0;
    qint64 d_profit = 0;
    qint64 rank_a = 0;
    qint64 rank_b = 0;
};
// The flips of each scan as the store lists them (highest profit first). An item seen
// several times in a scan is represented by its last flip there.
QList<CompareRow> compare_scans(const QList<ScanFlip>& flips_a, const QList<ScanFlip>& flips_b);

// The silver typed on the dashboard: blanks removed, a comma read as a point, empty as 0;
// absent when it is not a number.
std::optional<double> parse_silver(const QString& typed);

// The days that had sales, at most the last `keep` of them, with their profit and the
// running total over the kept days.
struct SalesDays {
    QStringList days; // yyyy-MM-dd, ascending
    QList<double> profit;
    QList<double> cumulative;
};
SalesDays last_sales_days(const QMap<QString, double>& profit_by_day, int keep = 30);

// The ten best (highest profit first) and ten worst (lowest first) sold deals; equal
// profits keep the journal's order.
QList<SoldRecord> best_deals(const QList<SoldRecord>& sold, int count = 10);
QList<SoldRecord> worst_deals(const QList<SoldRecord>& sold, int count = 10);

// The text the item history shows instead of charts: "12%, -3%, 40%".
QString roi_history_text(const QList<double>& roi);

} // namespace korvane
