#pragma once

#include "base/clock.h"
#include "server/order_store.h"
#include "server/request_budget.h"
#include "server/server_metrics.h"
#include "server/server_options.h"
#include "server/worker_pool.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// What the data server answers, apart from the HTTP transport: the access key, budgets,
// the posted packets, the two reads, health and metrics; and the writer thread that puts
// accepted orders into the store in batches.
namespace korvane::server {

struct Request {
    QByteArray method;
    QString path;                  // percent-decoded
    QHash<QString, QString> query; // percent-decoded
    QByteArray body;
    bool body_too_large = false;
    QHostAddress peer;
    QByteArray forwarded_for; // X-Forwarded-For as received
};

struct Reply {
    int status = 200;
    QByteArray content_type = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // A post whose orders wait for their write: the caller answers once told the outcome.
    bool held = false;
};

// Called once with true when the orders of a held post are committed, or with false when
// they could not be written in time (they stay queued and may still be written later).
using WrittenFn = std::function<void(bool written)>;

// A line on the standard error output with the UTC time; never with the access key. A
// text of several lines (libpq's errors) is one record, its line breaks shown as " | ".
void server_log(const QString& text);
// Where the lines go besides (tests); empty: nowhere else.
void set_server_log_sink(std::function<void(const QString&)> sink);

class ServerCore final {
    Q_DISABLE_COPY_MOVE(ServerCore)
public:
    // The program's clock: the system's unless a test hands in one of its own.
    using Clock = korvane::Clock;
    ServerCore(const ServerOptions& options, OrderStore& store, Clock clock = {});
    ~ServerCore();

    void start(); // the writer thread
    // Ends the writer after it has written everything accepted so far.
    void stop();

    // Thread-safe; called by the request threads. With `on_written`, a post that queued
    // orders comes back `held` and its "ok" is for the caller to send once `on_written`
    // says the batch holding them is committed; without, "ok" means queued.
    Reply handle(const Request& r, WrittenFn on_written = {});
    // A request that reads orders from the store (and may take a while), key or not.
    static bool reads_orders(const Request& r);

    // Writes what is queued now, on the calling thread (tests, and the last write at stop).
    void flush();
    // Before the HTTP side stops: writes what is queued, a few tries at most, and tells every
    // post still held that its orders were not written.
    void release_held();
    qint64 queued() const;
    qint64 queued_bytes() const;
    ServerMetrics& metrics() { return m_metrics; }
    QDateTime now() const { return m_clock.utc(); }

    // The client a request stands for, looking through trusted proxies.
    QHostAddress client_address(const QHostAddress& peer, const QByteArray& forwarded_for) const;

private:
    Reply _route(const Request& r, const QString& path, Route* route, WrittenFn& on_written);
    Reply _post(const QString& topic, const QByteArray& body, const QHostAddress& client, WrittenFn& on_written);
    Reply _prices(const QString& items, const QHash<QString, QString>& query);
    Reply _live(const QHash<QString, QString>& query);
    QList<StoredOrder> _read(const LiveQuery& q);
    Reply _health();
    bool _budget(const QByteArray& client, RequestBudget& budget, Reply* reply);
    bool _enqueue(QList<IncomingOrder>&& orders, QList<GoldPair>&& gold, WrittenFn&& on_written);
    void _give_up_waiting(std::chrono::steady_clock::time_point older_than);
    bool _trusted(const QHostAddress& a) const;
    void _writer_loop();
    // With `answer_later`, the posts of the batch are told on the answer thread, so that
    // the next batch can be taken meanwhile.
    bool _write_once(bool answer_later = false);
    void _prune();

    ServerOptions m_options;
    OrderStore& m_store;
    Clock m_clock;
    QByteArray m_secret;
    QList<QPair<QHostAddress, int>> m_trusted;
    ServerMetrics m_metrics;
    RequestBudget m_post_budget;
    RequestBudget m_read_budget;

    // The posts waiting for the writer, in the order accepted, each with who waits for it.
    struct Chunk {
        QList<IncomingOrder> orders;
        QList<GoldPair> gold;
        std::vector<WrittenFn> waiters;
        qint64 bytes = 0;
        std::chrono::steady_clock::time_point since;
    };
    mutable std::mutex m_queue_lock;
    std::condition_variable m_wake;
    std::deque<Chunk> m_queue;
    qint64 m_queued_orders = 0;
    qint64 m_queued_gold = 0;
    qint64 m_queued_bytes = 0;
    qint64 m_queued_waiters = 0; // posts held for their write: the writer does not wait then
    std::mutex m_write_lock;     // one batch write at a time, in the order taken
    // While writes fail: why, for /health, and since when, for the log line when they work again.
    mutable std::mutex m_failure_lock;
    QString m_write_failure;
    std::atomic<bool> m_writes_failing{false};
    std::atomic<bool> m_stop{false};
    std::thread m_writer;
    WorkerPool m_read_parts;  // the parts of reads beyond the one the request thread takes
    WorkerPool m_write_parts; // the parts of a batch beyond the one the writer takes
    WorkerPool m_answers;     // tells the posts of a committed batch, in the order written
};

} // namespace korvane::server
