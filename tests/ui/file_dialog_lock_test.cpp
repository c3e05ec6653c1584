// POSIX locks are what a closed descriptor drops; Windows locks belong to a handle.
#ifndef _WIN32
#include "event_wait.h"
#include "temp_database.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Whether some process holds a lock on `length` bytes of `path` from `start`, as another
// process sees it: the kernel does not report a process's own locks to itself, hence the child.
bool locked_elsewhere(const QString& path, off_t start, off_t length)
{
    const QByteArray file = path.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(file.constData(), O_RDWR);
        if (fd < 0)
            _exit(2);
        struct flock probe { };
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = start;
        probe.l_len = length;
        if (fcntl(fd, F_GETLK, &probe) != 0)
            _exit(3);
        _exit(probe.l_type == F_UNLCK ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << path.toStdString();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SQLite's shared lock on the database (its shared range after the pending byte) and the
// read lock on the shared memory's "someone is using it" byte, which tells a newcomer that
// the write-ahead log is in use.
bool program_holds_its_locks(const QString& db)
{
    const bool shared = locked_elsewhere(db, 0x40000000 + 2, 510);
    const bool in_use = locked_elsewhere(db + QStringLiteral("-shm"), 128, 1);
    return shared && in_use;
}

// Waits in the open dialog until its file model has typed the database's files (that is
// when Qt's own providers read them), then cancels it.
void cancel_after_listing(const QString& db)
{
    QTimer::singleShot(0, [db] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* files = dialog->findChild<QFileSystemModel*>();
        ASSERT_NE(files, nullptr);
        EXPECT_TRUE(test::wait_until(
            [&] {
                for (const char* side : {"", "-wal", "-shm"})
                    if (files->type(files->index(db + QLatin1String(side))).isEmpty())
                        return false;
                return true;
            },
            5000));
        test::wait_until([] { return false; }, 200);
        dialog->reject();
    });
}

struct ProgramDialog {
    const char* where;
    std::function<QString()> open;
};

} // namespace

class FileDialogLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous_dir = QDir::currentPath();
        // The pages propose bare file names: the dialog opens in the current folder, which for
        // a player is the program's, beside the database.
        QDir::setCurrent(t.dir().path());
        t->settings().set(QStringLiteral("probe"), QStringLiteral("1")); // a -wal with something in it
        dialogs::guard_database_files(t.path());
        dialogs::set_headless(false);
    }
    void TearDown() override
    {
        dialogs::set_headless(true);
        dialogs::guard_database_files({});
        QDir::setCurrent(m_previous_dir);
    }
    test::TempDatabase t;
    QString m_previous_dir;
};

TEST_F(FileDialogLockTest, EveryFileDialogLeavesTheDatabaseLocked)
{
    const QString excel = QStringLiteral("Excel (*.xlsx)");
    const QList<ProgramDialog> cases{
        {"My Deals export", [&] { return dialogs::save_file_name(nullptr, "Export", "Deals_2027-01-03.xlsx", excel); }},
        {"Scanner export",
         [&] { return dialogs::save_file_name(nullptr, "Export", "KorvaneScan_2027-01-03_10-00.xlsx", excel); }},
        {"Live Scanner client path",
         [&] {
             return dialogs::open_file_name(nullptr, "albiondata-client.exe", QString(),
                                            QStringLiteral("albiondata-client (albiondata-client.exe);;(*.*)"));
         }},
    };
    ASSERT_TRUE(program_holds_its_locks(t.path()));
    for (const auto& c : cases) {
        cancel_after_listing(t.path());
        EXPECT_TRUE(c.open().isEmpty()) << c.where;
        EXPECT_TRUE(program_holds_its_locks(t.path())) << c.where;
    }
}

TEST_F(FileDialogLockTest, TheDatabaseAndItsBackupsAreRefusedAsAnAnswer)
{
    dialogs::set_headless(true);
    const QString folder = t.dir().path();
    for (const QString& name :
         {QStringLiteral("korvane.db"), QStringLiteral("korvane.db-wal"), QStringLiteral("korvane.db-shm"),
          folder + QStringLiteral("/korvane.db"), folder + QStringLiteral("/backups/backup_2027-01-01_10-00-00.db")}) {
        dialogs::push_file_name(name);
        EXPECT_TRUE(dialogs::save_file_name(nullptr, "Export", {}, {}).isEmpty()) << name.toStdString();
        const auto shown = dialogs::take_shown();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    }
    for (const QString& name : {QStringLiteral("korvane.db.xlsx"), folder + QStringLiteral("/backups.xlsx")}) {
        dialogs::push_file_name(name);
        EXPECT_EQ(dialogs::save_file_name(nullptr, "Export", {}, {}), name);
    }
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
}

#endif
