// Closing the program while its name and icon loaders wait on services that never answer: by
// the time the window's destruction returns, every thread the program started has ended. A
// thread left behind keeps the process (and korvane.db) alive on Windows, where the exit
// then waits on it.
#include "app/main_window.h"

#include "deals/page/trades_page.h"
#include "event_wait.h"
#include "live/page/realtime_page.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_database.h"
#include "ui/dialogs.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

using namespace korvane;

namespace {

// The threads of this process now, by id, with their names.
std::map<QString, QString> threads()
{
    std::map<QString, QString> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        out[id] = comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
    }
    return out;
}

QString listed(const std::map<QString, QString>& after, const std::map<QString, QString>& before)
{
    QStringList names;
    for (const auto& [id, name] : after)
        if (!before.count(id))
            names << name + QStringLiteral(" (") + id + QLatin1Char(')');
    return names.join(QStringLiteral(", "));
}

// The threads started since `before` that are still there. A thread that has ended may stay
// listed for a moment while the system takes it down, hence the short wait.
std::string gone_from(const std::map<QString, QString>& before)
{
    QElapsedTimer waited;
    waited.start();
    QString left;
    while (!(left = listed(threads(), before)).isEmpty() && waited.elapsed() < 5000)
        QThread::msleep(10);
    return left.toStdString();
}

class ExitThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        MainWindow::seams().tray_available = [] { return false; }; // closing runs the exit sequence
        MainWindow::seams().screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    }
    void TearDown() override
    {
        MainWindow::seams() = {};
        dialogs::reset();
        dialogs::set_headless(true);
    }
};

} // namespace

TEST_F(ExitThreads, ClosingWhileTheLoadersWaitLeavesNoThreadBehind)
{
    if (!QDir(QStringLiteral("/proc/self/task")).exists())
        GTEST_SKIP() << "no /proc/self/task to list the threads";
    // Takes connections and never answers: every request of the loaders stays in flight.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    LoaderServices services;
    services.item_info_url = base;
    services.icon_url = base;
    services.timing.bytes_timeout_ms = 60000;

    const auto before = threads();
    {
        test::TempDatabase tdb;
        tdb->settings().set(QStringLiteral("live_autostart"), false);
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);
        tdb->settings().set(QStringLiteral("autobackup"), false);
        // A price cache and Black Market buy orders above it: flips whose names and icons
        // are not known yet.
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        qint64 order = 0;
        for (const char* id : {"T5_BAG", "T6_BAG", "T6_CAPE", "T7_CAPE", "T8_BAG"}) {
            tdb->raw().execute(QStringLiteral("INSERT INTO prices VALUES (?, 1, 'Martlock', 10000, 0, ?)"),
                               {QString::fromLatin1(id), now});
            LiveOrderRow r;
            r.order_id = ++order;
            r.item_id = QString::fromLatin1(id);
            r.location_id = QStringLiteral("3003");
            r.quality = 1;
            r.price_silver = 40000 * 10000LL;
            r.amount = 5;
            r.auction_type = QStringLiteral("request");
            r.received = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            tdb->live().ingest_orders({r});
        }

        auto window = std::make_unique<MainWindow>(tdb.db());
        auto* live = window->page_as<RealtimePage>(QStringLiteral("live"));
        auto* deals = window->page_as<TradesPage>(QStringLiteral("deals"));
        ASSERT_TRUE(live && deals);
        live->set_loader_services(services);
        deals->set_loader_services(services);
        window->show();

        live->recalc();
        ASSERT_TRUE(test::wait_until([&] { return live->enriching(); }, 10000)) << "no flips to enrich";
        deals->load_catalog();
        ASSERT_TRUE(deals->names_loading());
        // Both loaders' first requests have reached the silent server.
        int connections = 0;
        ASSERT_TRUE(test::wait_until(
            [&] {
                while (QTcpSocket* s = silent.nextPendingConnection()) {
                    s->setParent(&silent);
                    ++connections;
                }
                return connections >= 2;
            },
            10000));
        ASSERT_TRUE(live->enriching() && deals->names_loading());

        // Nor does the exit wait for answers that are not coming.
        QElapsedTimer closing;
        closing.start();
        window->close();
        ASSERT_TRUE(window->is_shut_down());
        window.reset();
        EXPECT_LT(closing.elapsed(), 10000); // real time, generous under load: the answers would take 60 s
        EXPECT_EQ(gone_from(before), "") << "threads left once the window is gone";
    }
    EXPECT_EQ(gone_from(before), "") << "threads left once the database is closed";
}
