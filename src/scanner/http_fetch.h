#pragma once

#include "base/clock.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace korvane {

class RateBudget;

// How long the fetcher waits. Tests shrink `pause_scale` so that the spoken pauses
// (1 s, 2 s, 4 s …) pass in milliseconds; the log still names the full seconds.
struct HttpTiming {
    double pause_scale = 1.0;
    int json_timeout_ms = 30000;
    int bytes_timeout_ms = 15000;
    Clock clock; // its wall time is compared with RateLimit-Reset
};

// One answer as it came, or why none came.
struct HttpResponse {
    int status = 0; // 0: no answer (connection failure, time-out, cancellation)
    QByteArray body;
    QString error; // empty on status 200-399
    bool timed_out = false;
    std::optional<qint64> rate_limit_reset; // RateLimit-Reset, epoch seconds
};

struct JsonResult {
    enum class Status {
        Ok,      // the body was JSON
        Failed,  // every attempt failed: no value
        BadBody, // an answer came but it is not JSON
        Stopped, // the stop check said so before an attempt
    };
    Status status = Status::Failed;
    QJsonDocument doc;
    QByteArray body; // with a deferred parse: the answer as it came, for parse_json()
    bool ok() const { return status == Status::Ok; }
};

// Parses a deferred JSON result in place: Ok with its document, or BadBody.
void parse_json(JsonResult& result);

// The asynchronous HTTP client of one worker: GETs with a total time-out, the JSON
// request with retries and doubling pause, the byte request, pacing for one host, and
// cancellation of everything pending. Lives and is used on one thread; callbacks run
// on it and never run after cancel_all().
class HttpFetcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpFetcher)
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using LogFn = std::function<void(const QString&)>;

    // Bodies beyond this end the request as failed: a prices answer for 40 ids is well
    // under a megabyte, and a body that never ends must not eat the memory meanwhile.
    static constexpr qint64 MAX_BODY_BYTES = 32 * 1024 * 1024;

    explicit HttpFetcher(QObject* parent = nullptr);
    ~HttpFetcher() override;

    void set_timing(HttpTiming timing);
    void set_log(LogFn log) { m_log = std::move(log); }
    void set_stop_check(std::function<bool()> stopped) { m_stopped = std::move(stopped); }
    // Requests to the host and port of `base` wait for `budget` (not owned; null: none).
    void pace_host(const QUrl& base, RateBudget* budget);

    // One GET; `done` gets the answer whatever it is.
    void send(const QUrl& url, int timeout_ms, std::function<void(const HttpResponse&)> done,
              const Headers& headers = {});
    // JSON request with `attempts` tries, pausing 1, 2, 4 … s between them; a 429 that
    // names its reset waits until then instead (at most 60 s).
    // With `defer_parse` the answer comes as Ok with its raw body, to be parsed later
    // (parse_json) so that a busy caller can hand on its slot first.
    void get_json(const QUrl& url, int attempts, std::function<void(const JsonResult&)> done, bool defer_parse = false);
    // Three tries: 200 gives the body, 404 nothing at once, another status tries again
    // at once, a connection failure or time-out after half a second.
    void get_bytes(const QUrl& url, std::function<void(const std::optional<QByteArray>&)> done);

    // Schedules `fn` after `ms` (scaled like every pause); cancelled with the rest.
    void after(qint64 ms, std::function<void()> fn);

    // Drops every pending request, pause and callback.
    void cancel_all();
    int in_flight() const { return m_in_flight; }
    // What went wrong with the last JSON attempt that failed ("Connection refused", "HTTP 503").
    const QString& last_error() const { return m_last_error; }

    static constexpr qint64 RESET_WAIT_MAX_MS = 60000;
    // A wait for the request budget at least this long is logged: the scan seems to stand
    // still meanwhile. Scaled like the pauses.
    static constexpr qint64 PACE_NOTICE_MS = 2000;

private:
    struct Pending;
    void _start(const QUrl& url, int timeout_ms, std::function<void(const HttpResponse&)> done, const Headers& headers,
                qint64 budget_handle);
    void _drain_paced();
    void _json_attempt(const QUrl& url, int attempt, int attempts, qint64 pause_ms, bool defer_parse,
                       std::function<void(const JsonResult&)> done);
    void _bytes_attempt(const QUrl& url, int attempt, std::function<void(const std::optional<QByteArray>&)> done);
    bool _paced(const QUrl& url) const;
    qint64 _epoch_ms() const;
    qint64 _scaled(qint64 ms) const;

    QNetworkAccessManager* m_nam;
    QObject* m_scope;
    quint64 m_generation = 0;
    HttpTiming m_timing;
    LogFn m_log;
    QString m_last_error;
    std::function<bool()> m_stopped;
    RateBudget* m_budget = nullptr;
    QString m_paced_host;
    int m_paced_port = -1;
    struct Waiting {
        QUrl url;
        int timeout_ms;
        std::function<void(const HttpResponse&)> done;
        Headers headers;
    };
    QList<Waiting> m_waiting;
    QTimer* m_pace_timer;
    int m_in_flight = 0;
};

// A service's base address (trailing slashes dropped) joined with a request path.
QUrl service_url(QString base, const QString& path);

// Decodes a gzip (or zlib) body; nothing when it is damaged or inflates beyond `limit`.
std::optional<QByteArray> gunzip(const QByteArray& data, qint64 limit = HttpFetcher::MAX_BODY_BYTES);

} // namespace korvane
