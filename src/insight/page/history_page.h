#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QPoint;
class QTableView;

namespace korvane {

class AlignedTable;
class Database;
class FlipTableModel;
class FlipTabProxy;

// Every stored scan with its summary, the flips of the selected scan beside their items'
// reliability, and the item history and scan comparison dialogs. Data is read again on
// every reload and every selection.
class HistoryPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryPage)
public:
    explicit HistoryPage(Database& db, QWidget* parent = nullptr);

    void reload();

    AlignedTable* scan_table() const { return m_scans; }
    QTableView* flip_table() const { return m_flips; }
    FlipTableModel* flip_model() const { return m_flip_model; }
    QLabel* summary_label() const { return m_summary; }

    void _compare();
    // A row of the flip table as shown.
    void _open_history(int flip_row);

private:
    void _on_selection();
    void _show_flips(qint64 scan_id);
    void _flip_menu(const QPoint& pos);
    QList<qint64> _selected_scan_ids() const;

    Database& m_db;
    AlignedTable* m_scans = nullptr;
    FlipTableModel* m_flip_model = nullptr;
    FlipTabProxy* m_flip_rows = nullptr;
    QTableView* m_flips = nullptr;
    QLabel* m_summary = nullptr;
};

} // namespace korvane
