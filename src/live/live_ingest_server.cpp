#include "live/live_ingest_server.h"

#include "base/app_info.h"
#include "base/applog.h"
#include "live/http_request.h"
#include "live/notice_parse.h"
#include "live/packet_parse.h"

#include <QThread>
#include <QThreadStorage>

#include <algorithm>
#include <limits>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvane {

namespace {

// ---- the few socket calls that differ between Winsock and POSIX
#ifdef _WIN32
using sock_t = SOCKET;
const sock_t NO_SOCK = INVALID_SOCKET;
int sock_error()
{
    return WSAGetLastError();
}
bool would_block(int e)
{
    return e == WSAEWOULDBLOCK;
}
void sock_close(sock_t s)
{
    closesocket(s);
}
int sock_poll(pollfd* fds, size_t n, int timeout_ms)
{
    return WSAPoll(fds, ULONG(n), timeout_ms);
}
bool set_nonblocking(sock_t s)
{
    u_long one = 1;
    return ioctlsocket(s, FIONBIO, &one) == 0;
}
constexpr int SEND_FLAGS = 0;
void sockets_init()
{
    static const bool done = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)done;
}
#else
using sock_t = int;
constexpr sock_t NO_SOCK = -1;
int sock_error()
{
    return errno;
}
bool would_block(int e)
{
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}
void sock_close(sock_t s)
{
    ::close(s);
}
int sock_poll(pollfd* fds, size_t n, int timeout_ms)
{
    return ::poll(fds, nfds_t(n), timeout_ms);
}
bool set_nonblocking(sock_t s)
{
    const int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
void sockets_init() { }
#endif

using steady = std::chrono::steady_clock;

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(quint16(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

QByteArray make_reply(int code, const char* reason, const QByteArray& body)
{
    QByteArray out;
    out.reserve(160 + body.size());
    out += "HTTP/1.0 ";
    out += QByteArray::number(code);
    out += ' ';
    out += reason;
    out += "\r\nServer: Korvane-Live/";
    out += APP_VERSION;
    out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

const QByteArray& reply_ok()
{
    static const QByteArray r = make_reply(200, "OK", QByteArrayLiteral("ok"));
    return r;
}

// Sends what it can within `timeout`; a client that does not read loses its answer.
void send_all(sock_t fd, const QByteArray& data, std::chrono::milliseconds timeout)
{
    const auto deadline = steady::now() + timeout;
    qsizetype sent = 0;
    while (sent < data.size()) {
        const auto n = ::send(fd, data.constData() + sent, int(data.size() - sent), SEND_FLAGS);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && would_block(sock_error())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
            if (left.count() <= 0)
                return;
            pollfd p{};
            p.fd = fd;
            p.events = POLLOUT;
            sock_poll(&p, 1, int(left.count()));
            continue;
        }
        return;
    }
}

// A refusal sent from the accepting thread: small, so one non-blocking send suffices.
void refuse(sock_t fd, int code, const char* reason)
{
    const QByteArray r = make_reply(code, reason, QByteArray(reason));
    (void)::send(fd, r.constData(), int(r.size()), SEND_FLAGS);
}

} // namespace

const QString LiveIngestServer::BANNER = QStringLiteral("Korvane \u2014 live receiver");

struct LiveIngestServer::Conn {
    sock_t fd = NO_SOCK;
    QByteArray buf;
    std::optional<HttpHead> head;
    steady::time_point deadline;
    quint64 accepted = 0; // accept order: lower is older
    qint64 reserved = 0;  // bytes of the shared body pool held
    bool waiting_for_pool = false;
};

struct LiveIngestServer::Job {
    sock_t fd = NO_SOCK;
    HttpRequest request; // the head; the body stays in `raw`
    QByteArray raw;      // every byte read from the connection
    qsizetype body_from = 0;
    qsizetype body_size = 0;
    qint64 reserved = 0;
};

namespace {
// Read buffers go back from the request threads to the accepting thread for the next
// connections, so that one thread's memory is not freed on another at every request.
constexpr std::size_t SPARE_BUFFERS = 64;
constexpr qsizetype SPARE_BUFFER_MAX = 256 * 1024;
constexpr qsizetype READ_BUFFER = 16 * 1024;
} // namespace

LiveIngestServer::LiveIngestServer(Database& db, int port, ErrorCallback on_error)
    : m_db(db)
    , m_port(port)
    , m_on_error(std::move(on_error))
{
}

LiveIngestServer::~LiveIngestServer()
{
    try {
        stop();
    } catch (...) {
        log_exc(QStringLiteral("Приёмник: сбой при остановке"));
    }
}

void LiveIngestServer::set_clock(Clock clock)
{
    m_clock = std::move(clock);
}
void LiveIngestServer::set_limits(const Limits& limits)
{
    m_limits = limits;
}

int LiveIngestServer::worker_count() const
{
    // Parsing is all a request thread does, so more threads than cores only contend.
    const int cores = QThread::idealThreadCount(); // the cores this process may run on
    return std::min(std::max(1, m_limits.max_workers), std::max(2, cores));
}

QString LiveIngestServer::_norm_item_id(const QJsonValue& item_type_id, const QJsonValue& enchantment_level)
{
    return norm_item_id(item_type_id, enchantment_level);
}

QString LiveIngestServer::_now_text() const
{
    const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    // Formatting a date costs more than parsing a small packet: each request thread keeps
    // the text of the current second, and the rows of that second share it.
    // (QThreadStorage, not thread_local: with MinGW a thread_local QString is destroyed
    // after its storage is freed, which corrupts the heap when a request thread ends.)
    struct SecondText {
        qint64 second = std::numeric_limits<qint64>::min();
        QString text;
    };
    static QThreadStorage<SecondText*> t_now;
    if (!t_now.hasLocalData())
        t_now.setLocalData(new SecondText);
    SecondText& now = *t_now.localData();
    const qint64 ms = m_clock.epoch_ms();
    const qint64 second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    if (second != now.second) {
        now.text = QDateTime::fromSecsSinceEpoch(second, Qt::UTC).toString(format);
        now.second = second;
    }
    return now.text;
}

bool LiveIngestServer::start()
{
    if (m_running.load())
        return true;
    m_post_count = 0;
    m_last_contact_ns = -1;

    sockets_init();
    const sock_t fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == NO_SOCK)
        throw ReceiverBindError(qt_error_string(sock_error()).toStdString());
    int one = 1;
#ifdef _WIN32
    // SO_REUSEADDR on Windows would let us take a port another program listens on.
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
#else
    // Lets a restart bind while connections of the last run linger in TIME_WAIT; a port
    // another program listens on still fails.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    const sockaddr_in addr = loopback(m_port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 511) != 0 ||
        !set_nonblocking(fd)) {
        const int err = sock_error();
        sock_close(fd);
        throw ReceiverBindError(qt_error_string(err).toStdString());
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    m_bound_port = ntohs(bound.sin_port);
    m_listen = qintptr(fd);

    {
        std::lock_guard lk(m_jobs_lock);
        m_workers_quit = false;
    }
    m_serving = true;
    m_server_thread = QThread::create([this] { _serve_loop(); });
    m_server_thread->setObjectName(QString::fromLatin1(SERVER_THREAD_NAME));
    m_server_thread->start();

    m_stop = false;
    m_flush_now = false;
    m_flush_running = true;
    m_flush_thread = QThread::create([this] { _flush_loop(); });
    m_flush_thread->setObjectName(QString::fromLatin1(FLUSH_THREAD_NAME));
    m_flush_thread->start();

    m_running = true;
    return true;
}

void LiveIngestServer::stop()
{
    if (m_server_thread) {
        try {
            m_serving = false;
            // Wake the accepting thread out of its poll with a connection of our own.
            const sock_t waker = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (waker != NO_SOCK) {
                set_nonblocking(waker);
                const sockaddr_in addr = loopback(m_bound_port.load());
                (void)::connect(waker, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            }
            m_server_thread->wait();
            if (waker != NO_SOCK)
                sock_close(waker);
            sock_close(sock_t(m_listen));
        } catch (...) {
            log_exc(QStringLiteral("Приёмник: сбой при остановке HTTP-сервера"));
        }
        delete m_server_thread;
        m_server_thread = nullptr;
        m_listen = -1;
        m_running = false;

        // Requests that arrived whole are still answered and their packets kept.
        {
            std::lock_guard lk(m_jobs_lock);
            m_workers_quit = true;
        }
        m_jobs_cv.notify_all();
        for (auto& t : m_workers)
            t.join();
        m_workers.clear();
        m_idle_workers = 0;
    }
    m_running = false;

    if (m_flush_thread) {
        {
            std::lock_guard lk(m_stop_lock);
            m_stop = true;
        }
        m_stop_cv.notify_all();
        // The flush thread uses this object: it is waited for until it ends, never left
        // running behind it.
        if (!m_flush_thread->wait(3000)) {
            log_warn(QStringLiteral("Приёмник: запись в базу идёт дольше 3 с, ожидание"));
            m_flush_thread->wait();
        }
        delete m_flush_thread;
        m_flush_thread = nullptr;
    }
    {
        std::lock_guard lk(m_buffer_lock);
        m_flush_running = false; // nobody would make room any more: handle() stops waiting
    }
    m_room_cv.notify_all();
    _flush();
}

void LiveIngestServer::mark_contact()
{
    m_post_count.fetch_add(1);
    m_last_contact_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
}

QPair<qint64, std::optional<double>> LiveIngestServer::contact_info() const
{
    const qint64 last = m_last_contact_ns.load();
    const qint64 count = m_post_count.load();
    if (last < 0)
        return {count, std::nullopt};
    const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
    return {count, double(now - last) / 1e9};
}

void LiveIngestServer::on_error(const QString& text)
{
    if (!m_on_error)
        return;
    try {
        m_on_error(text);
    } catch (...) {
        log_exc(QStringLiteral("Приёмник: сбой обработчика ошибок"));
    }
}

void LiveIngestServer::handle(const QString& topic, QByteArrayView body)
{
    const QString received = _now_text();
    if (topic == TOPIC_MARKET_NOTIFICATIONS) {
        // The journal's times are local, so a mail carries the local time it came in.
        const QString local = m_clock.local().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        std::optional<MarketNotice> notice = parse_market_notice(body, local);
        std::lock_guard lk(m_buffer_lock);
        if (notice)
            m_notices.append(std::move(*notice));
        m_packet_counts[topic] += 1;
        m_last_packet = received;
        return;
    }
    ParsedPacket packet = parse_packet(topic, body, received);
    const qsizetype items = packet.orders.size() + packet.gold.size();
    bool flush_now = false;
    {
        std::unique_lock lk(m_buffer_lock);
        // Full buffers are written first; a packet bigger than the whole allowance still
        // goes into empty ones.
        if (items > 0)
            m_room_cv.wait(lk, [&] {
                return m_pending == 0 || m_pending + items <= m_limits.max_pending || !m_flush_running.load();
            });
        if (!packet.orders.isEmpty())
            m_orders.push_back(std::move(packet.orders));
        if (!packet.gold.isEmpty())
            m_gold.append(std::move(packet.gold));
        m_packet_counts[topic] += 1;
        m_last_packet = received;
        m_pending += items;
        flush_now = m_pending >= m_limits.flush_pending && m_flush_running.load() && !m_flush_now.load();
    }
    if (flush_now) {
        {
            std::lock_guard lk(m_stop_lock);
            m_flush_now = true;
        }
        m_stop_cv.notify_all();
    }
}

void LiveIngestServer::_flush()
{
    std::vector<QList<LiveOrderRow>> packets;
    QList<GoldPair> gold;
    QList<MarketNotice> notices;
    QHash<QString, qint64> counts;
    std::optional<QString> last;
    {
        std::lock_guard lk(m_buffer_lock);
        packets.swap(m_orders);
        gold.swap(m_gold);
        notices.swap(m_notices);
        counts.swap(m_packet_counts);
        last = m_last_packet;
        m_pending = 0;
    }
    m_room_cv.notify_all();
    QList<LiveOrderRow> orders;
    if (packets.size() == 1) {
        orders = std::move(packets.front());
    } else if (!packets.empty()) {
        qsizetype n = 0;
        for (const auto& p : packets)
            n += p.size();
        orders.reserve(n);
        for (auto& p : packets)
            for (LiveOrderRow& row : p)
                orders.append(std::move(row));
    }
    packets.clear();
    if (!orders.isEmpty())
        m_db.live().ingest_orders(orders);
    if (!gold.isEmpty())
        m_db.live().ingest_gold(gold);
    if (last)
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            m_db.live().bump_stat(it.key(), *last, it.value());
    if (!notices.isEmpty()) {
        const qsizetype fresh = m_db.notices().add_notices(notices);
        if (m_on_notices) {
            try {
                m_on_notices(fresh);
            } catch (...) {
                log_exc(QStringLiteral("Приёмник: сбой обработчика почты"));
            }
        }
    }
}

void LiveIngestServer::_flush_loop()
{
    auto next = steady::now() + m_limits.flush_interval;
    while (!m_stop.load()) {
        {
            std::unique_lock lk(m_stop_lock);
            m_stop_cv.wait_until(lk, next, [this] { return m_stop.load() || m_flush_now.load(); });
            m_flush_now = false;
        }
        // The pause is counted from the start of a flush: after a long one (a burst to
        // write) the next follows at once instead of letting the buffers pile up.
        next = steady::now() + m_limits.flush_interval;
        try {
            _flush();
        } catch (const std::exception& e) {
            on_error(QStringLiteral("flush: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            on_error(QStringLiteral("flush: unknown error"));
        }
    }
}

bool LiveIngestServer::_host_allowed(const QByteArray& host) const
{
    QByteArrayView name = host;
    const qsizetype colon = host.lastIndexOf(':');
    if (colon >= 0) {
        bool ok = false;
        const int port = host.sliced(colon + 1).toInt(&ok);
        if (!ok || port != m_bound_port.load())
            return false;
        name = name.first(colon);
    }
    return name == "127.0.0.1" || name.compare("localhost", Qt::CaseInsensitive) == 0;
}

void LiveIngestServer::_dispatch(Conn&& conn)
{
    auto* job = new Job;
    job->fd = conn.fd;
    job->request = std::move(conn.head->request);
    job->raw = std::move(conn.buf); // handed over, not copied
    job->body_from = conn.head->head_size;
    job->body_size = qsizetype(conn.head->content_length);
    job->reserved = conn.reserved;
    conn.fd = NO_SOCK;
    conn.reserved = 0;

    bool wake = false;
    {
        std::lock_guard lk(m_jobs_lock);
        m_jobs.push_back(job);
        if (m_idle_workers == 0 && int(m_workers.size()) < worker_count())
            m_workers.emplace_back([this] { _worker_loop(); });
        else
            wake = m_idle_workers > 0;
    }
    if (wake)
        m_jobs_cv.notify_one();
}

void LiveIngestServer::_worker_loop()
{
    std::unique_lock lk(m_jobs_lock);
    for (;;) {
        while (m_jobs.empty() && !m_workers_quit) {
            ++m_idle_workers;
            m_jobs_cv.wait(lk);
            --m_idle_workers;
        }
        if (m_jobs.empty())
            return;
        Job* job = m_jobs.front();
        m_jobs.pop_front();
        lk.unlock();
        try {
            _serve(*job);
        } catch (...) {
            log_exc(QStringLiteral("Приёмник: сбой обработки запроса"));
        }
        sock_close(job->fd);
        m_pool_used.fetch_sub(job->reserved);
        QByteArray raw = std::move(job->raw);
        delete job;
        const bool keep = raw.isDetached() && raw.capacity() <= SPARE_BUFFER_MAX;
        if (keep)
            raw.resize(0); // keeps its memory
        lk.lock();
        if (keep && m_spare_buffers.size() < SPARE_BUFFERS)
            m_spare_buffers.push_back(std::move(raw));
    }
}

void LiveIngestServer::_serve(Job& job)
{
    const HttpRequest& req = job.request;

    // A page in the user's browser can reach 127.0.0.1 too (a cross-site POST, or DNS
    // rebinding under its own host name). The capture client sends no Origin and names
    // the loopback host; anything else could plant forged orders and is kept out.
    const std::optional<QByteArray> host = req.header("Host");
    if (req.header_count("Origin") > 0 || req.header_count("Host") != 1 || !_host_allowed(*host)) {
        send_all(job.fd, make_reply(403, "Forbidden", QByteArrayLiteral("forbidden")), m_limits.request_timeout);
        return;
    }

    if (req.method == "GET") {
        static const QByteArray banner = make_reply(200, "OK", BANNER.toUtf8());
        send_all(job.fd, banner, m_limits.request_timeout);
        return;
    }
    if (req.method != "POST") {
        send_all(job.fd, make_reply(501, "Not Implemented", QByteArrayLiteral("not implemented")),
                 m_limits.request_timeout);
        return;
    }

    mark_contact();
    qsizetype skip = 0;
    while (skip < req.target.size() && req.target[skip] == '/')
        ++skip;
    const QString topic = QString::fromUtf8(QByteArrayView(req.target).sliced(skip));
    try {
        handle(topic, QByteArrayView(job.raw).sliced(job.body_from, job.body_size));
    } catch (const std::exception& e) {
        on_error(topic + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    }
    send_all(job.fd, reply_ok(), m_limits.request_timeout);
}

void LiveIngestServer::_serve_loop()
{
    const sock_t listen_fd = sock_t(m_listen);
    const HttpLimits http{m_limits.max_header_bytes, m_limits.max_body_bytes};
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    std::vector<char> chunk(64 * 1024);
    std::vector<QByteArray> stock; // spare read buffers taken from the request threads

    const auto fresh_buffer = [&] {
        if (stock.empty()) {
            std::lock_guard lk(m_jobs_lock);
            stock.swap(m_spare_buffers);
        }
        QByteArray b;
        if (!stock.empty()) {
            b = std::move(stock.back());
            stock.pop_back();
        } else {
            b.reserve(READ_BUFFER);
        }
        return b;
    };

    const auto release = [this](Conn& c) {
        if (c.fd != NO_SOCK)
            sock_close(c.fd);
        c.fd = NO_SOCK;
        m_pool_used.fetch_sub(c.reserved);
        c.reserved = 0;
    };
    // A body above the small size waits for room in the shared pool, so that a few
    // huge uploads cannot hold gigabytes while ordinary packets keep flowing.
    const auto reserve = [this](Conn& c) {
        const qint64 need = c.head->content_length;
        if (need <= m_limits.small_body_bytes || c.reserved > 0)
            return true;
        qint64 used = m_pool_used.load();
        while (used + need <= m_limits.body_pool_bytes)
            if (m_pool_used.compare_exchange_weak(used, used + need)) {
                c.reserved = need;
                return true;
            }
        return false;
    };
    // true: the connection is finished with (dispatched or refused)
    const auto advance = [&](Conn& c) -> bool {
        if (!c.head) {
            HttpHead head = parse_http_head(c.buf, http);
            switch (head.status) {
            case HttpParse::incomplete:
                return false;
            case HttpParse::bad_length:
                return true; // dropped without an answer
            case HttpParse::malformed:
                refuse(c.fd, 400, "Bad Request");
                return true;
            case HttpParse::header_too_large:
                refuse(c.fd, 431, "Request Header Fields Too Large");
                return true;
            case HttpParse::body_too_large:
                refuse(c.fd, 413, "Payload Too Large");
                return true;
            case HttpParse::complete:
                c.head = std::move(head);
                break;
            }
        }
        if (!reserve(c)) {
            c.waiting_for_pool = true;
            return false;
        }
        c.waiting_for_pool = false;
        const qint64 need = c.head->head_size + c.head->content_length;
        if (c.buf.size() < need) {
            if (c.buf.capacity() < need)
                c.buf.reserve(qsizetype(need));
            return false;
        }
        _dispatch(std::move(c));
        return true;
    };

    // At the cap, a connection that has not sent its whole head yet gives way to a new one,
    // the oldest first: a local program holding hundreds of half-open connections must not
    // keep the capture client waiting for their time-outs. Connections with a head are
    // being served and are never dropped. Returns whether one was dropped.
    quint64 accepted = 0;
    const auto drop_oldest_half_open = [&]() -> bool {
        size_t oldest = conns.size();
        for (size_t i = 0; i < conns.size(); ++i)
            if (!conns[i].head && (oldest == conns.size() || conns[i].accepted < conns[oldest].accepted))
                oldest = i;
        if (oldest == conns.size())
            return false;
        release(conns[oldest]);
        if (oldest + 1 != conns.size())
            std::swap(conns[oldest], conns.back());
        conns.pop_back();
        return true;
    };
    // Accepted per round at most, so that the heads of the connections just accepted are read
    // before a flood of newer ones could make them the oldest.
    constexpr int ACCEPT_PER_ROUND = 64;

    try {
        while (m_serving.load()) {
            const bool accepting = int(conns.size()) < m_limits.max_connections ||
                                   std::any_of(conns.begin(), conns.end(), [](const Conn& c) { return !c.head; });
            auto now = steady::now();
            auto next = now + std::chrono::milliseconds(500);
            fds.clear();
            fds.push_back(pollfd{});
            fds.back().fd = listen_fd;
            fds.back().events = accepting ? POLLIN : 0;
            for (auto& c : conns) {
                if (c.waiting_for_pool && reserve(c))
                    c.waiting_for_pool = false;
                fds.push_back(pollfd{});
                fds.back().fd = c.fd;
                fds.back().events = c.waiting_for_pool ? 0 : POLLIN;
                next = std::min(next, c.deadline);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            sock_poll(fds.data(), fds.size(), int(std::max<qint64>(wait, 0)) + 1);
            if (!m_serving.load())
                break;
            now = steady::now();

            for (size_t i = conns.size(); i-- > 0;) {
                Conn& c = conns[i];
                bool done = false;
                if (fds[i + 1].revents != 0) {
                    // A pending body cannot be read before the pool has room; otherwise
                    // read what is there and look at it after every piece.
                    while (!done && !c.waiting_for_pool) {
                        const auto n = ::recv(c.fd, chunk.data(), int(chunk.size()), 0);
                        if (n > 0) {
                            c.buf.append(chunk.data(), n);
                            done = advance(c);
                            continue;
                        }
                        if (n < 0 && would_block(sock_error()))
                            break;
                        done = true; // closed by the client or failed before the request was whole
                        break;
                    }
                }
                if (!done && c.head)
                    done = advance(c); // the pool may have had room since, and the body be whole
                if (!done && now >= c.deadline)
                    done = true; // not whole in time: dropped without an answer
                if (done) {
                    release(c);
                    if (i + 1 != conns.size())
                        std::swap(c, conns.back());
                    conns.pop_back();
                }
            }

            if (accepting && (fds[0].revents & POLLIN)) {
                for (int n = 0; n < ACCEPT_PER_ROUND; ++n) {
                    const sock_t fd = ::accept(listen_fd, nullptr, nullptr);
                    if (fd == NO_SOCK)
                        break;
                    if (int(conns.size()) >= m_limits.max_connections && !drop_oldest_half_open()) {
                        sock_close(fd); // every connection is being served: the newcomer tries again
                        break;
                    }
                    if (!set_nonblocking(fd)) {
                        sock_close(fd);
                        continue;
                    }
                    Conn c;
                    c.fd = fd;
                    c.buf = fresh_buffer();
                    c.deadline = now + m_limits.request_timeout;
                    c.accepted = ++accepted;
                    conns.push_back(std::move(c));
                }
            }
        }
    } catch (...) {
        log_exc(QStringLiteral("Приёмник: сбой цикла приёма"));
    }
    for (auto& c : conns)
        release(c);
}

} // namespace korvane
