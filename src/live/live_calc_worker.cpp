/*
 * Runs one pass of the live flip calculation and delivers everything in a single result signal.
 * Settings come first because the later stages depend on them; flips follow, then analytics, and
 * finally depths and missing names, which both need the flips. Each stage catches its own failure,
 * so one that fails leaves its part empty without costing the others.
 */
#include "live/live_calc_worker.h"

#include "base/applog.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/setting_values.h"

namespace korvane {

void read_live_settings(Database& db, LiveConfig& cfg)
{
    bool ok = false;
    const qint64 hours = db.settings().get(QStringLiteral("max_age_h"), 12).toLongLong(&ok);
    // Hours become minutes, so 12 gives 720; a value that is not a number falls back to 12 hours.
    cfg.max_age = (ok ? hours : 12) * 60;
    const QVariant premium = db.settings().get(QStringLiteral("premium"), true);
    const bool with_premium = premium.isValid() && !premium.isNull() && premium.toBool();
    const SaleWay way = settings::read_bm_sale_way(db);
    // Rate and text are derived from the same sale way and premium flag, so the text shown matches
    // the tax used in the calculation.
    cfg.tax = sale_fee(way, with_premium);
    cfg.fee_text = sale_fee_text(way, with_premium);
    cfg.data_server_url = db.settings().get(QStringLiteral("data_server_url"), QString()).toString().trimmed();
}

LiveCalcWorker::LiveCalcWorker(Database* db, LiveConfig cfg, bool read_settings, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_cfg(std::move(cfg))
    , m_read_settings(read_settings)
{
    // A static initialiser runs once per process, however many workers are created. Qt needs these
    // types registered to carry them through queued signals between threads.
    static const bool registered = [] {
        qRegisterMetaType<LiveDepths>();
        qRegisterMetaType<LiveCalcResult>();
        register_analytics_types();
        return true;
    }();
    (void)registered;
}

void LiveCalcWorker::run()
{
    if (m_read_settings) {
        try {
            read_live_settings(*m_db, m_cfg);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось прочитать настройки расчёта"));
        }
    }
    LiveCalcResult r;
    // Copied after the settings are read, otherwise the result would carry the text passed to the
    // constructor.
    r.fee_text = m_cfg.fee_text;
    FlipList& flips = r.flips;
    ItemMetricsMap& metrics = r.metrics;
    LiveDepths& depths = r.depths;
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
    // The stop flag is looked at between stages; without flips there are no order books to
    // measure.
    if (!m_stop && !flips.isEmpty()) {
        try {
            depths = live_depths(*m_db, flips, m_cfg.max_age, m_cfg.tax, m_cfg.clock,
                                 m_cfg.use_server_live ? cached_server_live_orders(m_cfg.data_server_url)
                                                       : QList<LiveEntry>());
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой расчёта глубины стаканов"));
            depths.clear();
        }
    }
    if (!m_stop && !flips.isEmpty()) {
        try {
            // Several flips may share an item, so ids are deduplicated in order of first
            // appearance: A, B, A is looked up as A, B.
            QList<QString> ids;
            QSet<QString> seen;
            for (const Flip& f : flips)
                if (!seen.contains(f.item_id)) {
                    seen.insert(f.item_id);
                    ids.append(f.item_id);
                }
            const QHash<QString, QString> names = m_db->live().get_names(ids, m_cfg.lang);
            // Lacking either a name or an icon is enough to be listed.
            for (const QString& id : ids)
                if (!names.contains(id) || !m_db->names().get_icon(id))
                    r.unnamed.append(id);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось проверить имена и значки"));
            r.unnamed.clear();
        }
    }
    // Emitted after a stop or a failed stage too, so empty parts do not prove that nothing was
    // found.
    emit finished(r);
}

} // namespace korvane
