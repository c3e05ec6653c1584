#include "app/main_window.h"

#include "capture_client_fixtures.h"
#include "deals/page/deal_models.h"
#include "deals/page/trades_page.h"
#include "event_wait.h"
#include "insight/page/dashboard_page.h"
#include "live/live_ingest_server.h"
#include "live/page/realtime_page.h"
#include "reference/data.h"
#include "temp_database.h"
#include "ui/card.h"
#include "ui/dialogs.h"

#include <QHostAddress>
#include <QLabel>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

quint16 free_port()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// The capture client walks into a market, then the player opens a sale mail: the listed
// bow on My Deals is sold by itself, and the dashboard's profit moves by that sale.
TEST(MailEndToEnd, ASalesMailSettlesTheListedDealAndTheDashboardFollows)
{
    dialogs::reset();
    dialogs::set_headless(true);
    QStringList balloons;
    auto& s = MainWindow::seams();
    s.tray_available = [] { return true; };
    s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    s.balloon = [&balloons](const QString& t, const QString& x, int) { balloons << (t + QStringLiteral(" | ") + x); };

    test::TempDatabase tdb;
    const quint16 port = free_port();
    tdb->set_setting(QStringLiteral("live_port"), port);
    tdb->set_setting(QStringLiteral("live_autostart"), false);
    tdb->set_setting(QStringLiteral("live_use_server"), false);
    tdb->set_setting(QStringLiteral("client_autolaunch"), false);
    // One sale already today, so the dashboard's figure is not just the new one.
    const qint64 old = tdb->add_deal(QStringLiteral("Основной"), QStringLiteral("T4_BAG"), QStringLiteral("Сумка"), 1,
                                     1000, QStringLiteral("Martlock"));
    tdb->set_listed(old, 2000);
    tdb->set_sold(old, 2000);
    const qint64 bow = tdb->add_deal(QStringLiteral("Osrik"), QStringLiteral("T6_2H_BOW@1"), QStringLiteral("Лук"), 3,
                                     100000, QStringLiteral("Lymhurst"));
    tdb->set_listed(bow, 150000);

    const QList<PageEntry> pages{
        {QStringLiteral("dashboard"), QStringLiteral("x"), QStringLiteral("Главная"), QStringLiteral("Dashboard"),
         false, 0, make_page<DashboardPage>},
        {QStringLiteral("live"), QStringLiteral("x"), QStringLiteral("Сканер IRL"), QStringLiteral("Live Scanner"),
         true, 1, make_page<RealtimePage>},
        {QStringLiteral("deals"), QStringLiteral("x"), QStringLiteral("Мои сделки"), QStringLiteral("My Deals"), false,
         2, make_page<TradesPage>},
    };
    auto window = std::make_unique<MainWindow>(tdb.db(), pages);
    auto* live = window->page_as<RealtimePage>(QStringLiteral("live"));
    auto* deals = window->page_as<TradesPage>(QStringLiteral("deals"));
    auto* dashboard = window->page_as<DashboardPage>(QStringLiteral("dashboard"));
    ASSERT_TRUE(live && deals && dashboard);
    dashboard->reload();
    deals->reload();
    const double old_profit = 2000 - 2000 * TAX_PREMIUM - 1000;
    const QLabel* today = dashboard->cards().at(1)->value_label();
    EXPECT_EQ(today->text(), fmt_silver(old_profit));

    LiveIngestServer::Limits limits;
    limits.flush_interval = std::chrono::milliseconds(50);
    live->receiver().set_limits(limits);
    ASSERT_TRUE(live->receiver().start());
    EXPECT_EQ(test::post_like_client(port, "/marketorders.ingest", test::CLIENT_MARKET_ORDERS).status, 200);
    // The client's own TotalAfterTaxes (3 %) is in the body; the journal computes its own net.
    EXPECT_EQ(test::post_like_client(port, "/marketnotifications",
                                     test::client_sales_notice(77, QStringLiteral("T6_2H_BOW@1"), 3, 152300))
                  .status,
              200);

    const auto status = [&] {
        const int row = deals->table_model()->row_of(bow);
        return row < 0 ? QString() : deals->table_model()->text(row, DealTableModel::STATUS);
    };
    ASSERT_TRUE(test::wait_until([&] { return status() == QStringLiteral("✉ ✅ Продано"); })) << status().toStdString();

    const double gross = 3 * 152300.0;
    const double net = gross - gross * TAX_PREMIUM;
    const double profit = net - 300000;
    const int row = deals->table_model()->row_of(bow);
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::SOLD), fmt_silver(152300));
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::FEE), fmt_silver(gross * TAX_PREMIUM));
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::PROFIT), fmt_silver(profit));
    EXPECT_EQ(today->text(), fmt_silver(old_profit + profit));
    EXPECT_EQ(balloons, QStringList{QStringLiteral("✉ Почта рынка | Продано из почты: Лук ×3")});
    EXPECT_EQ(tdb->one(QStringLiteral("SELECT COUNT(*) FROM live_orders"))->at(0).toLongLong(), 3);

    live->receiver().stop();
    window.reset();
    MainWindow::seams() = {};
    dialogs::reset();
    dialogs::set_headless(true);
}

} // namespace
