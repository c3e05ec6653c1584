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
class QTableView;

namespace korvane {

class FoldPanel;
class Database;
class FlipTabs;

// "Сканер": filters, a scan through the ScanController, the flips of the scan in a table of
// all cities and one per buy city, row actions and the Excel export. Flips are buffered and
// put into the tables every 400 ms, a thousand a turn, and stored in the history in slices
// of a few milliseconds.
class ScannerPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScannerPage)
public:
    static constexpr int COLUMNS = 16;
    static constexpr int FLUSH_MS = 400;
    static constexpr int RESTART_RETRY_MS = 300;
    static constexpr int LOG_LINES = 500;
    static constexpr int FILL_SLICE_MS = 8;
    static constexpr int SHOW_CHUNK = 1000; // rows put into the tables per turn of the event loop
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
    // Rows received but not yet all in their tables and the history.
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
    QTabWidget* tabs() const;
    FlipTabs* flip_tabs() const { return m_tabs; }
    // 0: all cities, then one per scan city.
    QTableView* table(int tab) const;
    QPlainTextEdit* log_view() const { return m_log; }
    QLabel* status_label() const { return m_status; }
    FoldPanel* fold_panel() const { return m_fold; }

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
    void _size_to_contents(QTableView* table, bool on);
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
    void _store_step();
    void _schedule_store();
    void _buy(const Flip& flip);

    Database& m_db;
    ScanController* m_controller = nullptr;
    bool m_worker_alive = false; // from start() until the controller's idle()
    FlipList m_rows;
    ItemMetricsMap m_metrics;
    FlipList m_pending;
    FlipList m_to_store;            // flushed rows not yet in the scan history
    FlipList m_to_show;             // flushed rows not yet in the tables
    std::optional<Ending> m_ending; // the scan has ended; closed once the rows are in
    bool m_store_scheduled = false;
    QTimer m_flush_timer;
    qint64 m_scan_id = 0;
    bool m_restart_pending = false;
    int m_store_failures = 0;
    QList<int> m_auto_columns; // the columns make_table sizes to their contents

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
    FlipTabs* m_tabs = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_status = nullptr;
    FoldPanel* m_fold = nullptr;
};

} // namespace korvane
