#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QCompleter;
class QLineEdit;
class QTableView;

namespace korvane {

class CellSortProxy;
class CellTableModel;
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
    QCompleter* completer() const { return m_completer; }

    // The catalog id a typed text or a chosen completion ("T6_2H_BOW@1 — Bow") stands for;
    // absent for anything else (a tier, base or enchantment the catalog does not have).
    static std::optional<QString> catalog_id(const QString& text);
    QTableView* table() const { return m_table; }

private:
    Database& m_db;
    QLineEdit* m_field = nullptr;
    QCompleter* m_completer = nullptr;
    CellTableModel* m_rows = nullptr;
    CellSortProxy* m_shown = nullptr;
    QTableView* m_table = nullptr;
};

} // namespace korvane
