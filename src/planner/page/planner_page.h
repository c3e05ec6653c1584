#pragma once

#include "planner/planning.h"

#include <QSet>
#include <QString>
#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPoint;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;

namespace korvane {

class AlignedTable;
class Card;
class Database;

// Turns the latest scan's flips into a shopping list under budget, slots and carry weight,
// for one character (Solo tab) or split over a group (Raid tab). Records nothing.
class PlannerPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlannerPage)
public:
    explicit PlannerPage(Database& db, QWidget* parent = nullptr);

    // Refreshes the profile list only; inputs and the shown plan stay.
    void reload();
    // The Calculate button, in the mode of the current result tab.
    void calculate();

    struct Controls {
        QComboBox* profile = nullptr;
        QPushButton* save = nullptr;
        QPushButton* remove = nullptr;
        QLineEdit* budget = nullptr;
        QLineEdit* reserve = nullptr;
        QComboBox* strategy = nullptr;
        QComboBox* mount = nullptr;
        QComboBox* bag = nullptr;
        QDoubleSpinBox* base = nullptr;
        QDoubleSpinBox* max_weight = nullptr;
        QComboBox* buy_city = nullptr;
        QSpinBox* slot_count = nullptr;
        QSpinBox* max_same = nullptr;
        QLineEdit* min_roi = nullptr;
        QLineEdit* min_profit = nullptr;
        QSpinBox* people = nullptr;
        QPushButton* calculate = nullptr;
        Card* spent = nullptr;
        Card* left = nullptr;
        Card* slot_card = nullptr;
        Card* weight = nullptr;
        Card* profit = nullptr;
        Card* roi = nullptr;
        QTabWidget* tabs = nullptr;
        AlignedTable* table = nullptr;
        QTreeWidget* raid = nullptr;
        QLabel* warning = nullptr;
        QLabel* amount_error = nullptr; // beside the money fields: what is wrong with one
    };
    const Controls& controls() const { return m_ui; }

    // The right-click menu of a plan or raid row, as the views open it.
    void open_replacement_menu(const QString& item_id, const QPoint& global_pos);

private:
    void _build();
    void _update_capacity();
    void _load_profile(const QString& name);
    void _save_profile();
    void _delete_profile();
    void _select_profile(const QString& name);
    void _show_plan(const PlanResult& result, const QStringList& warnings);
    void _show_raid(const RaidResult& raid, double per_weight);

    Database& m_db;
    Controls m_ui;
    QSet<QString> m_excluded;
    QSet<QString> m_forced;
    QList<Candidate> m_pool; // the last calculation's best candidates, before exclusions
    QSet<QString> m_plan_ids;
};

} // namespace korvane
