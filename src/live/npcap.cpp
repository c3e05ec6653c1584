/*
 * Looks on disk for the Npcap driver and for an installer of it. Detection only tests whether
 * known paths exist and loads nothing; the installer search walks the bundled folders and returns
 * the first match.
 */
#include "live/npcap.h"

#include "live/collector.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace korvane {

namespace {

// A variable set to an empty string counts as unset, so no path is built on an empty root.
QString env_or(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

bool npcap_installed_in(const QString& system_root, const QString& program_files)
{
    const QDir system(system_root);
    const QDir programs(program_files);
    for (const QString& path :
         {system.filePath(QStringLiteral("System32/Npcap/wpcap.dll")),
          system.filePath(QStringLiteral("System32/wpcap.dll")), programs.filePath(QStringLiteral("Npcap"))}) {
        if (QFileInfo::exists(path))
            return true;
    }
    return false;
}

bool npcap_installed()
{
    if constexpr (!ON_WINDOWS)
        return true;
    return npcap_installed_in(env_or("SystemRoot", QStringLiteral("C:/Windows")),
                              env_or("ProgramFiles", QStringLiteral("C:/Program Files")));
}

std::optional<QString> npcap_installer_path()
{
    const QStringList subfolders{QString(), QStringLiteral("npcap"), QStringLiteral("vendor")};
    for (const QString& folder : bundled_folders()) {
        for (const QString& sub : subfolders) {
            // An empty sub stands for the folder itself, tried before its subfolders. The listing
            // below is unsorted, so among several matches in one folder no particular one is
            // promised.
            const QDir dir(sub.isEmpty() ? folder : QDir(folder).filePath(sub));
            const QStringList hits = dir.entryList({QStringLiteral("npcap*.exe")}, QDir::Files, QDir::Unsorted);
            if (!hits.isEmpty())
                return dir.filePath(hits.first());
        }
    }
    return std::nullopt;
}

} // namespace korvane
