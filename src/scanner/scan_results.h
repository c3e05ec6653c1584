#pragma once

#include "records/flip.h"
#include "records/item_metrics.h"
#include "reference/data.h"
#include "scanner/scan_engine.h"
#include "storage/xlsx_export.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace korvane {

// The scanner page's filter fields: commas become points and outer blanks go, then the
// text is read as a decimal (or whole) number; anything unreadable is 0, so "2 500" sets no
// minimum and a volume of "5.5" switches the volume lookup off.
double read_decimal_field(const QString& text);
qint64 read_whole_field(const QString& text);

// The scan record's parameters: the configuration without its base ids (and without the
// service addresses and pacing, which describe where, not what, was scanned).
QVariantMap scan_params(const ScanConfig& config);

// The item ids the engine will scan, favourites filter included.
QStringList scan_items(const ScanConfig& config, const QStringList& favorites);

// A tab's title over its rows, given their count and the sums of their profit and pct:
// "Martlock (12 | ⌀38k | 41%)", or the bare base title without rows. The base title is the
// current one up to its last " (".
QString tab_title(const QString& current_title, qsizetype count, double profit_sum, double pct_sum);

// Whole number, halves to even.
qint64 whole(double value);

// The workbook of a scan: all rows under `all_title`, then one sheet per scan city with
// rows, in scan-city order; rows in arrival order. `headers` are the table's 15 titles
// after the icon column.
QList<XlsxSheet> scan_export_sheets(const FlipList& rows, const ItemMetricsMap& metrics, const QStringList& headers,
                                    const QString& all_title);

} // namespace korvane
