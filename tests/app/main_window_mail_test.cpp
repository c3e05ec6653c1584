#include "app/main_window.h"
#include "storage/raw_sql.h"

#include "capture_client_fixtures.h"
#include "deals/mail_settle.h"
#include "deals/page/deal_models.h"
#include "deals/page/trades_page.h"
#include "event_wait.h"
#include "insight/page/dashboard_page.h"
#include "live/live_ingest_server.h"
#include "live/live_session.h"
#include "reference/data.h"
#include "temp_database.h"
#include "ui/card.h"
#include "ui/dialogs.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// A window with a tray whose balloons are noted here, and no boxes.
class MailEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        auto& s = MainWindow::seams();
        s.tray_available = [] { return true; };
        s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
        s.balloon = [this](const QString& t, const QString& x, int) { balloons << (t + QStringLiteral(" | ") + x); };
    }
    void TearDown() override
    {
        MainWindow::seams() = {};
        dialogs::reset();
        dialogs::set_headless(true);
    }

    QStringList balloons;
};

// The capture client walks into a market, then the player opens a sale mail: the listed
// bow on My Deals is sold by itself, and the dashboard's profit moves by that sale.
TEST_F(MailEndToEnd, ASalesMailSettlesTheListedDealAndTheDashboardFollows)
{
    test::TempDatabase tdb;
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    tdb->settings().set(QStringLiteral("live_use_server"), false);
    tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    // One sale already today, so the dashboard's figure is not just the new one.
    const qint64 old = tdb->deals().add_deal(QStringLiteral("Основной"), QStringLiteral("T4_BAG"),
                                             QStringLiteral("Сумка"), 1, 1000, QStringLiteral("Martlock"));
    tdb->deals().set_listed(old, 2000);
    tdb->deals().set_sold(old, 2000);
    const qint64 bow = tdb->deals().add_deal(QStringLiteral("Osrik"), QStringLiteral("T6_2H_BOW@1"),
                                             QStringLiteral("Лук"), 3, 100000, QStringLiteral("Lymhurst"));
    tdb->deals().set_listed(bow, 150000);

    // The whole program's pages over one live session, as main() builds them.
    LiveSession session(tdb.db(), LiveSession::Edition::Full, 0);
    LiveIngestServer::Limits limits;
    limits.flush_interval = std::chrono::milliseconds(50);
    session.receiver()->set_limits(limits);
    auto window = std::make_unique<MainWindow>(tdb.db(), session);
    auto* deals = window->page_as<TradesPage>(QStringLiteral("deals"));
    auto* dashboard = window->page_as<DashboardPage>(QStringLiteral("dashboard"));
    ASSERT_TRUE(deals && dashboard);
    dashboard->reload();
    deals->reload();
    const double old_profit = 2000 - 2000 * TAX_PREMIUM - 1000;
    const QLabel* today = dashboard->cards().at(1)->value_label();
    EXPECT_EQ(today->text(), fmt_silver(old_profit));

    session.start_receiver();
    const quint16 port = quint16(session.port());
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
    ASSERT_TRUE(test::wait_until([&] { return status() == QStringLiteral("✉ ✅ Продано"); }))
        << status().toStdString() << " "
        << tdb->raw().one(QStringLiteral("SELECT group_concat(state) FROM notices"))->at(0).toString().toStdString()
        << " "
        << tdb->raw()
               .one(QStringLiteral("SELECT status FROM deals WHERE id = ?"), {bow})
               ->at(0)
               .toString()
               .toStdString();

    const double gross = 3 * 152300.0;
    const double net = gross - gross * TAX_PREMIUM;
    const double profit = net - 300000;
    const int row = deals->table_model()->row_of(bow);
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::SOLD), fmt_silver(152300));
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::FEE), fmt_silver(gross * TAX_PREMIUM));
    EXPECT_EQ(deals->table_model()->text(row, DealTableModel::PROFIT), fmt_silver(profit));
    EXPECT_EQ(today->text(), fmt_silver(old_profit + profit));
    EXPECT_EQ(balloons, QStringList{QStringLiteral("✉ Почта рынка | Продано из почты: Лук ×3")});
    EXPECT_EQ(tdb->raw().one(QStringLiteral("SELECT COUNT(*) FROM live_orders"))->at(0).toLongLong(), 3);

    window.reset();
    session.shutdown();
}

// One tray notice per settled deal, whatever the scans' limit of three; none with notices off.
TEST_F(MailEndToEnd, TrayNoticesPerSettlementUnderTheNotifySetting)
{
    test::TempDatabase tdb;
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    auto window = std::make_unique<MainWindow>(tdb.db(), QList<PageEntry>{});
    const auto outcome = [](const char* kind, qint64 sold, qint64 returned) {
        MailOutcome o;
        o.name = QStringLiteral("Лук");
        o.kind = QString::fromLatin1(kind);
        o.sold = sold;
        o.returned = returned;
        return o;
    };
    const QString title = QStringLiteral("✉ Почта рынка | ");
    emit window->mail_settler()->settled({outcome("sale", 3, 0), outcome("sale", 1, 0), outcome("expiry", 2, 3),
                                          outcome("expiry", 0, 5), outcome("sale", 7, 0)});
    EXPECT_EQ(balloons, (QStringList{title + QStringLiteral("Продано из почты: Лук ×3"),
                                     title + QStringLiteral("Продано из почты: Лук ×1"),
                                     title + QStringLiteral("Продано из почты: Лук ×2"),
                                     title + QStringLiteral("Ордер истёк: Лук, возвращено 3"),
                                     title + QStringLiteral("Ордер истёк: Лук, возвращено 5"),
                                     title + QStringLiteral("Продано из почты: Лук ×7")}));
    EXPECT_EQ(window->notified_deals(), 0);
    tdb->settings().set(QStringLiteral("notify"), false);
    balloons.clear();
    emit window->mail_settler()->settled({outcome("sale", 3, 0)});
    EXPECT_TRUE(balloons.isEmpty());
    window.reset();
}

} // namespace
