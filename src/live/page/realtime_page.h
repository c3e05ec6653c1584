#pragma once

#include "base/worker_owner.h"
#include "insight/analytics.h"
#include "live/live_calc_worker.h"
#include "live/live_compute.h"
#include "live/live_depth.h"
#include "live/live_session.h"
#include "live/page/live_page_readers.h"
#include "records/flip.h"
#include "scanner/loaders.h"
#include "ui/flip_table_model.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;

namespace korvane {

class FoldPanel;
class Card;
class FlipTabs;
class Collector;
class Database;
class LiveIngestServer;
class LiveSession;

// The page's hint; its first sentence follows whether the page starts the collector itself.
QString live_hint(bool collector_autostart);

// The Live Scanner: a view of the program's live session (the receiver of the capture
// client's packets, the collector, the scheduled computations), showing its flips per buy
// city. Built from a session it is only a view, and capture goes on when it goes; built
// from the database alone (tests, benchmarks) it makes a session of its own.
class RealtimePage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimePage)
public:
    static constexpr int TICK_MS = LiveSession::TICK_MS;
    static constexpr int LOG_LINES = 1000;
    static constexpr int COLUMNS = 17;
    static constexpr int LINK_SILENT_SEC = 90;
    static constexpr int STOP_WAIT_MS = LiveSession::STOP_WAIT_MS;
    static constexpr int ICON_SIZE = 32;
    static constexpr int SIZE_ROWS = 100;  // rows measured for a column's width
    static constexpr int SIZE_TURN_MS = 3; // a turn of measuring columns ends after this
    // The pause before each piece of work that follows a result. A zero timer is a posted
    // event in Qt 6 and runs in the same pass as the result and its repaint, which added up
    // to one long stall; a timer lets the loop turn in between.
    static constexpr int AFTER_RESULT_MS = 2;
    static constexpr int TABLE_MIN_HEIGHT = 260; // the tabs with a few rows; below it the page scrolls

    explicit RealtimePage(Database& db, QWidget* parent = nullptr);
    explicit RealtimePage(LiveSession& session, QWidget* parent = nullptr);
    ~RealtimePage() override;

    void autostart();
    void reload();
    void shutdown();
    void toggle_receiver();
    void recalc();
    void clear_live();
    // The file dialog for the client's path, and a start of it when the receiver runs.
    void locate_client();

    void _refresh_status();
    void _tick();
    LiveConfig _read_cfg() const;
    // The configuration from the page's controls alone, without the settings.
    LiveConfig _read_filters() const;
    void _fill_table(const FlipList& flips);
    void _populate_visible();
    void _update_tab_counts();
    void _apply_search(const QString& text);
    void _enrich(const QStringList& lacking);
    void _context_menu(QTableView* table, const QPoint& pos);
    void _buy_dialog(const Flip& flip);

    // What tests and the window reach.
    LiveSession& session() const;
    int port() const;
    LiveIngestServer& receiver() const;
    Collector& collector() const;
    bool calculating() const;
    bool enriching() const { return m_enrich.running(); }
    // Whether a read of the store's counts or of icons is under way.
    bool reading() const;
    const FlipList& rows() const { return m_rows; }
    QTabWidget* tabs() const;
    FlipTabs* flip_tabs() const { return m_tabs; }
    // 0: all cities, then one per buy city.
    QTableView* table(int tab) const;
    Card* receiver_card() const { return m_card_receiver; }
    Card* collector_card() const { return m_card_collector; }
    Card* link_card() const { return m_card_link; }
    Card* bm_card() const { return m_card_bm; }
    Card* feed_card() const { return m_card_feed; }
    QCheckBox* feed_box() const { return m_feed_box; }
    // The line shown when the client is nowhere to be found.
    QWidget* locate_row() const { return m_locate_row; }
    QString status_text() const;
    QString found_text() const;
    QString log_text() const;
    QLineEdit* search_box() const { return m_search; }
    QCheckBox* collector_box() const { return m_collector_box; }
    QLabel* hint_label() const { return m_hint; }
    FoldPanel* fold_panel() const { return m_fold; }
    QCheckBox* auto_box() const { return m_auto_box; }
    QList<QCheckBox*> quality_boxes() const { return m_quality_boxes; }
    QLineEdit* max_price_edit() const { return m_max_price; }
    QLineEdit* min_profit_edit() const { return m_min_profit; }
    // Where the name and icon loading finds the game's services; tests point it at fakes.
    void set_loader_services(const LoaderServices& services) { m_services = services; }

signals:
    void purchase_added();
    void deal_found(const korvane::Flip& flip);
    void log_line(const QString& text);

private:
    RealtimePage(std::unique_ptr<LiveSession> own, LiveSession* session, QWidget* parent);
    // The page's filters when a computation may start now; nothing (and a word in the status
    // line when the filters leave nothing to compute) otherwise.
    std::optional<LiveConfig> _due_filters();
    void _build();
    QWidget* _build_filters();
    void _append_log(const QString& text);
    bool _ensure_npcap();
    void _start_client();
    void _on_calc_done(const LiveCalcResult& result);
    void _read_stats();
    void _set_card(Card* card, const QString& value, const QString& colour = {});
    void _show_stats(const LiveStats& stats);
    void _show_feed();
    void _load_icons(const QStringList& ids);
    void _show_icons(const IconImages& icons);
    void _on_enriched();
    void _size_columns();
    bool _setting_on(const char* key, bool fallback) const;
    void _fill_subcategories();

    std::unique_ptr<LiveSession> m_own_session; // only when built from the database alone
    LiveSession* m_session;
    Database& m_db;
    FlipList m_rows;
    ItemMetricsMap m_metrics;
    LiveDepths m_depths;
    bool m_started_once = false;
    bool m_had_contact = false;
    bool m_shut_down = false;

    // tables
    FlipTabs* m_tabs = nullptr;
    QSet<int> m_filled;         // tabs whose columns are sized for the last filling
    QList<int> m_sized_columns; // columns measured once a filling is in
    bool m_sizing = false;      // a measuring of them is on its way
    qsizetype m_size_from = 0;  // the first of them still to measure
    WorkerOwner<RealtimeEnricher> m_enrich{this, QStringLiteral("KorvaneEnricher")};
    QSet<QString> m_tried;
    QStringList m_enriching; // the ids of the loading under way
    WorkerOwner<IconReader> m_icon_reader{this, QStringLiteral("KorvaneIcons")};
    QStringList m_icons_wanted;
    LoaderServices m_services;

    // controls
    Card* m_card_receiver = nullptr;
    Card* m_card_collector = nullptr;
    Card* m_card_link = nullptr;
    Card* m_card_port = nullptr;
    Card* m_card_bm = nullptr;
    Card* m_card_packet = nullptr;
    Card* m_card_gold = nullptr;
    Card* m_card_feed = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_subcategory = nullptr;
    QList<QCheckBox*> m_tier_boxes;
    QList<QCheckBox*> m_ench_boxes;
    QList<QCheckBox*> m_quality_boxes;
    QList<QCheckBox*> m_city_boxes;
    QLineEdit* m_min_profit = nullptr;
    QLineEdit* m_min_roi = nullptr;
    QLineEdit* m_max_price = nullptr;
    QCheckBox* m_favorites_box = nullptr;
    QPushButton* m_receiver_button = nullptr;
    QCheckBox* m_collector_box = nullptr;
    QCheckBox* m_auto_box = nullptr;
    QCheckBox* m_feed_box = nullptr;
    QWidget* m_locate_row = nullptr;
    bool m_said_missing = false;
    QCheckBox* m_server_box = nullptr;
    QLabel* m_found = nullptr;
    QLabel* m_hint = nullptr;
    FoldPanel* m_fold = nullptr;
    QLineEdit* m_search = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace korvane
