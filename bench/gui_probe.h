#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace korvane::bench {

// Measures how long the GUI thread's event loop is kept from running: a 1 ms timer on the
// loop records the gap between its ticks; a gap much longer than the interval is a stall
// (a long slot, a table re-sort, a blocking call). Start it before the work, stop it after,
// then read the figures. A zero interval would spin a core and slow the work it watches.
class GuiProbe final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuiProbe)
public:
    explicit GuiProbe(int interval_ms = 1, QObject* parent = nullptr);

    void start();
    void stop();

    struct Figures {
        double longest_ms = 0;
        double p99_ms = 0;
        double median_ms = 0;
        qint64 ticks = 0;
    };
    Figures figures() const;

    // "longest 12.3 ms, p99 4.1 ms, median 1.0 ms over 5321 ticks; target ≤ 50 ms: met"
    static QString describe(const Figures& f, double target_ms);

    // Runs `action` from the event loop while a probe watches, waits while `busy` says the
    // work goes on, then `settle_ms` more (the repaint), and returns the probe's figures.
    static Figures watch(const std::function<void()>& action, const std::function<bool()>& busy = {},
                         int settle_ms = 20);

private:
    void _tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last_ns = -1;
    QList<double> m_gaps_ms;
};

} // namespace korvane::bench
