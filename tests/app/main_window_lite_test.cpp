/*
 * Checks what happens when the main window closes, and when the lite edition starts its data
 * client. Each test prepares settings in a temporary database, opens a window with a single
 * placeholder page, closes it, and then looks at the client's process, the database or the backup
 * file. The edition and the window's seams are global, so TearDown restores them.
 */
#include "app/main_window.h"
#include "storage/raw_sql.h"

#include "app/placeholder_page.h"
#include "base/app_info.h"
#include "event_wait.h"
#include "live/collector.h"
#include "temp_database.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sqlite3.h>

using namespace korvane;

namespace {

// The stand-in client's process is looked at with POSIX signals; on Windows the launcher ends
// it through taskkill, which these checks do not describe.
#ifndef Q_OS_WIN
bool process_alive(qint64 pid)
{
    // Signal 0 delivers nothing and only reports whether the process can be signalled. The test
    // for a positive pid matters because kill() takes 0 and negative numbers as groups of
    // processes.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

void end_process(qint64 pid)
{
    // With the default pid of 0 this does nothing; passed on to kill(), 0 would end the test's own
    // process group.
    if (process_alive(pid))
        ::kill(pid_t(pid), SIGKILL);
}
#else
void end_process(qint64) { }
#endif

// Reads through SQLite directly and read-only, so looking at a backup does not alter it. Any
// failure returns -1, which no expected count can equal.
qint64 count_in(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // Has to come before the close, which SQLite refuses while a statement is open. A null
        // statement, left by a failed prepare, is allowed.
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

class ExitAndLite : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = MainWindow::seams();
        s.tray_available = [] { return false; }; // closing runs the exit sequence
        s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
        s.balloon = [](const QString&, const QString&, int) {};
    }
    void TearDown() override
    {
        // The window goes first, while the seams it was opened with are still in place. Killing
        // the client afterwards also covers a test that failed halfway.
        window.reset();
        end_process(client_pid);
        MainWindow::seams() = {};
        set_edition(QStringLiteral("full"));
        dialogs::reset();
        dialogs::set_headless(true);
    }
    // The stand-in data client in a folder of its own, told to stay up for a minute.
    void install_client()
    {
        const QString exe = QDir(client_dir.path()).filePath(IMAGE);
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_DATA_CLIENT), exe));
        QFile(exe).setPermissions(QFile(exe).permissions() | QFileDevice::ExeOwner);
        QFile sleep(QDir(client_dir.path()).filePath(QStringLiteral("sleep.txt")));
        ASSERT_TRUE(sleep.open(QIODevice::WriteOnly));
        sleep.write("60000");
        // Closed here so that the number is on disk before a client can start and read it.
        sleep.close();
        tdb->settings().set(QStringLiteral("client_path"), exe);
    }
    qint64 wait_for_client_pid()
    {
        // Waits for content, not just for the file, which may exist before the pid is written.
        // After 10 s without one the result stays 0, which process_alive() reports as not running.
        // The pid is also kept for TearDown.
        QFile pid(QDir(client_dir.path()).filePath(QStringLiteral("pid.txt")));
        test::wait_until([&] { return pid.exists() && pid.size() > 0; }, 10000);
        if (pid.open(QIODevice::ReadOnly))
            client_pid = pid.readAll().trimmed().toLongLong();
        return client_pid;
    }
    MainWindow& open()
    {
        const QList<PageEntry> pages{{QStringLiteral("dashboard"), QStringLiteral("x"), QStringLiteral("Дашборд"),
                                      QStringLiteral("Dashboard"), false, 0, make_placeholder}};
        // The new window is built before the old one is destroyed, so tests that open several
        // reset `window` in between.
        window = std::make_unique<MainWindow>(tdb.db(), pages);
        return *window;
    }
    QStringList backups() const
    {
        return QDir(tdb.dir().file(QStringLiteral("backups"))).entryList(QDir::Files, QDir::Name);
    }

    test::TempDatabase tdb;
    QTemporaryDir client_dir;
    qint64 client_pid = 0;
    // Declared last and so destroyed first, before the database it works on.
    std::unique_ptr<MainWindow> window;
};

} // namespace

#ifndef Q_OS_WIN
TEST_F(ExitAndLite, LiteCollectorStartsAndExitStopsItOnlyWhenTheSettingSaysSo)
{
    set_edition(QStringLiteral("lite"));
    for (const bool stop_on_exit : {false, true}) {
        SCOPED_TRACE(stop_on_exit);
        // Empties the folder for each pass; otherwise the pid.txt of the first pass would be read
        // as the second client's.
        QDir(client_dir.path()).removeRecursively();
        QDir().mkpath(client_dir.path());
        install_client();
        tdb->settings().set(QStringLiteral("client_stop_on_exit"), stop_on_exit);
        tdb->settings().set(QStringLiteral("data_server_url"), QStringLiteral("http://127.0.0.1:9"));
        MainWindow& w = open();
        ASSERT_NE(w.lite_collector(), nullptr);
        const qint64 pid = wait_for_client_pid();
        ASSERT_TRUE(process_alive(pid));
        // No local target: the client posts to the data server only.
        QFile args(QDir(client_dir.path()).filePath(QStringLiteral("args.txt")));
        ASSERT_TRUE(args.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(args.readAll()).trimmed().split(u'\n'),
                  (QStringList{QStringLiteral("-i"),
                               QStringLiteral("http://127.0.0.1:9,https+pow://albion-online-data.com")}));

        w.close();
        EXPECT_TRUE(w.is_shut_down());
        window.reset();
        if (stop_on_exit)
            EXPECT_TRUE(test::wait_until([&] { return !process_alive(pid); }, 10000));
        else
            EXPECT_TRUE(process_alive(pid)); // left collecting after the program ends
        // In the pass that leaves the client running, it has to be ended by hand.
        end_process(pid);
        // The exit sequence has run on this database, and the next pass needs it open again to
        // store its settings.
        tdb.reopen();
    }
}

#endif // Q_OS_WIN

TEST_F(ExitAndLite, NoLiteCollectorWithoutAutostartOrInTheFullEdition)
{
    // With a client in place, a missing collector can only come from the setting or the edition.
    // The first half has the lite edition without autostart, the second has autostart in the full
    // edition.
    install_client();
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    set_edition(QStringLiteral("lite"));
    EXPECT_EQ(open().lite_collector(), nullptr);
    window.reset();
    tdb->settings().set(QStringLiteral("live_autostart"), true);
    set_edition(QStringLiteral("full"));
    EXPECT_EQ(open().lite_collector(), nullptr);
}

TEST_F(ExitAndLite, RetentionPurgeRunsAfterTheBackup)
{
    // The flips are 30, 10 and 0 days old. Keeping 5 days leaves today's alone, the default of 14
    // leaves the last two, and 0 counts as one day, which again leaves today's.
    struct Case {
        QVariant stored; // raw settings text when a string
        qint64 flips_left;
    } cases[] = {
        {qint64(5), 1},
        {QStringLiteral("'soon'"), 2}, // junk: the default 14 days
        {qint64(0), 1},                // never below one day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        tdb->raw().execute(QStringLiteral("DELETE FROM flips"));
        const QDateTime now = QDateTime::currentDateTime();
        for (int days_ago : {30, 10, 0}) {
            // Moves the clock back so that the flip is stored with that age.
            tdb.fix_clock(now.addDays(-days_ago));
            Flip f;
            f.item_id = QStringLiteral("T4_BAG");
            tdb->scans().add_flip(1, f);
        }
        tdb.fix_clock(now);
        // Junk is written by plain SQL, past set(), so the row holds the bare text soon. The
        // quotes in the table are those of the SQL literal.
        if (c.stored.typeId() == QMetaType::QString)
            tdb->raw().execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES ('retention_days', %1)")
                                   .arg(c.stored.toString()));
        else
            tdb->settings().set(QStringLiteral("retention_days"), c.stored);
        open().close();
        window.reset();
        tdb.reopen();
        // The clock is fixed again for the reopened database.
        tdb.fix_clock(now);
        EXPECT_EQ(tdb->raw().query(QStringLiteral("SELECT id FROM flips")).size(), c.flips_left);
        ASSERT_FALSE(backups().isEmpty());
        const QString last = tdb.dir().file(QStringLiteral("backups/") + backups().last());
        // All three flips in the copy prove the order: a purge that ran first would have left one
        // or two.
        EXPECT_EQ(count_in(last, "SELECT COUNT(*) FROM flips"), 3); // taken before the purge
        // Removed so that the next case finds only its own backup.
        QDir(tdb.dir().file(QStringLiteral("backups"))).removeRecursively();
    }
}
