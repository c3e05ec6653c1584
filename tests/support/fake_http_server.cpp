/*
 * Runs an HTTP/1.1 server on its own thread and records each request it takes in.
 * FakeHttpServerCore owns the sockets and lives on that thread: it cuts a request out of a
 * connection's buffer, asks FakeHttpServer::decide for the reply, waits out the delay, sends it
 * and reports back through mark_replied. decide tries the rate-limit windows first, then the
 * script, then the handler. The settings and records in FakeHttpServer are shared with the test's
 * threads under m_mutex, while the core's sockets and connection table are touched only on the
 * server thread.
 */
#include "fake_http_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace korvane::test {

namespace {

// Also supplies the body of status_only when no text is given, so a change here alters reply
// bodies as well as status lines.
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// One clock for the whole process, started on first use, so times taken by different servers can
// be compared. It counts milliseconds since that start and is not wall-clock time.
const QElapsedTimer& monotonic()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

} // namespace

// ---- replies

HttpReply HttpReply::json(const QByteArray& body, int status)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    r.body = body;
    return r;
}

HttpReply HttpReply::bytes(const QByteArray& body, const QByteArray& content_type, int status)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", content_type}};
    r.body = body;
    return r;
}

HttpReply HttpReply::status_only(int status, const QByteArray& text)
{
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = text.isEmpty() ? reason_phrase(status) : text;
    return r;
}

HttpReply HttpReply::rate_limited(qint64 reset_epoch_s, int limit)
{
    HttpReply r;
    r.status = 429;
    r.headers = {{"Content-Type", "text/plain"},
                 {"RateLimit-Limit", QByteArray::number(limit)},
                 {"RateLimit-Remaining", "0"},
                 {"RateLimit-Reset", QByteArray::number(reset_epoch_s)}};
    r.body = "Throttled, slow down! You exceeded the throttle apiv2/1m that limits requests to " +
             QByteArray::number(limit) + " per 60 seconds!";
    return r;
}

HttpReply HttpReply::never()
{
    HttpReply r;
    r.kind = Kind::Never;
    return r;
}

HttpReply HttpReply::endless()
{
    HttpReply r;
    r.kind = Kind::Endless;
    r.headers = {{"Content-Type", "application/json"}};
    return r;
}

HttpReply HttpReply::drop()
{
    HttpReply r;
    r.kind = Kind::Drop;
    return r;
}

QByteArray gzip_compress(const QByteArray& data)
{
    z_stream zs{};
    // 15 + 16: a gzip wrapper instead of the zlib one.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room to
    // end the stream. Anything but Z_STREAM_END yields an empty array.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// ---- the part that lives on the server thread

class FakeHttpServerCore final : public QObject {
    Q_OBJECT
public:
    explicit FakeHttpServerCore(FakeHttpServer* owner)
        : m_owner(owner)
    {
    }

    Q_INVOKABLE quint16 listen()
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServerCore::on_new_connection);
        // Port 0 lets the system pick a free port, so several servers can run side by side; a
        // returned 0 means that listening failed.
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return 0;
        return m_server->serverPort();
    }

    // Must run on the server thread while its event loop still turns, because sockets and their
    // timers have to be stopped on the thread they belong to.
    Q_INVOKABLE void shut_down()
    {
        if (m_server)
            m_server->close();
        const auto sockets = findChildren<QTcpSocket*>();
        for (QTcpSocket* s : sockets) {
            // Without this, abort() would emit disconnected into the lambda from on_new_connection
            // while the socket is being torn down here.
            s->disconnect(this);
            s->abort();
            delete s;
        }
        delete m_server;
        m_server = nullptr;
    }

private:
    struct Conn {
        QByteArray buffer;
        // True from the moment a request is taken until its reply is written. Requests that arrive
        // meanwhile wait in the buffer, so replies on one connection keep the order of the
        // requests.
        bool busy = false;
    };

    void on_new_connection()
    {
        while (QTcpSocket* s = m_server->nextPendingConnection()) {
            // The socket would otherwise belong to m_server; as a child of the core it is found by
            // findChildren in shut_down.
            s->setParent(this);
            m_conns.insert(s, Conn{});
            connect(s, &QTcpSocket::readyRead, this, [this, s] { on_ready_read(s); });
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                m_conns.remove(s);
                s->deleteLater();
            });
        }
    }

    void on_ready_read(QTcpSocket* s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end())
            return;
        it->buffer += s->readAll();
        process(s);
    }

    // Takes one complete request off the connection's buffer, if there is one and no
    // answer is pending on that connection.
    void process(QTcpSocket* s)
    {
        auto it = m_conns.find(s);
        if (it == m_conns.end() || it->busy)
            return;
        QByteArray& buf = it->buffer;
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which the trimming
        // below removes.
        const QList<QByteArray> lines = buf.left(end).split('\n');
        HttpRequestRecord rec;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        rec.method = QString::fromLatin1(first.value(0));
        const QByteArray target = first.value(1);
        const qsizetype q = target.indexOf('?');
        rec.path = QString::fromLatin1(q < 0 ? target : target.left(q));
        rec.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            rec.headers.insert(QString::fromLatin1(line.left(colon).trimmed()).toLower(),
                               QString::fromLatin1(line.mid(colon + 1).trimmed()));
        }
        const qsizetype length = rec.headers.value(QStringLiteral("content-length")).toLongLong();
        // The 4 is the blank-line separator. With the separator at 100 and a length of 20, nothing
        // is taken before 124 bytes are there; until then the buffer stays as it is and the next
        // readyRead tries again.
        if (buf.size() < end + 4 + length)
            return;
        rec.body = buf.mid(end + 4, length);
        // Removes just this request; bytes of a following one stay in the buffer for the process
        // call at the end of send.
        buf.remove(0, end + 4 + length);
        rec.received_ms = FakeHttpServer::now_ms();
        it->busy = true;

        auto decision = m_owner->decide(rec);
        const HttpReply reply = decision.reply;
        const int index = decision.index;
        if (reply.kind == HttpReply::Kind::Never)
            return; // the connection stays busy for good
        const int delay = std::max(0, reply.delay_ms);
        // The timer has the socket as its context, so a client that hangs up during the delay
        // cancels the reply, and the record keeps replied_ms at -1.
        QPointer<QTcpSocket> guard(s);
        QTimer::singleShot(delay, s, [this, guard, reply, index] {
            if (guard)
                send(guard, reply, index);
        });
    }

    void send(QTcpSocket* s, const HttpReply& reply, int index)
    {
        if (reply.kind == HttpReply::Kind::Drop) {
            m_owner->mark_replied(index);
            s->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) + "\r\n";
        for (const auto& h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (reply.kind == HttpReply::Kind::Endless) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            s->write(head);
            // A chunk of one byte, an opening bracket. Only spaces follow, so a client that reads
            // JSON sees a beginning that never completes.
            s->write("1\r\n[\r\n");
            m_owner->mark_replied(index);
            // The timer is a child of the socket and ends with it. busy is never reset on this
            // path, so the connection takes no further request.
            auto* timer = new QTimer(s);
            // Chunk sizes are hexadecimal: 40 announces the 64 spaces that follow.
            connect(timer, &QTimer::timeout, s, [s] { s->write("40\r\n" + QByteArray(64, ' ') + "\r\n"); });
            timer->start(20);
            return;
        }
        QByteArray body = reply.body;
        if (reply.gzip) {
            body = gzip_compress(body);
            head += "Content-Encoding: gzip\r\n";
        }
        // Measured after compression, since the length must count the bytes that are really sent.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "Connection: keep-alive\r\n\r\n";
        s->write(head + body);
        m_owner->mark_replied(index);
        auto it = m_conns.find(s);
        if (it != m_conns.end()) {
            it->busy = false;
            // A request that came in during the wait raised its readyRead already, so it has to be
            // picked up here or it would lie in the buffer until more data arrived.
            process(s);
        }
    }

    FakeHttpServer* m_owner;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, Conn> m_conns;
};

// ---- owner

FakeHttpServer::FakeHttpServer(Handler handler)
    : m_handler(std::move(handler))
{
    // Starts the shared clock before the server thread exists, so that no request can be the one
    // that sets its zero.
    monotonic();
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("FakeHttpServer"));
    // Created without a parent, because moveToThread refuses an object that has one; the
    // destructor deletes it.
    m_core = new FakeHttpServerCore(this);
    m_core->moveToThread(m_thread);
    m_thread->start();
    // Blocks until the server thread has run listen, so m_port is set before a caller can ask for
    // it. The thread must already be running, or this call would wait forever.
    QMetaObject::invokeMethod(m_core, "listen", Qt::BlockingQueuedConnection, Q_RETURN_ARG(quint16, m_port));
}

FakeHttpServer::~FakeHttpServer()
{
    // The order matters: sockets are closed while the event loop can still run the call, then the
    // loop is ended and joined, and only then is the core deleted, when no thread can be using it.
    QMetaObject::invokeMethod(m_core, "shut_down", Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_core;
    delete m_thread;
    // The server thread recorded requests under the lock; taking it once more shows
    // ThreadSanitizer, which cannot see inside QThread::wait, that those writes are done
    // before the records are destroyed.
    std::lock_guard settled(m_mutex);
}

QString FakeHttpServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

qint64 FakeHttpServer::now_ms()
{
    return monotonic().elapsed();
}

void FakeHttpServer::set_handler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void FakeHttpServer::set_latency(int ms)
{
    std::lock_guard lock(m_mutex);
    m_latency_ms = ms;
}

void FakeHttpServer::script(const QList<HttpReply>& replies, const QString& path_prefix)
{
    std::lock_guard lock(m_mutex);
    for (const auto& r : replies)
        m_script.append({path_prefix, r});
}

void FakeHttpServer::clear_script()
{
    std::lock_guard lock(m_mutex);
    m_script.clear();
}

void FakeHttpServer::set_rate_limits(const QList<RateWindow>& windows, const QString& path_prefix)
{
    std::lock_guard lock(m_mutex);
    m_windows = windows;
    m_window_prefix = path_prefix;
    // Arrivals counted under the former windows are forgotten, so new limits start with an empty
    // history.
    m_window_arrivals.clear();
}

QList<HttpRequestRecord> FakeHttpServer::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QList<HttpRequestRecord> FakeHttpServer::requests_to(const QString& path_prefix) const
{
    std::lock_guard lock(m_mutex);
    QList<HttpRequestRecord> out;
    for (const auto& r : m_requests)
        if (r.path.startsWith(path_prefix))
            out.append(r);
    return out;
}

int FakeHttpServer::request_count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

int FakeHttpServer::rate_limited_count() const
{
    std::lock_guard lock(m_mutex);
    return m_rate_limited;
}

int FakeHttpServer::max_concurrent(const QString& path_prefix) const
{
    // Sweep over arrivals (+1) and answers (-1); an answer at the same moment as an
    // arrival is counted first, so back-to-back requests do not look concurrent.
    QList<QPair<qint64, int>> events;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_requests) {
            if (!r.path.startsWith(path_prefix))
                continue;
            events.append({r.received_ms, +1});
            // An unanswered request gets the largest possible time, so it counts as open through
            // to the end of the sweep.
            events.append({r.replied_ms < 0 ? std::numeric_limits<qint64>::max() : r.replied_ms, -1});
        }
    }
    // Pairs sort by time and then by value, which puts -1 before +1. Requests open from 0 to 10
    // and from 10 to 20 therefore give a maximum of 1, not 2.
    std::sort(events.begin(), events.end());
    int open = 0, best = 0;
    for (const auto& e : events) {
        open += e.second;
        best = std::max(best, open);
    }
    return best;
}

void FakeHttpServer::clear_requests()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    // m_seq is not reset: a reply still pending from before the clear then finds no match in
    // mark_replied and cannot stamp a newer record.
    m_request_seq.clear();
    m_rate_limited = 0;
}

// Called on the server thread once per complete request. The record is stored before a reply is
// chosen, so throttled and dropped requests show up in requests() too.
FakeHttpServer::Decision FakeHttpServer::decide(HttpRequestRecord record)
{
    Handler handler;
    Decision d;
    int latency = 0;
    {
        std::lock_guard lock(m_mutex);
        latency = m_latency_ms;
        d.index = ++m_seq;
        m_requests.append(record);
        m_request_seq.append(d.index);

        if (!m_windows.isEmpty() && record.path.startsWith(m_window_prefix)) {
            const qint64 now = record.received_ms;
            int longest = 0;
            for (const auto& w : m_windows)
                longest = std::max(longest, w.window_ms);
            // Arrivals are in time order, so dropping from the front is enough; those older than
            // the longest window can no longer count in any window.
            while (!m_window_arrivals.isEmpty() && m_window_arrivals.first() <= now - longest)
                m_window_arrivals.removeFirst();
            for (const auto& w : m_windows) {
                const auto in_window = std::count_if(m_window_arrivals.begin(), m_window_arrivals.end(),
                                                     [&](qint64 t) { return t > now - w.window_ms; });
                if (in_window >= w.limit) {
                    const qint64 oldest = *std::find_if(m_window_arrivals.begin(), m_window_arrivals.end(),
                                                        [&](qint64 t) { return t > now - w.window_ms; });
                    // The wait lasts until the oldest counted arrival leaves the window. With a
                    // limit of 2 in 60000 ms, arrivals at 1000 and 5000 and now at 10000, it is
                    // 51000 ms, and adding 999 before the division rounds part seconds up.
                    const qint64 wait_ms = oldest + w.window_ms - now;
                    ++m_rate_limited;
                    d.reply =
                        HttpReply::rate_limited(QDateTime::currentSecsSinceEpoch() + (wait_ms + 999) / 1000, w.limit);
                    d.reply.delay_ms = latency;
                    return d;
                }
            }
            // Reached only when no window is full, so a request answered 429 does not use up any
            // of the limit.
            m_window_arrivals.append(now);
        }

        // Takes the first entry whose prefix fits and leaves the others in order, so scripts for
        // different paths can be mixed in one list.
        for (qsizetype i = 0; i < m_script.size(); ++i) {
            if (record.path.startsWith(m_script[i].first)) {
                d.reply = m_script.takeAt(i).second;
                if (d.reply.delay_ms < 0)
                    d.reply.delay_ms = latency;
                return d;
            }
        }
        handler = m_handler;
    }
    // The latency is the whole time to answer: building the body counts towards it.
    const qint64 began = now_ms();
    // Called without the lock, so the handler may use this server's own methods, which take the
    // same non-recursive mutex, and a slow handler does not hold up the test's calls.
    d.reply = handler ? handler(record) : HttpReply::status_only(404);
    // With a latency of 100 ms and a handler that took 30, 70 remain; a slower handler gives 0. A
    // delay the reply set itself is kept and comes on top of the handler's time.
    if (d.reply.delay_ms < 0)
        d.reply.delay_ms = int(std::max<qint64>(0, latency - (now_ms() - began)));
    return d;
}

void FakeHttpServer::mark_replied(int index)
{
    std::lock_guard lock(m_mutex);
    // Searches from the back because the request being answered is usually a recent one.
    for (qsizetype i = m_request_seq.size() - 1; i >= 0; --i) {
        if (m_request_seq[i] == index) {
            m_requests[i].replied_ms = now_ms();
            return;
        }
    }
}

} // namespace korvane::test

#include "fake_http_server.moc"
