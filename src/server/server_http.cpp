/*
 * Turns libmicrohttpd's callbacks into Request objects for ServerCore and sends each Reply back.
 * The library calls on_access several times for a request: with the head, then with each piece of
 * the body, then with nothing left; a Pending behind the library's state pointer keeps the body
 * between those calls until on_completed frees it. Requests that read no orders are answered on
 * the library's own thread, while order reads go to the m_reads pool with their connection
 * suspended. Both ways end in _reply, which queues the response.
 */
#include "server/server_http.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace korvane::server {

struct Pending {
    QByteArray body;
    bool too_large = false;
    // Set by the pool thread before it resumes the connection, and looked at by the next _access
    // call.
    bool failed = false; // a read's answer could not be queued: the connection is dropped
};

namespace {

// insert replaces, so of "?a=1&a=2" the last value, "2", stays. A key without "=" comes with a
// null value and is kept as an empty string. MHD_YES asks for the next pair.
MHD_Result collect_query(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    auto* q = static_cast<QHash<QString, QString>*>(cls);
    if (key)
        q->insert(QString::fromUtf8(key), value ? QString::fromUtf8(value) : QString());
    return MHD_YES;
}

MHD_Result on_access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char* upload,
                     size_t* upload_size, void** state)
{
    return static_cast<HttpFrontend*>(cls)->_access(c, url, method, upload, upload_size, state) ? MHD_YES : MHD_NO;
}

// Deleting null does nothing, so a request that ended before _access made its Pending needs no
// check here.
void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Pending*>(*state);
    *state = nullptr;
}

} // namespace

HttpFrontend::HttpFrontend(ServerCore& core, const ServerOptions& options)
    : m_core(core)
    , m_options(options)
    , m_reads(options.threads)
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
    // Without MHD_ALLOW_SUSPEND_RESUME, _answer could not suspend a connection during a read.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (host.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(quint16(m_options.listen_port));
        const Q_IPV6ADDR ip = host.toIPv6Address();
        // Qt holds the 16 address bytes in network order already, so they are copied as they are;
        // the IPv4 address below is a host-order number and needs htonl.
        std::memcpy(&a6->sin6_addr, &ip, 16);
        flags |= MHD_USE_IPv6;
        // For [::] the one socket takes IPv4 clients as well.
        if (host == QHostAddress(QHostAddress::AnyIPv6))
            flags |= MHD_USE_DUAL_STACK;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(quint16(m_options.listen_port));
        a4->sin_addr.s_addr = htonl(host.toIPv4Address());
    }
    m_daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &on_access, this, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
        MHD_OPTION_THREAD_POOL_SIZE, unsigned(m_options.threads), MHD_OPTION_CONNECTION_LIMIT,
        unsigned(m_options.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        unsigned(m_options.per_address_connections), MHD_OPTION_CONNECTION_TIMEOUT, unsigned(m_options.timeout_sec),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, size_t(m_options.max_header_bytes), MHD_OPTION_NOTIFY_COMPLETED,
        &on_completed, nullptr, MHD_OPTION_END);
    if (!m_daemon)
        throw HttpError(QStringLiteral("cannot listen on %1:%2 (%3)")
                            .arg(m_options.listen_host)
                            .arg(m_options.listen_port)
                            .arg(QString::fromLocal8Bit(std::strerror(errno)))
                            .toStdString());
    // With port 0 the system picks a free port, so the one really bound is asked for.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_options.listen_port;
}

void HttpFrontend::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!m_daemon)
        return;
    // Every read handed over is answered and its connection resumed before the library
    // stops; reads coming in meanwhile are answered on the request threads.
    m_reads.stop();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

bool HttpFrontend::_access(MHD_Connection* c, const char* url, const char* method, const char* upload,
                           size_t* upload_size, void** state)
{
    HttpFrontend* self = this;
    auto* p = static_cast<Pending*>(*state);
    // A resumed connection without a queued response comes back here, and false makes the library
    // close it.
    if (p && p->failed)
        return false;
    if (!p) {
        p = new Pending;
        *state = p;
        if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            // Refused before a byte of it is read.
            const qint64 n = QByteArray(length).trimmed().toLongLong();
            if (n > self->m_options.max_body_bytes) {
                p->too_large = true;
                return self->_answer(c, url, method, p);
            }
            // The announced length is within the limit by now, so the reservation is bounded by
            // max_body_bytes.
            p->body.reserve(qsizetype(n));
        }
        return true;
    }
    if (*upload_size != 0) {
        if (p->too_large || p->body.size() + qint64(*upload_size) > self->m_options.max_body_bytes) {
            // A body without a length that grows too big: the connection is dropped.
            return false;
        }
        // Setting the size to zero tells the library that the whole piece was taken; bytes left
        // over would be offered again.
        p->body.append(upload, qsizetype(*upload_size));
        *upload_size = 0;
        return true;
    }
    // No data on a later call means that the body is complete.
    return self->_answer(c, url, method, p);
}

bool HttpFrontend::_answer(MHD_Connection* c, const char* url, const char* method, Pending* p)
{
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
    // The refused body is still unread on the connection, so no further request can follow on it.
    const bool close = p->too_large;
    if (!ServerCore::reads_orders(r))
        return _reply(c, r, close);
    // A read takes milliseconds of database time. On a thread of its own it neither waits
    // while this request thread answers the posts of the other connections it serves, nor
    // holds those posts up; the connection rests until its answer is queued.
    MHD_suspend_connection(c);
    // p outlives the task because a suspended connection is not completed. failed must be written
    // before the resume, since from then on a request thread may use or free p.
    m_reads.post([this, c, p, close, r = std::move(r)] {
        p->failed = !_reply(c, r, close);
        MHD_resume_connection(c);
    });
    return true;
}

bool HttpFrontend::_reply(MHD_Connection* c, const Request& r, bool close)
{
    Reply reply;
    // An exception must not leave through the C library's callback or the pool's thread, so it
    // becomes a 500.
    try {
        reply = m_core.handle(r);
    } catch (const std::exception& e) {
        server_log(QStringLiteral("request failed: %1").arg(QString::fromUtf8(e.what())));
        reply = Reply{500, "text/plain; charset=utf-8", "internal error\n", {}};
    }
    // The copy is needed because reply is gone when this method returns, before the body is sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(size_t(reply.body.size()), reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.constData());
    for (const auto& [name, value] : reply.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result rc = MHD_queue_response(c, unsigned(reply.status), response);
    // Gives up only this method's reference; a queued response is kept by the library until it is
    // sent.
    MHD_destroy_response(response);
    return rc == MHD_YES;
}

} // namespace korvane::server
