// The program as a whole: start-up in a program folder of its own, every page, a scan and a
// live packet, and the exit sequence.
#include "app/app_main.h"

#include "app/main_window.h"
#include "app/placeholder_page.h"
#include "base/app_info.h"
#include "base/i18n.h"
#include "capture_client_fixtures.h"
#include "event_wait.h"
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "insight/page/dashboard_page.h"
#include "live/live_ingest_server.h"
#include "live/page/realtime_page.h"
#include "reference/data.h"
#include "scanner/page/scanner_page.h"
#include "storage/database.h"
#include "temp_dir.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>

#include "reserved_port.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

class WholeProgram : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        set_edition(QString::fromLatin1(GetParam()));
        MainWindow::seams().tray_available = [] { return false; }; // closing runs the exit sequence
        ScannerPage::seams().adjust_config = [this](ScanConfig& c) {
            c.base_items = {QStringLiteral("BAG")};
            c.server_url = market.base_url();
            c.item_info_url = info.base_url();
            c.icon_url = render.base_url();
            c.pacing = false;
            c.timing.pause_scale = 0.001;
        };
        render.set_answer_all(true);
        // bm_gross 10696 nets 10000 with the premium tax.
        market.set_price({QStringLiteral("T5_BAG"), QStringLiteral("Martlock"), 1, 5000, {}, 0, {}});
        market.set_price({QStringLiteral("T5_BAG"), BLACK_MARKET, 1, 0, {}, 10696, {}});
        market.set_price({QStringLiteral("T6_BAG"), QStringLiteral("Lymhurst"), 2, 3000, {}, 0, {}});
        market.set_price({QStringLiteral("T6_BAG"), BLACK_MARKET, 2, 0, {}, 10696, {}});

        // What the user would have set before: the receiver on a free port, no data client.
        port = reserved.port();
        Database db(db_path());
        db.settings().set(QStringLiteral("live_port"), port);
        db.settings().set(QStringLiteral("client_autolaunch"), false);
        db.settings().set(QStringLiteral("live_use_server"), false);
    }
    void TearDown() override
    {
        ScannerPage::seams() = {};
        MainWindow::seams() = {};
        set_edition(QStringLiteral("full"));
        dialogs::reset();
        dialogs::set_headless(true);
        qApp->setStyleSheet(QString());
        qApp->setQuitOnLastWindowClosed(true);
        i18n::set_lang(QStringLiteral("ru"));
    }
    QString db_path() const { return dir.file(QStringLiteral("korvane.db")); }
    QString log_text() const
    {
        QFile f(dir.file(QStringLiteral("korvane.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    test::TempProgramDir dir;
    test::FakeMarketService market;
    test::FakeGameinfoService info;
    test::FakeRenderService render;
    test::ReservedPort reserved;
    quint16 port = 0;
};

} // namespace

TEST_P(WholeProgram, StartsShowsEveryPageScansCollectsAndExits)
{
    const bool lite = is_lite();
    StartedApp app = start_app(*qobject_cast<QApplication*>(QCoreApplication::instance()), db_path());
    ASSERT_TRUE(app.window);
    MainWindow& w = *app.window;
    EXPECT_TRUE(dialogs::take_shown().isEmpty()); // nothing to answer at start-up

    // Every navigation row shows its own page; no row is a placeholder any more.
    const QSet<QString> unbuilt;
    QStringList keys;
    for (const PageEntry& e : pages_for_edition(program_pages(), lite)) {
        keys << e.key;
        const int row = w.row_of(e.key);
        ASSERT_GE(row, 0) << e.key.toStdString();
        w.nav()->setCurrentRow(row);
        EXPECT_EQ(w.stack()->currentWidget(), w.page(e.key));
        const bool placeholder = qobject_cast<PlaceholderPage*>(w.page(e.key)) != nullptr;
        EXPECT_EQ(placeholder, unbuilt.contains(e.key)) << e.key.toStdString();
    }
    EXPECT_EQ(keys.contains(QStringLiteral("live")), !lite);
    EXPECT_EQ(w.nav()->count(), keys.size());

    // A scan against the fake services reaches the dashboard when it completes.
    auto* scanner = w.page_as<ScannerPage>(QStringLiteral("scanner"));
    auto* dashboard = w.page_as<DashboardPage>(QStringLiteral("dashboard"));
    ASSERT_TRUE(scanner && dashboard);
    w.nav()->setCurrentRow(w.row_of(QStringLiteral("scanner")));
    scanner->min_volume_edit()->setText(QStringLiteral("0"));
    scanner->start_scan();
    ASSERT_TRUE(
        test::wait_until([&] { return scanner->scan_id() > 0 && scanner->start_button()->isEnabled(); }, 20000));
    EXPECT_EQ(dashboard->cards()[8]->value_label()->text(), QStringLiteral("2")); // found in last scan
    EXPECT_EQ(dashboard->finds_table()->rowCount(), 2);
    EXPECT_EQ(dashboard->cards()[7]->value_label()->text(), QStringLiteral("Lymhurst → ЧР")); // 7 000 against 5 000

    // A live packet from the capture client reaches the store (the full edition's receiver).
    if (!lite) {
        auto* live = w.page_as<RealtimePage>(QStringLiteral("live"));
        ASSERT_TRUE(live && live->receiver().running());
        EXPECT_EQ(test::post_like_client(port, "/marketorders.ingest", test::CLIENT_MARKET_ORDERS).status, 200);
    }

    // Exit: the scan and the receiver stop, the backup is written, the log closes.
    w.close();
    EXPECT_TRUE(w.is_shut_down());
    const QDir backups(dir.file(QStringLiteral("backups")));
    const QStringList files = backups.entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(log_text().contains(QStringLiteral("Программа закрыта")));
    Database copy(backups.filePath(files[0]));
    EXPECT_EQ(copy.scans().scan_list().size(), 1);
    EXPECT_EQ(copy.live().live_stats().orders, lite ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(Editions, WholeProgram, ::testing::Values("full", "lite"));
