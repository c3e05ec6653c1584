/*
 * Remembers when recent requests left and works out from that how long the next one must wait. The
 * sender asks delay_ms(), calls take() as the request leaves, and can correct the moment through
 * sent_at(). Nothing here enforces the wait, and the entries have no lock, so calls must not
 * overlap between threads.
 */
#include "scanner/rate_budget.h"

#include "reference/data.h"

#include <algorithm>

namespace korvane {

QList<RateBudget::Window> RateBudget::price_api_windows()
{
    return {{PRICE_API_LIMIT_PER_MINUTE, 60 * 1000}, {PRICE_API_LIMIT_PER_5_MINUTES, 5 * 60 * 1000}};
}

RateBudget::RateBudget(QList<Window> windows, qint64 margin_ms, Clock clock)
    : m_windows(std::move(windows))
    , m_margin_ms(std::max<qint64>(0, margin_ms))
    , m_clock(std::move(clock))
{
    // A window that lets nothing through would stall every request for good.
    m_windows.removeIf([](const Window& w) { return w.limit <= 0 || w.window_ms <= 0; });
}

qint64 RateBudget::now() const
{
    return m_clock.monotonic_ms();
}

void RateBudget::prune() const
{
    qint64 longest = 0;
    for (const auto& w : m_windows)
        longest = std::max(longest, w.window_ms);
    // Entries this old have left even the longest window, margin included, and can no longer delay
    // anything.
    const qint64 horizon = now() - longest - m_margin_ms;
    m_entries.removeIf([&](const Entry& e) { return e.at <= horizon; });
}

qint64 RateBudget::delay_ms() const
{
    prune();
    const qint64 t = now();
    qint64 ready = std::max(t, m_blocked_until);
    if (!m_windows.isEmpty() && !m_entries.isEmpty()) {
        QList<qint64> times;
        times.reserve(m_entries.size());
        for (const auto& e : m_entries)
            times.append(e.at);
        // With limit 2, window 1000, margin 250 and requests at 0 and 400, the second newest is 0,
        // so the next may leave at 1250; at time 500 the delay is 750.
        std::sort(times.begin(), times.end(), std::greater<>()); // newest first
        for (const auto& w : m_windows) {
            // The limit-th newest request must have left the window (plus margin).
            if (times.size() >= w.limit)
                ready = std::max(ready, times[w.limit - 1] + w.window_ms + m_margin_ms);
        }
    }
    return std::max<qint64>(0, ready - t);
}

qint64 RateBudget::take()
{
    prune();
    const qint64 handle = m_next_handle++;
    m_entries.append({handle, now()});
    return handle;
}

void RateBudget::sent_at(qint64 handle, qint64 when_ms)
{
    for (auto& e : m_entries) {
        if (e.handle == handle) {
            // The moment only ever moves later; a handle already pruned is ignored.
            e.at = std::max(e.at, when_ms);
            return;
        }
    }
}

void RateBudget::block_until(qint64 until_ms)
{
    m_blocked_until = std::max(m_blocked_until, until_ms);
}

qint64 RateBudget::schedule_bound_ms(int n, const QList<Window>& windows, qint64 margin_ms)
{
    QList<qint64> times;
    times.reserve(n);
    // For limit 2, window 1000 and margin 250, five requests leave at 0, 0, 1250, 1250 and 2500,
    // so the result is 2500.
    for (int k = 0; k < n; ++k) {
        qint64 t = 0;
        for (const auto& w : windows)
            if (w.limit > 0 && k >= w.limit)
                t = std::max(t, times[k - w.limit] + w.window_ms + margin_ms);
        times.append(t);
    }
    return times.isEmpty() ? 0 : times.last();
}

} // namespace korvane
