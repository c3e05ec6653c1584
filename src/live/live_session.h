#pragma once

#include "base/worker_owner.h"
#include "live/feed_client.h"
#include "live/live_calc_worker.h"
#include "live/live_compute.h"
#include "live/live_stats_reader.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace korvane {

class Collector;
class Database;
class LiveIngestServer;

// The program's live capture: the receiver of the capture client's packets, the collector,
// the timer that schedules the live computation and the reads of the store's counts. The
// application makes one and keeps it for the program's life, so capture goes on whether or
// not the Live Scanner page exists; the page is a view of it. The Lite edition's session has
// no receiver, only the collector posting to the data server.
//
// Lives on the GUI thread and is used only from there. The receiver's and the collector's
// output arrives from their own threads and reaches log_line queued.
class LiveSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSession)
public:
    static constexpr int TICK_MS = 3000;
    static constexpr int STOP_WAIT_MS = 2000;

    enum class Edition { Full, Lite };

    // The receiver listens on `port`, or on the `live_port` setting when none is given; 0 binds
    // an ephemeral port (tests), which port() tells once bound.
    explicit LiveSession(Database& db, Edition edition = Edition::Full, std::optional<int> port = std::nullopt,
                         QObject* parent = nullptr);
    ~LiveSession() override;

    Database& db() const { return m_db; }
    Edition edition() const { return m_edition; }
    int port() const;
    // The Full edition's receiver; the Lite edition has none (receiver_running() is false).
    LiveIngestServer* receiver() const { return m_receiver.get(); }
    // The Full edition's collector always; the Lite edition's once start_lite_collector() ran.
    Collector* collector() const { return m_collector.get(); }
    bool collector_is_library() const { return m_collector_is_library; }
    const std::optional<QString>& library_problem() const { return m_library_problem; }

    bool receiver_running() const;
    // Binds the receiver and starts the schedule. ReceiverBindError reaches the caller.
    void start_receiver();
    void stop_receiver();
    // The Lite edition's collector, posting only to the data server; logged, never thrown.
    void start_lite_collector();

    // The community feed, on the `feed_enabled` switch (on by default), from the region of
    // the `server` setting unless KORVANE_FEED_URL names another. The Lite edition never
    // connects. Stopping disconnects at once; starting again reads the region anew.
    bool feed_enabled() const { return m_feed_on; } // read once, then kept with the switch
    void set_feed_enabled(bool on);                 // stores the switch and starts or stops the feed
    // After the settings were saved: the switch and the region read again; a feed whose
    // address changed connects anew.
    void apply_feed_settings();
    void start_feed();
    void stop_feed();
    bool feed_running() const { return m_feed.running(); }
    FeedCounters::Snapshot feed_status() const;
    // Test seams, before start_feed(): another address and shorter pauses.
    void set_feed_address(std::optional<FeedAddress> address) { m_feed_address = std::move(address); }
    void set_feed_timing(FeedTiming timing) { m_feed_timing = timing; }

    // Asked when a scheduled computation is due: the filters to compute with, or nothing to
    // skip this turn. Without a source (the page gone) the last filters it gave are used.
    void set_filters_source(std::function<std::optional<LiveConfig>()> source) { m_filters_source = std::move(source); }
    // Whether every second turn computes by itself.
    void set_auto_compute(bool on) { m_auto_compute = on; }
    // One turn of the schedule: ticked is emitted, and every second turn computes while the
    // receiver or the feed runs and auto computing is on. The timer calls it every TICK_MS.
    void tick();
    // Starts a computation over `filters` completed from the settings; false while one runs.
    bool compute(LiveConfig filters);
    bool computing() const { return m_calc.running(); }
    // Starts a read of the store's counts unless one is under way.
    void read_stats();
    bool reading_stats() const { return m_stats.running(); }

    // Stops the receiver (its last flush writes what is buffered), the collector when
    // `client_stop_on_exit` says so, and the workers, waiting for them at most STOP_WAIT_MS
    // together. Later calls do nothing.
    void shutdown();

signals:
    void log_line(const QString& text);
    void ticked();
    void computed(const korvane::LiveCalcResult& result);
    void stats_read(const korvane::LiveStats& stats);
    // The receiver stored market mails; emitted from its flush thread, so connect queued.
    void mail_arrived();
    void feed_changed(bool connected, const QString& reason);
    void feed_switched(bool on);

private:
    bool _setting_on(const char* key, bool fallback) const;
    FeedAddress _feed_target() const;

    Database& m_db;
    const Edition m_edition;
    int m_port = 0;
    std::unique_ptr<LiveIngestServer> m_receiver;
    std::unique_ptr<Collector> m_collector;
    bool m_collector_is_library = false;
    std::optional<QString> m_library_problem;
    QTimer* m_timer = nullptr;
    qint64 m_ticks = 0;
    bool m_shut_down = false;
    std::function<std::optional<LiveConfig>()> m_filters_source;
    std::optional<LiveConfig> m_last_filters;
    bool m_auto_compute = true;
    WorkerOwner<LiveCalcWorker> m_calc{this, QStringLiteral("KorvaneLiveCalc")};
    WorkerOwner<LiveStatsReader> m_stats{this, QStringLiteral("KorvaneLiveStats")};
    WorkerOwner<FeedClient> m_feed{this, QString::fromLatin1(FeedClient::THREAD_NAME)};
    std::shared_ptr<FeedCounters> m_feed_counters = std::make_shared<FeedCounters>();
    std::optional<FeedAddress> m_feed_address;
    FeedTiming m_feed_timing;
    bool m_feed_wanted = false; // asked for while the last run was still ending
    bool m_feed_on = false;
    std::optional<FeedAddress> m_feed_current; // the address of the run in place
};

} // namespace korvane
