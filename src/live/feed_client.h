#pragma once

#include "base/clock.h"
#include "storage/database.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// The community data project's real-time feed: a NATS server per region publishing every
// market order the players' capture clients see. The client subscribes to the deduplicated
// orders and writes them into the live store beside the player's own.
namespace korvane {

struct FeedAddress {
    QString host;
    int port = 0;
    QString user;
    QString password;
    bool operator==(const FeedAddress&) const = default;
    // nats://user@host:port: the password never leaves the program's memory.
    QString shown() const;
};

inline const QString FEED_HOST = QStringLiteral("nats.albion-online-data.com");
inline const QString FEED_USER = QStringLiteral("public");
inline const QString FEED_PASSWORD = QStringLiteral("thenewalbiondata");

// The region's server by the `server` setting's key; Europe for an unknown key.
FeedAddress feed_address_for_region(const QString& server_key);
// nats://[user[:password]@]host[:port] (4222 without a port); nullopt for anything else.
std::optional<FeedAddress> parse_feed_url(const QString& url);
// KORVANE_FEED_URL, read once; an unusable value is logged and ignored, a usable one is
// logged once without its password.
const std::optional<FeedAddress>& feed_override();
// The override when there is one, else the region's server.
FeedAddress feed_address(const QString& server_key);

// What the client tells the page; shared with its thread, read from any thread.
class FeedCounters final {
    Q_DISABLE_COPY_MOVE(FeedCounters)
public:
    FeedCounters() = default;

    struct Snapshot {
        bool connected = false;
        QString reason;                      // why there is no connection; empty while connected
        qint64 received = 0;                 // messages on the subject
        qint64 stored = 0;                   // orders handed to the store
        qint64 skipped_frames = 0;           // frames that did not parse or were too large
        qint64 skipped_orders = 0;           // messages that were not an order
        qint64 connects = 0;                 // successful subscriptions since the start
        qint64 per_minute = 0;               // orders of the last 60 s
        std::optional<qint64> last_order_ms; // monotonic time of the last order, ms
    };
    Snapshot snapshot(qint64 now_ms) const;

    // The client's side.
    void set_connected(bool connected, const QString& reason = {});
    void add_received(qint64 n) { m_received += n; }
    void add_stored(qint64 n) { m_stored += n; }
    void add_skipped_frame() { ++m_skipped_frames; }
    void add_skipped_order() { ++m_skipped_orders; }
    void add_orders(qint64 now_ms, qint64 n);

private:
    mutable std::mutex m_lock;
    bool m_connected = false;
    QString m_reason;
    qint64 m_connects = 0;
    std::optional<qint64> m_last_order_ms;
    static constexpr int WINDOW = 60; // one-second buckets
    qint64 m_buckets[WINDOW] = {};
    qint64 m_bucket_second[WINDOW] = {};
    std::atomic<qint64> m_received{0};
    std::atomic<qint64> m_stored{0};
    std::atomic<qint64> m_skipped_frames{0};
    std::atomic<qint64> m_skipped_orders{0};
};

// The client's pauses and limits; tests shorten them.
struct FeedTiming {
    std::chrono::milliseconds first_pause{1000};
    std::chrono::milliseconds max_pause{60000};
    std::chrono::milliseconds connect_timeout{10000}; // up to the server's PONG after SUB
    std::chrono::milliseconds ping_after{30000};      // silence before our own PING
    int max_pings_out = 2;                            // unanswered PINGs before giving up
    std::chrono::milliseconds flush_interval{250};
    qsizetype flush_rows = 2000;
};

// The worker of a WorkerOwner: run() connects, logs in, subscribes and reads until stop();
// after any failure it waits (1 s, doubling up to 60 s) and connects again.
class FeedClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FeedClient)
public:
    using Timing = FeedTiming;
    static constexpr const char* THREAD_NAME = "KorvaneFeed";

    FeedClient(Database& db, FeedAddress address, std::shared_ptr<FeedCounters> counters, Timing timing = {},
               Clock clock = {});
    ~FeedClient() override;

    void run();
    void stop() { m_stop = true; }

signals:
    void connection_changed(bool connected, const QString& reason);

private:
    struct Session;

    Database& m_db;
    const FeedAddress m_address;
    const std::shared_ptr<FeedCounters> m_counters;
    const Timing m_timing;
    const Clock m_clock;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane
