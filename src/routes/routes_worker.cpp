/*
 * Runs one route computation: reads the price cache, fetches the volumes only when there are rows,
 * lets compute_routes do the work and then fills in the item names. The stop flag is checked
 * between these steps and never goes back to false, so a stopped worker stays stopped.
 */
#include "routes/routes_worker.h"

#include "base/applog.h"
#include "storage/database.h"

#include <QSet>

namespace korvane {

RoutesWorker::RoutesWorker(Database* db, RouteConfig config, QString lang, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_config(std::move(config))
    , m_lang(std::move(lang))
{
    // A queued signal needs its argument types registered; the static does it once per process.
    static const bool registered = [] {
        register_route_metatypes();
        qRegisterMetaType<RoutesResult>();
        return true;
    }();
    (void)registered;
}

void RoutesWorker::run()
{
    RoutesResult result;
    try {
        RouteInput input;
        input.cache = m_db->live().price_cache();
        result.cache_rows = input.cache.rows.size();
        if (!m_stop && result.cache_rows > 0) {
            input.volumes = m_db->scans().latest_bm_volumes();
            result.routes = compute_routes(input, m_config, &m_stop, &result.found);
        }
        if (!m_stop && !result.routes.isEmpty()) {
            QList<QString> ids;
            QSet<QString> seen;
            for (const Route& r : result.routes)
                if (!seen.contains(r.item_id)) {
                    seen.insert(r.item_id);
                    ids.append(r.item_id);
                }
            const QHash<QString, QString> names = m_db->live().get_names(ids, m_lang);
            for (Route& r : result.routes)
                r.name = names.value(r.item_id, r.item_id);
        }
    } catch (...) {
        // The error ends here: computed still goes out, without routes.
        log_exc(QStringLiteral("Маршруты: сбой расчёта"));
        result.routes.clear();
    }
    // A stopped compute_routes may return a partial list; it is dropped here.
    if (!m_stop)
        emit computed(result);
}

} // namespace korvane
