/*
 * Lets a caller replace how modal dialogs run, keeps tables in the order they were filled, and
 * turns exceptions into a log entry and a false result.
 */
#include "pages/page_tools.h"

#include "shell/applog.h"

#include <QDialog>
#include <QHeaderView>
#include <QTableWidget>

namespace korvane {

namespace {
ModalRunner& runner()
{
    static ModalRunner r;
    return r;
}
} // namespace

void set_modal_runner(ModalRunner r)
{
    runner() = std::move(r);
}

int run_modal(QDialog& dialog)
{
    return runner() ? runner()(dialog) : dialog.exec();
}

void keep_fill_order(QTableWidget* table)
{
    // Section -1 means no sort column, so enabling sorting later moves no rows.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

bool guarded(const QString& place, const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (...) {
        log_exc(place);
        return false;
    }
}

} // namespace korvane
