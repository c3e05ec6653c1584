/*
 * Turns timer ticks on the event loop into stall figures: each tick stores the time since the one
 * before, and figures() sorts those gaps to find the longest, p99 and median. start() clears the
 * old gaps, and stop() adds the last one. watch() runs the whole sequence on a probe of its own,
 * pumping events itself so that the ticks can fire.
 */
#include "gui_probe.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace korvane::bench {

GuiProbe::GuiProbe(int interval_ms, QObject* parent)
    : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(interval_ms);
    connect(&m_timer, &QTimer::timeout, this, &GuiProbe::_tick);
}

void GuiProbe::start()
{
    m_gaps_ms.clear();
    // -1 means no tick yet: the first tick only sets the mark and stores no gap.
    m_last_ns = -1;
    m_clock.start();
    m_timer.start();
}

void GuiProbe::stop()
{
    m_timer.stop();
    // The stretch since the last tick counts too: a stall right before stop() is still a stall.
    _tick();
}

void GuiProbe::_tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    if (m_last_ns >= 0)
        m_gaps_ms.append(double(now - m_last_ns) / 1e6);
    m_last_ns = now;
}

GuiProbe::Figures GuiProbe::watch(const std::function<void()>& action, const std::function<bool()>& busy, int settle_ms)
{
    GuiProbe probe;
    bool acted = false;
    bool done = false;
    probe.start();
    QTimer::singleShot(5, [&] {
        action();
        acted = true;
    });
    // Without a `busy` function the wait ends once the action has run.
    while (!acted || (busy && busy()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTimer::singleShot(settle_ms, [&] { done = true; });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    probe.stop();
    return probe.figures();
}

GuiProbe::Figures GuiProbe::figures() const
{
    Figures f;
    f.ticks = m_gaps_ms.size();
    if (m_gaps_ms.isEmpty())
        return f;
    QList<double> sorted = m_gaps_ms;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double q) {
        // Nearest rank: with 10 gaps, 0.99 gives ceil(9.9) - 1 = 9, the longest, and 0.5 gives
        // index 4, the lower middle one.
        const auto i = qsizetype(std::ceil(q * double(sorted.size()))) - 1;
        return sorted[std::clamp<qsizetype>(i, 0, sorted.size() - 1)];
    };
    f.longest_ms = sorted.back();
    f.p99_ms = at(0.99);
    f.median_ms = at(0.5);
    return f;
}

QString GuiProbe::describe(const Figures& f, double target_ms)
{
    return QStringLiteral("longest %1 ms, p99 %2 ms, median %3 ms over %4 ticks; target <= %5 ms: %6")
        .arg(f.longest_ms, 0, 'f', 1)
        .arg(f.p99_ms, 0, 'f', 1)
        .arg(f.median_ms, 0, 'f', 2)
        .arg(f.ticks)
        .arg(target_ms, 0, 'f', 0)
        .arg(f.longest_ms <= target_ms ? QStringLiteral("met") : QStringLiteral("NOT met"));
}

} // namespace korvane::bench
