#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QTableView;
class QTableWidget;

namespace korvane {

// Cached icon bytes as a picture of at most size × size, or absent when there are no bytes
// or they are not an image.
std::optional<QPixmap> pixmap_from_bytes(const QByteArray& bytes, int size = 32);
std::optional<QPixmap> pixmap_from_bytes(const std::optional<QByteArray>& bytes, int size = 32);

// Gives the table a right-click menu "Copy name" that puts the text of the clicked row's
// `name_col` cell on the clipboard.
void attach_copy_menu(QTableWidget* table, int name_col = 1);
// The same for a view over a model: the text of the clicked row's `name_col` cell.
void attach_copy_menu(QTableView* view, int name_col = 1);

// The name the copy menu would offer at a point of the table's viewport, if any.
std::optional<QString> copy_menu_text(const QTableWidget* table, const QPoint& viewport_pos, int name_col);
std::optional<QString> copy_menu_text(const QTableView* view, const QPoint& viewport_pos, int name_col);

// Runs a context menu at a global position and returns the chosen action. Tests replace it
// so that no menu blocks; an empty function restores the real one.
using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& global_pos)>;
void set_menu_runner(MenuRunner runner);
QAction* run_menu(QMenu& menu, const QPoint& global_pos);

} // namespace korvane
