/*
 * Fetches the store's counts once and emits them unless stopped meanwhile.
 */
#include "live/live_stats_reader.h"

#include "base/applog.h"

namespace korvane {

LiveStatsReader::LiveStatsReader(Database* db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
}

void LiveStatsReader::run()
{
    std::optional<LiveStats> stats;
    try {
        stats = m_db->live().live_stats();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать статистику живых данных"));
    }
    // Stays empty when the read threw; counts of zero still go out.
    if (stats && !m_stop)
        emit read(*stats);
}

} // namespace korvane
