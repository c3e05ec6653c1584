/*
 * Holds the table of the program's sections and cuts it down to the rows one edition shows.
 * program_pages() makes rows that carry texts, a build rank and a factory but no widget yet, and
 * pages_for_edition() filters them. A page comes into being only when the caller runs a row's
 * factory, which returns the widget with its reload function, left empty for a page that has
 * nothing to refresh.
 */
#include "app/page_registry.h"

#include "app/about_page.h"
#include "app/placeholder_page.h"
#include "app/settings_page.h"
#include "base/app_info.h"
#include "base/i18n.h"
#include "deals/page/inventory_page.h"
#include "deals/page/trades_page.h"
#include "insight/page/analytics_page.h"
#include "insight/page/catalog_page.h"
#include "insight/page/dashboard_page.h"
#include "insight/page/favorites_page.h"
#include "insight/page/history_page.h"
#include "live/page/realtime_page.h"
#include "planner/page/planner_page.h"
#include "routes/page/routes_page.h"
#include "scanner/page/scanner_page.h"

namespace korvane {

QString PageEntry::name() const
{
    return i18n::tr(ru, en);
}

QString PageEntry::nav_text() const
{
    return emoji + QStringLiteral("  ") + name();
}

BuiltPage make_placeholder(Database&, const PageEntry& entry)
{
    return {new PlaceholderPage(entry.name()), {}};
}

namespace {

BuiltPage make_about(Database&, const PageEntry&)
{
    // Written out by hand because this page is built from the version text, not from the database.
    // The lambda keeps a bare pointer, so it must not be called once the widget is gone.
    auto* page = new AboutPage(QString::fromLatin1(APP_VERSION));
    return {page, [page] { page->reload(); }};
}

PageEntry entry(const char* key, const char* emoji, const char* ru, const char* en, int build_rank,
                std::function<BuiltPage(Database&, const PageEntry&)> factory, bool full_only = false)
{
    // The values follow the field order of PageEntry. Emoji and Russian text need fromUtf8(),
    // while fromLatin1() makes one character of each byte, so keys must stay plain ASCII.
    return {QString::fromLatin1(key),
            QString::fromUtf8(emoji),
            QString::fromUtf8(ru),
            QString::fromUtf8(en),
            full_only,
            build_rank,
            std::move(factory)};
}

} // namespace

QList<PageEntry> program_pages(LiveSession* live)
{
    // The session is captured as a pointer, so it must still exist when the factory runs, which is
    // after this function has returned.
    const auto make_live = [live](Database& db, const PageEntry& entry) -> BuiltPage {
        if (!live)
            return make_page<RealtimePage>(db, entry);
        auto* page = new RealtimePage(*live);
        return {page, [page] { page->reload(); }};
    };
    // Navigation order. The build rank keeps the construction order the pages expect
    // (Catalog is built after Settings although it is listed before Routes).
    return {
        entry("dashboard", "📊", "Дашборд", "Dashboard", 0, make_page<DashboardPage>),
        entry("scanner", "📡", "Сканер", "Scanner", 1, make_plain_page<ScannerPage>),
        entry("live", "🛰", "Сканер IRL", "Live Scanner", 2, make_live, true),
        entry("planner", "🧮", "Планировщик", "Planner", 3, make_page<PlannerPage>),
        entry("deals", "📒", "Мои сделки", "My Deals", 4, make_page<TradesPage>),
        entry("inventory", "🎒", "Инвентарь", "Inventory", 5, make_page<InventoryPage>),
        entry("favorites", "⭐", "Избранное", "Favorites", 6, make_page<FavoritesPage>),
        entry("analytics", "📈", "Аналитика", "Analytics", 7, make_page<AnalyticsPage>),
        entry("history", "📜", "История", "History", 8, make_page<HistoryPage>),
        entry("catalog", "📚", "Каталог", "Catalog", 11, make_page<CatalogPage>),
        entry("routes", "🗺", "Маршруты", "Routes", 9, make_page<RoutesPage>),
        entry("settings", "⚙", "Настройки", "Settings", 10, make_plain_page<SettingsPage>),
        entry("about", "ℹ", "О программе", "About", 12, make_about),
    };
}

QList<PageEntry> pages_for_edition(const QList<PageEntry>& all, bool lite)
{
    // Later rows move up when one is dropped: "planner" is row 3 in the full edition and row 2 in
    // Lite, so rows are to be found by key, not by a fixed number.
    QList<PageEntry> out;
    for (const PageEntry& e : all)
        if (!(lite && e.full_only))
            out << e;
    return out;
}

} // namespace korvane
