/*
 * The callback appends under a mutex and readers take a copy under the same mutex, so a test can
 * look at the list while a collector thread is still adding to it.
 */
#pragma once

#include "live/collector.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <mutex>

namespace korvane::test {

// Lines handed to a collector's output callback, from whatever thread, with waits that
// poll instead of sleeping a fixed time.
class CollectedLines final {
public:
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // collector holding it.
    OutputCallback callback()
    {
        return [this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        };
    }
    QStringList get() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool wait_for(const QString& line, int timeout_ms = 10000) const
    {
        return wait_until([&] { return get().contains(line); }, timeout_ms);
    }
    bool wait_for_count(qsizetype n, int timeout_ms = 5000) const
    {
        return wait_until([&] { return get().size() >= n; }, timeout_ms);
    }

private:
    template <typename Done> static bool wait_until(Done done, int timeout_ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < timeout_ms)
            QThread::msleep(10);
        // Asked again after the loop, so a line arriving during the last sleep still counts.
        return done();
    }

    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace korvane::test
