/*
 * Runs a data server inside the test process and talks to it over plain blocking sockets, so that
 * tests see the bytes a real client would. LocalServer starts the core and the HTTP front end over
 * one store, and the fixture's start() builds it from the test options. HttpConnection sends raw
 * requests and keeps received bytes in a buffer, so several answers can be read in turn from one
 * connection. The core_ functions skip the sockets and build a request to hand straight to the
 * core.
 */
#include "server_util.h"

#include "capture_client_fixtures.h"

#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace korvane::test {

// Counts from the test's own clock, not the system's, so times stay in step when a test moves it.
// A negative number gives a time in the past.
QString ServerClock::text(qint64 minutes_from_now) const
{
    return server::utc_text(QDateTime::fromSecsSinceEpoch(secs->load() + minutes_from_now * 60, Qt::UTC));
}

server::ServerOptions test_options()
{
    server::ServerOptions o;
    // Port 0 lets the system pick a free one, so tests can run side by side; the number is asked
    // of the front end after it has started.
    o.listen_port = 0;
    // Zero switches the request budgets off. Every test client comes from this machine, and
    // together they would soon use up one address's budget.
    o.posts_per_minute = 0;
    o.reads_per_minute = 0;
    o.reads_per_5_minutes = 0;
    o.threads = 4;
    o.timeout_sec = 5;
    o.flush_ms = 20;
    return o;
}

LocalServer::LocalServer(std::unique_ptr<server::OrderStore> s, server::ServerOptions o, const ServerClock& clock)
    : options(std::move(o))
    , store(std::move(s))
{
    // The core and the front end are given the members, because the parameters have been moved
    // from. The core starts first, so that it is running when the first request comes in.
    core = std::make_unique<server::ServerCore>(options, *store, clock.fn());
    core->start();
    http = std::make_unique<server::HttpFrontend>(*core, options);
    http->start();
}

LocalServer::~LocalServer()
{
    // The reverse of the start: no request may reach the core once it has stopped.
    http->stop();
    core->stop();
}

QString LocalServer::url() const
{
    QString u = QStringLiteral("http://127.0.0.1:%1").arg(http->port());
    // The key is the first part of the path: with the key k3y the address ends in "/k3y".
    if (!options.key.isEmpty())
        u += u'/' + options.key;
    return u;
}

// Header names match in any case, and of a repeated header the first value is returned.
std::optional<QByteArray> HttpAnswer::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

HttpConnection::HttpConnection(int port, const char* source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to another loopback address makes the server see a different client. The port stays
    // zero, so the system chooses it.
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        // A failed connection leaves -1, which connected() can report and the destructor does not
        // close.
        m_fd = -1;
    }
}

HttpConnection::~HttpConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HttpConnection::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from where it stopped.
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would end the whole
        // test program with SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

HttpAnswer HttpConnection::read(int timeout_ms)
{
    HttpAnswer a;
    // One deadline for the whole answer: a server that sends a byte now and then does not extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The buffer is searched before anything is received, as the last read may have left a
        // whole answer in it.
        const qsizetype head_end = m_buffer.indexOf("\r\n\r\n");
        if (head_end >= 0) {
            const QList<QByteArray> lines = m_buffer.left(head_end).split('\n');
            qint64 length = 0;
            // The head is parsed again after each piece until the body is complete, so the headers
            // of the last pass must go.
            a.headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    a.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
            }
            if (const auto cl = a.header("Content-Length"))
                length = cl->toLongLong();
            // The 4 is the blank line after the head. With a head of 100 bytes and a length of 2,
            // the answer is complete at 106 bytes; whatever follows stays for the next read.
            if (m_buffer.size() >= head_end + 4 + length) {
                const QList<QByteArray> status = lines[0].split(' ');
                a.status = status.size() > 1 ? status[1].toInt() : 0;
                a.body = m_buffer.mid(head_end + 4, length);
                m_buffer.remove(0, head_end + 4 + length);
                return a;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A timeout gives a blank answer, but the bytes received so far stay in the buffer and a
        // later read can go on from them.
        if (left.count() <= 0)
            return HttpAnswer{};
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return HttpAnswer{};
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // Zero is an orderly end and a negative number an error such as a reset; both count as
        // closed. A new answer is returned because the other may already hold headers.
        if (n <= 0) {
            HttpAnswer closed;
            closed.closed = true;
            return closed;
        }
        m_buffer.append(buf, n);
    }
}

HttpAnswer HttpConnection::request(const QByteArray& bytes, int timeout_ms)
{
    // A failed write is reported as a closed connection, without waiting for an answer.
    if (!write(bytes))
        return HttpAnswer{0, {}, {}, true};
    return read(timeout_ms);
}

QByteArray get_request(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Korvane/live\r\n\r\n";
}

HttpAnswer http_get(int port, const QByteArray& target)
{
    HttpConnection c(port);
    return c.request(get_request(target));
}

HttpAnswer http_post(int port, const QByteArray& path, const QByteArray& body)
{
    HttpConnection c(port);
    return c.request(client_request(path, body, quint16(port)));
}

server::Request core_request(const QByteArray& method, const QString& path, const QByteArray& body, const QString& peer)
{
    server::Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.peer = QHostAddress(peer);
    return r;
}

server::Request core_get(const QString& path_and_query, const QString& peer)
{
    const qsizetype q = path_and_query.indexOf(u'?');
    server::Request r = core_request("GET", q < 0 ? path_and_query : path_and_query.left(q), {}, peer);
    // Only the query is decoded, so "T6_CAPE%2CT5_2H_BOW%402" becomes "T6_CAPE,T5_2H_BOW@2"; the
    // path is passed on as given.
    if (q >= 0)
        for (const auto& [k, v] : QUrlQuery(path_and_query.mid(q + 1)).queryItems(QUrl::FullyDecoded))
            r.query.insert(k, v);
    return r;
}

void LocalServerTest::start(const std::function<void(server::ServerOptions&)>& adjust)
{
    server::ServerOptions o = test_options();
    // The test's changes come after the defaults and so win over them.
    if (adjust)
        adjust(o);
    server = std::make_unique<LocalServer>(server::open_store(dir.filePath(QStringLiteral("s.db"))), o, clock);
}

} // namespace korvane::test
