#include "live/live_session.h"

#include "base/applog.h"
#include "live/collector.h"
#include "live/dll_collector.h"
#include "live/live_ingest_server.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace korvane {

LiveSession::LiveSession(Database& db, Edition edition, std::optional<int> port, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_edition(edition)
{
    qRegisterMetaType<FlipList>();
    qRegisterMetaType<ItemMetricsMap>();
    qRegisterMetaType<LiveDepths>();
    qRegisterMetaType<LiveCalcResult>();
    qRegisterMetaType<LiveStats>();

    m_timer = new QTimer(this);
    m_timer->setInterval(TICK_MS);
    connect(m_timer, &QTimer::timeout, this, &LiveSession::tick);
    m_feed.set_idle_handler([this] {
        m_feed_current.reset();
        if (m_feed_wanted && !m_shut_down)
            start_feed();
    });
    if (m_edition == Edition::Lite)
        return;
    m_feed_on = _setting_on("feed_enabled", true);

    if (port) {
        m_port = *port;
    } else {
        bool ok = false;
        const int stored = m_db.settings().get(QStringLiteral("live_port"), REALTIME_PORT).toInt(&ok);
        m_port = ok && stored != 0 ? stored : REALTIME_PORT;
    }
    // The receiver's and the collector's callbacks run on their own threads: log_line is
    // the one way in, and reaches its receivers queued.
    m_receiver = std::make_unique<LiveIngestServer>(m_db, m_port, [this](const QString& e) { emit log_line(e); });
    m_receiver->set_notice_callback([this](qsizetype) { emit mail_arrived(); });
    CollectorChoice choice =
        make_collector(m_db, [this](const QString& line) { emit log_line(QStringLiteral("сбор │ ") + line); });
    m_collector = std::move(choice.collector);
    m_collector_is_library = dynamic_cast<DllCollector*>(m_collector.get()) != nullptr;
    m_library_problem = choice.load_error;
}

LiveSession::~LiveSession()
{
    shutdown();
    // Their threads call back into this object: they go before it does.
    m_receiver.reset();
    m_collector.reset();
}

bool LiveSession::_setting_on(const char* key, bool fallback) const
{
    try {
        const QVariant v = m_db.settings().get(QString::fromLatin1(key), fallback);
        return v.isValid() && !v.isNull() && v.toBool();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать настройку %1").arg(QString::fromLatin1(key)));
        return fallback;
    }
}

int LiveSession::port() const
{
    const int bound = m_receiver ? m_receiver->bound_port() : 0;
    return bound > 0 ? bound : m_port;
}

bool LiveSession::receiver_running() const
{
    return m_receiver && m_receiver->running();
}

void LiveSession::start_receiver()
{
    if (!m_receiver || m_shut_down)
        return;
    m_receiver->start();
    m_timer->start();
}

void LiveSession::stop_receiver()
{
    if (!m_receiver)
        return;
    if (!feed_running())
        m_timer->stop();
    m_receiver->stop();
}

void LiveSession::set_feed_enabled(bool on)
{
    if (m_edition != Edition::Full)
        return;
    try {
        m_db.settings().set(QStringLiteral("feed_enabled"), on);
    } catch (...) {
        log_exc(QStringLiteral("Общий поток: не удалось сохранить feed_enabled"));
    }
    const bool changed = on != m_feed_on;
    m_feed_on = on;
    if (on)
        start_feed();
    else
        stop_feed();
    if (changed)
        emit feed_switched(on);
}

FeedAddress LiveSession::_feed_target() const
{
    if (m_feed_address)
        return *m_feed_address;
    QString region;
    try {
        region = m_db.settings().get(QStringLiteral("server"), QStringLiteral("Europe")).toString();
    } catch (...) {
        log_exc(QStringLiteral("Общий поток: не удалось прочитать настройку server"));
    }
    return feed_address(region);
}

void LiveSession::apply_feed_settings()
{
    if (m_edition != Edition::Full || m_shut_down)
        return;
    const bool on = _setting_on("feed_enabled", true);
    if (on != m_feed_on) {
        set_feed_enabled(on);
        return;
    }
    if (on && m_feed.running() && m_feed_current && *m_feed_current != _feed_target()) {
        stop_feed();
        start_feed();
    }
}

void LiveSession::start_feed()
{
    if (m_edition != Edition::Full || m_shut_down || !m_feed_on)
        return;
    if (m_feed.running()) {
        // A run told to stop is still winding down: the idle handler starts the new one.
        m_feed_wanted = true;
        return;
    }
    const FeedAddress address = _feed_target();
    auto client = std::make_unique<FeedClient>(m_db, address, m_feed_counters, m_feed_timing);
    const bool started = m_feed.start(std::move(client), [this](FeedClient* c) {
        m_feed.forward(c, &FeedClient::connection_changed,
                       [this](bool connected, const QString& reason) { emit feed_changed(connected, reason); });
    });
    if (!started)
        return;
    m_feed_wanted = false;
    m_feed_current = address;
    log_info(QStringLiteral("Общий поток: подключение к %s"), address.shown());
    m_timer->start();
}

void LiveSession::stop_feed()
{
    m_feed_wanted = false;
    m_feed.stop();
    if (!receiver_running())
        m_timer->stop();
}

FeedCounters::Snapshot LiveSession::feed_status() const
{
    return m_feed_counters->snapshot(Clock().monotonic_ms());
}

void LiveSession::start_lite_collector()
{
    if (m_edition != Edition::Lite || m_shut_down)
        return;
    try {
        if (!m_collector) {
            CollectorChoice choice = make_collector(m_db);
            if (dynamic_cast<DllCollector*>(choice.collector.get()))
                log_info(QStringLiteral("Lite: сбор внутри процесса (DLL)"));
            else
                log_info(QStringLiteral("Lite: сбор отдельным процессом (%s)"), choice.load_error.value_or(QString()));
            m_collector = std::move(choice.collector);
        }
        m_collector->start(0, false);
    } catch (...) {
        log_exc(QStringLiteral("Lite: не удалось запустить сбор данных"));
    }
}

void LiveSession::tick()
{
    emit ticked();
    ++m_ticks;
    if (!m_auto_compute || !(receiver_running() || feed_running()) || m_ticks % 2 != 0)
        return;
    std::optional<LiveConfig> filters = m_filters_source ? m_filters_source() : m_last_filters;
    if (!filters)
        return;
    m_last_filters = filters;
    compute(*std::move(filters));
}

bool LiveSession::compute(LiveConfig filters)
{
    if (m_calc.running() || m_shut_down)
        return false;
    // The settings part is read by the worker: the database may be busy for a while.
    return m_calc.start(
        std::make_unique<LiveCalcWorker>(&m_db, std::move(filters), true), [this](LiveCalcWorker* worker) {
            m_calc.forward(worker, &LiveCalcWorker::finished, [this](const LiveCalcResult& r) { emit computed(r); });
        });
}

// The store's counts take a COUNT over every live order, and the database lock may be held
// for a while by a flush or a computation: they are read on a thread of their own, at most
// one read at a time, and handed on when they arrive.
void LiveSession::read_stats()
{
    if (m_stats.running() || m_shut_down)
        return;
    m_stats.start(std::make_unique<LiveStatsReader>(&m_db), [this](LiveStatsReader* reader) {
        m_stats.forward(reader, &LiveStatsReader::read, [this](const LiveStats& stats) { emit stats_read(stats); });
    });
}

void LiveSession::shutdown()
{
    if (m_shut_down)
        return;
    m_shut_down = true;
    m_timer->stop();
    if (m_receiver) {
        try {
            m_receiver->stop(); // its last flush writes what is still buffered
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой при остановке приёмника"));
        }
    }
    if (m_collector && _setting_on("client_stop_on_exit", true)) {
        try {
            m_collector->stop();
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой при остановке клиента сбора"));
        }
    }
    // Both workers are told at once, then given one common time to end; the owners wait for
    // what is left when the session goes.
    m_calc.stop();
    m_stats.stop();
    m_feed.stop();
    const QDeadlineTimer deadline(STOP_WAIT_MS);
    m_calc.wait(deadline);
    m_stats.wait(deadline);
    m_feed.wait(deadline);
}

} // namespace korvane
