/*
 * Fetches over HTTP asynchronously and retries until a caller's callback gets a final result. JSON
 * and byte requests both go through send(), which starts a request at once or queues it behind the
 * rate budget; _start() then turns the finished reply into one HttpResponse. The attempt functions
 * judge that response and call themselves again for another try. Cancellation rests on two shared
 * members: m_scope owns the replies and is the context of the pauses, and m_generation tells
 * callbacks of a cancelled round from current ones. pace_host() has to come before the requests it
 * should hold back.
 */
#include "scanner/http_fetch.h"

#include "base/i18n.h"
#include "scanner/rate_budget.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace korvane {

// No slash is inserted, so `path` must bring its own leading one.
QUrl service_url(QString base, const QString& path)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path, QUrl::TolerantMode);
}

std::optional<QByteArray> gunzip(const QByteArray& data, qint64 limit)
{
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) // 32: gzip or zlib wrapper, detected
        return std::nullopt;
    // Inflated straight into the result, which grows by doubling: a price answer is ten
    // times its compressed size and half a megabyte, and copying it through a small buffer
    // cost the scan as much as inflating it. The spare room left at the end serves the JSON
    // parser's padding.
    QByteArray out;
    // The first guess is 12 times the input but at least 64 KiB: 1,000 bytes start with 65,536,
    // 10,000 with 120,000. The cap is limit + 1, not limit, because that one extra byte is what
    // shows that a body is too long.
    out.resize(qsizetype(
        std::min<qint64>(std::max<qint64>(qint64(data.size()) * 12, 64 * 1024), std::max<qint64>(limit, 0) + 1)));
    qint64 produced = 0;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (produced == out.size()) {
            if (produced > limit) {
                rc = Z_MEM_ERROR;
                break;
            }
            out.resize(qsizetype(std::min<qint64>(qint64(out.size()) * 2, limit + 1)));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(out.size() - produced);
        const uInt room = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        produced += room - zs.avail_out;
        if (produced > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        // Input used up with output room to spare means that no more can come. With the output
        // full instead, zlib may still hold data, so the loop grows the buffer and asks again.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break; // truncated stream
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    out.resize(qsizetype(produced));
    return out;
}

HttpFetcher::HttpFetcher(QObject* parent)
    : QObject(parent)
    , m_nam(new QNetworkAccessManager(this))
    , m_scope(new QObject(this))
    , m_pace_timer(new QTimer(this))
{
    m_pace_timer->setSingleShot(true);
    connect(m_pace_timer, &QTimer::timeout, this, &HttpFetcher::_drain_paced);
    // Proxies are not ours to use for 127.0.0.1 fakes, nor needed for the game's services.
    m_nam->setProxy(QNetworkProxy::NoProxy);
}

// Cancels while the members still exist: QObject deletes its children only after they are gone,
// and a reply ending then must not reach our callbacks.
HttpFetcher::~HttpFetcher()
{
    cancel_all();
}

void HttpFetcher::set_timing(HttpTiming timing)
{
    m_timing = std::move(timing);
}

// The port is filled in from the scheme, so a base without a port also matches a URL that spells
// out 443 or 80. The budget must outlive the requests started under it, since their sent callbacks
// keep the pointer.
void HttpFetcher::pace_host(const QUrl& base, RateBudget* budget)
{
    m_budget = budget;
    m_paced_host = base.host().toLower();
    m_paced_port = base.port(base.scheme() == QLatin1String("https") ? 443 : 80);
}

bool HttpFetcher::_paced(const QUrl& url) const
{
    if (!m_budget)
        return false;
    return url.host().toLower() == m_paced_host &&
           url.port(url.scheme() == QLatin1String("https") ? 443 : 80) == m_paced_port;
}

qint64 HttpFetcher::_epoch_ms() const
{
    return m_timing.clock.epoch_ms();
}

qint64 HttpFetcher::_scaled(qint64 ms) const
{
    return std::max<qint64>(0, qint64(std::llround(double(ms) * m_timing.pause_scale)));
}

// The generation is taken when the pause is scheduled, so a pause from before cancel_all() does
// nothing even if its timer still fires.
void HttpFetcher::after(qint64 ms, std::function<void()> fn)
{
    const quint64 gen = m_generation;
    QTimer::singleShot(std::chrono::milliseconds(_scaled(ms)), m_scope, [this, gen, fn = std::move(fn)] {
        if (gen == m_generation)
            fn();
    });
}

void HttpFetcher::cancel_all()
{
    // Raised first, so that whatever still arrives from the old round sees a foreign generation
    // and returns.
    ++m_generation;
    m_waiting.clear();
    m_pace_timer->stop();
    const auto replies = m_scope->findChildren<QNetworkReply*>();
    for (QNetworkReply* r : replies) {
        // abort() emits finished() on the spot; without the disconnect the handler would run in
        // the middle of the cancellation.
        r->disconnect();
        r->abort();
    }
    // Set by hand, because the finished handlers that count down no longer run.
    m_in_flight = 0;
    // Late: a callback of ours may be on the stack right now.
    m_scope->deleteLater();
    m_scope = new QObject(this);
}

void HttpFetcher::send(const QUrl& url, int timeout_ms, std::function<void(const HttpResponse&)> done,
                       const Headers& headers)
{
    // Paced requests join the queue even when the budget has room, so they start in the order they
    // were sent.
    if (_paced(url)) {
        m_waiting.append({url, timeout_ms, std::move(done), headers});
        _drain_paced();
        return;
    }
    _start(url, timeout_ms, std::move(done), headers, 0);
}

void HttpFetcher::_drain_paced()
{
    while (!m_waiting.isEmpty()) {
        const qint64 wait = m_budget->delay_ms();
        if (wait > 0) {
            if (!m_pace_timer->isActive() && wait >= _scaled(PACE_NOTICE_MS) && m_log)
                m_log(
                    i18n::tr("Лимит запросов API: пауза %1с", "API request limit: pause %1s").arg((wait + 999) / 1000));
            // Restarted only when the running timer would fire later than needed; a new request in
            // the queue thus never postpones the ones ahead of it.
            if (!m_pace_timer->isActive() || m_pace_timer->remainingTime() > wait)
                m_pace_timer->start(std::chrono::milliseconds(wait));
            return;
        }
        Waiting w = m_waiting.takeFirst();
        // Taken right before the start, one per request; the handle lets _start() report when the
        // request really went out.
        const qint64 handle = m_budget->take();
        _start(w.url, w.timeout_ms, std::move(w.done), w.headers, handle);
    }
}

void HttpFetcher::_start(const QUrl& url, int timeout_ms, std::function<void(const HttpResponse&)> done,
                         const Headers& headers, qint64 budget_handle)
{
    QNetworkRequest req(url);
    // Qt's own Accept-Encoding here lists zstd and br first, and the price service
    // throttles every request whose header does not start with gzip to 6 a minute. Once
    // we set the header Qt leaves the body alone, so gzip is decoded below.
    req.setRawHeader("Accept-Encoding", "gzip");
    // Redirects are followed except from https to http. They happen inside Qt, so they do not pass
    // through the pace queue again.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& h : headers)
        req.setRawHeader(h.first, h.second);

    QNetworkReply* reply = m_nam->get(req);
    // Makes the reply findable for cancel_all(), which looks through the children of m_scope.
    reply->setParent(m_scope);
    ++m_in_flight;
    const quint64 gen = m_generation;
    auto timed_out = std::make_shared<bool>(false);
    auto too_big = std::make_shared<bool>(false);

    // 0 stands for an unpaced request. Qt may hold a request back for a free connection, so the
    // budget is told the time of sending, not that of take().
    if (budget_handle != 0) {
        RateBudget* budget = m_budget;
        connect(reply, &QNetworkReply::requestSent, m_scope,
                [budget, budget_handle] { budget->sent_at(budget_handle, budget->now()); });
    }
    // A total limit: Qt's transfer time-out measures only silence, and a trickling body
    // is never silent.
    QTimer::singleShot(std::chrono::milliseconds(std::max(1, timeout_ms)), reply, [reply, timed_out] {
        // The flag has to be set before abort(), which runs the finished handler at once and reads
        // it there.
        if (reply->isRunning()) {
            *timed_out = true;
            reply->abort();
        }
    });
    // The body arrives still compressed, so this limits the bytes received; gunzip() applies its
    // own limit to the inflated size.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, too_big](qint64 received, qint64) {
        if (received > MAX_BODY_BYTES && reply->isRunning()) {
            *too_big = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, m_scope, [this, reply, gen, timed_out, too_big, done = std::move(done)] {
        reply->deleteLater();
        if (gen != m_generation)
            return;
        // Counted down before done(), so a callback that asks in_flight() sees its slot free.
        --m_in_flight;
        HttpResponse r;
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*timed_out) {
            r.status = 0;
            r.timed_out = true;
            r.error = i18n::tr("превышено время ожидания", "timed out");
        } else if (*too_big) {
            r.status = 0;
            r.error = i18n::tr("слишком длинный ответ", "answer too long");
        } else if (r.status == 0) {
            r.error = reply->errorString();
        } else {
            r.body = reply->readAll();
            if (reply->rawHeader("Content-Encoding").trimmed().toLower() == "gzip") {
                auto plain = gunzip(r.body);
                r.body = plain ? *plain : QByteArray();
                // From status 400 on the error becomes the HTTP status below, so damage is noted
                // only for answers that would otherwise pass as good.
                if (!plain && r.status < 400)
                    r.error = i18n::tr("повреждённый gzip", "damaged gzip");
            }
            if (r.status >= 400)
                r.error = QStringLiteral("HTTP %1").arg(r.status);
            bool ok = false;
            const qint64 reset = reply->rawHeader("RateLimit-Reset").trimmed().toLongLong(&ok);
            if (ok)
                r.rate_limit_reset = reset;
        }
        done(r);
    });
}

void parse_json(JsonResult& result)
{
    // Makes a second call harmless: a parsed document is not null, and a failed parse has left Ok.
    // An empty body is a parse error and ends as BadBody.
    if (result.status != JsonResult::Status::Ok || !result.doc.isNull())
        return;
    QJsonParseError err{};
    result.doc = QJsonDocument::fromJson(result.body, &err);
    result.body.clear();
    if (err.error != QJsonParseError::NoError) {
        result.doc = QJsonDocument();
        result.status = JsonResult::Status::BadBody;
    }
}

void HttpFetcher::get_json(const QUrl& url, int attempts, std::function<void(const JsonResult&)> done, bool defer_parse)
{
    _json_attempt(url, 1, std::max(1, attempts), 1000, defer_parse, std::move(done));
}

// One try, then a pause and the next with the pause doubled: 1000, 2000, 4000 ms. The count is
// checked on entry, so Failed arrives after the pause that follows the last try. The stop check is
// also asked only here; it does not cut short a running request or pause, and on the first try it
// makes done() run inside get_json().
void HttpFetcher::_json_attempt(const QUrl& url, int attempt, int attempts, qint64 pause_ms, bool defer_parse,
                                std::function<void(const JsonResult&)> done)
{
    if (attempt > attempts) {
        done(JsonResult{JsonResult::Status::Failed, {}, {}});
        return;
    }
    if (m_stopped && m_stopped()) {
        done(JsonResult{JsonResult::Status::Stopped, {}, {}});
        return;
    }
    send(url, m_timing.json_timeout_ms,
         [this, url, attempt, attempts, pause_ms, defer_parse, done](const HttpResponse& r) {
             auto next = [this, url, attempt, attempts, pause_ms, defer_parse, done](qint64 wait_ms) {
                 after(wait_ms, [this, url, attempt, attempts, pause_ms, defer_parse, done] {
                     _json_attempt(url, attempt + 1, attempts, pause_ms * 2, defer_parse, done);
                 });
             };
             if (r.status == 429) {
                 qint64 wait = pause_ms;
                 if (r.rate_limit_reset) {
                     // A reset 5 s ahead gives 5000 ms, one ten minutes ahead is cut to 60000, and
                     // one already past leaves the doubling pause in force.
                     const qint64 until = std::min(*r.rate_limit_reset * 1000 - _epoch_ms(), RESET_WAIT_MAX_MS);
                     if (until > 0)
                         wait = until;
                 }
                 // The budget is blocked for the scaled wait, the same that next() uses, and the
                 // retry itself goes through the paced queue again.
                 if (m_budget && _paced(url)) {
                     // Everyone else bound for this host waits as well.
                     m_budget->block_until(m_budget->now() + _scaled(wait));
                 }
                 const qint64 secs = (wait + 999) / 1000;
                 m_last_error = QStringLiteral("HTTP 429");
                 if (m_log)
                     m_log(i18n::tr("429 rate limit, пауза %1с", "429 rate limit, pause %1s").arg(secs));
                 next(wait);
                 return;
             }
             // Every status from 400 on is retried here, 404 included, unlike in _bytes_attempt().
             if (r.status == 0 || r.status >= 400) {
                 m_last_error = r.error.isEmpty() ? QStringLiteral("HTTP %1").arg(r.status) : r.error;
                 if (m_log)
                     m_log(i18n::tr("Ошибка сети (попытка %1/%2): %3", "Network error (attempt %1/%2): %3")
                               .arg(attempt)
                               .arg(attempts)
                               .arg(r.error));
                 next(pause_ms);
                 return;
             }
             // Not retried: the server did answer, so the caller gets BadBody at once.
             if (!r.error.isEmpty()) { // an answer whose body could not be decoded
                 done(JsonResult{JsonResult::Status::BadBody, {}, {}});
                 return;
             }
             JsonResult result{JsonResult::Status::Ok, {}, r.body};
             if (!defer_parse)
                 parse_json(result);
             done(result);
         });
}

void HttpFetcher::get_bytes(const QUrl& url, std::function<void(const std::optional<QByteArray>&)> done)
{
    _bytes_attempt(url, 1, std::move(done));
}

// A 200 with damaged gzip counts as another status and is tried again at once. There is no stop
// check here; only cancel_all() ends the series early, and then done() is not called.
void HttpFetcher::_bytes_attempt(const QUrl& url, int attempt,
                                 std::function<void(const std::optional<QByteArray>&)> done)
{
    constexpr int ATTEMPTS = 3;
    if (attempt > ATTEMPTS) {
        done(std::nullopt);
        return;
    }
    send(url, m_timing.bytes_timeout_ms, [this, url, attempt, done](const HttpResponse& r) {
        if (r.status == 200 && r.error.isEmpty()) {
            done(r.body);
        } else if (r.status == 404) {
            done(std::nullopt);
        } else if (r.status != 0) {
            _bytes_attempt(url, attempt + 1, done);
        } else {
            after(500, [this, url, attempt, done] { _bytes_attempt(url, attempt + 1, done); });
        }
    });
}

} // namespace korvane
