/*
 * Holds two process-wide strings behind one mutex and returns copies, so callers never keep a
 * reference to guarded data. Without an override, the program folder is worked out afresh on every
 * call.
 */
#include "base/app_info.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

namespace korvane {

namespace {
std::mutex g_mutex;
QString g_edition = QStringLiteral("full");
QString g_program_dir;
} // namespace

QString edition()
{
    std::lock_guard lock(g_mutex);
    return g_edition;
}

void set_edition(const QString& value)
{
    std::lock_guard lock(g_mutex);
    g_edition = value;
}

QString program_dir()
{
    {
        std::lock_guard lock(g_mutex);
        // An empty override counts as unset, so set_program_dir() with an empty string brings
        // detection back.
        if (!g_program_dir.isEmpty())
            return g_program_dir;
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (or in tools without one) ask the kernel.
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    if (exe.exists())
        return QFileInfo(exe.symLinkTarget()).absolutePath();
    return QStringLiteral(".");
}

void set_program_dir(const QString& dir)
{
    std::lock_guard lock(g_mutex);
    g_program_dir = dir;
}

} // namespace korvane
