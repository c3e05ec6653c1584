/*
 * Follows an order feed over a NATS connection and stores its orders in the database in batches.
 * run() keeps one Session, driven by socket signals and a short tick, which moves from waiting
 * through connecting, handshake and subscribing to connected. A lost connection goes through
 * drop(), back to waiting with a growing pause. Incoming bytes pass through on_ready_read(),
 * on_frame() and on_message() into the batch, which flush() writes out. The session belongs to the
 * worker's thread; the counters can be read from others, so they are atomic or locked.
 */
#include "live/feed_client.h"

#include "base/app_info.h"
#include "base/applog.h"
#include "live/feed_order.h"
#include "live/nats_frame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace korvane {

namespace {

constexpr int DEFAULT_PORT = 4222;
// A server may raise its own limit; beyond this a message is skipped however the server
// describes itself, so that one frame never holds more memory than this.
constexpr qint64 MAX_ACCEPTED_PAYLOAD = 64LL * 1024 * 1024;
constexpr int TICK_MS = 20; // how often the loop looks at the stop flag and its deadlines

} // namespace

QString FeedAddress::shown() const
{
    // The password is left out because this text is written to the log.
    const QString who = user.isEmpty() ? QString() : user + u'@';
    return QStringLiteral("nats://%1%2:%3").arg(who, host).arg(port);
}

FeedAddress feed_address_for_region(const QString& server_key)
{
    // Also the answer for a key that matches neither name below.
    int port = 34222; // Europe
    if (server_key == QLatin1String("Americas"))
        port = 4222;
    else if (server_key == QLatin1String("Asia"))
        port = 24222;
    return {FEED_HOST, port, FEED_USER, FEED_PASSWORD};
}

std::optional<FeedAddress> parse_feed_url(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("nats") || url.host().isEmpty())
        return std::nullopt;
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    const int port = url.port(DEFAULT_PORT);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return FeedAddress{url.host(), port, url.userName(QUrl::FullyDecoded), url.password(QUrl::FullyDecoded)};
}

const std::optional<FeedAddress>& feed_override()
{
    // Evaluated once, at the first call: later changes of the variable have no effect, and the log
    // line appears a single time.
    static const std::optional<FeedAddress> address = [] {
        const QString raw = qEnvironmentVariable("KORVANE_FEED_URL");
        if (raw.trimmed().isEmpty())
            return std::optional<FeedAddress>();
        std::optional<FeedAddress> a = parse_feed_url(raw);
        // The value may carry a password: the refusal names the variable only.
        if (!a)
            log_warn(QStringLiteral("Адреса служб: KORVANE_FEED_URL не принят (нужен адрес nats://хост:порт)"));
        else
            log_info(QStringLiteral("Адреса служб: KORVANE_FEED_URL = %s"), a->shown());
        return a;
    }();
    return address;
}

FeedAddress feed_address(const QString& server_key)
{
    const std::optional<FeedAddress>& o = feed_override();
    return o ? *o : feed_address_for_region(server_key);
}

// ---- counters

FeedCounters::Snapshot FeedCounters::snapshot(qint64 now_ms) const
{
    Snapshot s;
    // These are read one by one outside the lock, so under load the totals may be slightly out of
    // step with each other.
    s.received = m_received.load();
    s.stored = m_stored.load();
    s.skipped_frames = m_skipped_frames.load();
    s.skipped_orders = m_skipped_orders.load();
    std::lock_guard guard(m_lock);
    s.connected = m_connected;
    s.reason = m_reason;
    s.connects = m_connects;
    s.last_order_ms = m_last_order_ms;
    const qint64 second = now_ms / 1000;
    // A slot counts only if its stamp lies within the last WINDOW seconds, so stale slots need no
    // clearing. If WINDOW were 60, at now_ms = 125500 the stamps 66 to 125 would count. now_ms
    // must come from the clock used for add_orders(), which is the monotonic one.
    for (int i = 0; i < WINDOW; ++i)
        if (m_bucket_second[i] > second - WINDOW && m_bucket_second[i] <= second)
            s.per_minute += m_buckets[i];
    return s;
}

void FeedCounters::set_connected(bool connected, const QString& reason)
{
    std::lock_guard guard(m_lock);
    // Only a change from disconnected to connected counts; repeating the same state does not.
    if (connected && !m_connected)
        ++m_connects;
    m_connected = connected;
    m_reason = connected ? QString() : reason;
}

void FeedCounters::add_orders(qint64 now_ms, qint64 n)
{
    if (n <= 0)
        return;
    const qint64 second = now_ms / 1000;
    const int at = int(second % WINDOW);
    std::lock_guard guard(m_lock);
    // The slots form a ring. If WINDOW were 60, seconds 5 and 65 would share slot 5, and the first
    // order of second 65 would discard the old count.
    if (m_bucket_second[at] != second) {
        m_bucket_second[at] = second;
        m_buckets[at] = 0;
    }
    m_buckets[at] += n;
    m_last_order_ms = now_ms;
}

// ---- client

FeedClient::FeedClient(Database& db, FeedAddress address, std::shared_ptr<FeedCounters> counters, Timing timing,
                       Clock clock)
    : m_db(db)
    , m_address(std::move(address))
    , m_counters(counters ? std::move(counters) : std::make_shared<FeedCounters>())
    , m_timing(timing)
    , m_clock(std::move(clock))
{
}

FeedClient::~FeedClient() = default;

// One run's state, kept on the worker's thread.
struct FeedClient::Session {
    // In waiting there is no connection, only a time for the next try. handshake waits for the
    // server's INFO, and subscribing for the PONG that confirms the subscription.
    enum class State { waiting, connecting, handshake, subscribing, connected };

    FeedClient& client;
    QTcpSocket socket;
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer clock;

    State state = State::waiting;
    // This and the other times below are milliseconds on `clock`, counted from the start of the
    // session. Zero makes the first tick connect at once.
    qint64 next_try_ms = 0;
    qint64 pause_ms = 0;
    qint64 deadline_ms = 0;
    qint64 last_in_ms = 0;
    int pings_out = 0;
    // When the current batch must be written; -1 means nothing is scheduled.
    qint64 flush_due_ms = -1;

    QByteArray buffer;
    qint64 skip = 0; // bytes of an oversized payload still to come
    qint64 max_payload = NATS_DEFAULT_MAX_PAYLOAD;
    QString server_error; // the last -ERR, the likely reason of the close that follows
    QList<LiveOrderRow> batch;
    QString received_text;
    qint64 received_second = -1;

    explicit Session(FeedClient& c)
        : client(c)
    {
        pause_ms = c.m_timing.first_pause.count();
        clock.start();
    }

    qint64 now() const { return clock.elapsed(); }

    void flush()
    {
        flush_due_ms = -1;
        if (batch.isEmpty())
            return;
        const qsizetype n = batch.size();
        try {
            client.m_db.live().ingest_orders(batch);
            client.m_counters->add_stored(n);
        } catch (...) {
            log_exc(QStringLiteral("Запись ордеров общего потока"));
        }
        // Cleared after a failed write as well: those rows are given up, so a failing database
        // cannot make the batch grow without end.
        batch.clear();
    }

    void drop(const QString& why)
    {
        // One broken connection can raise both an error and a disconnect; only the first report is
        // handled, so the pause is not doubled twice.
        if (state == State::waiting)
            return;
        state = State::waiting; // before abort(): it may report the close at once
        flush();
        socket.abort();
        buffer.clear();
        skip = 0;
        // A server usually names its reason in -ERR just before closing, which says more than the
        // socket's own message.
        const QString reason = server_error.isEmpty() ? why : server_error;
        server_error.clear();
        // Uses the pause before it is doubled. With a first pause of 1 s and a maximum of 30 s,
        // the waits are 1, 2, 4, 8, 16 and then 30 s.
        next_try_ms = now() + pause_ms;
        log_warn(QStringLiteral("Общий поток: нет связи (%s), новая попытка через %s с"), reason,
                 QString::number(double(pause_ms) / 1000.0, 'g', 3));
        pause_ms = std::min(pause_ms * 2, qint64(client.m_timing.max_pause.count()));
        client.m_counters->set_connected(false, reason);
        emit client.connection_changed(false, reason);
    }

    void connect_now()
    {
        state = State::connecting;
        // One deadline covers connecting, handshake and subscribing together; it is not renewed
        // between them.
        deadline_ms = now() + client.m_timing.connect_timeout.count();
        // The limit announced by the previous connection does not carry over to the new one.
        max_payload = NATS_DEFAULT_MAX_PAYLOAD;
        pings_out = 0;
        socket.connectToHost(client.m_address.host, quint16(client.m_address.port));
    }

    void on_tick()
    {
        if (client.m_stop.load()) {
            loop.quit();
            return;
        }
        const qint64 t = now();
        switch (state) {
        case State::waiting:
            if (t >= next_try_ms)
                connect_now();
            break;
        case State::connecting:
        case State::handshake:
        case State::subscribing:
            if (t >= deadline_ms)
                drop(QStringLiteral("timeout"));
            break;
        case State::connected:
            if (t - last_in_ms >= client.m_timing.ping_after.count()) {
                if (pings_out >= client.m_timing.max_pings_out) {
                    drop(QStringLiteral("no answer to PING"));
                    break;
                }
                socket.write("PING\r\n");
                ++pings_out;
                // Counted as activity to space the PINGs out. With max_pings_out at 2, a silent
                // server gets a PING after one and two periods of ping_after and is dropped after
                // the third. Other incoming data delays the next PING, but does not reset
                // pings_out as a PONG does.
                last_in_ms = t;
            }
            break;
        }
        if (flush_due_ms >= 0 && t >= flush_due_ms)
            flush();
    }

    const QString& received()
    {
        const qint64 ms = client.m_clock.epoch_ms();
        // The text has whole seconds, so it is formatted once per second and reused for the
        // messages that arrive within it.
        if (ms / 1000 != received_second) {
            received_second = ms / 1000;
            received_text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        }
        return received_text;
    }

    void on_message(const NatsFrame& f, qint64& orders)
    {
        client.m_counters->add_received(1);
        if (f.subject != FEED_SUBJECT.toLatin1()) {
            client.m_counters->add_skipped_order();
            return;
        }
        FeedOrderRead read = read_feed_order(f.payload, received());
        if (!read.row) {
            client.m_counters->add_skipped_order();
            return;
        }
        batch.append(std::move(*read.row));
        ++orders;
        // Set by the first row of a batch and not moved by later ones, so a steady stream cannot
        // put the write off.
        if (flush_due_ms < 0)
            flush_due_ms = now() + client.m_timing.flush_interval.count();
        if (batch.size() >= client.m_timing.flush_rows)
            flush();
    }

    // False when the connection was dropped.
    bool on_frame(const NatsStep& step, qint64& orders)
    {
        const NatsFrame& f = step.frame;
        switch (f.kind) {
        case NatsFrame::Kind::info:
            // INFO may also arrive later in a connection: the limit is then updated, but CONNECT
            // and SUB are not sent again.
            if (f.max_payload)
                max_payload = std::min(*f.max_payload, MAX_ACCEPTED_PAYLOAD);
            if (state == State::handshake) {
                socket.write(nats_connect_line(client.m_address.user, client.m_address.password,
                                               QStringLiteral("korvane"), QString::fromLatin1(APP_VERSION)));
                socket.write(nats_sub_line(FEED_SUBJECT.toLatin1(), "1"));
                // The server handles commands in order, so the PONG to this PING shows that it has
                // got past CONNECT and SUB.
                socket.write("PING\r\n");
                state = State::subscribing;
            }
            break;
        case NatsFrame::Kind::ping:
            socket.write("PONG\r\n");
            break;
        case NatsFrame::Kind::pong:
            pings_out = 0;
            if (state == State::subscribing) {
                state = State::connected;
                // The pause is reset here and not when the socket opens, so a server that accepts
                // connections but refuses the login is still retried ever more slowly.
                pause_ms = client.m_timing.first_pause.count();
                client.m_counters->set_connected(true);
                log_info(QStringLiteral("Общий поток: подключено к %s"), client.m_address.shown());
                emit client.connection_changed(true, {});
            }
            break;
        case NatsFrame::Kind::ok:
            break;
        case NatsFrame::Kind::err:
            server_error = f.text;
            log_warn(QStringLiteral("Общий поток: сервер ответил ошибкой: %s"), f.text);
            break;
        case NatsFrame::Kind::msg:
            // Messages may start to flow before the PONG arrives, so subscribing is accepted too.
            if (state != State::connected && state != State::subscribing) {
                client.m_counters->add_skipped_frame();
                break;
            }
            on_message(f, orders);
            break;
        case NatsFrame::Kind::bad:
        case NatsFrame::Kind::oversized:
            client.m_counters->add_skipped_frame();
            skip = step.skip;
            break;
        }
        return state != State::waiting;
    }

    void on_ready_read()
    {
        if (state == State::waiting)
            return;
        buffer += socket.readAll();
        last_in_ms = now();
        qint64 orders = 0;
        qsizetype at = 0;
        while (state != State::waiting) {
            // The rest of an oversized payload is thrown away unparsed as it arrives. With skip =
            // 1000 and 600 bytes at hand, all 600 are consumed and 400 remain for the next read.
            if (skip > 0) {
                const qsizetype n = qsizetype(std::min<qint64>(skip, buffer.size() - at));
                at += n;
                skip -= n;
                if (skip > 0)
                    break;
            }
            if (state == State::connecting) // INFO may come before connected() is seen
                state = State::handshake;
            // Frames are read at a moving offset, and the consumed part is removed once after the
            // loop. An incomplete frame stays in the buffer until more bytes arrive.
            const NatsStep step = next_nats_frame(QByteArrayView(buffer).sliced(at), max_payload);
            if (step.result == NatsStep::Result::need_more)
                break;
            if (step.result == NatsStep::Result::lost) {
                client.m_counters->add_skipped_frame();
                drop(step.error);
                return;
            }
            at += step.consumed;
            if (!on_frame(step, orders))
                return;
        }
        if (state == State::waiting)
            return;
        buffer.remove(0, at);
        client.m_counters->add_orders(client.m_clock.monotonic_ms(), orders);
    }
};

void FeedClient::run()
{
    Session s(*this);
    s.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The loop serves as context object: it was created on this thread, so the slots run here,
    // next to the session they change.
    connect(&s.socket, &QTcpSocket::connected, &s.loop, [&s] {
        // INFO may already have moved the state on, and it must not be set back.
        if (s.state == Session::State::connecting)
            s.state = Session::State::handshake;
    });
    connect(&s.socket, &QTcpSocket::readyRead, &s.loop, [&s] { s.on_ready_read(); });
    connect(&s.socket, &QTcpSocket::disconnected, &s.loop,
            [&s] { s.drop(QStringLiteral("the server closed the connection")); });
    connect(&s.socket, &QTcpSocket::errorOccurred, &s.loop,
            [&s](QAbstractSocket::SocketError) { s.drop(s.socket.errorString()); });
    connect(&s.tick, &QTimer::timeout, &s.loop, [&s] { s.on_tick(); });
    s.tick.start(TICK_MS);
    // Starts the first connection without waiting for a tick.
    s.on_tick();
    // A quit() issued by that first tick, before the loop runs, would have no effect, so the flag
    // is tested again.
    if (!m_stop.load())
        s.loop.exec();
    s.tick.stop();
    // In this state drop() does nothing, so a wanted end is not logged as a lost connection. The
    // last rows must therefore be flushed here.
    s.state = Session::State::waiting;
    s.flush();
    // Cuts the signal connections, not the network one, so abort() no longer calls back into the
    // session.
    s.socket.disconnect();
    s.socket.abort();
    m_counters->set_connected(false, {});
}

} // namespace korvane
