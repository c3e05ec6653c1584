#pragma once

#include "reference/data.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace korvane {

class Database;

// Settings as the pages and the window read them. get_setting hands back whatever the file
// holds, and a value edited by hand may be of the wrong kind ("abc" for a number, "maybe"
// for a switch): such a value reads as the reader's default instead of as 0 or as on.
namespace settings {

// true/false, numbers (0 is off), and the texts "true", "false", "1", "0" and "" (off).
std::optional<bool> as_switch(const QVariant& value);
// A whole number, or a fraction or a text of one rounded halves to even.
std::optional<qint64> as_whole(const QVariant& value);
std::optional<double> as_number(const QVariant& value);

bool read_switch(Database& db, const QString& key, bool fallback);
qint64 read_whole(Database& db, const QString& key, qint64 fallback);
// Held inside [low, high]; a value outside reads as the nearest bound.
qint64 read_whole(Database& db, const QString& key, qint64 fallback, qint64 low, qint64 high);
double read_number(Database& db, const QString& key, double fallback);
// A stored null reads as the fallback, an empty text as empty; numbers and switches as their text.
QString read_text(Database& db, const QString& key, const QString& fallback);
// How the player sells at the Black Market (BM_SALE_WAY_KEY); a sell order unless set.
SaleWay read_bm_sale_way(Database& db);

} // namespace settings
} // namespace korvane
