#pragma once

#include "storage/row.h"

#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QAbstractScrollArea;
class QDialog;
class QWidget;

namespace korvane {

class Database;
struct Deal;

// What the two journal pages share: header lists, status labels, the short time form, the
// Edit deal dialog and the menu of one deal with its actions.

QStringList deal_headers(); // 16 columns of the deals table
QStringList inv_headers();  // 9 columns of the inventory table
QStringList tree_headers(); // 8 columns of the by-day tree

// status -> label in the interface language
const QMap<QString, QString>& status_label();
// The label, or the status as stored when it has none.
QString status_text(const QString& status);

// "2026-12-15T09:30:12" -> "2026-12-15 09:30"; empty for an empty or null time.
QString short_time(const QVariant& ts);

// Start values of the price prompts, already inside the prompts' range 1 … 1 000 000 000.
// Listing proposes the list price, else the buy price × 1.3 rounded halves to even; selling
// the list price, else the buy price.
qint64 list_start_value(const Deal& deal);
qint64 sell_start_value(const Deal& deal);
inline constexpr qint64 PRICE_MIN = 1;
inline constexpr qint64 PRICE_MAX = 1000000000;

// The cities a deal may be bought in, in the order the drop-downs list them.
QStringList deal_cities();

// The List and Sell prompts: absent when cancelled.
std::optional<qint64> ask_list_price(QWidget* parent, const QString& name, qint64 start);
std::optional<qint64> ask_sold_price(QWidget* parent, const QString& name, qint64 start);

// True when the user saved changes. A deal that no longer exists shows nothing.
bool edit_deal_dialog(QWidget* parent, Database& db, qint64 deal_id);

// The right-click menu of one deal at `pos` of `widget`'s viewport; `page` parents every
// dialog. `on_change` runs after every change to the store, never after a cancel.
void deal_context_menu(QWidget* page, QAbstractScrollArea* widget, const QPoint& pos, Database& db, qint64 deal_id,
                       const std::function<void()>& on_change);

// ---- test seams
namespace deal_seams {
// Answers a price prompt instead of a person: gets title, label text and start value;
// absent means Cancel. An empty function restores the real input dialog.
using PriceAsker = std::function<std::optional<qint64>(const QString& title, const QString& text, qint64 start)>;
void set_price_asker(PriceAsker asker);
// Runs the Edit deal dialog instead of exec(): may change its fields (found by object name)
// and returns the dialog's result. An empty function restores exec().
using DialogRunner = std::function<int(QDialog& dialog)>;
void set_dialog_runner(DialogRunner runner);
} // namespace deal_seams

} // namespace korvane
