#include "app/main_window.h"

#include "app/placeholder_page.h"
#include "base/i18n.h"
#include "event_wait.h"
#include "fake_market_service.h"
#include "scanner/page/scanner_page.h"
#include "temp_database.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

class WiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = MainWindow::seams();
        s.tray_available = [this] { return tray; };
        s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
        s.balloon = [this](const QString& t, const QString& x, int) { balloons << (t + QStringLiteral(" | ") + x); };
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
        QList<PageEntry> pages{counted("dashboard", 0),
                               {QStringLiteral("scanner"), QStringLiteral("x"), QStringLiteral("Сканер"),
                                QStringLiteral("Scanner"), false, 1, make_plain_page<ScannerPage>},
                               counted("deals", 2),
                               counted("inventory", 3)};
        window = std::make_unique<MainWindow>(tdb.db(), pages);
        scanner = qobject_cast<ScannerPage*>(window->page(QStringLiteral("scanner")));
        ASSERT_TRUE(scanner);
        reloads.clear(); // the first row's reload while the window was built
    }
    void TearDown() override
    {
        window.reset();
        MainWindow::seams() = {};
    }
    static Flip flip(double pct, qint64 profit = 1500, const QString& name = QStringLiteral("Bag"))
    {
        Flip f;
        f.item_id = QStringLiteral("T4_BAG");
        f.name = name;
        f.pct = pct;
        f.profit = profit;
        return f;
    }

    test::TempDatabase tdb;
    std::unique_ptr<MainWindow> window;
    ScannerPage* scanner = nullptr;
    QStringList balloons;
    QStringList reloads;
    bool tray = true;
};

} // namespace

TEST_F(WiringTest, ThreeDealNoticesUntilAScanCompletes)
{
    tdb->settings().set(QStringLiteral("notify_roi"), 100);
    for (int i = 0; i < 4; ++i)
        emit scanner->deal_found(flip(150));
    emit scanner->deal_found(flip(99)); // below the threshold: not counted
    EXPECT_EQ(balloons.size(), 3);
    EXPECT_EQ(window->notified_deals(), 3);

    emit scanner->scan_done(7);
    ASSERT_EQ(balloons.size(), 4);
    EXPECT_EQ(balloons.back(), QStringLiteral("Сканирование завершено | Найдено выгодных предметов: 7"));
    EXPECT_EQ(window->notified_deals(), 0);
    EXPECT_EQ(reloads, QStringList{QStringLiteral("dashboard")});

    emit scanner->deal_found(flip(150));
    EXPECT_EQ(balloons.size(), 5);
}

TEST_F(WiringTest, DealNoticeTextAndThreshold)
{
    struct Case {
        QVariant notify_roi;
        Flip flip;
        QString balloon; // empty: none
    };
    const QList<Case> cases = {
        {100, flip(150.5, 1234567, QStringLiteral("Bag, Adept")),
         QStringLiteral("💰 Выгодная сделка | Bag  Adept: прибыль 1 234 567 (150%)")},
        {100, flip(151.5, -1500), QStringLiteral("💰 Выгодная сделка | Bag: прибыль -1 500 (152%)")},
        {QStringLiteral(""), flip(0.5), QStringLiteral("💰 Выгодная сделка | Bag: прибыль 1 500 (0%)")},
        {0, flip(-3), QString()},
        {120, flip(119.99), QString()},
        {QStringLiteral("lots"), flip(99), QString()}, // junk reads as the default 100
        {QStringLiteral("lots"), flip(100), QStringLiteral("💰 Выгодная сделка | Bag: прибыль 1 500 (100%)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.balloon.toStdString());
        balloons.clear();
        emit scanner->scan_done(0); // resets the limit
        balloons.clear();
        tdb->settings().set(QStringLiteral("notify_roi"), c.notify_roi);
        emit scanner->deal_found(c.flip);
        EXPECT_EQ(balloons, c.balloon.isEmpty() ? QStringList() : QStringList{c.balloon});
    }
}

TEST_F(WiringTest, NoticesOffStillCountTowardTheLimit)
{
    tdb->settings().set(QStringLiteral("notify"), false);
    for (int i = 0; i < 3; ++i)
        emit scanner->deal_found(flip(500));
    EXPECT_TRUE(balloons.isEmpty());
    tdb->settings().set(QStringLiteral("notify"), true);
    emit scanner->deal_found(flip(500));
    EXPECT_TRUE(balloons.isEmpty());
}

TEST_F(WiringTest, PurchaseReloadsMyDealsThenInventoryWhileHidden)
{
    emit scanner->purchase_added();
    EXPECT_EQ(reloads, (QStringList{QStringLiteral("deals"), QStringLiteral("inventory")}));
}

TEST_F(WiringTest, ClosingTheProgramStopsARunningScanFirst)
{
    test::FakeMarketService market;
    market.http().script(QList<test::HttpReply>(20, test::HttpReply::never()), QStringLiteral("/api/v2/stats/prices/"));
    ScannerPage::seams().adjust_config = [&](ScanConfig& c) {
        c.base_items = {QStringLiteral("BAG")};
        c.server_url = market.base_url();
        c.pacing = false;
    };
    scanner->start_scan();
    ASSERT_TRUE(scanner->controller()->running());
    tray = false; // closing then quits
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->is_shut_down());
    EXPECT_TRUE(test::wait_until([&] { return !scanner->controller()->running(); }, 10000));
    ScannerPage::seams() = {};
}
