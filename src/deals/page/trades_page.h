#pragma once

#include "base/clock.h"
#include "base/worker_owner.h"
#include "deals/deal_figures.h"
#include "deals/page/deal_models.h"
#include "scanner/loaders.h"
#include "storage/row.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QCompleter;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabBar;
class QTableView;
class QTableWidget;
class QTreeView;

namespace korvane {

class FoldPanel;

class Card;
class Database;

// "My Deals": the journal of the player's own trades with its add form, cards, filters,
// list and by-day views, bulk actions and Excel export.
class TradesPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TradesPage)
public:
    enum View { LIST, BY_DAY, MAIL };

    explicit TradesPage(Database& db, QWidget* parent = nullptr);
    ~TradesPage() override;

    void reload();
    void reload_table();

    void add_deal();
    void mark_listed();
    void mark_sold();
    void advance_selected();
    void delete_selected();
    void export_excel();
    void load_catalog();

    // Selected deal ids of the view shown, in the order they were selected.
    QList<qint64> selected_ids() const;
    // Header and every row of the table in its current order, as the cells read.
    QList<QStringList> export_rows() const;

    // Test seam: the local "now" of the period filter and the export's file name.
    // The store's clock unless a test sets another.
    void set_clock(Clock clock) { m_clock = std::move(clock); }
    // Test seam: where the names download finds the item information service.
    void set_loader_services(const LoaderServices& services) { m_services = services; }
    bool names_loading() const { return m_names_owner.running(); }
    // Journals of at least this many deals are read on a thread of their own; until the read
    // is in, the views keep showing the previous one.
    static constexpr qint64 READ_IN_BACKGROUND_FROM = 5000;
    void set_background_read_from(qint64 deals) { m_background_from = deals; }
    bool reading() const { return m_reader.running(); }

    // For the main window and tests.
    QTableView* table() const { return m_table; }
    QTreeView* tree() const { return m_tree; }
    DealTableModel* table_model() const { return m_table_model; }
    DayTreeModel* tree_model() const { return m_tree_model; }
    QTabBar* period_tabs() const { return m_period_tabs; }
    QTabBar* view_tabs() const { return m_view_tabs; }
    QComboBox* character_filter() const { return m_character_filter; }
    QComboBox* status_filter() const { return m_status_filter; }
    QComboBox* add_character() const { return m_add_character; }
    QLineEdit* item_field() const { return m_item; }
    QCompleter* completer() const { return m_completer; }
    QComboBox* ench_box() const { return m_ench; }
    QSpinBox* qty_box() const { return m_qty; }
    FoldPanel* fold_panel() const { return m_fold; }
    QDoubleSpinBox* price_box() const { return m_price; }
    QComboBox* city_box() const { return m_city; }
    QLineEdit* comment_field() const { return m_comment; }
    QPushButton* names_button() const { return m_names_button; }
    // spent, revenue, net profit, expected, on hand, profitable, forecast accuracy
    QList<Card*> cards() const { return m_cards; }

    // Opens the menu a right click at `pos` of the shown view's viewport would open.
    void open_menu_at(const QPoint& pos);

    // The "From mail" list: notices no deal took. Its rows carry the notice id (UserRole of
    // column 0); the actions work on the selected row.
    QTableWidget* mail_table() const { return m_mail_table; }
    void assign_mail();
    void record_mail();
    void dismiss_mail();
    // Test seam: chooses the deal a notice is assigned to among `choices` (unsold deals that
    // can hold it); nullopt is Cancel. Empty: a list dialog.
    using DealPicker = std::function<std::optional<qint64>(QWidget* parent, const QList<Deal>& choices)>;
    static void set_deal_picker(DealPicker picker);

private:
    void _build();
    void _rebuild_names();
    void _read_journal();
    void _start_read();
    void _set_view(int view);
    void _fill_mail();
    std::optional<qint64> _mail_choice() const;
    void _list(const QList<qint64>& ids);
    void _sell(const QList<qint64>& ids);
    void _step(const QList<qint64>& ids, bool listing);
    void _delete(const QList<qint64>& ids);
    void _bulk_menu(const QList<qint64>& ids, const QPoint& global_pos);
    void _table_menu(const QPoint& pos);
    void _tree_menu(const QPoint& pos);
    std::optional<DealLine> _line(qint64 id) const;
    QString _character_choice() const;
    QString _status_choice() const;
    Period _period() const;
    QDateTime _now() const;

    Database& m_db;
    std::optional<Clock> m_clock;
    QHash<QString, QString> m_names; // base name -> base id
    LoaderServices m_services;
    WorkerOwner<NameLoader> m_names_owner{this, QStringLiteral("KorvaneNames")};
    WorkerOwner<JournalReader> m_reader{this, QStringLiteral("KorvaneJournal")};
    qint64 m_background_from = READ_IN_BACKGROUND_FROM;
    bool m_read_again = false;
    DealJournal m_journal;      // every deal as read at the last reload()
    QHash<qint64, int> m_shown; // deal id -> position in the journal, for the rows shown

    QComboBox* m_add_character = nullptr;
    QLineEdit* m_item = nullptr;
    QCompleter* m_completer = nullptr;
    QComboBox* m_ench = nullptr;
    QSpinBox* m_qty = nullptr;
    FoldPanel* m_fold = nullptr;
    QDoubleSpinBox* m_price = nullptr;
    QComboBox* m_city = nullptr;
    QLineEdit* m_comment = nullptr;
    QPushButton* m_names_button = nullptr;
    QList<Card*> m_cards;
    QComboBox* m_character_filter = nullptr;
    QComboBox* m_status_filter = nullptr;
    QTabBar* m_period_tabs = nullptr;
    QTabBar* m_view_tabs = nullptr;
    QTableView* m_table = nullptr;
    QTreeView* m_tree = nullptr;
    DealTableModel* m_table_model = nullptr;
    DayTreeModel* m_tree_model = nullptr;
    QWidget* m_mail_panel = nullptr;
    QTableWidget* m_mail_table = nullptr;
};

} // namespace korvane
