#pragma once

#include "live/live_compute.h"
#include "live/live_depth.h"
#include "pages/analytics.h"

#include <QObject>

#include <atomic>

namespace korvane {

class Database;

// One live computation on its own thread: the flips, the item metrics beside them, and how
// many units each live flip really holds. Every step that fails is logged and gives an
// empty part; finished is emitted once in any case.
class LiveCalcWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveCalcWorker)
public:
    LiveCalcWorker(Database* db, LiveConfig cfg, QObject* parent = nullptr);

    void run();
    // Skips the steps not yet begun; the one under way runs to its end.
    void stop() { m_stop = true; }
    bool stopping() const { return m_stop.load(); }

signals:
    void finished(const korvane::FlipList& flips, const korvane::ItemMetricsMap& metrics,
                  const korvane::LiveDepths& depths);

private:
    Database* m_db;
    const LiveConfig m_cfg;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane
