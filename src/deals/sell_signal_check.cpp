/*
 * Looks once for held deals that a recent buy order would take, checking the stop flag between the
 * reads and again before the signals are emitted.
 */
#include "deals/sell_signal_check.h"

#include "base/applog.h"
#include "storage/database.h"

#include <utility>

namespace korvane {

SellSignalCheck::SellSignalCheck(Database* db, QDateTime now_utc, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_now_utc(std::move(now_utc))
{
}

void SellSignalCheck::run()
{
    try {
        // The setting is in hours and may be fractional: 1.5 gives 90 minutes, and a leftover part
        // of a minute is dropped. The same limit then bounds both the deal query and the signal
        // search.
        const qint64 max_age_min = qint64(m_db->settings().get(QStringLiteral("max_age_h"), 12).toDouble() * 60);
        if (m_stop)
            return;
        // Only the held deals whose item has a recent buy order at all, not the whole journal.
        const QList<Deal> deals = m_db->deals().held_deals_with_buy_orders(
            m_now_utc.toUTC().addSecs(-60 * max_age_min).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        if (m_stop || deals.empty())
            return;
        const QList<SellSignal> signals_found = sell_signals(*m_db, deals, m_now_utc, max_age_min);
        if (!m_stop && !signals_found.isEmpty())
            emit found(signals_found);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: сигналы продажи"));
    }
}

} // namespace korvane
