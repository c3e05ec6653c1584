#pragma once

#include <QDialog>
#include <QString>

class QTableView;

namespace korvane {

class CellTableModel;
class Database;

// The history of one item: its reliability figures and the ROI and profit of every
// stored find, as charts (or as text when the build has no Qt Charts).
class ItemHistoryDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ItemHistoryDialog)
public:
    ItemHistoryDialog(Database& db, const QString& item_id, const QString& name, QWidget* parent = nullptr);
};

// Two scans item by item: the newer (A) against the older (B).
class CompareDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CompareDialog)
public:
    CompareDialog(Database& db, qint64 id_a, qint64 id_b, QWidget* parent = nullptr);

    QTableView* table() const { return m_table; }
    CellTableModel* rows() const { return m_rows; }

private:
    CellTableModel* m_rows = nullptr;
    QTableView* m_table = nullptr;
};

} // namespace korvane
