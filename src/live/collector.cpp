#include "live/collector.h"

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
    std::lock_guard lock(g_mutex);
    return g_resource_dir;
}

void set_resource_dir(const std::optional<QString>& dir)
{
    std::lock_guard lock(g_mutex);
    g_resource_dir = dir;
}

CollectorChoice make_collector(Database& db, OutputCallback output)
{
    auto library = std::make_unique<DllCollector>(db, output);
    if (library->available())
        return {std::move(library), std::nullopt};
    CollectorChoice choice{std::make_unique<ClientLauncher>(db, std::move(output)), library->load_error()};
    return choice;
}

} // namespace korvane
