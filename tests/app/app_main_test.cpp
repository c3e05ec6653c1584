/*
 * Runs the whole program start, start_app, against databases in temporary folders and looks at
 * what it leaves: window, database, exit code, dialogs shown and log. Dialogs are headless, so a
 * test queues its answers before the start and collects the messages afterwards. A start changes
 * the QApplication, the language and other state shared by the process, which the fixture puts
 * back after each test.
 */
#include "app/app_main.h"

#include "app/main_window.h"
#include "base/app_info.h"
#include "base/applog.h"
#include "base/i18n.h"
#include "event_wait.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_dir.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QUrl>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Stands in for the desktop's file manager.
class FolderOpener final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by Qt through its name, given as "open" to setUrlHandler, so it has to remain a slot
    // taking a QUrl. The moc include at the end of the file belongs to this class.
    void open(const QUrl& url) { opened.append(url); }
};

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        // Gives the same answer on every machine, whether its desktop has a tray or not.
        MainWindow::seams().tray_available = [] { return false; };
    }
    void TearDown() override
    {
        // The QApplication outlives the single test, so the style sheet, quit flag, language and
        // translations that a start may have changed would otherwise leak into the next one.
        dialogs::reset();
        MainWindow::seams() = {};
        qApp->setStyleSheet(QString());
        qApp->setQuitOnLastWindowClosed(true);
        i18n::set_lang(QStringLiteral("ru"));
        install_qt_translations(*qApp, QStringLiteral("en"));
    }
    QString db_path() const { return dir.file(QStringLiteral("korvane.db")); }
    QStringList log_lines() const
    {
        // A log that cannot be opened gives an empty list, so callers assert that there are lines
        // before they index them. Skipping empty parts drops the piece after the last line break.
        QFile f(dir.file(QStringLiteral("korvane.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // As a member of the fixture it outlives the locals of a test body, so a StartedApp is gone
    // before its folder is.
    test::TempProgramDir dir;
};

} // namespace

TEST_F(StartUp, OpensTheDatabaseLogsTheStartAndShowsTheWindowInTheStoredLanguage)
{
    {
        // The inner block closes this connection before start_app opens the same file.
        Database prepared(db_path());
        prepared.settings().set(QStringLiteral("ui_lang"), QStringLiteral("en"));
        prepared.settings().set(QStringLiteral("live_autostart"), false); // no receiver on the shared port 8080
    }
    // Start from an empty log, as a first run would.
    QFile::remove(dir.file(QStringLiteral("korvane.log")));
    // Comes after the removal: a logger still holding the old file open would write where
    // log_lines() cannot read.
    logger().reopen(dir.file(QStringLiteral("korvane.log")));
    StartedApp started = start_app(*qApp, db_path());
    ASSERT_TRUE(started.window);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_TRUE(started.window->isVisible());
    EXPECT_EQ(i18n::get_lang(), QStringLiteral("en"));
    EXPECT_EQ(started.window->nav()->item(0)->text(), QStringLiteral("📊  Dashboard"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Korvane"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    const QStringList lines = log_lines();
    ASSERT_FALSE(lines.isEmpty());
    // The start must be the very first line logged. Only its end is compared, which leaves out
    // whatever precedes the level. The version is spelled out, so it has to be raised here with
    // the program's.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("  INFO    Запуск: версия 1.7.0, редакция full")))
        << lines[0].toStdString();
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

TEST_F(StartUp, DatabaseThatCannotBeOpenedIsReportedAndNeverOverwritten)
{
    struct Case {
        const char* what;
        bool folder; // a folder where the file should be, else a file that is not SQLite
    } cases[] = {{"not a database", false}, {"a folder in the way", true}};
    // 36 bytes repeated 200 times make 7200, well beyond SQLite's 100-byte header, so the file is
    // refused for its content. An empty file would not do, since SQLite takes one for a new
    // database.
    const QByteArray garbage = QByteArrayLiteral("this is a text file, not a database\n").repeated(200);
    for (const auto& c : cases) {
        test::TempProgramDir here;
        const QString path = here.file(QStringLiteral("korvane.db"));
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        // The player asks for the folder, to put a backup in place.
        FolderOpener opener;
        // Sends the opening of file: URLs to the recorder instead of the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        // Queued beforehand, because the message is shown and answered inside start_app.
        dialogs::push_answer(QMessageBox::Open);
        StartedApp started = start_app(*qApp, path);
        // Taken back right after the start, ahead of the ASSERTs, which could leave the test with
        // the handler still registered.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        EXPECT_EQ(opener.opened, QList<QUrl>{QUrl::fromLocalFile(here.path())}) << c.what;
        EXPECT_FALSE(started.window) << c.what;
        EXPECT_FALSE(started.db) << c.what;
        EXPECT_NE(started.exit_code, 0) << c.what;

        const QList<dialogs::Shown> shown = dialogs::take_shown();
        ASSERT_EQ(shown.size(), 1) << c.what;
        EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(shown[0].text.contains(QDir::toNativeSeparators(path))) << shown[0].text.toStdString();
        EXPECT_TRUE(shown[0].text.contains(QStringLiteral("backups"))) << "a way forward";
        EXPECT_TRUE(shown[0].text.contains(QStringLiteral("move the program to one that can")));
        // The error itself follows the file name.
        EXPECT_GT(shown[0].text.size(), shown[0].text.indexOf(QDir::toNativeSeparators(path)) + path.size() + 3);

        QFile log(here.file(QStringLiteral("korvane.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(text.contains(QStringLiteral("ERROR   Запуск: не удалось открыть базу данных"))) << c.what;
        // The version line stands for a start that succeeded, so it must not be logged when the
        // database fails to open.
        EXPECT_FALSE(text.contains(QStringLiteral("Запуск: версия"))) << c.what;
        if (!c.folder) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), garbage) << "the file is left as it was";
        }
    }
}

// Qt's file dialogs and standard buttons speak the interface language too, from Qt's own
// translations; English needs none, and switching back removes the Russian one.
TEST_F(StartUp, QtsOwnTextsFollowTheInterfaceLanguage)
{
    // Without a translator, translate() returns its source text, so getting "Look in:" back means
    // that no translation is installed.
    const auto look_in = [] { return QCoreApplication::translate("QFileDialog", "Look in:"); };
    const bool russian = install_qt_translations(*qApp, QStringLiteral("ru"));
    ASSERT_TRUE(russian) << "Qt's Russian translation (package qt6-translations-l10n) is not installed";
    EXPECT_NE(look_in(), QStringLiteral("Look in:"));
    EXPECT_FALSE(install_qt_translations(*qApp, QStringLiteral("en")));
    EXPECT_EQ(look_in(), QStringLiteral("Look in:"));
}

// Two programs on one database would purge and rewrite under each other: the second start
// is told, wakes the first and ends without touching the file.
TEST_F(StartUp, ASecondStartFromTheSameFolderBringsTheFirstForwardAndEnds)
{
    {
        Database prepared(db_path());
        prepared.settings().set(QStringLiteral("live_autostart"), false);
    }
    StartedApp first = start_app(*qApp, db_path());
    ASSERT_TRUE(first.window);
    // Hidden so that the wait below can tell that the second start brought it back.
    first.window->hide(); // in the tray
    ASSERT_TRUE(dialogs::take_shown().isEmpty());

    StartedApp second = start_app(*qApp, db_path());
    EXPECT_FALSE(second.window);
    EXPECT_FALSE(second.db);
    // Handing over to the running program counts as success, unlike a database that cannot be
    // opened.
    EXPECT_EQ(second.exit_code, 0);
    const QList<dialogs::Shown> shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    // The message carries both languages at once: the stored language is in the database, which
    // this start does not open.
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Korvane уже запущен из этой папки.")));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Korvane is already running from this folder.")));
    // The first window need not be up yet when the second start returns, hence the wait of up to 5
    // s.
    EXPECT_TRUE(test::wait_until([&] { return first.window->isVisible(); }, 5000));

    // Another folder is another program's business; and once the first has ended, the folder is free.
    test::TempProgramDir elsewhere;
    {
        Database prepared(elsewhere.file(QStringLiteral("korvane.db")));
        prepared.settings().set(QStringLiteral("live_autostart"), false);
    }
    StartedApp other = start_app(*qApp, elsewhere.file(QStringLiteral("korvane.db")));
    EXPECT_TRUE(other.window);
    // Assigning an empty StartedApp lets go of the old window and database. The first must end
    // this way before the next start, or its folder would still count as taken.
    other = StartedApp();
    first = StartedApp();
    StartedApp again = start_app(*qApp, db_path());
    EXPECT_TRUE(again.window);
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

// A program ended mid-scan (killed, power cut) left the record open while its flips were
// stored: History and the Dashboard would show it as a scan that found nothing.
TEST_F(StartUp, ScanRecordsLeftOpenAreClosedAsInterruptedWithTheirFlips)
{
    qint64 open_id = 0;
    qint64 closed_id = 0;
    {
        Database prepared(db_path());
        prepared.settings().set(QStringLiteral("live_autostart"), false);
        // A scan finished properly, beside the open one, to show that only open records are
        // changed.
        closed_id = prepared.scans().start_scan({});
        prepared.scans().finish_scan(closed_id, 0);
        open_id = prepared.scans().start_scan({});
        Flip f;
        f.item_id = QStringLiteral("T4_BAG");
        f.name = QStringLiteral("T4_BAG");
        f.city = QStringLiteral("Lymhurst");
        // finish_scan is not called for this record, so the count of 3 expected below can only
        // come from the stored flips.
        prepared.scans().add_flips(open_id, {f, f, f});
    }
    StartedApp started = start_app(*qApp, db_path());
    ASSERT_TRUE(started.db);
    const auto open =
        started.db->raw().one(QStringLiteral("SELECT found, outcome, finished FROM scans WHERE id = ?"), {open_id});
    ASSERT_TRUE(open);
    EXPECT_EQ((*open)["found"].toLongLong(), 3);
    EXPECT_EQ((*open)["outcome"].toString(), QStringLiteral("interrupted"));
    EXPECT_FALSE((*open)["finished"].isNull());
    const auto closed = started.db->raw().one(QStringLiteral("SELECT outcome FROM scans WHERE id = ?"), {closed_id});
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["outcome"].toString(), QStringLiteral("ok"));
}

#include "app_main_test.moc"
