#pragma once

#include "insight/analytics.h"
#include "records/flip.h"
#include "scanner/scan_engine.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;

namespace korvane {

class AlignedTable;
class Database;

// "Сканер": filters, a scan through the ScanController, the flips of the scan in a table of
// all cities and one per buy city, row actions and the Excel export. Flips are buffered and
// put into the tables every 400 ms, each table re-sorting once per batch: sorting at every
// insertion froze the window during scans.
class ScannerPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScannerPage)
public:
    static constexpr int COLUMNS = 16;
    static constexpr int FLUSH_MS = 400;
    static constexpr int RESTART_RETRY_MS = 300;
    static constexpr int LOG_LINES = 500;
    static constexpr int FILL_SLICE_MS = 8;
    static constexpr int FILL_CHUNK = 20;
    static constexpr int STORE_CHUNK = 200;

    explicit ScannerPage(Database& db, QWidget* parent = nullptr);
    ~ScannerPage() override;

    void start_scan();
    void stop_scan();
    void export_excel();

    // The main window stops a running scan at exit.
    ScanController* controller() const { return m_controller; }

    // The configuration the filters and settings give now.
    ScanConfig read_config() const;

    const FlipList& rows() const { return m_rows; }
    qint64 scan_id() const { return m_scan_id; }
    // Rows received but not yet all in their tables.
    bool filling() const;

    // Widgets, for the window's wiring and for tests.
    QComboBox* category_box() const { return m_category; }
    QComboBox* subcategory_box() const { return m_subcategory; }
    QLineEdit* min_profit_edit() const { return m_min_profit; }
    QLineEdit* min_roi_edit() const { return m_min_roi; }
    QLineEdit* min_volume_edit() const { return m_min_volume; }
    QLineEdit* max_price_edit() const { return m_max_price; }
    const QList<QCheckBox*>& tier_boxes() const { return m_tiers; }
    const QList<QCheckBox*>& enchant_boxes() const { return m_enchants; }
    const QList<QCheckBox*>& quality_boxes() const { return m_qualities; }
    const QList<QCheckBox*>& city_boxes() const { return m_cities; }
    QCheckBox* favorites_box() const { return m_favorites_only; }
    QPushButton* start_button() const { return m_start; }
    QPushButton* stop_button() const { return m_stop; }
    QPushButton* export_button() const { return m_export; }
    QLabel* speed_label() const { return m_speed; }
    QLabel* found_label() const { return m_found; }
    QLineEdit* search_edit() const { return m_search; }
    QProgressBar* progress_bar() const { return m_progress; }
    QTabWidget* tabs() const { return m_tabs; }
    // 0: all cities, then one per scan city.
    AlignedTable* table(int tab) const { return m_tables.value(tab); }
    QPlainTextEdit* log_view() const { return m_log; }
    QLabel* status_label() const { return m_status; }

    // Test seam: adjusts every configuration before it is used (fakes' addresses, pacing).
    struct Seams {
        std::function<void(ScanConfig&)> adjust_config;
    };
    static Seams& seams();

signals:
    void scan_done(int found);
    void deal_found(const korvane::Flip& flip);
    void purchase_added();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* _build_filters();
    void _size_columns_in_view();
    void _size_to_contents(AlignedTable* table, bool on);
    void _fill_subcategories();
    ScanHandlers _handlers();
    void _on_row(const Flip& flip);
    void _on_finished(int found);
    void _on_stopped();
    struct Ending {
        qint64 found = 0;
        bool completed = false;         // finished rather than stopped
        std::optional<QString> failure; // why nothing could be read
    };
    void _end_scan(Ending ending);
    void _complete_end();
    void _store_chunk();
    void _append_log(const QString& text);
    void _flush();
    void _fill_step();
    void _fill_row(AlignedTable* table, int row, const Flip& flip);
    void _refresh_titles();
    void _apply_search();
    void _hide_non_matching(AlignedTable* table, const QString& needle, int from);
    void _clear_tables();
    void _context_menu(AlignedTable* table, const QPoint& pos);
    void _buy(const Flip& flip);
    std::optional<QPixmap> _icon(const QString& item_id);

    Database& m_db;
    ScanController* m_controller = nullptr;
    bool m_worker_alive = false; // from start() until the controller's idle()
    FlipList m_rows;
    ItemMetricsMap m_metrics;
    FlipList m_pending;
    FlipList m_to_store;            // flushed rows not yet in the scan history
    QList<FlipList> m_to_fill;      // by tab: flushed rows not yet in their table
    QList<qsizetype> m_first_new;   // by tab: the first row of the current fill, -1 when none
    std::optional<Ending> m_ending; // the scan has ended; closed once the rows are in
    bool m_fill_scheduled = false;
    QTimer m_flush_timer;
    qint64 m_scan_id = 0;
    bool m_restart_pending = false;
    int m_store_failures = 0;
    QStringList m_headers;
    QString m_max_buy_tip;
    QStringList m_tab_cities;  // by tab; empty for all cities
    QList<int> m_auto_columns; // the columns make_table sizes to their contents
    QHash<QString, std::optional<QPixmap>> m_icons;

    QComboBox* m_category = nullptr;
    QComboBox* m_subcategory = nullptr;
    QLineEdit* m_min_profit = nullptr;
    QLineEdit* m_min_roi = nullptr;
    QLineEdit* m_min_volume = nullptr;
    QLineEdit* m_max_price = nullptr;
    QList<QCheckBox*> m_tiers;
    QList<QCheckBox*> m_enchants;
    QList<QCheckBox*> m_qualities;
    QList<QCheckBox*> m_cities;
    QCheckBox* m_favorites_only = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_speed = nullptr;
    QLabel* m_found = nullptr;
    QLineEdit* m_search = nullptr;
    QProgressBar* m_progress = nullptr;
    QSplitter* m_splitter = nullptr;
    QTabWidget* m_tabs = nullptr;
    QList<AlignedTable*> m_tables;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace korvane
