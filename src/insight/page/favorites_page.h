#pragma once

#include <QWidget>

class QLineEdit;

namespace korvane {

class AlignedTable;
class Database;

// The user's favourite items, which the scanner can be restricted to, with their cached
// names and the lowest known city price.
class FavoritesPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FavoritesPage)
public:
    explicit FavoritesPage(Database& db, QWidget* parent = nullptr);

    void reload();
    void _add();
    void _remove_selected();

    QLineEdit* id_field() const { return m_field; }
    AlignedTable* table() const { return m_table; }

private:
    Database& m_db;
    QLineEdit* m_field = nullptr;
    AlignedTable* m_table = nullptr;
};

} // namespace korvane
