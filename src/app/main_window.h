#pragma once

#include "app/page_registry.h"

#include <QList>
#include <QMainWindow>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QListWidget;
class QStackedWidget;
class QSystemTrayIcon;

namespace korvane {

class Collector;
class Database;
class LiveSession;
class MailSettler;
struct MailOutcome;
struct Flip;
struct SellSignal;

struct WindowSizes {
    QSize initial;
    QSize minimum;
};

// The frame of the program: navigation list, page stack, status bar, tray icon and notices.
// Closing hides it in the tray while the tray and the settings allow; otherwise, or after
// "Quit" in the tray menu, it runs the exit sequence once and emits closed().
class MainWindow final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)
public:
    // With a live session of its own.
    explicit MainWindow(Database& db, QWidget* parent = nullptr);
    // A view of the program's live session, which outlives the window.
    MainWindow(Database& db, LiveSession& session, QWidget* parent = nullptr);
    // With another page table (tests); the edition still filters it.
    MainWindow(Database& db, const QList<PageEntry>& pages, QWidget* parent = nullptr);
    ~MainWindow() override;

    // A tray balloon, shown only while notices are on and the tray icon is visible.
    void _notify(const QString& title, const QString& text);

    // Out of the tray or the task bar and in front (a second start asked for it).
    void bring_forward() { _restore(); }

    QWidget* page(const QString& key) const;
    // The page of that row as its own class; null when the edition has no such row or the
    // page could not be built and a placeholder stands in its place.
    template <class T> T* page_as(const QString& key) const { return qobject_cast<T*>(page(key)); }
    int row_of(const QString& key) const; // -1 when the edition has no such page
    QListWidget* nav() const { return m_nav; }
    QStackedWidget* stack() const { return m_stack; }
    QSystemTrayIcon* tray() const { return m_tray; }
    QString status_text() const;
    bool tray_hint_shown() const { return _tray_hint_shown; }
    bool is_shut_down() const { return m_shut_down; }
    qint64 notified_deals() const { return _notified_deals; }
    MailSettler* mail_settler() const { return m_mail; }
    // The Lite edition's collector, once started; null otherwise.
    Collector* lite_collector() const;
    LiveSession& live_session() const { return *m_session; }

    static WindowSizes window_sizes(const std::optional<QSize>& available_area);

    // Test seams; an empty function means the real platform answer.
    struct Seams {
        std::function<bool()> tray_available;
        std::function<std::optional<QSize>()> screen_area;
        std::function<void(const QString& title, const QString& text, int msecs)> balloon;
    };
    static Seams& seams();

signals:
    // The exit sequence has run and the window accepted its close.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    MainWindow(Database& db, LiveSession* session, const std::optional<QList<PageEntry>>& pages, QWidget* parent);
    void _build_layout(const QList<PageEntry>& pages);
    BuiltPage _build_page(const PageEntry& entry);
    void _build_tray();
    void _navigate(int row);
    void _restore();
    void _quit();
    void _shutdown();
    void _show_balloon(const QString& title, const QString& text, int msecs);
    bool _tray_available() const;
    bool _setting_on(const char* key, bool fallback);

    // ---- connections between the window and its pages (main_window_wiring.cpp)
    void _connect_pages();
    void _connect_scanner();
    void _on_scan_done(int found);
    // Either page's new flip; at most three notices between two completed scans.
    void _on_deal_found(const Flip& flip);
    // My Deals, then Inventory, whether or not they are shown.
    void _reload_deal_pages();
    // The registry's reload() of a row, if the page has one; a failure is logged.
    void _reload_row(const QString& key);
    void _stop_scan_for_exit();
    // The Live Scanner's deal notices and purchases, its start-up and its stop at exit.
    void _connect_live();
    void _autostart_live();
    void _stop_live_for_exit();
    // The Lite edition's collector: started at start-up, stopped at exit by setting; the
    // retention purge after the exit backup.
    void _autostart_lite();
    void _start_lite_collector();
    void _purge_for_exit();
    // The inventory's sell signals: one notice per position and order, never repeated.
    void _connect_inventory();
    // The routes page's purchases and its way to the Scanner when the price cache is empty.
    void _connect_routes();
    void _on_sell_signals(const QList<SellSignal>& found);
    // Market mail from the receiver settles the journal; one notice per settled deal, not
    // counted against the scans' limit.
    void _connect_mail();
    void _on_mail_settled(const QList<MailOutcome>& outcomes);

    Database& m_db;
    const bool m_lite;
    QList<PageEntry> m_entries;
    QList<BuiltPage> m_pages; // by row
    QListWidget* m_nav = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLabel* m_status = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    bool _force_quit = false;
    bool _tray_hint_shown = false;
    bool m_shut_down = false;
    qint64 _notified_deals = 0;
    std::unique_ptr<LiveSession> m_own_session;
    LiveSession* m_session = nullptr;
    MailSettler* m_mail = nullptr;
};

} // namespace korvane
