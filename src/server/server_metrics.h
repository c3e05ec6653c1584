#pragma once

#include "server/order_check.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <map>
#include <mutex>

// Counters of the data server in Prometheus' text format.
namespace korvane::server {

// The numeric values index the names in route_name and are half of the key in m_requests.
// not_found has to stay last, because ROUTES is computed from it.
enum class Route { post, prices, live, health, metrics, not_found };
inline constexpr int ROUTES = int(Route::not_found) + 1;
// Indexes m_packets, which has one place for each of the three values.
enum class Topic { orders, gold, other };

// Seconds in buckets, with sum and count.
class Histogram {
public:
    // Upper bounds in seconds. They must rise, since observe stops at the first one that is not
    // exceeded.
    static constexpr std::array<double, 11> BOUNDS{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25, 1, 5};
    void observe(double seconds);
    void render(QByteArray& out, const char* name, const char* help) const;

private:
    // Counts per bucket, not yet cumulative; the extra place is for times above the last bound.
    std::array<std::atomic<qint64>, BOUNDS.size() + 1> m_buckets{};
    std::atomic<qint64> m_count{0};
    // The sum of the times in whole microseconds, turned back into seconds by render.
    std::atomic<qint64> m_micros{0};
};

class ServerMetrics final {
    Q_DISABLE_COPY_MOVE(ServerMetrics)
public:
    ServerMetrics() = default;

    void request(Route route, int status);
    void packet(Topic topic) { m_packets[size_t(topic)].fetch_add(1, std::memory_order_relaxed); }
    void rejected(Reject reason, qint64 n = 1) { m_rejected[size_t(reason)].fetch_add(n, std::memory_order_relaxed); }
    void accepted(qint64 n) { m_accepted.fetch_add(n, std::memory_order_relaxed); }
    void stored(qint64 orders, qint64 gold);
    void pruned(qint64 n) { m_pruned.fetch_add(n, std::memory_order_relaxed); }
    void write_failed() { m_write_failures.fetch_add(1, std::memory_order_relaxed); }
    void throttled() { m_throttled.fetch_add(1, std::memory_order_relaxed); }
    Histogram& write_latency() { return m_write; }
    Histogram& read_latency() { return m_read; }
    // Where a held post's time goes besides the write: from its queueing to the start of
    // the write holding it, and from the commit to the last of its batch told.
    Histogram& queue_wait() { return m_queue_wait; }
    Histogram& answer_latency() { return m_answer; }

    qint64 rejected_count(Reject reason) const { return m_rejected[size_t(reason)].load(); }
    qint64 stored_orders() const { return m_stored.load(); }
    qint64 accepted_orders() const { return m_accepted.load(); }

    // Everything, with the queue length and engine given by the caller.
    QByteArray render(qint64 queued_orders, const QString& engine) const;

private:
    mutable std::mutex m_lock;
    std::map<std::pair<int, int>, qint64> m_requests; // (route, status) -> count
    std::array<std::atomic<qint64>, 3> m_packets{};
    std::array<std::atomic<qint64>, REJECT_KINDS> m_rejected{};
    std::atomic<qint64> m_accepted{0}, m_stored{0}, m_gold{0}, m_pruned{0}, m_write_failures{0}, m_throttled{0};
    Histogram m_write, m_read, m_queue_wait, m_answer;
};

} // namespace korvane::server
