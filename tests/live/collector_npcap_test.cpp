#include "live/collector.h"
#include "live/npcap.h"

#include "temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvane {
namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(Npcap, InstalledOutsideWindows)
{
    if constexpr (!ON_WINDOWS) {
        EXPECT_TRUE(npcap_installed());
    }
}

TEST(Npcap, DriverFilesOrProgramFolder)
{
    struct Case {
        const char* name;
        const char* create; // relative to the fixture folder, "" for nothing
        bool dir;
        bool installed;
    };
    const QList<Case> cases{
        {"nothing", "", false, false},
        {"npcap dll", "Windows/System32/Npcap/wpcap.dll", false, true},
        {"winpcap-compatible dll", "Windows/System32/wpcap.dll", false, true},
        {"programs folder", "Program Files/Npcap", true, true},
        {"dll elsewhere", "Windows/wpcap.dll", false, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString target = root.filePath(QString::fromUtf8(c.create));
        if (c.dir)
            QDir().mkpath(target);
        else if (*c.create)
            touch(target);
        EXPECT_EQ(npcap_installed_in(root.filePath(QStringLiteral("Windows")),
                                     root.filePath(QStringLiteral("Program Files"))),
                  c.installed)
            << c.name;
    }
}

// Nothing is deleted between steps, so each new winner has to beat the files already there. Place
// decides, not version: 1.78 under npcap replaces 1.79 under vendor, and a file directly in the
// program folder beats both.
TEST(Npcap, InstallerSearchOrder)
{
    test::TempProgramDir program;
    QTemporaryDir resources;
    set_resource_dir(resources.path());

    EXPECT_FALSE(npcap_installer_path().has_value());

    touch(program.file(QStringLiteral("vendor/npcap-1.79.exe")));
    EXPECT_EQ(npcap_installer_path(), program.file(QStringLiteral("vendor/npcap-1.79.exe")));
    // Within a folder the plain pattern comes before the sub-folders.
    touch(program.file(QStringLiteral("npcap/npcap-1.78.exe")));
    EXPECT_EQ(npcap_installer_path(), program.file(QStringLiteral("npcap/npcap-1.78.exe")));
    touch(program.file(QStringLiteral("Npcap-OEM.EXE"))); // Windows names ignore case
    EXPECT_EQ(npcap_installer_path(), program.file(QStringLiteral("Npcap-OEM.EXE")));
    touch(program.file(QStringLiteral("npcap-notes.txt")));
    EXPECT_EQ(npcap_installer_path(), program.file(QStringLiteral("Npcap-OEM.EXE")));

    // The unpacked resources come before the program folder, even in a sub-folder.
    touch(QDir(resources.path()).filePath(QStringLiteral("vendor/npcap-bundled.exe")));
    EXPECT_EQ(npcap_installer_path(), QDir(resources.path()).filePath(QStringLiteral("vendor/npcap-bundled.exe")));

    // With the setting cleared, the bundled copy is passed over although it is still on disk.
    set_resource_dir(std::nullopt);
    EXPECT_EQ(npcap_installer_path(), program.file(QStringLiteral("Npcap-OEM.EXE")));
}

} // namespace
} // namespace korvane
