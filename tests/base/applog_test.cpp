#include "base/applog.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace korvane {
namespace {

QString read_all(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

TEST(Log, RecordFormatAndPlaceholders)
{
    test::TempProgramDir dir;
    log_info(QStringLiteral("Запуск: версия %s, редакция %s"), QStringLiteral("1.7.0"), QStringLiteral("full"));
    log_warn(QStringLiteral("two %s %s, one given"), 5); // must not throw
    try {
        throw std::runtime_error("boom");
    } catch (...) {
        log_exc(QStringLiteral("Выход: не удалось почистить старые цены"));
    }
    const QStringList lines = read_all(dir.file(QStringLiteral("korvane.log"))).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    const QRegularExpression info(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  INFO    Запуск: версия 1.7.0, редакция full$"));
    EXPECT_TRUE(info.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("  WARNING two 5 %s, one given"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("  ERROR   Выход: не удалось почистить старые цены")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("boom"))); // the failure follows on the next line
}

TEST(Log, RotationKeepsThreeOlderFiles)
{
    test::TempProgramDir dir;
    const QString big(1000, QLatin1Char('x'));
    for (int i = 0; i < 4500; ++i)
        log_info(big);
    QDir d(dir.path());
    const QStringList logs = d.entryList({QStringLiteral("korvane.log*")}, QDir::Files, QDir::Name);
    EXPECT_EQ(logs, (QStringList{QStringLiteral("korvane.log"), QStringLiteral("korvane.log.1"),
                                 QStringLiteral("korvane.log.2"), QStringLiteral("korvane.log.3")}));
    for (const QString& name : logs)
        EXPECT_LT(QFileInfo(d.filePath(name)).size(), Logger::MAX_BYTES) << name.toStdString();
}

TEST(Log, WholeRecordsFromManyThreads)
{
    test::TempProgramDir dir;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                log_info(QStringLiteral("thread %s record %s"), t, i);
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines =
        read_all(dir.file(QStringLiteral("korvane.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 1600);
    const QRegularExpression whole(QStringLiteral("^\\S+ \\S+  INFO    thread \\d record \\d+$"));
    for (const QString& line : lines)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST(Log, UnwritableFolderDiscardsSilently)
{
    test::TempProgramDir dir;
    const QString locked = dir.file(QStringLiteral("locked"));
    QDir().mkdir(locked);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    Logger log(QDir(locked).filePath(QStringLiteral("korvane.log")));
    log.write(QStringLiteral("INFO"), QStringLiteral("nothing lands")); // must not throw
    if (::geteuid() != 0) { // root writes anywhere; the check means something only for users
        EXPECT_FALSE(QFile::exists(QDir(locked).filePath(QStringLiteral("korvane.log"))));
    }
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(Log, RotationShiftsOlderFilesDownWithoutLosingRecords)
{
    test::TempProgramDir dir;
    const QString pad(990, QLatin1Char('x'));
    const int total = 3500; // about 3.5 MB: the current file and three older ones, none dropped yet
    for (int i = 0; i < total; ++i)
        log_info(QStringLiteral("record %s %s"), i, pad);

    // Oldest first: .3, .2, .1, then the current file; together they hold every record in order.
    const QStringList files{QStringLiteral("korvane.log.3"), QStringLiteral("korvane.log.2"),
                            QStringLiteral("korvane.log.1"), QStringLiteral("korvane.log")};
    const QRegularExpression number(QStringLiteral("  INFO    record (\\d+) x+$"));
    int expected = 0;
    for (const QString& name : files) {
        const QStringList lines = read_all(dir.file(name)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << name.toStdString();
        for (const QString& line : lines) {
            const auto m = number.match(line);
            ASSERT_TRUE(m.hasMatch()) << name.toStdString() << ": " << line.left(60).toStdString();
            ASSERT_EQ(m.captured(1).toInt(), expected) << name.toStdString();
            ++expected;
        }
    }
    EXPECT_EQ(expected, total);
}

TEST(Log, UnopenableLogFileDiscardsEveryRecordAndCallersRunOn)
{
    test::TempProgramDir dir;
    // A folder where the file should be cannot be opened for writing, even by root.
    ASSERT_TRUE(QDir().mkdir(dir.file(QStringLiteral("korvane.log"))));
    for (int i = 0; i < 3; ++i) {
        log_info(QStringLiteral("lost %s"), i);
        log_warn(QStringLiteral("lost too"));
        try {
            throw std::runtime_error("boom");
        } catch (...) {
            log_exc(QStringLiteral("Выход: не удалось почистить старые цены"));
        }
    }
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("korvane.log"))).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("korvane.log*")}, QDir::Files), QStringList());
}

} // namespace
} // namespace korvane
