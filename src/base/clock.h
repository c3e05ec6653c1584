#pragma once

#include <QDateTime>

#include <atomic>
#include <memory>
#include <utility>

namespace korvane {

// The program's one clock: the wall time (UTC, local) and a monotonic time for waits and
// elapsed times. A default-constructed Clock reads the system; a test hands the code under
// test a Clock over a source of its own (ManualClock). Cheap to copy, safe from any thread.
class Clock {
public:
    class Source {
    public:
        virtual ~Source() = default;
        virtual qint64 epoch_ms() const = 0;     // wall time, milliseconds since 1970 UTC
        virtual qint64 monotonic_ns() const = 0; // never goes back
    };

    Clock() = default;
    explicit Clock(std::shared_ptr<const Source> source)
        : m_source(std::move(source))
    {
    }

    bool is_system() const { return !m_source; }

    qint64 epoch_ms() const;
    double epoch_seconds() const { return double(epoch_ms()) / 1000.0; }
    QDateTime utc() const { return QDateTime::fromMSecsSinceEpoch(epoch_ms(), Qt::UTC); }
    QDateTime local() const { return QDateTime::fromMSecsSinceEpoch(epoch_ms()); }

    qint64 monotonic_ns() const;
    qint64 monotonic_ms() const { return monotonic_ns() / 1'000'000; }
    double monotonic_seconds() const { return double(monotonic_ns()) / 1e9; }

private:
    std::shared_ptr<const Source> m_source;
};

// A clock that stands still until a test sets or advances it; advancing moves the wall and
// the monotonic time alike. Any thread.
class ManualClock final : public Clock::Source {
public:
    explicit ManualClock(const QDateTime& now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC))
        : m_epoch_ms(now.toMSecsSinceEpoch())
    {
    }

    void set(const QDateTime& now) { m_epoch_ms = now.toMSecsSinceEpoch(); }
    void advance_ms(qint64 ms)
    {
        m_epoch_ms += ms;
        m_monotonic_ns += ms * 1'000'000;
    }

    qint64 epoch_ms() const override { return m_epoch_ms; }
    qint64 monotonic_ns() const override { return m_monotonic_ns; }

private:
    std::atomic<qint64> m_epoch_ms;
    std::atomic<qint64> m_monotonic_ns{0};
};

// A fresh ManualClock and the Clock over it.
inline std::pair<std::shared_ptr<ManualClock>, Clock> manual_clock(const QDateTime& now)
{
    auto source = std::make_shared<ManualClock>(now);
    return {source, Clock(source)};
}

} // namespace korvane
