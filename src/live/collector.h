#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class Database;

// One line of a collector's output. Called from the collector's own threads, so it must
// be safe to call from any thread.
using OutputCallback = std::function<void(const QString& line)>;

inline const QString IMAGE = QStringLiteral("albiondata-client.exe");
inline const QString NAME = QStringLiteral("korvcap.dll");
inline const QString CLIENT_LOG = QStringLiteral("albiondata-client.log");
inline constexpr double POLL_SEC = 0.4;  // pause between two polls of the library's output
inline constexpr int POLL_BUFFER = 4096; // bytes handed to KvnPollLog
inline constexpr int LOG_TAIL_MS = 1000; // period of the client's log-file tailer
inline constexpr double PROCESS_LIST_CACHE_SEC = 15.0;
inline constexpr int TOOL_TIMEOUT_MS = 5000; // process list, forced end, waiting for an exit code

#ifdef Q_OS_WIN
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif
// The client's file on this platform: the Linux build has no ".exe".
inline const QString CLIENT_FILE = ON_WINDOWS ? IMAGE : QStringLiteral("albiondata-client");

// Start results of both collector forms.
inline const QString START_OK = QStringLiteral("ok");
inline const QString START_NOTFOUND = QStringLiteral("notfound");
inline const QString START_ERROR = QStringLiteral("error");

// The contract shared by the in-process library and the separate data client.
class Collector {
    Q_DISABLE_COPY_MOVE(Collector)
public:
    Collector() = default;
    virtual ~Collector();

    // "ok", "notfound" or "error".
    virtual QString start(int port, bool include_local = true) = 0;
    virtual bool running() = 0;
    virtual void stop() = 0;
};

// The folder a packaged build unpacks its bundled files into, searched before the program
// folder. A plain build has none; tests set one.
std::optional<QString> resource_dir();
void set_resource_dir(const std::optional<QString>& dir);
// Where files shipped beside the program are looked for: the resource folder when there
// is one, then the program folder.
QStringList bundled_folders();

// The data client's output handed on: one line, or each non-blank line of a chunk with its
// trailing blanks cut. A receiver that throws is logged, never let through.
void pass_line(const OutputCallback& output, const QString& line);
void pass_lines(const OutputCallback& output, const QByteArray& bytes);

// The library when it loads, otherwise the data client; the library's load error is kept
// for the caller's log.
struct CollectorChoice {
    std::unique_ptr<Collector> collector;
    std::optional<QString> load_error;
};
CollectorChoice make_collector(Database& db, OutputCallback output = {});

} // namespace korvane
