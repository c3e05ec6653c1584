#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;

namespace korvane {

class AlignedTable;
class Card;
class Database;

// The first page: capital, recent profit, turnover and return from the deal journal, the
// best item and buy city, the last scan, and the latest stored finds.
class DashboardPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DashboardPage)
public:
    explicit DashboardPage(Database& db, QWidget* parent = nullptr);

    void reload();
    void _save_silver();

    // In the order shown: capital, today, week, month, turnover, ROI, best item, best
    // route, found in last scan, API status, database, last scan.
    const QList<Card*>& cards() const { return m_cards; }
    QLineEdit* silver_field() const { return m_silver; }
    AlignedTable* finds_table() const { return m_finds; }

private:
    void _fill_finds();
    QString _best_route();

    Database& m_db;
    QList<Card*> m_cards;
    QLineEdit* m_silver = nullptr;
    AlignedTable* m_finds = nullptr;
    // The best buy city and the first and last flip id it was summed over.
    std::optional<QPair<QPair<qint64, qint64>, QString>> m_route;
};

} // namespace korvane
