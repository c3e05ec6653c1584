/*
 * Runs the HTTP fetcher against a fake server and checks what a caller can observe: the result,
 * the log lines and the number of requests that arrived. The fixture joins server, fetcher and log
 * list, with shrunken pauses and a fixed clock. A typical test scripts some replies, starts a
 * request, waits for its callback and compares. Scripted replies are used up first, then the
 * server's handler answers, which is how a failure followed by a success is staged.
 */
#include "scanner/http_fetch.h"

#include "base/i18n.h"
#include "event_wait.h"
#include "fake_http_server.h"
#include "scanner/rate_budget.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::FakeHttpServer;
using korvane::test::HttpReply;
using korvane::test::HttpRequestRecord;
using korvane::test::wait_until;

namespace {

constexpr qint64 EPOCH_NOW_MS = 1792335000000; // fixed wall clock for RateLimit-Reset

class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare log lines word for word in English; the setting outlives the fixture,
        // so TearDown has to change it again.
        i18n::set_lang(QStringLiteral("en"));
        server.set_handler([](const HttpRequestRecord&) { return HttpReply::json("[1]"); });
        HttpTiming timing;
        timing.pause_scale = 0.001; // 1 s of the log is 1 ms here
        timing.json_timeout_ms = 300;
        timing.bytes_timeout_ms = 300;
        timing.clock = manual_clock(QDateTime::fromMSecsSinceEpoch(EPOCH_NOW_MS, Qt::UTC)).second;
        fetcher.set_timing(timing);
        fetcher.set_log([this](const QString& line) { logs.append(line); });
    }
    void TearDown() override { i18n::set_lang(QStringLiteral("ru")); }

    QUrl url(const QString& path = QStringLiteral("/api/v2/stats/prices/T4_BAG")) const
    {
        return QUrl(server.base_url() + path);
    }

    // Turns the callback into a return value by waiting for it. A wait that runs out is recorded
    // with EXPECT, since ASSERT cannot be used in a function returning a value.
    JsonResult json(int attempts = 3)
    {
        std::optional<JsonResult> got;
        fetcher.get_json(url(), attempts, [&](const JsonResult& r) { got = r; });
        EXPECT_TRUE(wait_until([&] { return got.has_value(); }));
        return got.value_or(JsonResult{});
    }

    FakeHttpServer server;
    HttpFetcher fetcher;
    QStringList logs;
};

} // namespace

TEST_F(HttpFetchTest, JsonRequestRetriesWithDoublingPauses)
{
    using S = JsonResult::Status;
    struct Case {
        const char* name;
        QList<HttpReply> script;
        S status;
        QStringList logs;
        int requests;
    };
    // The third 429 still logs its doubled pause (1, 2, 4 s), though no fourth request follows.
    // Other HTTP errors and time-outs log the attempt number, and even a 404 uses up all three
    // attempts. A body that does not parse gives BadBody after one request, with nothing logged.
    const QList<Case> cases{
        {"three 429 in a row",
         {HttpReply::status_only(429), HttpReply::status_only(429), HttpReply::status_only(429)},
         S::Failed,
         {"429 rate limit, pause 1s", "429 rate limit, pause 2s", "429 rate limit, pause 4s"},
         3},
        {"server error then success",
         {HttpReply::status_only(500)},
         S::Ok,
         {"Network error (attempt 1/3): HTTP 500"},
         2},
        {"missing three times",
         {HttpReply::status_only(404), HttpReply::status_only(404), HttpReply::status_only(404)},
         S::Failed,
         {"Network error (attempt 1/3): HTTP 404", "Network error (attempt 2/3): HTTP 404",
          "Network error (attempt 3/3): HTTP 404"},
         3},
        {"no answer, then success", {HttpReply::never()}, S::Ok, {"Network error (attempt 1/3): timed out"}, 2},
        {"body that never ends",
         {HttpReply::endless(), HttpReply::endless(), HttpReply::endless()},
         S::Failed,
         {"Network error (attempt 1/3): timed out", "Network error (attempt 2/3): timed out",
          "Network error (attempt 3/3): timed out"},
         3},
        {"not JSON: no retry", {HttpReply::json("<html>oops")}, S::BadBody, {}, 1},
        {"truncated JSON", {HttpReply::json("[{\"item_id\":")}, S::BadBody, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        server.clear_script();
        logs.clear();
        server.script(c.script);
        const JsonResult r = json();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(logs, c.logs);
        EXPECT_EQ(server.request_count(), c.requests);
        if (c.status == S::Ok) {
            EXPECT_TRUE(r.doc.isArray());
        }
    }
}

TEST_F(HttpFetchTest, ThrottleAnswerWaitsForItsResetBoundedByAMinute)
{
    struct Case {
        qint64 reset_s;
        const char* log;
    };
    // The reset is an absolute time in epoch seconds, and the pause is its distance from the fixed
    // clock: 30 s ahead gives 30, 3600 s ahead is cut to 60, and 5 s in the past gives 1.
    for (const Case& c : {Case{EPOCH_NOW_MS / 1000 + 30, "429 rate limit, pause 30s"},
                          Case{EPOCH_NOW_MS / 1000 + 3600, "429 rate limit, pause 60s"},
                          Case{EPOCH_NOW_MS / 1000 - 5, "429 rate limit, pause 1s"}}) {
        SCOPED_TRACE(c.log);
        logs.clear();
        server.script({HttpReply::rate_limited(c.reset_s)});
        EXPECT_TRUE(json().ok());
        EXPECT_EQ(logs, QStringList{QString::fromUtf8(c.log)});
    }
}

TEST_F(HttpFetchTest, SendsAGzipFirstAcceptEncodingAndDecodesGzipBodies)
{
    server.set_handler([](const HttpRequestRecord&) {
        HttpReply r = HttpReply::json("[{\"item_id\":\"T4_BAG\"}]");
        r.gzip = true;
        return r;
    });
    const JsonResult r = json();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.doc.array().at(0).toObject().value(QStringLiteral("item_id")).toString(), QStringLiteral("T4_BAG"));
    EXPECT_TRUE(server.requests().at(0).header(QStringLiteral("Accept-Encoding")).startsWith(QStringLiteral("gzip")));
}

TEST(Gunzip, DamagedOrOversizedStreamsGiveNothing)
{
    const QByteArray plain(100000, 'x');
    const QByteArray packed = korvane::test::gzip_compress(plain);
    EXPECT_EQ(gunzip(packed).value_or(QByteArray()), plain);
    EXPECT_FALSE(gunzip(packed.left(packed.size() / 2)).has_value());
    EXPECT_FALSE(gunzip("not gzip at all").has_value());
    // The second argument limits the unpacked size: 100000 bytes exceed 1000, so the same data
    // that passed above is refused.
    EXPECT_FALSE(gunzip(packed, 1000).has_value());
}

TEST_F(HttpFetchTest, StopCheckEndsTheRequestBeforeAnAttempt)
{
    bool stop = false;
    fetcher.set_stop_check([&] { return stop; });
    server.script({HttpReply::status_only(500)});
    std::optional<JsonResult> got;
    fetcher.get_json(url(), 3, [&](const JsonResult& r) { got = r; });
    // The log line shows that attempt 1 has failed. The flag set next makes the check before
    // attempt 2 end the request, and the callback still comes, with Stopped.
    ASSERT_TRUE(wait_until([&] { return !logs.isEmpty(); }));
    stop = true;
    ASSERT_TRUE(wait_until([&] { return got.has_value(); }));
    EXPECT_EQ(got->status, JsonResult::Status::Stopped);
    EXPECT_EQ(server.request_count(), 1);
}

TEST_F(HttpFetchTest, ByteRequestTriesThreeTimesExceptOn404)
{
    server.set_handler([](const HttpRequestRecord&) { return HttpReply::bytes("\x89PNG", "image/png"); });
    struct Case {
        const char* name;
        QList<HttpReply> script;
        std::optional<QByteArray> body;
        int requests;
    };
    // Unlike the JSON request, a 404 is final here and costs one request; 5xx replies and
    // time-outs get up to three attempts. The callback gives no reason for a failure, just
    // nullopt.
    const QList<Case> cases{
        {"found", {}, QByteArray("\x89PNG"), 1},
        {"404 at once", {HttpReply::status_only(404)}, std::nullopt, 1},
        {"500 then found", {HttpReply::status_only(500)}, QByteArray("\x89PNG"), 2},
        {"no answer thrice", {HttpReply::never(), HttpReply::never(), HttpReply::never()}, std::nullopt, 3},
        {"server error thrice",
         {HttpReply::status_only(502), HttpReply::status_only(500), HttpReply::status_only(503)},
         std::nullopt,
         3},
        {"no answer, then found", {HttpReply::never()}, QByteArray("\x89PNG"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        server.script(c.script);
        // A separate flag is needed because nullopt is itself a valid outcome and cannot mean that
        // the callback is still due.
        bool done = false;
        std::optional<QByteArray> body;
        fetcher.get_bytes(url(QStringLiteral("/v1/item/T4_BAG.png")), [&](const std::optional<QByteArray>& b) {
            body = b;
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done; }));
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(server.request_count(), c.requests);
    }
}

TEST_F(HttpFetchTest, CancelDropsRequestsAndPausesWithoutCallingBack)
{
    // One request waits in a pause after a 500, one waits for an answer that never comes.
    server.script({HttpReply::status_only(500)}, QStringLiteral("/a"));
    server.script({HttpReply::never()}, QStringLiteral("/b"));
    // At the fixture's scale the pause would be over in 1 ms; at full scale there is time to
    // cancel inside it. This also replaces the fixture's short timeouts and fixed clock.
    HttpTiming slow;
    slow.pause_scale = 1.0;
    fetcher.set_timing(slow);
    int callbacks = 0;
    fetcher.get_json(url(QStringLiteral("/a")), 3, [&](const JsonResult&) { ++callbacks; });
    fetcher.get_json(url(QStringLiteral("/b")), 3, [&](const JsonResult&) { ++callbacks; });
    // Two requests show that /b has reached the server; the log line shows that /a has failed and
    // gone into its pause.
    ASSERT_TRUE(wait_until([&] { return server.request_count() == 2 && !logs.isEmpty(); }));
    fetcher.cancel_all();
    EXPECT_EQ(fetcher.in_flight(), 0);
    // The condition is never true, so this just lets time pass; a surviving retry or callback
    // would show in the counts below.
    wait_until([] { return false; }, 1300); // past the 1 s pause
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(server.request_count(), 2);
}

// On the wall clock: the server counts a request when it arrives through the socket. The
// margin covers that way on a loaded machine.
TEST_F(HttpFetchTest, PacedHostStaysWithinTheServersWindows)
{
    // The server refuses what exceeds 3 requests in 300 ms or 5 in 1000 ms, and the budget gets
    // the same windows. Of seven requests, three can go at once, two more when the short window
    // allows, and the sixth when the first has left the long window.
    server.set_rate_limits({{3, 300}, {5, 1000}}, QStringLiteral("/api"));
    RateBudget budget({{3, 300}, {5, 1000}}, 150);
    fetcher.pace_host(url(), &budget);
    int done = 0;
    QElapsedTimer t;
    t.start();
    // With a single attempt a 429 would not be retried, so a pacing error surfaces as a failed
    // result.
    for (int i = 0; i < 7; ++i)
        fetcher.get_json(url(), 1, [&](const JsonResult& r) {
            EXPECT_TRUE(r.ok());
            ++done;
        });
    // Another host is not paced.
    FakeHttpServer other_host([](const HttpRequestRecord&) { return HttpReply::json("[]"); });
    bool other = false;
    fetcher.send(QUrl(other_host.base_url() + QStringLiteral("/api")), 1000,
                 [&](const HttpResponse&) { other = true; });
    // The seven are already queued and need over 1 s, so an answer within 500 ms shows that this
    // host does not wait behind them.
    ASSERT_TRUE(wait_until([&] { return other; }, 500));
    ASSERT_TRUE(wait_until([&] { return done == 7; }, 5000));
    EXPECT_EQ(server.rate_limited_count(), 0);
    EXPECT_GE(t.elapsed(), 1000); // requests 6 and 7 waited for the long window
    // A wait long enough to make the scan seem to stand still is named in the log.
    EXPECT_TRUE(logs.contains(QStringLiteral("API request limit: pause 1s"))) << logs.join('\n').toStdString();
}
