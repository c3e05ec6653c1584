#pragma once

#include "base/clock.h"

#include "live/collector.h"
#include "live/share_rule.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

class Database;
class LogTailer;
namespace detail {
struct ClientRun;
}

// Monotonic seconds; the launcher's process-list cache reads it.
using MonotonicClock = Clock; // read through its monotonic seconds
double monotonic_seconds();

// The answer of a slow probe kept for a while: asked again only when the kept answer is
// PROCESS_LIST_CACHE_SEC old or older. The time kept is the one taken before probing.
class ProcessListCache final {
    Q_DISABLE_COPY_MOVE(ProcessListCache)
public:
    ProcessListCache(std::function<bool()> probe, MonotonicClock clock);
    bool get();
    void set_clock(MonotonicClock clock) { m_clock = std::move(clock); }

private:
    std::function<bool()> m_probe;
    MonotonicClock m_clock;
    std::optional<bool> m_answer;
    double m_taken = 0;
};

// Runs a tool without a window and returns its output (error output merged), or nothing
// when it cannot be started or has not ended within the time-out (it is then killed).
std::optional<QByteArray> run_tool(const QString& program, const QStringList& arguments,
                                   int timeout_ms = TOOL_TIMEOUT_MS);

// Whether the output of "tasklist /FI \"IMAGENAME eq albiondata-client.exe\"" lists the
// client: the image name anywhere in it, whatever its case.
bool tasklist_shows_client(const QByteArray& output);

// The command line of the client: "-i", the public targets, and "-p" with the private
// target when there is one.
QStringList client_arguments(const ShareTargets& targets);
// The same as one parameter text for the shell, each target in double quotes.
QString runas_parameters(const ShareTargets& targets);

// The file dialog's filter for locating the client by this platform's file name.
QString client_file_filter();

// What a client that ended at once said, read for a refused packet capture (the Linux client
// needs capture rights): the line that tells how to grant them, in the interface language,
// or nothing when the output shows no such refusal.
std::optional<QString> capture_rights_hint(const QString& output, const QString& client_path);
// A client that ends within this long after its start counts as ending at once.
inline constexpr int QUICK_EXIT_MS = 10000;

// The two questions the launcher puts to the Windows shell before starting the client.
// Outside Windows there are none unless a test stands in for them.
struct ShellServices {
    std::function<bool()> is_user_an_admin;
    // ShellExecuteW "runas" with SW_HIDE: above 32 means the shell accepted.
    std::function<std::intptr_t(const QString& file, const QString& parameters, const QString& folder)> runas;
};

// Starts albiondata-client as a separate process: directly with its output captured when
// that is possible (outside Windows, or when this program is elevated), otherwise
// elevated through the shell with its log file followed instead.
class ClientLauncher final : public Collector {
    Q_DISABLE_COPY_MOVE(ClientLauncher)
public:
    explicit ClientLauncher(Database& db, OutputCallback output = {});
    // Joins its threads. A client that was not stopped is left running: collecting may go
    // on after the program ends (the setting to stop the client on exit decides).
    ~ClientLauncher() override;

    QString start(int port, bool include_local = true) override;
    bool running() override;
    void stop() override;

    std::optional<QString> find_path() const;

    void set_clock(MonotonicClock clock) { m_cache.set_clock(std::move(clock)); }
    void set_shell_services(ShellServices services) { m_shell = std::move(services); }
    // Whether the log tailer of an elevated client is following its log file.
    bool tailing() const;

private:
    QString _start_direct(const QString& path, const QStringList& arguments);
    void _tail_log(const QString& path);
    void _reap();

    Database& m_db;
    const OutputCallback m_output;
    std::shared_ptr<detail::ClientRun> m_run;                  // the process this launcher started
    std::vector<std::shared_ptr<detail::ClientRun>> m_retired; // stopped, reader still draining
    std::unique_ptr<LogTailer> m_tailer;
    ProcessListCache m_cache;
    std::optional<ShellServices> m_shell; // Windows' own, or a test's stand-in
};

} // namespace korvane
