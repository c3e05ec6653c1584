#pragma once

#include <functional>

class QString;

class QDialog;
class QLabel;
class QPushButton;
class QTableWidgetItem;
class QVBoxLayout;
class QWidget;
class QTableWidget;

namespace korvane {

class Database;

// Runs a page's modal dialog and waits until it is closed. Tests replace the runner to
// look into the dialog instead of blocking; an empty function restores exec().
using ModalRunner = std::function<int(QDialog& dialog)>;
void set_modal_runner(ModalRunner runner);
int run_modal(QDialog& dialog);

// A new table is sorted by no column, so that switching sorting back on after a fill keeps
// the order the page filled in until the user picks a column (Qt would otherwise re-sort
// by column 0 descending: dates as text, names backwards).
void keep_fill_order(QTableWidget* table);

// Runs a button's action; a failure (a database error thrown through a slot would end the
// program) is logged with the place text and reported as false.
bool guarded(const QString& place, const std::function<void()>& action);

// A heading of class h1, as plain text (item names come from outside).
QLabel* h1_label(const QString& text, QWidget* parent);
// The header row of a page with a refresh: the title, a stretch and "⟳ Обновить", which
// the page connects.
QPushButton* add_refresh_header(QVBoxLayout* layout, const QString& title, QWidget* page);
// A table cell with the item's cached icon at 32 px, empty without one.
QTableWidgetItem* icon_item(Database& db, const QString& item_id);
// A label in the theme's dim style: hints, field labels, count and warning lines.
QLabel* dim_label(const QString& text, QWidget* parent);

// A table cell with its text centred.
QTableWidgetItem* centred(const QString& text);

} // namespace korvane
