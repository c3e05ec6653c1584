/*
 * Reads both times from the injected source when there is one, otherwise from the system's wall
 * clock and steady clock.
 */
#include "base/clock.h"

#include <chrono>

namespace korvane {

qint64 Clock::epoch_ms() const
{
    return m_source ? m_source->epoch_ms() : QDateTime::currentMSecsSinceEpoch();
}

qint64 Clock::monotonic_ns() const
{
    if (m_source)
        return m_source->monotonic_ns();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace korvane
