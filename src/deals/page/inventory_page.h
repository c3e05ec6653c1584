#pragma once

#include "base/clock.h"
#include "base/worker_owner.h"
#include "deals/deal_predictions.h"
#include "deals/sell_signal_check.h"

#include <QDateTime>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QTimer;

namespace korvane {

class AlignedTable;
class Card;
class Database;

// "Inventory": every unsold deal with its cost, asking price and the market price from the
// scanner's price cache, and the three sums over them.
class InventoryPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InventoryPage)
public:
    enum Column { ICON, ITEM, CHARACTER, STATUS, QTY, BUY, LISTED, MARKET, VALUE };
    static constexpr int SIGNAL_CHECK_MS = 30000;
    // Rows filled per turn of the event loop; the cards are set at once.
    static constexpr int FILL_CHUNK_ROWS = 1000;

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

    AlignedTable* table() const { return m_table; }
    // True while rows of the last reload are still being filled in.
    bool filling() const { return bool(m_fill); }
    QComboBox* character_filter() const { return m_character_filter; }
    QList<Card*> cards() const { return m_cards; } // at cost, listed, market estimate
    void open_menu_at(const QPoint& pos);

signals:
    void sell_signals_found(const QList<korvane::SellSignal>& found);

private:
    struct Fill;
    QString _character_choice() const;
    void _fill_rows(const std::shared_ptr<Fill>& fill);

    Database& m_db;
    std::optional<Clock> m_clock;
    AlignedTable* m_table = nullptr;
    QComboBox* m_character_filter = nullptr;
    QList<Card*> m_cards;
    QTimer* m_signal_timer = nullptr;
    std::shared_ptr<Fill> m_fill; // the fill in progress; a newer reload replaces it
    WorkerOwner<SellSignalCheck> m_check{this, QStringLiteral("SellSignalCheck")};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::SellSignal)
