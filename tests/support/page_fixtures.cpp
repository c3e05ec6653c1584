#include "page_fixtures.h"

namespace korvane::test {

qint64 add_scan(TempDatabase& t, const QDateTime& start, qint64 seconds, const QList<Flip>& flips)
{
    t.fix_clock(start);
    const qint64 id = t->scans().start_scan({});
    for (const Flip& f : flips)
        t->scans().add_flip(id, f);
    if (seconds >= 0) {
        t.fix_clock(start.addSecs(seconds));
        t->scans().finish_scan(id, flips.size());
    }
    return id;
}

QStringList column_texts(const QTableWidget* table, int column)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, column) ? table->item(r, column)->text() : QString());
    return out;
}

QStringList column_texts(const QTableView* view, int column)
{
    QStringList out;
    const QAbstractItemModel* model = view->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, column).data().toString();
    return out;
}

QLabel* label_with_text(const QWidget& root, const QString& text)
{
    for (QLabel* l : root.findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

} // namespace korvane::test
