#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;

namespace korvane {

class CellSortProxy;
class CellTableModel;
class Database;

// Read-only reference of every catalog base item: name, category, weight group and weight
// per tier, with a category filter, a search and a copy menu.
class CatalogPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CatalogPage)
public:
    explicit CatalogPage(Database& db, QWidget* parent = nullptr);

    // Refills the table; the category, the search text and the user's sort stay.
    void reload();

    struct Controls {
        QLineEdit* search = nullptr;
        QComboBox* category = nullptr;
        QTableView* table = nullptr;
        QLabel* count = nullptr;
    };
    const Controls& controls() const { return m_ui; }

private:
    void _apply_search();
    void _copy_menu(const QPoint& pos);

    Database& m_db;
    CellTableModel* m_rows = nullptr;
    CellSortProxy* m_shown = nullptr;
    Controls m_ui;
};

} // namespace korvane
