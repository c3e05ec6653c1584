#pragma once

#include "insight/analytics.h"
#include "live/live_compute.h"
#include "live/live_depth.h"

#include <QObject>

#include <atomic>

namespace korvane {

class Database;

// What one computation hands to the page.
struct LiveCalcResult {
    FlipList flips;
    ItemMetricsMap metrics;
    LiveDepths depths;
    // The flips' item ids, in order and each once, that lack a stored name in the
    // computation's language or a stored icon: looked up here so the page need not.
    QStringList unnamed;
    QString fee_text; // the fee the profits paid, as the configuration says
};

// Completes a configuration from the settings: `max_age` from max_age_h, `tax` and `fee_text`
// from premium and bm_sale_way,
// `data_server_url`. An unreadable setting keeps its default.
void read_live_settings(Database& db, LiveConfig& cfg);

// One live computation on its own thread: the flips, the item metrics beside them, and how
// many units each live flip really holds. Every step that fails is logged and gives an
// empty part; finished is emitted once in any case.
class LiveCalcWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveCalcWorker)
public:
    // With `read_settings` the worker completes `cfg` from the settings before it computes.
    LiveCalcWorker(Database* db, LiveConfig cfg, bool read_settings = false, QObject* parent = nullptr);

    void run();
    // Skips the steps not yet begun; the one under way runs to its end.
    void stop() { m_stop = true; }
    bool stopping() const { return m_stop.load(); }

signals:
    void finished(const korvane::LiveCalcResult& result);

private:
    Database* m_db;
    LiveConfig m_cfg;
    const bool m_read_settings;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::LiveCalcResult)
