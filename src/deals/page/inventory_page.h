#pragma once

#include "base/clock.h"
#include "base/worker_owner.h"
#include "deals/deal_predictions.h"
#include "deals/page/inventory_model.h"
#include "deals/sell_signal_check.h"

#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QTableView;
class QTimer;

namespace korvane {

class Card;
class Database;

// "Inventory": every unsold deal with its cost, asking price and the market price from the
// scanner's price cache, and the three sums over them.
class InventoryPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InventoryPage)
public:
    enum Column {
        ICON = InventoryModel::ICON,
        ITEM = InventoryModel::ITEM,
        CHARACTER = InventoryModel::CHARACTER,
        STATUS = InventoryModel::STATUS,
        QTY = InventoryModel::QTY,
        BUY = InventoryModel::BUY,
        LISTED = InventoryModel::LISTED,
        MARKET = InventoryModel::MARKET,
        VALUE = InventoryModel::VALUE,
    };
    static constexpr int SIGNAL_CHECK_MS = 30000;

    explicit InventoryPage(Database& db, QWidget* parent = nullptr);

    void reload();
    void reload_table();
    // Starts a look, on a thread of its own, for live Black Market buy orders that would take
    // a held position at its cost; what it finds comes through sell_signals_found. Does
    // nothing while the previous look is still running.
    void check_sell_signals();
    bool checking_sell_signals() const { return m_check.running(); }

    // Test seam: the UTC "now" the live orders' age is measured against.
    // The store's clock unless a test sets another.
    void set_clock(Clock clock) { m_clock = std::move(clock); }

    // The view shows the lots through the sort proxy: its rows are the rows as sorted.
    QTableView* table() const { return m_table; }
    InventoryModel* model() const { return m_lots; }
    QComboBox* character_filter() const { return m_character_filter; }
    QList<Card*> cards() const { return m_cards; } // at cost, listed, market estimate
    void open_menu_at(const QPoint& pos);

signals:
    void sell_signals_found(const QList<korvane::SellSignal>& found);

private:
    QString _character_choice() const;

    Database& m_db;
    std::optional<Clock> m_clock;
    InventoryModel* m_lots = nullptr;
    InventorySortProxy* m_sorted = nullptr;
    QTableView* m_table = nullptr;
    QComboBox* m_character_filter = nullptr;
    QList<Card*> m_cards;
    QTimer* m_signal_timer = nullptr;
    WorkerOwner<SellSignalCheck> m_check{this, QStringLiteral("SellSignalCheck")};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::SellSignal)
