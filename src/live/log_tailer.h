#pragma once

#include "live/collector.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;

namespace korvane {

// Follows the data client's log file when its output cannot be captured (an elevated
// client belongs to another session of rights). Reading starts at offset 0 so the lines
// already in the file are shown first; a file that shrinks is read again from its start.
class LogTailer final {
    Q_DISABLE_COPY_MOVE(LogTailer)
public:
    LogTailer(const QString& path, OutputCallback say);
    ~LogTailer(); // stops and joins the thread

    // One turn: passes every non-blank line written since the last turn. Throws when the
    // file exists but cannot be read.
    void poll_once();

    // A background thread doing one turn per period until stop(); a failing turn is logged
    // and ends it.
    void start(int period_ms = LOG_TAIL_MS);
    void stop();
    bool active() const;

private:
    void _loop(int period_ms);

    const QString m_path;
    const OutputCallback m_say;
    qint64 m_offset = 0;
    std::unique_ptr<QThread> m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace korvane
