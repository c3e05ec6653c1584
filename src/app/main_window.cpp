/*
 * Runs the main window: a navigation list beside a stack of pages, a status line, a tray icon and
 * the exit sequence. Entries, built pages, list rows and stack indexes share one numbering, so a
 * chosen row leads straight to its page and its reload function. Closing has two outcomes: the
 * window hides in the tray, or it shuts down for good and emits closed, which start_app turns into
 * the end of the event loop. Shutdown runs once and in a fixed order, with the database closed
 * last because the earlier steps still use it.
 */
#include "app/main_window.h"

#include "app/placeholder_page.h"
#include "base/app_info.h"
#include "base/applog.h"
#include "base/i18n.h"
#include "live/collector.h"
#include "live/live_session.h"
#include "storage/database.h"
#include "ui/app_icon.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace korvane {

// One set of hooks shared by all windows. A hook left empty means the real screen, tray or balloon
// is used; screen_area is read during construction, so it must be set before.
MainWindow::Seams& MainWindow::seams()
{
    static Seams s;
    return s;
}

WindowSizes MainWindow::window_sizes(const std::optional<QSize>& area)
{
    // Without a known screen the full design sizes apply. A work area of 1366 x 728 gives an
    // initial 1326 x 668 and leaves the minimum at 900 x 560.
    if (!area)
        return {QSize(1440, 860), QSize(900, 560)};
    const int w = area->width();
    const int h = area->height();
    return {QSize(std::max(800, std::min(1440, w - 40)), std::max(520, std::min(860, h - 60))),
            QSize(std::min(900, w - 20), std::min(560, h - 40))};
}

MainWindow::MainWindow(Database& db, QWidget* parent)
    : MainWindow(db, nullptr, std::nullopt, parent)
{
}

// The caller keeps ownership of the session, which must outlive the window.
MainWindow::MainWindow(Database& db, LiveSession& session, QWidget* parent)
    : MainWindow(db, &session, std::nullopt, parent)
{
}

MainWindow::MainWindow(Database& db, const QList<PageEntry>& pages, QWidget* parent)
    : MainWindow(db, nullptr, pages, parent)
{
}

MainWindow::MainWindow(Database& db, LiveSession* session, const std::optional<QList<PageEntry>>& pages,
                       QWidget* parent)
    : QMainWindow(parent)
    , m_db(db)
    , m_lite(is_lite())
{
    // Only a window that was given no session makes and owns one.
    if (!session) {
        m_own_session =
            std::make_unique<LiveSession>(db, m_lite ? LiveSession::Edition::Lite : LiveSession::Edition::Full);
        session = m_own_session.get();
    }
    m_session = session;
    setWindowTitle(QStringLiteral("Korvane") + (m_lite ? QStringLiteral(" Lite") : QString()) + QStringLiteral("  v") +
                   QString::fromLatin1(APP_VERSION));
    setWindowIcon(make_app_icon());

    std::optional<QSize> area;
    if (seams().screen_area) {
        area = seams().screen_area();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry().size();
    }
    const WindowSizes sizes = window_sizes(area);
    setMinimumSize(sizes.minimum);
    resize(sizes.initial);

    // An explicit list replaces the program's own pages, but is still filtered by edition.
    // m_session must be set by now, since program_pages receives it.
    _build_layout(pages_for_edition(pages ? *pages : program_pages(m_session), m_lite));

    m_status = new QLabel(i18n::tr("Готов к работе", "Ready"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setProperty("class", QStringLiteral("dim")); // a label would otherwise take the bright label colour
    // A permanent label rather than a status message: hovering menu entries would clear a message.
    statusBar()->addWidget(m_status, 1);

    _build_tray();
    // Comes last, when pages, status label and tray icon all exist.
    _connect_pages();
}

MainWindow::~MainWindow()
{
    // The pages go first, while the window is still whole: each waits for its workers'
    // threads as it goes, and a last queued signal finds the window's members alive.
    delete takeCentralWidget();
    // Qt's raster engine fills large shapes on the global pool's threads, which then idle for
    // half a minute; ended here, no thread the window started outlives it.
    QThreadPool::globalInstance()->waitForDone();
}

Collector* MainWindow::lite_collector() const
{
    return m_lite ? m_session->collector() : nullptr;
}

void MainWindow::_build_layout(const QList<PageEntry>& pages)
{
    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* side = new QWidget(central);
    side->setFixedWidth(210);
    auto* column = new QVBoxLayout(side);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* logo = new QLabel(QStringLiteral("⚔ KORVANE"), side);
    logo->setObjectName(QStringLiteral("logo"));
    m_nav = new QListWidget(side);
    m_nav->setObjectName(QStringLiteral("nav"));
    m_nav->setFixedWidth(210);
    column->addWidget(logo);
    column->addWidget(m_nav, 1);

    m_stack = new QStackedWidget(central);
    row->addWidget(side);
    row->addWidget(m_stack, 1);
    setCentralWidget(central);

    // Build in the order the pages expect, then list them in navigation order.
    m_entries = pages;
    // Holds navigation indexes sorted by build rank. Ranks 2, 0, 1 give the order 1, 2, 0; the
    // stable sort keeps equal ranks in navigation order.
    QList<int> build_order(pages.size());
    std::iota(build_order.begin(), build_order.end(), 0);
    std::stable_sort(build_order.begin(), build_order.end(),
                     [&](int a, int b) { return pages[a].build_rank < pages[b].build_rank; });
    // Sized beforehand so that each page can be stored at its navigation index, whatever the order
    // of building.
    m_pages.resize(pages.size());
    for (int i : build_order)
        m_pages[i] = _build_page(pages[i]);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        m_nav->addItem(pages[i].nav_text());
        m_stack->addWidget(m_pages[i].widget);
    }

    // Connected before the first row is chosen, so the first page is reloaded once now.
    connect(m_nav, &QListWidget::currentRowChanged, this, &MainWindow::_navigate);
    m_nav->setCurrentRow(0);
}

// A factory that throws or returns no widget is logged and replaced by a placeholder without a
// reload function, so the row numbering stays intact.
BuiltPage MainWindow::_build_page(const PageEntry& entry)
{
    // One page that cannot be built costs its own row only: the rest of the program stays usable.
    try {
        BuiltPage built = entry.factory(m_db, entry);
        if (built.widget)
            return built;
        log_warn(QStringLiteral("Окно: страница «%s» не построена"), entry.ru);
    } catch (...) {
        log_exc(QStringLiteral("Окно: не удалось построить страницу «%1»").arg(entry.ru));
    }
    return {PlaceholderPage::unavailable(entry.name()), {}};
}

void MainWindow::_build_tray()
{
    m_tray = new QSystemTrayIcon(make_app_icon(), this);
    m_tray->setToolTip(QStringLiteral("Korvane") + (m_lite ? QStringLiteral(" Lite") : QString()));
    auto* menu = new QMenu(this);
    QAction* open = menu->addAction(i18n::tr("Открыть", "Open"));
    menu->addSeparator();
    QAction* quit = menu->addAction(i18n::tr("Выход", "Quit"));
    connect(open, &QAction::triggered, this, &MainWindow::_restore);
    connect(quit, &QAction::triggered, this, &MainWindow::_quit);
    m_tray->setContextMenu(menu);
    // A right click is left out here, because it opens the context menu.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            _restore();
    });
    if (_tray_available())
        m_tray->show();
}

QWidget* MainWindow::page(const QString& key) const
{
    const int row = row_of(key);
    return row < 0 ? nullptr : m_pages[row].widget;
}

int MainWindow::row_of(const QString& key) const
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].key == key)
            return int(i);
    return -1;
}

QString MainWindow::status_text() const
{
    return m_status->text();
}

void MainWindow::_navigate(int row)
{
    // The list reports -1 when no row is current.
    if (row < 0 || row >= m_pages.size())
        return;
    m_stack->setCurrentIndex(row);
    if (!m_pages[row].reload)
        return;
    // The page is already showing, so a failed reload leaves it with its old content. The
    // exception must not escape into Qt's event loop.
    try {
        m_pages[row].reload();
    } catch (...) {
        log_exc(QStringLiteral("Навигация: не удалось обновить страницу «%1»").arg(m_entries[row].ru));
    }
}

void MainWindow::_restore()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::_quit()
{
    // Set before close(), or closeEvent would hide the window in the tray instead.
    _force_quit = true;
    close();
}

bool MainWindow::_tray_available() const
{
    return seams().tray_available ? seams().tray_available() : QSystemTrayIcon::isSystemTrayAvailable();
}

bool MainWindow::_setting_on(const char* key, bool fallback)
{
    try {
        // The fallback covers a missing key and, below, a failed read; a stored null counts as
        // off.
        const QVariant v = m_db.settings().get(QString::fromLatin1(key), fallback);
        return v.isValid() && !v.isNull() && v.toBool();
    } catch (...) {
        log_exc(QStringLiteral("Настройки: не удалось прочитать %1").arg(QString::fromLatin1(key)));
        return fallback;
    }
}

void MainWindow::_show_balloon(const QString& title, const QString& text, int msecs)
{
    if (seams().balloon)
        seams().balloon(title, text, msecs);
    else
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
}

void MainWindow::_notify(const QString& title, const QString& text)
{
    if (!_setting_on("notify", true) || !m_tray->isVisible())
        return;
    _show_balloon(title, text, 5000);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Hiding requires a visible tray icon, since otherwise the user would have no way back to the
    // window.
    if (!_force_quit && _setting_on("minimize_to_tray", true) && _tray_available() && m_tray->isVisible()) {
        event->ignore();
        hide();
        if (!_tray_hint_shown) {
            _tray_hint_shown = true; // this one ignores the notices switch
            _show_balloon(QStringLiteral("Korvane"),
                          i18n::tr("Программа свёрнута в трей и продолжает работать.\n"
                                   "ПКМ по значку → «Выход», чтобы закрыть полностью.",
                                   "Minimized to tray and still running.\n"
                                   "Right-click the icon → “Quit” to close completely."),
                          4000);
        }
        return;
    }
    _shutdown();
    event->accept();
    m_tray->hide();
    emit closed();
}

void MainWindow::_shutdown()
{
    if (m_shut_down)
        return;
    // Set before the work starts, so a second close event arriving meanwhile does not repeat it.
    m_shut_down = true;

    // Running scans and live collection are stopped here, before the backup.
    _stop_scan_for_exit();
    _stop_live_for_exit(); // the Lite edition's collector too

    if (_setting_on("autobackup", true)) {
        try {
            bool ok = false;
            // A value that is no number gives 10, 0 becomes 1 and 5000 becomes 1000. Clamping
            // happens before the narrowing to int, so huge values cannot wrap.
            const qint64 keep = m_db.settings().get(QStringLiteral("backup_keep"), 10).toLongLong(&ok);
            // Fewer than one would delete the backup just made.
            m_db.backup(ok ? int(std::clamp<qint64>(keep, 1, 1000)) : 10);
        } catch (...) {
            log_exc(QStringLiteral("Выход: не удалось сделать резервную копию базы"));
        }
    }

    // Old prices and flips are purged here, after the backup.
    _purge_for_exit();

    log_info(QStringLiteral("Программа закрыта"));
    try {
        // A failure here is only logged, so the exit still completes.
        m_db.close();
    } catch (...) {
        log_exc(QStringLiteral("Выход: не удалось закрыть базу"));
    }
}

} // namespace korvane
