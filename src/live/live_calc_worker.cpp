#include "live/live_calc_worker.h"

#include "shell/applog.h"
#include "storage/database.h"

namespace korvane {

LiveCalcWorker::LiveCalcWorker(Database* db, LiveConfig cfg, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_cfg(std::move(cfg))
{
    static const bool registered = [] {
        qRegisterMetaType<LiveDepths>();
        register_analytics_types();
        return true;
    }();
    (void)registered;
}

void LiveCalcWorker::run()
{
    FlipList flips;
    ItemMetricsMap metrics;
    LiveDepths depths;
    if (!m_stop) {
        try {
            flips = compute_live_flips(*m_db, m_cfg);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой расчёта живых сделок"));
            flips.clear();
        }
    }
    if (!m_stop) {
        try {
            metrics = compute_all(*m_db);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой расчёта аналитики"));
            metrics.clear();
        }
    }
    if (!m_stop && !flips.isEmpty()) {
        try {
            depths = live_depths(*m_db, flips, m_cfg.max_age, m_cfg.tax);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой расчёта глубины стаканов"));
            depths.clear();
        }
    }
    emit finished(flips, metrics, depths);
}

} // namespace korvane
