#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace korvane::test {

// One request as the fake saw it. Header names are lower-cased; the path is still
// percent-encoded, exactly as it came over the wire.
struct HttpRequestRecord {
    QString method;
    QString path;
    QString query; // after "?", undecoded; empty when there was none
    QMap<QString, QString> headers;
    QByteArray body;
    qint64 received_ms = 0; // monotonic, see FakeHttpServer::now_ms()
    qint64 replied_ms = -1; // -1 while no answer has gone out

    QString header(const QString& name) const { return headers.value(name.toLower()); }
    QUrlQuery query_items() const { return QUrlQuery(query); }
};

// What the fake answers. `kind` covers the misbehaviours a client must survive.
struct HttpReply {
    enum class Kind {
        Normal,  // status, headers, body, then the connection stays open
        Never,   // nothing is ever sent; the connection stays open
        Endless, // status and headers, then body bytes trickle forever
        Drop,    // the connection is closed without an answer
    };
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Kind kind = Kind::Normal;
    int delay_ms = -1; // -1: the server's latency
    bool gzip = false; // body sent gzip-compressed with Content-Encoding: gzip

    static HttpReply json(const QByteArray& body, int status = 200);
    static HttpReply bytes(const QByteArray& body, const QByteArray& content_type, int status = 200);
    static HttpReply status_only(int status, const QByteArray& text = {});
    // The market-price service's throttle answer: plain text, RateLimit-* headers, no Retry-After.
    static HttpReply rate_limited(qint64 reset_epoch_s, int limit = 180);
    static HttpReply never();
    static HttpReply endless();
    static HttpReply drop();
};

struct RateWindow {
    int limit = 0;
    int window_ms = 0;
};

class FakeHttpServerCore;

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, running on its own
// thread so that a test may block its own thread while the client talks to it.
// Every knob may be set from any thread at any time.
class FakeHttpServer final {
    Q_DISABLE_COPY_MOVE(FakeHttpServer)
public:
    using Handler = std::function<HttpReply(const HttpRequestRecord&)>;

    explicit FakeHttpServer(Handler handler = {});
    ~FakeHttpServer();

    quint16 port() const { return m_port; }
    QString base_url() const; // "http://127.0.0.1:<port>"

    void set_handler(Handler handler);
    void set_latency(int ms);
    // Replies handed out before the handler is asked, one per request whose path starts
    // with `path_prefix` (every request for an empty prefix), in order.
    void script(const QList<HttpReply>& replies, const QString& path_prefix = {});
    void clear_script();
    // Sliding windows over arrival times of requests whose path starts with `path_prefix`;
    // a request beyond any window's limit is answered 429 like the real service does.
    void set_rate_limits(const QList<RateWindow>& windows, const QString& path_prefix = {});

    QList<HttpRequestRecord> requests() const;
    QList<HttpRequestRecord> requests_to(const QString& path_prefix) const;
    int request_count() const;
    int rate_limited_count() const; // 429s produced by the rate-limit windows
    // Most requests under `path_prefix` that were open (received, not yet answered) at once.
    int max_concurrent(const QString& path_prefix = {}) const;
    void clear_requests();

    static qint64 now_ms();

private:
    friend class FakeHttpServerCore;
    struct Decision {
        HttpReply reply;
        int index = 0;
    };
    Decision decide(HttpRequestRecord record);
    void mark_replied(int index);

    mutable std::mutex m_mutex;
    Handler m_handler;
    int m_latency_ms = 0;
    QList<QPair<QString, HttpReply>> m_script;
    QList<RateWindow> m_windows;
    QString m_window_prefix;
    QList<qint64> m_window_arrivals;
    QList<HttpRequestRecord> m_requests;
    QList<int> m_request_seq; // parallel to m_requests, for answers that come after a clear
    int m_seq = 0;
    int m_rate_limited = 0;

    QThread* m_thread = nullptr;
    FakeHttpServerCore* m_core = nullptr;
    quint16 m_port = 0;
};

// gzip member (RFC 1952) of `data`, for replies that test the client's decoding.
QByteArray gzip_compress(const QByteArray& data);

} // namespace korvane::test
