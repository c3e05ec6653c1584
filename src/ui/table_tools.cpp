/*
 * Decodes icon bytes into pixmaps and gives tables a right-click menu that copies a row's name. A
 * right click reaches the lambda connected by attach_copy_menu, which asks copy_menu_text for the
 * name at that point, shows the menu through run_menu and fills the clipboard if the copy action
 * comes back. QTableWidget is read through its items, a plain QTableView through its model.
 */
#include "ui/table_tools.h"

#include "base/i18n.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QTableWidget>

namespace korvane {

namespace {
// One runner for the whole program, empty until set_menu_runner fills it.
MenuRunner& menu_runner()
{
    static MenuRunner runner;
    return runner;
}
} // namespace

std::optional<QPixmap> pixmap_from_bytes(const QByteArray& bytes, int size)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    // The longer side becomes `size` and the proportions stay: 64×32 at size 32 gives 32×16.
    // Smaller pictures are enlarged.
    return QPixmap::fromImage(image).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::optional<QPixmap> pixmap_from_bytes(const std::optional<QByteArray>& bytes, int size)
{
    if (!bytes)
        return std::nullopt;
    // The dereferenced value is a plain QByteArray, so this picks the other overload and does not
    // recurse.
    return pixmap_from_bytes(*bytes, size);
}

std::optional<QString> copy_menu_text(const QTableWidget* table, const QPoint& viewport_pos, int name_col)
{
    // rowAt gives -1 for a point below the last row, where there is no name to offer.
    const int row = table->rowAt(viewport_pos.y());
    if (row < 0)
        return std::nullopt;
    // A cell that was never filled has no item, so null is an ordinary case here.
    const QTableWidgetItem* cell = table->item(row, name_col);
    if (!cell || cell->text().isEmpty())
        return std::nullopt;
    return cell->text();
}

std::optional<QString> copy_menu_text(const QTableView* view, const QPoint& viewport_pos, int name_col)
{
    const int row = view->rowAt(viewport_pos.y());
    if (row < 0)
        return std::nullopt;
    // The row belongs to the view's own model, so with a sorting or filtering proxy it is the row
    // the user sees.
    const QString text = view->model()->index(row, name_col).data().toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void set_menu_runner(MenuRunner runner)
{
    menu_runner() = std::move(runner);
}

QAction* run_menu(QMenu& menu, const QPoint& global_pos)
{
    if (menu_runner())
        return menu_runner()(menu, global_pos);
    return menu.exec(global_pos);
}

void attach_copy_menu(QTableWidget* table, int name_col)
{
    // Qt emits customContextMenuRequested only under this policy.
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the point in its viewport's coordinates.
    QObject::connect(table, &QWidget::customContextMenuRequested, table, [table, name_col](const QPoint& pos) {
        // The name is taken as a string before the menu opens: the menu runs its own event loop,
        // in which the table may be refilled and the cell deleted.
        const std::optional<QString> name = copy_menu_text(table, pos, name_col);
        if (!name)
            return;
        QMenu menu(table);
        QAction* copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
        // A menu closed without a choice returns null, which never equals the copy action, so the
        // clipboard stays as it was.
        if (run_menu(menu, table->viewport()->mapToGlobal(pos)) == copy)
            QApplication::clipboard()->setText(*name);
    });
}

// A QTableWidget passed as a QTableView pointer lands here and works as well, since its cells can
// also be read through its model.
void attach_copy_menu(QTableView* view, int name_col)
{
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Using the view as the context object ends the connection with it, so the captured pointer is
    // not used after the view is gone.
    QObject::connect(view, &QWidget::customContextMenuRequested, view, [view, name_col](const QPoint& pos) {
        const std::optional<QString> name = copy_menu_text(view, pos, name_col);
        if (!name)
            return;
        QMenu menu(view);
        QAction* copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
        if (run_menu(menu, view->viewport()->mapToGlobal(pos)) == copy)
            QApplication::clipboard()->setText(*name);
    });
}

} // namespace korvane
