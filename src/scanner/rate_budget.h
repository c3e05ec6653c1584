#pragma once

#include "base/clock.h"

#include <QList>
#include <QtGlobal>

#include <functional>

namespace korvane {

// Request budget of one host over sliding windows ("at most `limit` requests in any
// `window_ms`"). A sliding window is the strictest reading of a per-minute throttle, so
// a client within it stays within any fixed-window count on the server too.
class RateBudget final {
    Q_DISABLE_COPY_MOVE(RateBudget)
public:
    struct Window {
        int limit = 0;
        qint64 window_ms = 0;
    };
    using Clock = korvane::Clock; // its monotonic milliseconds

    // The market-price service's two windows: a minute and five minutes.
    static QList<Window> price_api_windows();

    // `margin_ms` is added to every window: a request is counted at the moment it left,
    // the server counts it when it arrived.
    explicit RateBudget(QList<Window> windows, qint64 margin_ms = 250, Clock clock = {});

    qint64 now() const;
    // Milliseconds until one more request may leave (0: now).
    qint64 delay_ms() const;
    // Counts one request leaving now; the handle lets the sender move its moment later
    // once it knows when the request really went out.
    qint64 take();
    void sent_at(qint64 handle, qint64 when_ms);
    // After a throttle answer: nothing leaves before `until_ms` (monotonic).
    void block_until(qint64 until_ms);

    const QList<Window>& windows() const { return m_windows; }
    qint64 margin_ms() const { return m_margin_ms; }

    // Earliest moment, counted from the first request, at which the last of `n` requests
    // may leave under these windows (margin included), if all were ready at once.
    static qint64 schedule_bound_ms(int n, const QList<Window>& windows, qint64 margin_ms);

private:
    void prune() const;

    struct Entry {
        qint64 handle = 0;
        qint64 at = 0;
    };
    QList<Window> m_windows;
    qint64 m_margin_ms;
    Clock m_clock;
    mutable QList<Entry> m_entries;
    qint64 m_next_handle = 1;
    qint64 m_blocked_until = 0;
};

} // namespace korvane
