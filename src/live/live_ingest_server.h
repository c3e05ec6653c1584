#pragma once

#include "base/clock.h"

#include "records/market_notice.h"
#include "storage/database.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

class QThread;

namespace korvane {

// The port could not be bound; what() is the system's own error text.
class ReceiverBindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The local HTTP receiver of the capture client's packets. Listens on 127.0.0.1 only.
// Requests are read on the accepting thread without blocking and handed, once whole,
// to a pool of request threads (one per core, at most `max_workers`) that parse the
// packet into the buffers and answer; a flush thread writes the buffers to the live
// store every 1.5 s.
class LiveIngestServer final {
    Q_DISABLE_COPY_MOVE(LiveIngestServer)
public:
    using ErrorCallback = std::function<void(const QString&)>;
    using Clock = korvane::Clock; // its wall time is the receipt time of a packet

    static constexpr std::chrono::milliseconds FLUSH_SEC{1500};
    static constexpr const char* SERVER_THREAD_NAME = "KorvaneLiveIngest";
    static constexpr const char* FLUSH_THREAD_NAME = "KorvaneLiveFlush";
    static const QString BANNER; // "Korvane — live receiver"

    // What a local program may cost us. Tests shrink them.
    struct Limits {
        int max_workers = 64;                             // requests served at once, at most
        int max_connections = 512;                        // connections being read at once
        std::chrono::milliseconds request_timeout{10000}; // for the whole request to arrive
        qsizetype max_header_bytes = 16 * 1024;
        qint64 max_body_bytes = 8 * 1024 * 1024;
        qint64 small_body_bytes = 64 * 1024;       // bodies up to this need no share of the pool
        qint64 body_pool_bytes = 64 * 1024 * 1024; // shared by larger bodies being read
        std::chrono::milliseconds flush_interval = FLUSH_SEC;
        // Order rows and gold pairs waiting in the buffers: from `flush_pending` on the
        // flush does not wait for its pause; beyond `max_pending` a request thread waits
        // for the flush to take the buffers, so a sender far faster than the database
        // is slowed down instead of filling memory. The real client stays far below both.
        qsizetype flush_pending = 50'000;
        qsizetype max_pending = 200'000;
    };

    // `port` 0 binds an ephemeral port (tests); bound_port() tells which.
    explicit LiveIngestServer(Database& db, int port, ErrorCallback on_error = {});
    ~LiveIngestServer();

    bool running() const { return m_running.load(); }
    // Binds and starts serving; true, also when already running. Throws ReceiverBindError
    // when the address cannot be bound; the receiver then stays stopped.
    bool start();
    // Stops serving, answers what had arrived whole, and writes every buffered row before
    // it returns. A failure of that last write reaches the caller.
    void stop();

    int port() const { return m_port; }
    int bound_port() const { return m_bound_port.load(); }

    void mark_contact();
    qint64 post_count() const { return m_post_count.load(); }
    // (POSTs since the last start, seconds since the last one); seconds absent before any.
    QPair<qint64, std::optional<double>> contact_info() const;

    // Parses a packet into the buffers; throws on a malformed packet and then keeps nothing.
    void handle(const QString& topic, QByteArrayView body);
    void on_error(const QString& text);

    static QString _norm_item_id(const QJsonValue& item_type_id, const QJsonValue& enchantment_level);

    // Called from the flush thread after it stored market mails, with how many of them were
    // new (a mail read twice is posted twice). Set while stopped; must be safe from any thread.
    using NoticeCallback = std::function<void(qsizetype)>;
    void set_notice_callback(NoticeCallback callback) { m_on_notices = std::move(callback); }

    // Test seams, to be set while stopped.
    void set_clock(Clock clock);
    void set_limits(const Limits& limits);
    const Limits& limits() const { return m_limits; }
    // Request threads of the pool: as many as there are cores, within 2 and max_workers.
    int worker_count() const;

private:
    struct Conn;
    struct Job;

    void _flush();
    void _flush_loop();
    void _serve_loop();
    void _worker_loop();
    void _serve(Job& job);
    void _dispatch(Conn&& conn);
    bool _host_allowed(const QByteArray& host) const;
    QString _now_text() const;

    Database& m_db;
    const int m_port;
    ErrorCallback m_on_error;
    NoticeCallback m_on_notices;
    Clock m_clock;
    Limits m_limits;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_serving{false};
    std::atomic<int> m_bound_port{0};
    qintptr m_listen = -1;
    QThread* m_server_thread = nullptr;

    // request threads
    std::mutex m_jobs_lock;
    std::condition_variable m_jobs_cv;
    std::deque<Job*> m_jobs;
    std::vector<std::thread> m_workers;
    int m_idle_workers = 0;
    bool m_workers_quit = false;
    std::vector<QByteArray> m_spare_buffers; // read buffers back from the request threads
    std::atomic<qint64> m_pool_used{0};

    // contact counter
    std::atomic<qint64> m_post_count{0};
    std::atomic<qint64> m_last_contact_ns{-1};

    // buffers
    std::mutex m_buffer_lock;
    std::vector<QList<LiveOrderRow>> m_orders; // one list per packet: appending never copies rows
    QList<GoldPair> m_gold;
    QList<MarketNotice> m_notices;
    QHash<QString, qint64> m_packet_counts;
    std::optional<QString> m_last_packet;
    qsizetype m_pending = 0;           // order rows and gold pairs in the buffers
    std::condition_variable m_room_cv; // with m_buffer_lock: the buffers were taken
    std::atomic<bool> m_flush_running{false};

    // flush thread
    QThread* m_flush_thread = nullptr;
    std::mutex m_stop_lock;
    std::condition_variable m_stop_cv;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_flush_now{false}; // the buffers are full enough to write at once
};

} // namespace korvane
