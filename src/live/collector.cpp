/*
 * Keeps the process-wide resource folder, hands collector output to its receiver line by line, and
 * picks the collector the program uses: the in-process library when it loads, the separate client
 * otherwise.
 */
#include "live/collector.h"

#include "base/app_info.h"
#include "base/applog.h"
#include "live/client_launcher.h"
#include "live/dll_collector.h"

#include <mutex>

namespace korvane {

namespace {
std::mutex g_mutex;
std::optional<QString> g_resource_dir;
} // namespace

Collector::~Collector() = default;

std::optional<QString> resource_dir()
{
    // The caller gets a copy made under the lock, so a later set_resource_dir() cannot change it.
    std::lock_guard lock(g_mutex);
    return g_resource_dir;
}

void set_resource_dir(const std::optional<QString>& dir)
{
    std::lock_guard lock(g_mutex);
    g_resource_dir = dir;
}

QStringList bundled_folders()
{
    QStringList folders;
    if (const auto res = resource_dir(); res && !res->isEmpty())
        folders << *res;
    folders << program_dir();
    return folders;
}

void pass_line(const OutputCallback& output, const QString& line)
{
    if (!output)
        return;
    try {
        output(line);
    } catch (...) {
        log_exc(QStringLiteral("albiondata-client: не удалось передать строку в интерфейс"));
    }
}

void pass_lines(const OutputCallback& output, const QByteArray& bytes)
{
    // Splitting at "\n" leaves the "\r" of a "\r\n" ending on the line, and the trim below cuts
    // it: "abc \r\n" is passed on as "abc".
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        if (end > 0)
            pass_line(output, line.left(end));
    }
}

CollectorChoice make_collector(Database& db, OutputCallback output)
{
    // The callback is copied here so that it is still intact when the launcher needs it below.
    auto library = std::make_unique<DllCollector>(db, output);
    if (library->available())
        return {std::move(library), std::nullopt};
    CollectorChoice choice{std::make_unique<ClientLauncher>(db, std::move(output)), library->load_error()};
    return choice;
}

} // namespace korvane
