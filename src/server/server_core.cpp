/*
 * Takes parsed HTTP requests, answers price and live-order reads from the store, and gathers
 * posted orders and gold prices in a memory queue that one writer thread empties into the store. A
 * post goes from handle() through _route() and _post() to _enqueue(); _write_once() later commits
 * it and calls the waiting callbacks. Reads bypass the queue, so an order shows up only after its
 * write. The queue and its counters of orders, gold, bytes and waiters change together under
 * m_queue_lock. Without start(), queued data waits for flush(), release_held() or stop(), and the
 * destructor calls stop().
 */
#include "server/server_core.h"

#include "live/live_compute.h"
#include "live/packet_parse.h"
#include "reference/data.h"

#include <QMap>
#include <QSet>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>

namespace korvane::server {

namespace {

// Only distinct plausible ids count towards this; the 201st makes the read fail with 400.
constexpr qsizetype MAX_IDS_PER_READ = 200;
constexpr int PRUNE_EVERY_SEC = 60;
constexpr int FIRST_PRUNE_SEC = 10;
constexpr int BATCH_WAKE_ORDERS = 5000; // a full batch is written at once, not at the next tick
constexpr int STOP_WRITE_ATTEMPTS = 5;
constexpr qsizetype PARALLEL_PART_MIN = 1000; // smaller batches are written in one part
constexpr qsizetype MAX_BATCH = 50000;
constexpr qsizetype READ_PARTS = 4;         // reader connections one read may use at once
constexpr qsizetype READ_PART_MIN_IDS = 10; // fewer ids are not worth a thread of their own
constexpr int LIVE_LEVELS = 5;              // price levels of each book side in a live read

const QStringList& default_cities()
{
    static const QStringList cities{QStringLiteral("Caerleon"),
                                    QStringLiteral("Thetford"),
                                    QStringLiteral("Fort Sterling"),
                                    QStringLiteral("Lymhurst"),
                                    QStringLiteral("Bridgewatch"),
                                    QStringLiteral("Martlock"),
                                    BLACK_MARKET,
                                    QStringLiteral("Brecilien")};
    return cities;
}

Reply text(int status, const char* body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

Reply not_found()
{
    return text(404, "404 page not found\n");
}

void json_string(QByteArray& out, const QString& s)
{
    out += '"';
    for (const char c : s.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
}

// ",{"item_id":…,"city":…" with the comma left out before the first entry.
void open_entry(QByteArray& out, bool* first, const QByteArray& item_json, const QByteArray& city_json)
{
    if (!*first)
        out += ',';
    *first = false;
    // The object is left open: the caller adds its own fields and the closing brace. Both texts
    // must already be quoted and escaped JSON.
    out += "{\"item_id\":";
    out += item_json;
    out += ",\"city\":";
    out += city_json;
}

std::vector<QByteArray> json_strings(const QStringList& texts)
{
    // Lets a reply escape each market name once instead of once per entry.
    std::vector<QByteArray> out;
    for (const QString& t : texts) {
        QByteArray j;
        json_string(j, t);
        out.push_back(std::move(j));
    }
    return out;
}

// Keys compared in time independent of where they differ.
bool same_key(const QByteArray& a, const QByteArray& b)
{
    // Differing lengths leave a bit set here, so a key that is merely the start of the other still
    // fails: lengths 2 and 3 give 2 ^ 3 = 1. The loop then runs over all of a without an early
    // exit, comparing against 0 past the end of b.
    unsigned diff = unsigned(a.size() ^ b.size());
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= unsigned(quint8(a[i]) ^ quint8(i < b.size() ? b[i] : 0));
    return diff == 0;
}

QStringList read_ids(const QString& text, bool* too_many)
{
    // A position in this list is the item number that StoredOrder::item refers to, so the order of
    // first mention is kept and duplicates are dropped. Implausible ids are skipped silently
    // rather than failing the read.
    QStringList ids;
    QSet<QString> seen;
    *too_many = false;
    for (const QString& part : text.split(u',', Qt::SkipEmptyParts)) {
        const QString id = part.trimmed();
        if (!plausible_item_id(id) || seen.contains(id))
            continue;
        // Tested after the duplicate check, so repeating an id never uses up the limit. The
        // shortened list returned here is not read from the store, since both callers answer 400
        // when too_many is set.
        if (ids.size() >= MAX_IDS_PER_READ) {
            *too_many = true;
            break;
        }
        seen.insert(id);
        ids.append(id);
    }
    return ids;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

namespace {
std::mutex& log_lock()
{
    // A local static is built on first use, so logging also works from the initialisation of other
    // static objects.
    static std::mutex lock;
    return lock;
}
std::function<void(const QString&)>& log_sink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}
} // namespace

void set_server_log_sink(std::function<void(const QString&)> sink)
{
    // The same lock covers calls of the sink, so a sink is never replaced while it runs. An empty
    // function switches forwarding off.
    std::lock_guard lock(log_lock());
    log_sink() = std::move(sink);
}

void server_log(const QString& line)
{
    // One record per call, so that every line of the log starts with its time.
    QString one = line.trimmed();
    // Pairs go first, or the carriage return of each would stay in the line. Two lines "a" and "b"
    // become "a | b".
    one.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    one.replace(u'\n', QLatin1String(" | "));
    const QByteArray t = utc_text(QDateTime::currentDateTimeUtc()).toUtf8();
    // Held through the sink call as well, which keeps records whole and in the same order in both
    // places. The mutex is not recursive, so a sink that calls server_log() would block itself.
    // The sink gets the text without the time.
    std::lock_guard lock(log_lock());
    std::fprintf(stderr, "%s %s\n", t.constData(), one.toUtf8().constData());
    std::fflush(stderr);
    if (log_sink())
        log_sink()(one);
}

// The store must outlive this object, because the destructor still writes to it through stop().
// Both part pools are sized one below the number of parts in a split: 8 threads give 8 * 3 = 24
// for reads, and a store with 4 parallel writes gives 3 for writes. The max keeps a store that
// reports 0 from producing a negative size.
ServerCore::ServerCore(const ServerOptions& options, OrderStore& store, Clock clock)
    : m_options(options)
    , m_store(store)
    , m_clock(std::move(clock))
    , m_secret(store.secret())
    , m_post_budget({{options.posts_per_minute, 60}})
    , m_read_budget({{options.reads_per_minute, 60}, {options.reads_per_5_minutes, 300}})
    , m_read_parts(options.threads * int(READ_PARTS - 1))
    , m_write_parts(std::max(0, store.parallel_writes() - 1))
    , m_answers(1)
{
    m_store.set_confirmations(options.confirmations);
    // An entry is either one address, stored as a subnet of full prefix length (32 or 128 bits),
    // or a subnet in text form. _trusted() can then treat both kinds alike.
    for (const QString& t : options.trusted_proxies) {
        const QHostAddress exact(t);
        if (!exact.isNull())
            m_trusted.append({exact, exact.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128});
        else
            m_trusted.append(QHostAddress::parseSubnet(t));
    }
}

ServerCore::~ServerCore()
{
    stop();
}

void ServerCore::start()
{
    // A second call while the writer runs does nothing; assigning to a joinable std::thread would
    // end the process.
    if (m_writer.joinable())
        return;
    m_stop = false;
    m_writer = std::thread([this] { _writer_loop(); });
}

void ServerCore::stop()
{
    if (m_writer.joinable()) {
        {
            // The flag is set under the queue lock although it is atomic: otherwise the writer
            // could test its wait condition, miss the flag, and go to sleep just after the
            // notification. The inner block frees the lock before join(), since the writer needs
            // it to finish.
            std::lock_guard lock(m_queue_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_writer.join();
    }
    // What the writer could not write yet gets a few more tries here; a database that
    // stays away loses it, and says so.
    release_held();
    if (const qint64 left = queued(); left > 0)
        server_log(QStringLiteral("stopping: %1 orders could not be written").arg(left));
}

void ServerCore::release_held()
{
    // Only failed writes count, so a long queue is drained batch by batch for as long as the
    // writes work. Five failures add about one second of pauses to the time of the writes
    // themselves.
    for (int failures = 0; failures < STOP_WRITE_ATTEMPTS && queued() > 0;)
        if (!_write_once()) {
            ++failures;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    // With the largest time point each chunk counts as old enough, so the posts still held are
    // told false instead of being left without an answer.
    _give_up_waiting(std::chrono::steady_clock::time_point::max());
}

qint64 ServerCore::queued() const
{
    std::lock_guard lock(m_queue_lock);
    return m_queued_orders + m_queued_gold;
}

qint64 ServerCore::queued_bytes() const
{
    std::lock_guard lock(m_queue_lock);
    return m_queued_bytes;
}

namespace {

// What a queued order holds on the heap, near enough to bound the queue by memory.
qint64 order_bytes(const IncomingOrder& o)
{
    constexpr qint64 PER_TEXT = 32; // a string's block beside its characters
    const LiveOrderRow& r = o.row;
    // Two bytes per character for eight texts plus 8 * 32 = 256 bytes for their blocks: an order
    // with 100 characters in all counts as its struct size + 200 + 256.
    return qint64(sizeof(IncomingOrder)) +
           2 * (r.item_id.size() + r.location_id.size() + r.auction_type.size() + r.expires.size() + r.received.size() +
                o.city.size() + o.expires_at.size() + o.reporter.size()) +
           8 * PER_TEXT;
}

} // namespace

// Takes a post whole or not at all. On false nothing has been moved from the arguments yet, so
// on_written is neither kept nor called and the caller answers by itself. Gold does not count
// towards queue_limit, but its bytes count towards queue_limit_bytes.
bool ServerCore::_enqueue(QList<IncomingOrder>&& orders, QList<GoldPair>&& gold, WrittenFn&& on_written)
{
    qint64 bytes = qint64(gold.size() * sizeof(GoldPair)) + 256;
    for (const IncomingOrder& o : std::as_const(orders))
        bytes += order_bytes(o);
    bool wake = false;
    {
        // The sizes were added up before this point to keep the lock short. Check and insertion
        // share one lock, so two posts cannot both take the last free room. The time is also read
        // under it, which keeps the queue sorted by age, as _give_up_waiting() needs.
        std::lock_guard lock(m_queue_lock);
        if (m_queued_orders + orders.size() > m_options.queue_limit ||
            m_queued_bytes + bytes > m_options.queue_limit_bytes)
            return false;
        m_queued_orders += orders.size();
        m_queued_gold += gold.size();
        m_queued_bytes += bytes;
        Chunk c;
        c.orders = std::move(orders);
        c.gold = std::move(gold);
        c.bytes = bytes;
        c.since = std::chrono::steady_clock::now();
        if (on_written) {
            c.waiters.push_back(std::move(on_written));
            ++m_queued_waiters;
        }
        m_queue.push_back(std::move(c));
        // A held post waits for the write: it goes in with whatever else comes before the
        // writer is free, a group commit. Orders nobody waits for are gathered a while.
        wake = m_queued_orders >= BATCH_WAKE_ORDERS || m_queued_waiters > 0;
    }
    // Notified after the lock is released, so the woken writer does not run straight into it.
    if (wake)
        m_wake.notify_one();
    return true;
}

// Posts held past the time-out while writes fail are answered 503; their orders stay
// queued and go in with the next write that works.
void ServerCore::_give_up_waiting(std::chrono::steady_clock::time_point older_than)
{
    // Callbacks are collected under the lock and called after it, so that slow ones do not block
    // posts and they may use the queue themselves. The scan can end at the first chunk that is
    // young enough because the oldest stand in front. Lowering m_queued_waiters stops the
    // abandoned posts from waking the writer.
    std::vector<WrittenFn> late;
    {
        std::lock_guard lock(m_queue_lock);
        for (Chunk& c : m_queue) {
            if (c.since >= older_than)
                break;
            for (WrittenFn& w : c.waiters)
                late.push_back(std::move(w));
            m_queued_waiters -= qint64(c.waiters.size());
            c.waiters.clear();
        }
    }
    for (WrittenFn& w : late)
        w(false);
}

bool ServerCore::_write_once(bool answer_later)
{
    // One write at a time, whether from the writer thread, flush() or release_held(). This keeps
    // reports in their order: a failed batch is back at the front of the queue before another call
    // can take newer chunks. The lock order is m_write_lock first, then m_queue_lock.
    std::lock_guard write(m_write_lock);
    Chunk batch;
    const auto taken = std::chrono::steady_clock::now();
    {
        // A bounded batch keeps each transaction short, so readers and the write-ahead
        // log never face one huge commit after a slow moment. Posts go whole, so each
        // waiting post is answered after one commit.
        std::lock_guard lock(m_queue_lock);
        // The first chunk with orders is taken whatever its size, so a large one cannot block the
        // queue. After that, chunks join while the sum fits: at 49,980 orders a chunk of 50 would
        // make 50,030, so it stays for the next write. Chunks with only gold add no orders and fit
        // as well.
        while (!m_queue.empty() &&
               (batch.orders.isEmpty() || batch.orders.size() + m_queue.front().orders.size() <= MAX_BATCH)) {
            Chunk& c = m_queue.front();
            if (batch.orders.isEmpty())
                batch.orders = std::move(c.orders);
            else
                batch.orders.append(std::move(c.orders));
            batch.gold.append(std::move(c.gold));
            for (WrittenFn& w : c.waiters) {
                m_metrics.queue_wait().observe(std::chrono::duration<double>(taken - c.since).count());
                batch.waiters.push_back(std::move(w));
            }
            m_queued_waiters -= qint64(c.waiters.size());
            batch.bytes += c.bytes;
            // Keeps the time of the oldest chunk; a default time point means that none has been
            // set yet.
            batch.since = batch.since == std::chrono::steady_clock::time_point{} ? c.since : batch.since;
            m_queue.pop_front();
        }
        // Settled under the same lock as the removal, so that queued() and the limit checks never
        // see orders that are counted but already gone.
        m_queued_orders -= batch.orders.size();
        m_queued_gold -= batch.gold.size();
        m_queued_bytes -= batch.bytes;
    }
    // Nothing to store, so the store is not called and the result counts as success; a timer tick
    // on an empty queue ends here.
    if (batch.orders.isEmpty() && batch.gold.isEmpty()) {
        for (WrittenFn& w : batch.waiters)
            w(true);
        return true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    // An engine that takes several writes at once gets the batch in parts by order id, so
    // every order's reports still reach it in their order.
    const qsizetype batch_orders = batch.orders.size();
    // 1,999 orders go in as one part, while 2,000 are split for as many writes as the store takes
    // at once.
    const int n = batch_orders >= 2 * PARALLEL_PART_MIN ? m_store.parallel_writes() : 1;
    QList<QList<IncomingOrder>> parts = split_by_order(std::move(batch.orders), n);
    // One slot per part, so parallel parts record their failures without a lock. Gold travels with
    // part 0, so split_by_order() has to return at least one part even for a batch without orders.
    std::vector<std::exception_ptr> errors(size_t(parts.size()));
    m_write_parts.run(size_t(parts.size()), [&](size_t i) {
        // A failure is caught inside its own part so that the others can still finish; the loop
        // below sorts out which parts have to be repeated.
        try {
            m_store.ingest(parts[qsizetype(i)], i == 0 ? batch.gold : QList<GoldPair>());
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    // Accepted orders of a failed part are kept for the next write rather than dropped.
    QList<IncomingOrder> failed;
    // Parts commit separately, so a batch may succeed in part. Only the failed parts go back to
    // the queue, and with several failures the last message is the one kept for _health().
    qint64 written = 0;
    bool gold_written = !errors[0];
    QString why;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!errors[size_t(i)]) {
            written += parts[i].size();
            continue;
        }
        m_metrics.write_failed();
        try {
            std::rethrow_exception(errors[size_t(i)]);
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what()).trimmed();
        } catch (...) {
            why = QStringLiteral("unknown failure");
        }
        server_log(
            QStringLiteral("database write failed, %1 orders kept for the next try: %2").arg(parts[i].size()).arg(why));
        failed.append(std::move(parts[i]));
    }
    m_metrics.stored(written, gold_written ? batch.gold.size() : 0);
    if (failed.isEmpty() && gold_written) {
        m_metrics.write_latency().observe(seconds_since(t0));
        // exchange() returns the former state, so the recovery is logged once, at the first full
        // success after a failure.
        if (m_writes_failing.exchange(false)) {
            {
                std::lock_guard lock(m_failure_lock);
                m_write_failure.clear();
            }
            server_log(QStringLiteral("database writes work again: %1 orders written that had waited, %2 still queued")
                           .arg(written)
                           .arg(queued()));
        }
        // Told only now, after the commit: an "ok" is never for an order a crash could lose.
        // Sending the answers and resuming their connections takes the writer a while for a
        // batch of many posts; on the answer thread it overlaps the next batch's write.
        const auto committed = std::chrono::steady_clock::now();
        auto tell = [this, committed, waiters = std::move(batch.waiters)]() mutable {
            for (WrittenFn& w : waiters)
                w(true);
            if (!waiters.empty())
                m_metrics.answer_latency().observe(seconds_since(committed));
        };
        // When called directly, the callbacks run on this thread with m_write_lock still held.
        if (answer_later)
            m_answers.post(std::move(tell));
        else
            tell();
        return true;
    }
    {
        // The reason is stored before the flag is raised, so that _health() has a text to show
        // once it sees the flag.
        std::lock_guard lock(m_failure_lock);
        m_write_failure = why;
    }
    m_writes_failing = true;
    // What was not written waits again at the front, with every post of the batch still held.
    Chunk again;
    again.orders = std::move(failed);
    if (!gold_written)
        again.gold = std::move(batch.gold);
    // The orders of one post may have been spread over several parts, so no single post can be
    // told that it is stored while any part is missing.
    again.waiters = std::move(batch.waiters);
    // The merged chunk takes the age of its oldest post, and the time-out then applies to all its
    // waiters together.
    again.since = batch.since;
    again.bytes = qint64(again.gold.size() * sizeof(GoldPair)) + 256;
    for (const IncomingOrder& o : std::as_const(again.orders))
        again.bytes += order_bytes(o);
    // The limits are not checked here, because these orders were already accepted. The queue may
    // therefore exceed them for a while, during which _enqueue() turns new posts away.
    std::lock_guard lock(m_queue_lock);
    m_queued_orders += again.orders.size();
    m_queued_gold += again.gold.size();
    m_queued_bytes += again.bytes;
    m_queued_waiters += qint64(again.waiters.size());
    // At the front, so that older reports still reach the store before newer ones of the same
    // order.
    m_queue.push_front(std::move(again));
    return false;
}

void ServerCore::flush()
{
    // One pass writes at most one batch, and a failed one stays queued; a longer queue needs
    // further calls.
    _write_once();
}

void ServerCore::_prune()
{
    const QDateTime now = this->now();
    try {
        // An order lifetime of 24 hours puts the first limit 86,400 seconds before now. The cast
        // makes the product 64 bits wide. Gold has its own limit in days, passed as .NET ticks.
        const qint64 removed = m_store.prune(utc_text(now.addSecs(-qint64(m_options.order_ttl_hours) * 3600)),
                                             utc_text(now), dotnet_ticks(now.addDays(-m_options.gold_days)));
        m_metrics.pruned(removed);
    } catch (const std::exception& e) {
        // A failure is only logged: the writer goes on storing orders and tries again after the
        // usual interval.
        server_log(QStringLiteral("pruning failed: %1").arg(QString::fromUtf8(e.what()).trimmed()));
    }
}

void ServerCore::_writer_loop()
{
    // The first pass soon after the start, when a fresh database has filled a little.
    auto last_prune = std::chrono::steady_clock::now() - std::chrono::seconds(PRUNE_EVERY_SEC - FIRST_PRUNE_SEC);
    for (;;) {
        {
            std::unique_lock lock(m_queue_lock);
            // Without waiters or a full batch this returns after flush_ms, which sets how long
            // orders are gathered. The condition is tested before sleeping, so work that arrived
            // during the last write is taken at once.
            m_wake.wait_for(lock, std::chrono::milliseconds(m_options.flush_ms), [this] {
                return m_stop.load() || m_queued_orders >= BATCH_WAKE_ORDERS || m_queued_waiters > 0;
            });
        }
        const bool ok = _write_once(true);
        if (std::chrono::steady_clock::now() - last_prune >= std::chrono::seconds(PRUNE_EVERY_SEC)) {
            _prune();
            last_prune = std::chrono::steady_clock::now();
        }
        if (m_stop.load())
            return; // stop() writes what is left
        if (!ok) {
            _give_up_waiting(std::chrono::steady_clock::now() - std::chrono::seconds(m_options.timeout_sec));
            // After a failure the held posts keep the wait condition true, so without this pause
            // the loop would retry without a break.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
}

bool ServerCore::_trusted(const QHostAddress& a) const
{
    for (const auto& subnet : m_trusted)
        if (a.isInSubnet(subnet))
            return true;
    return false;
}

QHostAddress ServerCore::client_address(const QHostAddress& peer, const QByteArray& forwarded_for) const
{
    // An IPv4 address that arrives in IPv6-mapped form is turned into plain IPv4, so it matches
    // IPv4 entries and one client does not appear under two addresses.
    const auto plain = [](const QHostAddress& a) {
        bool v4 = false;
        const quint32 ip = a.toIPv4Address(&v4);
        return v4 ? QHostAddress(ip) : a;
    };
    QHostAddress client = plain(peer);
    // The header is ignored unless the direct peer is a listed proxy, since any client can send
    // one.
    if (m_trusted.isEmpty() || !_trusted(client))
        return client;
    // From the right: each trusted hop vouches for the one before it; the first
    // address not trusted is the client. A malformed entry ends the walk.
    const QList<QByteArray> hops = forwarded_for.split(',');
    // With the header "A, B, C" and both the peer and C listed, the walk passes C and stops at B;
    // A is never looked at, since B could have written it. If all hops are listed, the leftmost is
    // the client. An empty header leaves the peer.
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        const QHostAddress hop(QString::fromLatin1(hops[i].trimmed()));
        if (hop.isNull())
            break;
        client = plain(hop);
        if (!_trusted(client))
            break;
    }
    return client;
}

bool ServerCore::_budget(const QByteArray& client, RequestBudget& budget, Reply* reply)
{
    // An inactive budget adds no headers and keeps nothing about the client.
    if (!budget.active())
        return true;
    const BudgetAnswer a = budget.take(client, now().toSecsSinceEpoch());
    const QList<QPair<QByteArray, QByteArray>> headers{{"RateLimit-Limit", QByteArray::number(a.limit)},
                                                       {"RateLimit-Remaining", QByteArray::number(a.remaining)},
                                                       {"RateLimit-Reset", QByteArray::number(a.reset)}};
    if (!a.allowed) {
        m_metrics.throttled();
        *reply = text(429, "Throttled, slow down!\n");
    }
    // Added after the 429 text may have replaced the reply, so a refusal carries the headers too.
    // When the request is allowed, the caller copies them from here to its real answer.
    reply->headers += headers;
    return a.allowed;
}

Reply ServerCore::handle(const Request& r, WrittenFn on_written)
{
    Route route = Route::not_found;
    QString path = r.path;
    Reply reply;
    // This comes before routing, so a request without the key uses no budget and never reaches the
    // store.
    if (!m_options.key.isEmpty()) {
        // "/KEY" or "/KEY/…": anything else is answered as if there were nothing here.
        const qsizetype end = path.indexOf(u'/', 1);
        // For "/KEY/health" the second slash is at 4, so mid(1, 3) gives "KEY" and the path
        // becomes "/health". For "/KEY" alone there is no second slash, and the path becomes "/".
        const QString first = path.mid(1, end < 0 ? -1 : end - 1);
        if (!path.startsWith(u'/') || !same_key(first.toUtf8(), m_options.key.toUtf8())) {
            reply = not_found();
            m_metrics.request(route, reply.status);
            return reply;
        }
        path = end < 0 ? QStringLiteral("/") : path.mid(end);
    }
    reply = _route(r, path, &route, on_written);
    reply.headers.append(qMakePair(QByteArray("Server"), QByteArray("korvane-server")));
    m_metrics.request(route, reply.status);
    return reply;
}

namespace {
const QString& prices_path()
{
    static const QString path = QStringLiteral("/api/v2/stats/prices/");
    return path;
}
const QString& live_path()
{
    static const QString path = QStringLiteral("/api/live/orders");
    return path;
}
} // namespace

bool ServerCore::reads_orders(const Request& r)
{
    // Sees the path as it arrived, possibly with the key in front, hence contains() and
    // endsWith(). It is a broad test: a match does not mean that _route() will answer the request
    // as a read.
    return (r.method == "GET" || r.method == "HEAD") &&
           (r.path.contains(prices_path()) || r.path.endsWith(live_path()));
}

Reply ServerCore::_route(const Request& r, const QString& path, Route* route, WrittenFn& on_written)
{
    const QString& PRICES = prices_path();
    const bool get = r.method == "GET" || r.method == "HEAD";
    // A post to any path is taken as a packet whose topic is the path, so the health and metrics
    // paths apply to GET and HEAD only. The body size is checked before the budget, so an
    // oversized post costs the client nothing.
    if (r.method == "POST") {
        *route = Route::post;
        if (r.body_too_large)
            return text(413, "request body too large\n");
        const QHostAddress client = client_address(r.peer, r.forwarded_for);
        Reply reply;
        if (!_budget(client_key(client), m_post_budget, &reply))
            return reply;
        QString topic = path;
        while (topic.startsWith(u'/'))
            topic.remove(0, 1);
        Reply out = _post(topic, r.body, client, on_written);
        out.headers += reply.headers;
        return out;
    }
    if (get && path == QLatin1String("/health")) {
        *route = Route::health;
        return _health();
    }
    if (get && path == QLatin1String("/metrics")) {
        *route = Route::metrics;
        Reply out;
        out.content_type = "text/plain; version=0.0.4; charset=utf-8";
        out.body = m_metrics.render(queued(), m_store.engine());
        return out;
    }
    const bool prices = path.startsWith(PRICES);
    const bool live = path == live_path();
    if (!prices && !live)
        return not_found();
    *route = prices ? Route::prices : Route::live;
    if (!get)
        return text(405, "method not allowed\n");
    Reply budget;
    if (!_budget(client_key(client_address(r.peer, r.forwarded_for)), m_read_budget, &budget))
        return budget;
    Reply out;
    try {
        // What follows the prefix is the comma-separated list of ids. The budget has been charged
        // by now, so a failed read also counts, and its 503 still gets the budget headers below.
        out = prices ? _prices(path.mid(PRICES.size()), r.query) : _live(r.query);
    } catch (const std::exception& e) {
        server_log(QStringLiteral("database read failed: %1").arg(QString::fromUtf8(e.what()).trimmed()));
        out = text(503, "database unavailable\n");
    }
    out.headers += budget.headers;
    return out;
}

Reply ServerCore::_post(const QString& topic, const QByteArray& body, const QHostAddress& client, WrittenFn& on_written)
{
    const bool orders_topic = topic == TOPIC_MARKET_ORDERS;
    const bool gold_topic = topic == TOPIC_GOLD_PRICES;
    // Unknown topics are counted, dropped and answered "ok", so a sender has no reason to repeat
    // them.
    if (!orders_topic && !gold_topic) {
        m_metrics.packet(Topic::other);
        return text(200, "ok");
    }
    // A cheap first look; the queue may still fill up before the binding check in _enqueue().
    if (orders_topic && (queued() >= m_options.queue_limit || queued_bytes() >= m_options.queue_limit_bytes))
        return text(503, "busy, try again later\n"); // before any work: the writer needs the time
    const QDateTime now = this->now();
    ParsedPacket packet;
    try {
        packet = parse_packet(topic, QByteArrayView(body), utc_text(now));
    } catch (const PacketError&) {
        m_metrics.rejected(Reject::malformed);
        return text(400, "malformed packet\n");
    }
    m_metrics.packet(orders_topic ? Topic::orders : Topic::gold);

    QList<IncomingOrder> orders;
    if (orders_topic) {
        // Skipped orders count as well: with a limit of 50, a packet with 48 readable and 3
        // skipped orders is refused whole.
        const qsizetype total = packet.orders.size() + packet.skipped_orders;
        if (total > MAX_ORDERS_PER_PACKET) {
            m_metrics.rejected(Reject::too_many_orders, total);
            return text(400, "more than 50 orders in one packet\n");
        }
        if (packet.skipped_orders > 0)
            m_metrics.rejected(Reject::order_id, packet.skipped_orders);
        // Computed once per packet; each order then gets a tag made from this hash and its own id,
        // so the client address itself is not put into the order.
        const quint64 sender = sender_hash(m_secret, client_key(client));
        orders.reserve(packet.orders.size());
        for (const LiveOrderRow& row : std::as_const(packet.orders)) {
            IncomingOrder o;
            // A bad row is dropped and counted by itself, and the rest of the packet goes on.
            if (const std::optional<Reject> why = check_order(row, &o)) {
                m_metrics.rejected(*why);
                continue;
            }
            o.reporter = reporter_tag(sender, row.order_id);
            orders.append(std::move(o));
        }
    }
    QList<GoldPair> gold;
    for (const GoldPair& p : std::as_const(packet.gold)) {
        if (plausible_gold(p, now, m_options.gold_days))
            gold.append(p);
        else
            m_metrics.rejected(Reject::gold);
    }
    // Read before the list is moved into the queue; the same goes for the test of on_written
    // below.
    const qsizetype n = orders.size();
    // A packet with nothing left to store is answered at once, and on_written is not called for
    // it.
    if (orders.isEmpty() && gold.isEmpty())
        return text(200, "ok");
    const bool hold = bool(on_written);
    if (!_enqueue(std::move(orders), std::move(gold), std::move(on_written)))
        return text(503, "busy, try again later\n");
    m_metrics.accepted(n);
    Reply r = text(200, "ok");
    // Held means that the real outcome comes through on_written. The writer may already have been
    // woken, so that callback can run on another thread before this reply reaches the caller.
    r.held = hold;
    return r;
}

Reply ServerCore::_prices(const QString& items, const QHash<QString, QString>& query)
{
    bool too_many = false;
    const QStringList ids = read_ids(items, &too_many);
    if (too_many)
        return text(400, "too many item ids\n");

    QStringList cities;
    for (const QString& part : query.value(QStringLiteral("locations")).split(u',', Qt::SkipEmptyParts)) {
        // Unknown market names are ignored rather than refused; when none is left, the default
        // list applies. Qualities below work the same way: text that is no number gives 0, which
        // falls outside 1 to 5.
        const QString name = location_name(part.trimmed());
        if (CITY_IDS().contains(name) && !cities.contains(name))
            cities.append(name);
    }
    if (cities.isEmpty())
        cities = default_cities();
    std::sort(cities.begin(), cities.end());
    QList<int> qualities;
    for (const QString& part : query.value(QStringLiteral("qualities")).split(u',', Qt::SkipEmptyParts)) {
        const int q = part.trimmed().toInt();
        if (q >= 1 && q <= 5 && !qualities.contains(q))
            qualities.append(q);
    }
    if (qualities.isEmpty())
        qualities = {1, 2, 3, 4, 5};
    std::sort(qualities.begin(), qualities.end());

    const QDateTime now = this->now();
    const QList<StoredOrder> rows =
        _read({ids, utc_text(now.addSecs(-qint64(m_options.order_ttl_hours) * 3600)), utc_text(now)});

    // Cells by position: item (as asked) x market x quality, each with its two sides.
    struct Side {
        qint64 min = 0, max = 0;
        const char* min_at = nullptr;
        const char* max_at = nullptr;
        void add(qint64 price, const char* at)
        {
            // A minimum of 0 marks a side without orders. At equal prices the later time wins:
            // offers of 500, a later 500 and 700 give a minimum of 500 with the later time and a
            // maximum of 700. The sides keep bare pointers into rows, so rows must stay alive and
            // unchanged until the reply is built.
            if (min == 0 || price < min || (price == min && std::strcmp(at, min_at) > 0)) {
                min = price;
                min_at = at;
            }
            if (price > max || (price == max && std::strcmp(at, max_at) > 0)) {
                max = price;
                max_at = at;
            }
        }
    };
    struct Cell {
        Side sell, buy;
    };
    const qsizetype n_cities = server_cities().size();
    std::vector<Cell> cells(size_t(ids.size() * n_cities * 5));
    for (const StoredOrder& o : rows) {
        if (o.quality < 1 || o.quality > 5)
            continue;
        // Item, market and quality are folded into one index. If there were 10 markets, item 2,
        // market 3 and quality 4 would land at (2 * 10 + 3) * 5 + 3 = 118.
        Cell& c = cells[size_t((o.item * n_cities + o.city) * 5 + o.quality - 1)];
        (o.offer ? c.sell : c.buy).add(_to_silver(o.price), o.last_seen.data());
    }

    std::vector<qsizetype> order(size_t(ids.size()));
    for (qsizetype i = 0; i < ids.size(); ++i)
        order[size_t(i)] = i;
    // The reply is sorted by item id, but the cells follow the order of the request, so positions
    // are sorted instead of the ids.
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return ids[a] < ids[b]; });
    std::vector<int> city_at;
    // The cells are laid out by position in server_cities(), so each name that gets this far, the
    // defaults included, must occur there.
    for (const QString& city : std::as_const(cities))
        city_at.push_back(int(server_cities().indexOf(city)));
    const std::vector<QByteArray> city_json = json_strings(cities);

    QByteArray out;
    // An estimate that avoids regrowth: 200 ids, 8 markets and 5 qualities reserve 8,000 * 330 =
    // 2,640,000 bytes.
    out.reserve(qsizetype(ids.size() * cities.size() * qualities.size() * 330) + 2);
    out += '[';
    char buf[64];
    // Writes a price and its date as a pair. A side without orders shows price 0 and a fixed
    // placeholder time, so each entry has the same fields.
    const auto field = [&](const char* name, qint64 price, const char* at) {
        out += ",\"";
        out += name;
        out += "\":";
        out += QByteArray::number(price);
        out += ",\"";
        out += name;
        out += "_date\":\"";
        out += price && at ? at : "0001-01-01T00:00:00";
        out += '"';
    };
    bool first = true;
    for (const qsizetype item : order) {
        QByteArray id_json;
        json_string(id_json, ids[item]);
        for (size_t ci = 0; ci < city_at.size(); ++ci)
            for (const int q : std::as_const(qualities)) {
                const Cell& c = cells[size_t((item * n_cities + city_at[ci]) * 5 + q - 1)];
                open_entry(out, &first, id_json, city_json[ci]);
                std::snprintf(buf, sizeof buf, ",\"quality\":%d", q);
                out += buf;
                field("sell_price_min", c.sell.min, c.sell.min_at);
                field("sell_price_max", c.sell.max, c.sell.max_at);
                field("buy_price_min", c.buy.min, c.buy.min_at);
                field("buy_price_max", c.buy.max, c.buy.max_at);
                out += '}';
            }
    }
    out += ']';
    Reply r;
    r.content_type = "application/json; charset=utf-8";
    r.body = std::move(out);
    return r;
}

Reply ServerCore::_live(const QHash<QString, QString>& query)
{
    bool ok = false;
    const int max_age = query.value(QStringLiteral("max_age_min")).trimmed().toInt(&ok);
    // A missing parameter fails the conversion and is refused too, so there is no default age.
    if (!ok || max_age < 0)
        return text(400, "max_age_min needs a whole number of minutes\n");
    bool too_many = false;
    const QStringList ids = read_ids(query.value(QStringLiteral("items")), &too_many);
    if (too_many)
        return text(400, "too many item ids\n");

    const QDateTime now = this->now();
    // An age beyond the order lifetime is cut to it: with a lifetime of 24 hours, 5,000 minutes
    // become 1,440.
    const qint64 age = std::min<qint64>(max_age, qint64(m_options.order_ttl_hours) * 60);
    const QList<StoredOrder> rows = _read({ids, utc_text(now.addSecs(-age * 60)), utc_text(now)});

    // The best price levels of each book side are what a reader can trade against: the
    // lowest offers and the highest requests per item, market and quality, each level
    // with the units of all its orders, so that a reader can tell how much a flip holds.
    struct Level {
        qint64 price = 0;
        qint64 amount = 0;
        const StoredOrder* latest = nullptr;
    };
    struct Book {
        std::array<Level, LIVE_LEVELS> levels;
        int used = 0;
    };
    const qsizetype n_cities = server_cities().size();
    // Ten places per item and market, 5 qualities times 2 sides, with -1 for no book yet. Books
    // are created on the first order, so the output follows the order in which the store returned
    // them.
    std::vector<qint32> book_at(size_t(ids.size() * n_cities * 10), -1);
    std::vector<Book> books;
    for (const StoredOrder& o : rows) {
        if (o.quality < 1 || o.quality > 5)
            continue;
        qint32& at = book_at[size_t(((o.item * n_cities + o.city) * 5 + o.quality - 1) * 2 + (o.offer ? 1 : 0))];
        if (at < 0) {
            at = qint32(books.size());
            books.emplace_back();
        }
        // Bound only after emplace_back(), which may move all books to new memory.
        Book& book = books[size_t(at)];
        const auto better = [&](qint64 a, qint64 b) { return o.offer ? a < b : a > b; };
        int k = 0;
        while (k < book.used && better(book.levels[size_t(k)].price, o.price))
            ++k;
        if (k < book.used && book.levels[size_t(k)].price == o.price) {
            Level& l = book.levels[size_t(k)];
            // Orders at one price share a level: their amounts add up, and the level shows the
            // time of the latest.
            l.amount += o.amount;
            if (std::strcmp(o.last_seen.data(), l.latest->last_seen.data()) > 0)
                l.latest = &o;
            continue;
        }
        if (k >= LIVE_LEVELS)
            continue; // behind every level kept, which only ever get better
        // A new level at k; the worst goes when all are taken. A price once dropped never
        // comes back, since the levels ahead of it stay.
        const int last = std::min(book.used, LIVE_LEVELS - 1);
        // Moves the worse levels back by one, starting from the end so that none is overwritten.
        // With offers at 10, 12 and 15 and a new 11, k is 1; 15 moves to place 3, 12 to place 2,
        // and 11 takes place 1. With five levels in use, the last is overwritten.
        for (int i = last; i > k; --i)
            book.levels[size_t(i)] = book.levels[size_t(i - 1)];
        book.levels[size_t(k)] = Level{o.price, o.amount, &o};
        book.used = std::min(book.used + 1, LIVE_LEVELS);
    }
    std::vector<QByteArray> id_json(size_t(ids.size()));
    const std::vector<QByteArray> city_json = json_strings(server_cities());
    QByteArray out;
    out.reserve(qsizetype(books.size()) * 300 + 16);
    out += "{\"orders\":[";
    char buf[160];
    bool first = true;
    for (const Book& book : books)
        for (int k = 0; k < book.used; ++k) {
            const Level& l = book.levels[size_t(k)];
            const StoredOrder* o = l.latest;
            // Escaped on first use, so ids without orders cost nothing. Even an escaped empty text
            // has its quotes, so an empty entry can only mean not done yet.
            QByteArray& id = id_json[size_t(o->item)];
            if (id.isEmpty())
                json_string(id, ids[o->item]);
            open_entry(out, &first, id, city_json[size_t(o->city)]);
            std::snprintf(
                buf, sizeof buf,
                ",\"quality\":%d,\"auction_type\":\"%s\",\"price\":%lld,\"amount\":%lld,\"updated_at\":\"%s\"}",
                int(o->quality), o->offer ? "offer" : "request", static_cast<long long>(_to_silver(l.price)),
                static_cast<long long>(l.amount), o->last_seen.data());
            out += buf;
        }
    out += "]}";
    Reply r;
    r.content_type = "application/json; charset=utf-8";
    r.body = std::move(out);
    return r;
}

// A read of many ids goes through several reader connections at once: its answer waits
// for the longest part instead of for one core to go through every order in turn.
QList<StoredOrder> ServerCore::_read(const LiveQuery& q)
{
    const qsizetype n = q.item_ids.size();
    // 19 ids or fewer stay in one read, 25 make two parts, and 40 or more make four. No ids at all
    // gives 0 parts, which takes the single read as well.
    const qsizetype parts = std::min(READ_PARTS, n / READ_PART_MIN_IDS);
    const auto t0 = std::chrono::steady_clock::now();
    if (parts <= 1) {
        QList<StoredOrder> out = m_store.live_orders(q);
        m_metrics.read_latency().observe(seconds_since(t0));
        return out;
    }
    std::vector<qsizetype> first(static_cast<size_t>(parts + 1));
    std::vector<LiveQuery> queries(static_cast<size_t>(parts), q);
    // The bounds cover the list without gaps or overlap: 25 ids in 2 parts give 0, 12 and 25, so
    // parts of 12 and 13.
    for (qsizetype k = 0; k <= parts; ++k)
        first[size_t(k)] = n * k / parts;
    for (qsizetype k = 0; k < parts; ++k)
        queries[size_t(k)].item_ids = q.item_ids.mid(first[size_t(k)], first[size_t(k + 1)] - first[size_t(k)]);
    std::vector<QList<StoredOrder>> got(static_cast<size_t>(parts));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(parts));
    const auto run = [&](size_t k) {
        try {
            got[k] = m_store.live_orders(queries[k]);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    m_read_parts.run(size_t(parts), run);
    // One failed part fails the whole read, so a reply never lacks items without saying so;
    // _route() turns the exception into a 503.
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    QList<StoredOrder> out;
    qsizetype total = 0;
    for (const QList<StoredOrder>& g : got)
        total += g.size();
    out.reserve(total);
    for (size_t k = 0; k < got.size(); ++k)
        for (StoredOrder o : std::as_const(got[k])) {
            // The store numbers items within each part. With a part that starts at 12, its item 3
            // becomes 15, the position the callers use to index their tables.
            o.item += qint32(first[k]); // positions in the whole query
            out.append(o);
        }
    m_metrics.read_latency().observe(seconds_since(t0));
    return out;
}

Reply ServerCore::_health()
{
    Reply r;
    r.content_type = "application/json; charset=utf-8";
    try {
        m_store.ping();
    } catch (const std::exception&) {
        r.status = 503;
        r.body = "{\"status\":\"database unavailable\"}";
        return r;
    }
    // A database that answers reads may still refuse writes (a full disk).
    QString failure;
    // The text may already have been cleared by a write that has just worked again; an empty one
    // is reported as healthy below.
    if (m_writes_failing.load()) {
        std::lock_guard lock(m_failure_lock);
        failure = m_write_failure;
    }
    const QByteArray tail = "\",\"queued\":" + QByteArray::number(queued()) + '}';
    if (!failure.isEmpty()) {
        r.status = 503;
        r.body = "{\"status\":\"database writes failing\",\"reason\":";
        // The message comes from the database and may hold quotes or line breaks, so it has to be
        // escaped.
        json_string(r.body, failure);
        r.body += ",\"engine\":\"" + m_store.engine().toLatin1() + tail;
        return r;
    }
    r.body = "{\"status\":\"ok\",\"engine\":\"" + m_store.engine().toLatin1() + tail;
    return r;
}

} // namespace korvane::server
