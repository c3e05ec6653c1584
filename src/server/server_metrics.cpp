/*
 * Counts what the data server does and writes the totals out in Prometheus' text format. Updates
 * add to relaxed atomics, so recording takes no lock, except that request() fills a map under
 * m_lock. ServerMetrics::render() builds the page from the top down, with counter() for series
 * without labels and Histogram::render() for timings. The values are loaded one by one while
 * updates go on, so a page is not a snapshot of a single moment.
 */
#include "server/server_metrics.h"

#include <cstdio>

namespace korvane::server {

namespace {

// The names stand in the order of Route, whose value is the index. A new route needs its name at
// the same place, or later routes get the wrong label and the last entry stays null.
const char* route_name(int r)
{
    static const char* names[ROUTES] = {"post", "prices", "live_orders", "health", "metrics", "not_found"};
    return r >= 0 && r < ROUTES ? names[r] : "other";
}

void counter(QByteArray& out, const char* name, const char* help, qint64 value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " counter\n" + name + ' ' +
           QByteArray::number(value) + '\n';
}

// Six decimals match the microseconds in which a histogram keeps its sum: 12300 µs come in as
// 0.0123 and go out as 0.012300.
QByteArray seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

} // namespace

void Histogram::observe(double s)
{
    // Relies on BOUNDS ascending. A bound belongs to its own bucket, as "le" demands: 0.005 and
    // 0.003 both land in slot 3, while 7 passes all the bounds and lands in the extra last slot.
    size_t i = 0;
    while (i < BOUNDS.size() && s > BOUNDS[i])
        ++i;
    m_buckets[i].fetch_add(1, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_micros.fetch_add(qint64(s * 1e6), std::memory_order_relaxed);
}

void Histogram::render(QByteArray& out, const char* name, const char* help) const
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " histogram\n";
    // observe() raises one slot only, and the format wants running totals, so they are summed
    // here: slots of 2, 3 and 0 print as 2, 5 and 5. The loop goes one past BOUNDS for the +Inf
    // bucket.
    qint64 cumulative = 0;
    for (size_t i = 0; i <= BOUNDS.size(); ++i) {
        cumulative += m_buckets[i].load(std::memory_order_relaxed);
        const QByteArray le = i < BOUNDS.size() ? QByteArray::number(BOUNDS[i], 'g', 6) : QByteArray("+Inf");
        out += QByteArray(name) + "_bucket{le=\"" + le + "\"} " + QByteArray::number(cumulative) + '\n';
    }
    out += QByteArray(name) + "_sum " + seconds(double(m_micros.load()) / 1e6) + '\n';
    out += QByteArray(name) + "_count " + QByteArray::number(m_count.load()) + '\n';
}

void ServerMetrics::request(Route route, int status)
{
    // A new pair inserts a node into the map, which must not happen while render() walks it.
    std::lock_guard lock(m_lock);
    ++m_requests[{int(route), status}];
}

void ServerMetrics::stored(qint64 orders, qint64 gold)
{
    m_stored.fetch_add(orders, std::memory_order_relaxed);
    m_gold.fetch_add(gold, std::memory_order_relaxed);
}

QByteArray ServerMetrics::render(qint64 queued_orders, const QString& engine) const
{
    QByteArray out;
    out.reserve(4096);
    out += "# HELP korvane_server_requests_total HTTP requests answered, by route and status.\n"
           "# TYPE korvane_server_requests_total counter\n";
    {
        // Held for this loop only, so that answering requests waits as briefly as possible. A pair
        // never counted has no line.
        std::lock_guard lock(m_lock);
        for (const auto& [key, n] : m_requests)
            out += QByteArray("korvane_server_requests_total{route=\"") + route_name(key.first) + "\",status=\"" +
                   QByteArray::number(key.second) + "\"} " + QByteArray::number(n) + '\n';
    }
    out += "# HELP korvane_server_packets_total Packets posted, by topic.\n"
           "# TYPE korvane_server_packets_total counter\n";
    // In the order of Topic, one name for each slot of m_packets; the 3 below has to grow with
    // both.
    static const char* topics[] = {"marketorders.ingest", "goldprices.ingest", "other"};
    for (size_t i = 0; i < 3; ++i)
        out += QByteArray("korvane_server_packets_total{topic=\"") + topics[i] + "\"} " +
               QByteArray::number(m_packets[i].load()) + '\n';
    out += "# HELP korvane_server_orders_rejected_total Orders and gold prices refused, by reason.\n"
           "# TYPE korvane_server_orders_rejected_total counter\n";
    for (int i = 0; i < REJECT_KINDS; ++i)
        out += QByteArray("korvane_server_orders_rejected_total{reason=\"") + reject_name(Reject(i)) + "\"} " +
               QByteArray::number(m_rejected[size_t(i)].load()) + '\n';
    counter(out, "korvane_server_orders_accepted_total", "Orders accepted for writing.", m_accepted.load());
    counter(out, "korvane_server_orders_stored_total", "Orders written to the database.", m_stored.load());
    counter(out, "korvane_server_gold_stored_total", "Gold prices written to the database.", m_gold.load());
    counter(out, "korvane_server_orders_pruned_total", "Orders removed as expired or unseen.", m_pruned.load());
    counter(out, "korvane_server_write_failures_total", "Failed database writes (their batch is retried).",
            m_write_failures.load());
    counter(out, "korvane_server_throttled_total", "Requests answered 429.", m_throttled.load());
    // A gauge and not a counter, since the queue also shrinks.
    out += "# HELP korvane_server_queued_orders Orders accepted and not yet written.\n"
           "# TYPE korvane_server_queued_orders gauge\nkorvane_server_queued_orders " +
           QByteArray::number(queued_orders) + '\n';
    // The value stays 1; the information is in the label.
    out += "# HELP korvane_server_info The storage engine.\n# TYPE korvane_server_info gauge\n"
           "korvane_server_info{engine=\"" +
           engine.toLatin1() + "\"} 1\n";
    m_write.render(out, "korvane_server_db_write_seconds", "Time of one batch write.");
    m_read.render(out, "korvane_server_db_read_seconds", "Time of one read of the orders.");
    m_queue_wait.render(out, "korvane_server_post_queue_seconds", "Time a post waited for the write holding it.");
    m_answer.render(out, "korvane_server_post_answer_seconds", "Time from a commit to its posts told.");
    return out;
}

} // namespace korvane::server
