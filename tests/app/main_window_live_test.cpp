#include "app/main_window.h"

#include "app/placeholder_page.h"
#include "capture_client_fixtures.h"
#include "live/live_ingest_server.h"
#include "live/page/realtime_page.h"
#include "reserved_port.h"
#include "temp_database.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QListWidget>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

class LiveWiring : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        auto& s = MainWindow::seams();
        s.tray_available = [] { return false; }; // closing runs the exit sequence
        s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
        s.balloon = [this](const QString& t, const QString& x, int) { balloons << (t + QStringLiteral(" | ") + x); };
        port = reserved.port();
        tdb->settings().set(QStringLiteral("live_port"), port);
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    }
    void TearDown() override
    {
        window.reset();
        MainWindow::seams() = {};
        dialogs::reset();
        dialogs::set_headless(true);
    }

    RealtimePage& open()
    {
        const auto counted = [this](const char* key, int rank) {
            PageEntry e{QString::fromLatin1(key),
                        QStringLiteral("x"),
                        QString::fromLatin1(key),
                        QString::fromLatin1(key),
                        false,
                        rank,
                        {}};
            e.factory = [this](Database&, const PageEntry& entry) {
                return BuiltPage{new PlaceholderPage(entry.ru), [this, key = entry.key] { reloads << key; }};
            };
            return e;
        };
        const QList<PageEntry> pages{counted("dashboard", 0),
                                     {QStringLiteral("live"), QStringLiteral("x"), QStringLiteral("Сканер IRL"),
                                      QStringLiteral("Live Scanner"), true, 1, make_page<RealtimePage>},
                                     counted("deals", 2),
                                     counted("inventory", 3)};
        window = std::make_unique<MainWindow>(tdb.db(), pages);
        reloads.clear();
        live = window->page_as<RealtimePage>(QStringLiteral("live"));
        EXPECT_TRUE(live);
        return *live;
    }

    test::TempDatabase tdb;
    std::unique_ptr<MainWindow> window;
    RealtimePage* live = nullptr;
    test::ReservedPort reserved;
    quint16 port = 0;
    QStringList balloons;
    QStringList reloads;
};

TEST_F(LiveWiring, PortBusyAtStartUpIsToldAndStartUpGoesOn)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
    RealtimePage& page = open();
    const QList<dialogs::Shown> shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Приёмник"));
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Не удалось занять порт %1").arg(port)));
    EXPECT_FALSE(page.receiver().running());
    EXPECT_EQ(page.receiver_card()->value_label()->text(), QStringLiteral("выключен"));
    EXPECT_EQ(window->nav()->count(), 4); // the window was built to its end
    // Showing the page later neither asks again nor starts anything.
    window->nav()->setCurrentRow(window->row_of(QStringLiteral("live")));
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
    EXPECT_FALSE(page.receiver().running());
}

TEST_F(LiveWiring, AutostartFollowsTheSetting)
{
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    EXPECT_FALSE(open().receiver().running());
    window.reset();
    tdb->settings().set(QStringLiteral("live_autostart"), true);
    EXPECT_TRUE(open().receiver().running());
}

// The receiver's last flush happens before the backup, so the backup holds the last packet.
TEST_F(LiveWiring, ExitStopsTheReceiverBeforeTheBackup)
{
    RealtimePage& page = open();
    ASSERT_TRUE(page.receiver().running());
    ASSERT_EQ(test::post_like_client(port, "/marketorders.ingest", test::CLIENT_MARKET_ORDERS).status, 200);
    window->close();
    EXPECT_TRUE(window->is_shut_down());
    EXPECT_FALSE(page.receiver().running());
    const QStringList backups =
        QDir(tdb.dir().file(QStringLiteral("backups"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    ASSERT_EQ(backups.size(), 1);
    Database copy(QDir(tdb.dir().file(QStringLiteral("backups"))).filePath(backups[0]));
    EXPECT_EQ(copy.live().live_stats().orders, 3);
}

TEST_F(LiveWiring, LiveDealsAndPurchasesReachTheWindow)
{
    RealtimePage& page = open();
    tdb->settings().set(QStringLiteral("notify_roi"), 100);
    Flip f;
    f.item_id = QStringLiteral("T6_CAPE");
    f.name = QStringLiteral("Cape");
    f.pct = 150;
    f.profit = 9568;
    emit page.deal_found(f);
    // No tray in this test: the notice counts, no balloon.
    EXPECT_EQ(window->notified_deals(), 1);
    emit page.purchase_added();
    EXPECT_EQ(reloads, (QStringList{QStringLiteral("deals"), QStringLiteral("inventory")}));
}

} // namespace
