// The connections that make the pages one program: the scan and deal notices, and the
// refresh of the deal pages after a purchase. Every handler runs on the GUI thread.
#include "app/main_window.h"

#include <QListWidget>

#include "app/settings_page.h"
#include "base/applog.h"
#include "base/i18n.h"
#include "deals/mail_settle.h"
#include "deals/page/inventory_page.h"
#include "live/collector.h"
#include "live/dll_collector.h"
#include "live/live_session.h"
#include "live/npcap.h"
#include "live/page/realtime_page.h"
#include "records/flip.h"
#include "reference/data.h"
#include "routes/page/routes_page.h"
#include "scanner/page/scanner_page.h"
#include "storage/database.h"
#include "storage/setting_values.h"

#include <QTimer>

#include <cmath>

namespace korvane {

namespace {

constexpr int DEAL_NOTICE_LIMIT = 3;

// "1,234,567", "-1,500"
QString comma_grouped(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

} // namespace

void MainWindow::_connect_pages()
{
    _connect_scanner();
    _connect_live();
    _connect_inventory();
    _connect_mail();
    _connect_routes();
    _autostart_live();
    _autostart_lite();
}

void MainWindow::_connect_scanner()
{
    auto* scanner = qobject_cast<ScannerPage*>(page(QStringLiteral("scanner")));
    if (!scanner)
        return;
    connect(scanner, &ScannerPage::scan_done, this, &MainWindow::_on_scan_done);
    connect(scanner, &ScannerPage::deal_found, this, &MainWindow::_on_deal_found);
    connect(scanner, &ScannerPage::purchase_added, this, &MainWindow::_reload_deal_pages);
}

void MainWindow::_connect_routes()
{
    auto* routes = page_as<RoutesPage>(QStringLiteral("routes"));
    if (!routes)
        return;
    connect(routes, &RoutesPage::purchase_added, this, &MainWindow::_reload_deal_pages);
    connect(routes, &RoutesPage::open_scanner_requested, this, [this] {
        if (const int row = row_of(QStringLiteral("scanner")); row >= 0)
            m_nav->setCurrentRow(row);
    });
}

void MainWindow::_on_scan_done(int found)
{
    _notify(i18n::tr("Сканирование завершено", "Scan complete"),
            i18n::tr("Найдено выгодных предметов: %1", "Profitable items found: %1").arg(found));
    _notified_deals = 0;
    _reload_row(QStringLiteral("dashboard"));
}

void MainWindow::_on_deal_found(const Flip& flip)
{
    if (_notified_deals >= DEAL_NOTICE_LIMIT)
        return; // a scan brings thousands of flips; the setting is not read for each of them
    double threshold = 100;
    try {
        const QVariant v = m_db.settings().get(QStringLiteral("notify_roi"), 100);
        // An empty value means 0; text typed into the file by hand that is no number, the default.
        const bool empty =
            v.isNull() || !v.isValid() || (v.typeId() == QMetaType::QString && v.toString().trimmed().isEmpty());
        threshold = empty ? 0 : settings::as_number(v).value_or(100);
    } catch (...) {
        log_exc(QStringLiteral("Уведомления: не удалось прочитать notify_roi"));
    }
    if (flip.pct < threshold)
        return;
    ++_notified_deals; // counted whether or not a balloon can be shown
    // Grouping by commas, then every comma of the text becomes a space, the name's included.
    QString text = i18n::tr("%1: прибыль %2 (%3%)", "%1: profit %2 (%3%)")
                       .arg(flip.name, comma_grouped(flip.profit))
                       .arg(qint64(std::nearbyint(flip.pct)));
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    _notify(i18n::tr("💰 Выгодная сделка", "💰 Profitable deal"), text);
}

void MainWindow::_reload_deal_pages()
{
    _reload_row(QStringLiteral("deals"));
    _reload_row(QStringLiteral("inventory"));
}

void MainWindow::_reload_row(const QString& key)
{
    const int row = row_of(key);
    if (row < 0 || !m_pages[row].reload)
        return;
    try {
        m_pages[row].reload();
    } catch (...) {
        log_exc(QStringLiteral("Обновление страницы «%1» не удалось").arg(m_entries[row].ru));
    }
}

void MainWindow::_stop_scan_for_exit()
{
    auto* scanner = qobject_cast<ScannerPage*>(page(QStringLiteral("scanner")));
    if (scanner && scanner->controller()->running())
        scanner->controller()->stop();
}

void MainWindow::_connect_live()
{
    auto* live = page_as<RealtimePage>(QStringLiteral("live"));
    if (!live)
        return; // the Lite edition
    connect(live, &RealtimePage::deal_found, this, &MainWindow::_on_deal_found);
    connect(live, &RealtimePage::purchase_added, this, &MainWindow::_reload_deal_pages);
    // The feed's switch and region live in the settings as well as on the page.
    if (auto* settings = page_as<SettingsPage>(QStringLiteral("settings")))
        connect(settings, &SettingsPage::saved, m_session, &LiveSession::apply_feed_settings);
}

void MainWindow::_connect_mail()
{
    m_mail = new MailSettler(m_db, this);
    connect(m_mail, &MailSettler::settled, this, &MainWindow::_on_mail_settled);
    connect(m_session, &LiveSession::mail_arrived, m_mail, &MailSettler::settle, Qt::QueuedConnection);
    // Mail stored in the last run but not looked at (the program ended in between).
    QTimer::singleShot(0, m_mail, &MailSettler::settle);
}

void MainWindow::_on_mail_settled(const QList<MailOutcome>& outcomes)
{
    const QString title = i18n::tr("✉ Почта рынка", "✉ Market mail");
    for (const MailOutcome& o : outcomes) {
        if (o.sold > 0)
            _notify(title, i18n::tr("Продано из почты: %1 ×%2", "Sold (mail): %1 ×%2").arg(o.name).arg(o.sold));
        if (o.kind == NOTICE_EXPIRY && o.returned > 0)
            _notify(title, i18n::tr("Ордер истёк: %1, возвращено %2", "Order expired: %1, %2 returned")
                               .arg(o.name)
                               .arg(o.returned));
    }
    _reload_deal_pages();
    _reload_row(QStringLiteral("dashboard"));
}

// While the window is still being built, so the port-busy box or the collector's questions
// may come before the window shows; start-up goes on whatever they answer.
void MainWindow::_autostart_live()
{
    auto* live = page_as<RealtimePage>(QStringLiteral("live"));
    if (!live || !_setting_on("live_autostart", true))
        return;
    try {
        live->autostart();
    } catch (...) {
        log_exc(QStringLiteral("Запуск: не удалось запустить «Сканер IRL»"));
    }
}

void MainWindow::_stop_live_for_exit()
{
    try {
        if (auto* live = page_as<RealtimePage>(QStringLiteral("live")))
            live->shutdown();
        m_session->shutdown();
    } catch (...) {
        log_exc(QStringLiteral("Выход: сбой при остановке «Сканера IRL»"));
    }
}

void MainWindow::_autostart_lite()
{
    if (m_lite && _setting_on("live_autostart", true))
        _start_lite_collector();
}

// The Lite edition has no receiver: the collector posts only to the data server the user
// agreed to share with (port 0, no local target).
void MainWindow::_start_lite_collector()
{
    try {
        if (!npcap_installed())
            return;
        m_session->start_lite_collector();
    } catch (...) {
        log_exc(QStringLiteral("Lite: не удалось запустить сбор данных"));
    }
}

void MainWindow::_purge_for_exit()
{
    try {
        // Zero or fewer days, typed into the file by hand, would purge everything stored.
        const qint64 days = settings::read_whole(m_db, QStringLiteral("retention_days"), 14, 1, 36500);
        m_db.scans().purge_old_prices(int(days));
    } catch (...) {
        log_exc(QStringLiteral("Выход: не удалось почистить старые цены"));
    }
}

void MainWindow::_connect_inventory()
{
    auto* inventory = page_as<InventoryPage>(QStringLiteral("inventory"));
    if (!inventory)
        return;
    connect(inventory, &InventoryPage::sell_signals_found, this, &MainWindow::_on_sell_signals);
    // The page's first look happened while it was built, before this connection.
    inventory->check_sell_signals();
}

void MainWindow::_on_sell_signals(const QList<SellSignal>& found)
{
    QList<SellSignal> fresh;
    try {
        fresh = take_new_signals(m_db, found);
    } catch (...) {
        log_exc(QStringLiteral("Уведомления: сигналы продажи"));
        return;
    }
    for (const SellSignal& s : fresh)
        _notify(i18n::tr("🎒 Инвентарь", "🎒 Inventory"),
                i18n::tr("Можно продать: %1 — Чёрный рынок берёт по %2 за шт. (закупка %3)",
                         "Can sell: %1 — the Black Market takes it at %2 each (cost %3)")
                    .arg(s.name, fmt_silver(s.net), fmt_silver(s.unit_cost)));
}

} // namespace korvane
