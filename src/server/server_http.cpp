#include "server/server_http.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>

namespace korvane::server {

struct Pending {
    QByteArray body;
    qint64 counted = 0; // of the bodies' bytes in flight
    bool too_large = false;
    bool bad_framing = false;
    bool held_post = false; // counted in m_held until the library is done with it
    bool failed = false;    // a read's answer could not be queued: the connection is dropped
};

namespace {

// All the bodies being received at once, whatever their number: a legitimate packet is
// some 15 kB, so this is room for thousands of them, and a bound on what slow bodies hold.
constexpr qint64 BODY_BYTES_IN_FLIGHT = 64LL * 1024 * 1024;
constexpr qsizetype BODY_RESERVE = 64 * 1024;

// insert replaces, so of "?a=1&a=2" the last value, "2", stays. A key without "=" comes with a
// null value and is kept as an empty string. MHD_YES asks for the next pair.
MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* q = static_cast<QHash<QString, QString>*>(cls);
    if (key)
        q->insert(QString::fromUtf8(key), value ? QString::fromUtf8(value) : QString());
    return MHD_YES;
}

struct Framing {
    int lengths = 0;
    int encodings = 0;
};

MHD_Result count_framing(void* cls, MHD_ValueKind, const char* key, const char*)
{
    auto* f = static_cast<Framing*>(cls);
    if (key && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0)
        ++f->lengths;
    if (key && strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0)
        ++f->encodings;
    return MHD_YES;
}

MHD_Result on_access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char* upload,
                     size_t* upload_size, void** state)
{
    return static_cast<HttpFrontend*>(cls)->_access(c, url, method, upload, upload_size, state) ? MHD_YES : MHD_NO;
}

void on_completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode)
{
    static_cast<HttpFrontend*>(cls)->_completed(c, state);
}

void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code)
{
    static_cast<HttpFrontend*>(cls)->_connection(c, socket_context, code == MHD_CONNECTION_NOTIFY_STARTED);
}

// The reply of a held post, and whether its orders were written: whichever comes second
// sends the answer, the request thread's reply or the writer's word.
struct HeldPost {
    std::mutex lock;
    std::optional<Reply> reply;
    std::optional<bool> written;
};

} // namespace

HttpFrontend::HttpFrontend(ServerCore& core, const ServerOptions& options)
    : m_core(core)
    , m_options(options)
    , m_reads(options.threads)
    , m_connections(options.max_connections, options.per_address_connections, options.timeout_sec * 1000)
{
}

HttpFrontend::~HttpFrontend()
{
    stop();
}

void HttpFrontend::start()
{
    if (m_daemon)
        return;
    const QHostAddress host(m_options.listen_host);
    sockaddr_storage addr{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(quint16(m_options.listen_port));
        const Q_IPV6ADDR ip = host.toIPv6Address();
        std::memcpy(&a6->sin6_addr, &ip, 16);
        flags |= MHD_USE_IPv6;
        if (host == QHostAddress(QHostAddress::AnyIPv6))
            flags |= MHD_USE_DUAL_STACK;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(quint16(m_options.listen_port));
        a4->sin_addr.s_addr = htonl(host.toIPv4Address());
    }
    // The caps are kept by the connection table, which makes an idle connection give way;
    // the library's own cap only stops a burst that outruns the table, since the library
    // refuses without a word.
    const unsigned hard_cap = unsigned(m_options.max_connections) * 2 + 16;
    m_stopping = false;
    m_connections.start();
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_access, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(m_options.threads), MHD_OPTION_CONNECTION_LIMIT, hard_cap,
        MHD_OPTION_CONNECTION_TIMEOUT, unsigned(m_options.timeout_sec), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        size_t(m_options.max_header_bytes), MHD_OPTION_NOTIFY_COMPLETED, &on_completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, this, MHD_OPTION_END);
    if (!m_daemon) {
        m_connections.stop();
        throw HttpError(QStringLiteral("cannot listen on %1:%2 (%3)")
                            .arg(m_options.listen_host)
                            .arg(m_options.listen_port)
                            .arg(QString::fromLocal8Bit(std::strerror(errno)))
                            .toStdString());
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_options.listen_port;
}

void HttpFrontend::stop()
{
    if (!m_daemon)
        return;
    // Every read handed over is answered and its connection resumed before the library
    // stops; reads coming in meanwhile are answered on the request threads. The library
    // must not stop while a post rests, so every held post is written or told it was not,
    // and its answer has gone out.
    m_stopping = true;
    m_reads.stop();
    for (int i = 0; i < 200 && m_held.load() > 0; ++i) {
        m_core.release_held();
        if (m_held.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    m_connections.stop();
}

ConnectionTable::Entry* HttpFrontend::_entry(MHD_Connection* c)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionTable::Entry*>(info->socket_context) : nullptr;
}

void HttpFrontend::_connection(MHD_Connection* c, void** socket_context, bool started)
{
    if (!started) {
        m_connections.closed(static_cast<ConnectionTable::Entry*>(*socket_context));
        *socket_context = nullptr;
        return;
    }
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const QByteArray address = peer ? client_key(QHostAddress(peer->client_addr)) : QByteArray();
    *socket_context = fd ? m_connections.opened(fd->connect_fd, address) : nullptr;
}

void HttpFrontend::_completed(MHD_Connection* c, void** state)
{
    if (auto* p = static_cast<Pending*>(*state)) {
        m_body_bytes.fetch_sub(p->counted);
        if (p->held_post)
            --m_held;
        delete p;
    }
    *state = nullptr;
    m_connections.waiting(_entry(c));
}

bool HttpFrontend::_access(MHD_Connection* c, const char* url, const char* method, const char* upload,
                           size_t* upload_size, void** state)
{
    HttpFrontend* self = this;
    auto* p = static_cast<Pending*>(*state);
    if (p && p->failed)
        return false;
    if (!p) {
        p = new Pending;
        *state = p;
        // Two lengths, or a length beside chunks, is a request whose end two readers may
        // see in different places: the rest could pass as a request of its own.
        Framing framing;
        MHD_get_connection_values(c, MHD_HEADER_KIND, &count_framing, &framing);
        if (framing.lengths > 1 || (framing.lengths > 0 && framing.encodings > 0)) {
            p->bad_framing = true;
            return self->_answer(c, url, method, p);
        }
        if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            // Refused before a byte of it is read.
            const qint64 n = QByteArray(length).trimmed().toLongLong();
            if (n > self->m_options.max_body_bytes) {
                p->too_large = true;
                return self->_answer(c, url, method, p);
            }
            p->body.reserve(qsizetype(std::min<qint64>(n, BODY_RESERVE)));
        }
        return true;
    }
    if (*upload_size != 0) {
        if (p->too_large || p->body.size() + qint64(*upload_size) > self->m_options.max_body_bytes) {
            // A body without a length that grows too big: the connection is dropped.
            return false;
        }
        const qint64 n = qint64(*upload_size);
        if (m_body_bytes.fetch_add(n) + n > BODY_BYTES_IN_FLIGHT) {
            m_body_bytes.fetch_sub(n);
            return false;
        }
        p->counted += n;
        p->body.append(upload, qsizetype(*upload_size));
        *upload_size = 0;
        return true;
    }
    return self->_answer(c, url, method, p);
}

bool HttpFrontend::_answer(MHD_Connection* c, const char* url, const char* method, Pending* p)
{
    m_connections.answering(_entry(c));
    if (p->bad_framing)
        return _send(c, Reply{400, "text/plain; charset=utf-8", "bad request framing\n", {}, false}, true);
    Request r;
    r.method = QByteArray(method);
    r.path = QString::fromUtf8(url);
    r.body = std::move(p->body);
    r.body_too_large = p->too_large;
    MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &collect_query, &r.query);
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
        r.peer = QHostAddress(info->client_addr);
    if (const char* xff = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For"))
        r.forwarded_for = QByteArray(xff);
    if (r.method == "POST" && !r.body_too_large) {
        // Counted before the stop is looked at, so that stop() waits for this one until its
        // answer has gone out.
        p->held_post = true;
        ++m_held;
        _post(c, r);
        return true;
    }
    // A post is closed after its answer: the capture client opens a new connection for each
    // packet and never closes the last, which would hold a slot until the idle time-out.
    const bool close = p->too_large || r.method == "POST";
    if (!ServerCore::reads_orders(r))
        return _reply(c, r, close);
    // A read takes milliseconds of database time. On a thread of its own it neither waits
    // while this request thread answers the posts of the other connections it serves, nor
    // holds those posts up; the connection rests until its answer is queued.
    MHD_suspend_connection(c);
    m_reads.post([this, c, p, close, r = std::move(r)] {
        p->failed = !_reply(c, r, close);
        MHD_resume_connection(c);
    });
    return true;
}

void HttpFrontend::_post(MHD_Connection* c, const Request& r)
{
    MHD_suspend_connection(c);
    auto held = std::make_shared<HeldPost>();
    const auto finish = [this, c](const Reply& reply, bool written) {
        if (written) {
            _send(c, reply, true);
        } else {
            Reply busy{503, "text/plain; charset=utf-8", "could not be written, try again later\n", reply.headers,
                       false};
            _send(c, busy, true);
        }
        MHD_resume_connection(c);
    };
    Reply reply;
    try {
        reply = m_core.handle(r, [held, finish](bool written) {
            std::unique_lock lock(held->lock);
            held->written = written;
            if (!held->reply)
                return;
            const Reply out = *held->reply;
            lock.unlock();
            finish(out, written);
        });
    } catch (const std::exception& e) {
        server_log(QStringLiteral("request failed: %1").arg(QString::fromUtf8(e.what())));
        reply = Reply{500, "text/plain; charset=utf-8", "internal error\n", {}, false};
    }
    if (!reply.held) {
        finish(reply, true);
        return;
    }
    {
        std::unique_lock lock(held->lock);
        held->reply = reply;
        if (held->written) {
            const bool written = *held->written;
            lock.unlock();
            finish(reply, written);
            return;
        }
    }
    if (m_stopping.load())
        m_core.release_held(); // the writer may be gone already
}

bool HttpFrontend::_send(MHD_Connection* c, const Reply& reply, bool close)
{
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(reply.body.size()), const_cast<char*>(reply.body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.constData());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result rc = MHD_queue_response(c, unsigned(reply.status), response);
    MHD_destroy_response(response);
    return rc == MHD_YES;
}

bool HttpFrontend::_reply(MHD_Connection* c, const Request& r, bool close)
{
    Reply reply;
    try {
        reply = m_core.handle(r);
    } catch (const std::exception& e) {
        server_log(QStringLiteral("request failed: %1").arg(QString::fromUtf8(e.what())));
        reply = Reply{500, "text/plain; charset=utf-8", "internal error\n", {}, false};
    }
    return _send(c, reply, close);
}

} // namespace korvane::server
