#pragma once

#include "live/collector.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QLibrary;
class QThread;

namespace korvane {

class Database;

// The collector library korvcap.dll loaded into this process: no second process and no
// elevation. Its four C exports are bound once at construction; its output is fetched
// only by polling, so no foreign thread ever enters the program.
class DllCollector final : public Collector {
    Q_DISABLE_COPY_MOVE(DllCollector)
public:
    // Searches for and loads the library on Windows; elsewhere it is never available.
    explicit DllCollector(Database& db, OutputCallback output = {});
    // Loads the library file given, by the same binding as the Windows build, whatever
    // the platform (used to drive a stand-in library).
    DllCollector(Database& db, OutputCallback output, const QString& library_path);
    ~DllCollector() override; // ends and joins the poller; collecting itself is left as it is

    QString start(int port, bool include_local = true) override;
    bool running() override;
    void stop() override;

    bool available() const { return m_bound; }
    std::optional<QString> load_error() const { return m_load_error; }
    std::optional<QString> find_path() const;
    // stop(), then end the poller.
    void close();
    // Whether the poller thread is alive.
    bool polling() const;

private:
    using StartFn = std::int32_t (*)(const char*, const char*);
    using StopFn = void (*)();
    using RunningFn = std::int32_t (*)();
    using PollFn = std::int32_t (*)(char*, std::int32_t);

    void _load(const QString& path);
    void _pump();
    void _say(const QString& line) const;
    void _end_poller();

    Database& m_db;
    const OutputCallback m_output;
    std::unique_ptr<QLibrary> m_library;
    bool m_bound = false;
    StartFn m_start = nullptr;
    StopFn m_stop = nullptr;
    RunningFn m_running = nullptr;
    PollFn m_poll = nullptr;
    std::optional<QString> m_load_error;

    std::unique_ptr<QThread> m_poller;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_poll_stop = false;
};

} // namespace korvane
