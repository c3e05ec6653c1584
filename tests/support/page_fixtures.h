#pragma once

#include "storage/database.h"
#include "temp_database.h"

#include <QDateTime>
#include <QLabel>
#include <QTableWidget>
#include <QWidget>

namespace korvane::test {

// A flip as the scanner stores it; only what the pages read.
inline Flip flip(const QString& item_id, const QString& city, qint64 profit, double pct = 50, const QString& name = {})
{
    Flip f;
    f.item_id = item_id;
    f.name = name.isEmpty() ? item_id : name;
    f.city = city;
    f.buy = 10000;
    f.bm = 10000 + profit;
    f.profit = profit;
    f.pct = pct;
    f.tier = item_id.left(2);
    return f;
}

// A scan started at `start` and finished `seconds` later (still running for a negative
// value), holding `flips`, all stored at the start time.
qint64 add_scan(TempDatabase& t, const QDateTime& start, qint64 seconds, const QList<Flip>& flips);

QStringList column_texts(const QTableWidget* table, int column);
// The texts of a column of a view's rows, as shown.
QStringList column_texts(const QTableView* view, int column);
QLabel* label_with_text(const QWidget& root, const QString& text);

} // namespace korvane::test
