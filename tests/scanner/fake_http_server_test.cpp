// The fake services are the ground every network test stands on: check that they
// answer, script and throttle the way the tests rely on.
#include "fake_http_server.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using korvane::test::FakeHttpServer;
using korvane::test::HttpReply;
using korvane::test::HttpRequestRecord;

namespace {

// What is left of a reply once it has been released. The status stays 0 when no status line
// arrived, as after a dropped connection.
struct Got {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray reset;
};

// Fetches a URL and waits in a local event loop, so the tests can read from top to bottom. It
// returns on failure too, with the reason in error.
Got get(QNetworkAccessManager& nam, const QString& url, int timeout_ms = 3000)
{
    QNetworkRequest req{QUrl(url)};
    QNetworkReply* reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A total limit: Qt's transfer time-out only measures silence, and a trickling
    // body is never silent.
    QTimer::singleShot(timeout_ms, reply, &QNetworkReply::abort);
    // Ends in either case: abort() also makes the reply emit finished, so running out of time
    // leaves the loop as well.
    loop.exec();
    Got g;
    g.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    g.body = reply->readAll();
    g.error = reply->error();
    g.reset = reply->rawHeader("RateLimit-Reset");
    // Everything needed has been copied by now. The timer is bound to the reply, so it goes away
    // together with it.
    reply->deleteLater();
    return g;
}

} // namespace

TEST(FakeHttpServer, RecordsRequestsAndAnswersThroughHandler)
{
    FakeHttpServer server([](const HttpRequestRecord& r) { return HttpReply::json("[\"" + r.path.toUtf8() + "\"]"); });
    QNetworkAccessManager nam;
    // The escapes have to reach the server untouched: %40 in the path and %20 in the query are
    // recorded as sent, not decoded.
    const Got g =
        get(nam, server.base_url() + QStringLiteral("/api/x/T4_BAG%401?time-scale=24&locations=Black%20Market"));
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(g.body, QByteArray("[\"/api/x/T4_BAG%401\"]"));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1);
    EXPECT_EQ(reqs[0].method, QStringLiteral("GET"));
    EXPECT_EQ(reqs[0].query, QStringLiteral("time-scale=24&locations=Black%20Market"));
    EXPECT_EQ(reqs[0].header(QStringLiteral("Host")), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // Equal times are fine, since a reply may go out within the millisecond in which the request
    // came in.
    EXPECT_GE(reqs[0].replied_ms, reqs[0].received_ms);
}

TEST(FakeHttpServer, ScriptedRepliesComeFirstAndOnlyForTheirPrefix)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return HttpReply::json("[]"); });
    // The scripted replies are used up in order by paths under /a. The request to /b neither gets
    // one nor consumes one, and once both are spent /a falls back to the handler, hence 429, 500
    // and then 200.
    server.script({HttpReply::rate_limited(1792335300), HttpReply::status_only(500)}, QStringLiteral("/a"));
    QNetworkAccessManager nam;
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/b")).status, 200);
    const Got first = get(nam, server.base_url() + QStringLiteral("/a"));
    EXPECT_EQ(first.status, 429);
    EXPECT_EQ(first.reset, QByteArray("1792335300"));
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/a")).status, 500);
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/a")).status, 200);
}

TEST(FakeHttpServer, MisbehavingRepliesEndInClientErrors)
{
    FakeHttpServer server;
    // Without a prefix the script applies to whatever path comes next, so the order of the three
    // requests below matters.
    server.script({HttpReply::never(), HttpReply::endless(), HttpReply::drop()});
    QNetworkAccessManager nam;
    // The short limit is what ends this request; an abort shows up as OperationCanceledError.
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/n"), 300).error, QNetworkReply::OperationCanceledError);
    const Got endless = get(nam, server.base_url() + QStringLiteral("/e"), 300);
    EXPECT_EQ(endless.error, QNetworkReply::OperationCanceledError); // headers came, the body never ends
    EXPECT_NE(get(nam, server.base_url() + QStringLiteral("/d")).error, QNetworkReply::NoError);
}

TEST(FakeHttpServer, GzipBodiesAreDecodedByTheClient)
{
    FakeHttpServer server([](const HttpRequestRecord&) {
        HttpReply r = HttpReply::json(QByteArray(2000, 'a'));
        // Qt asks for compressed replies and unpacks them itself as long as the request sets no
        // Accept-Encoding of its own, so the test sees the plain 2000 bytes.
        r.gzip = true;
        return r;
    });
    QNetworkAccessManager nam;
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/z")).body, QByteArray(2000, 'a'));
}

TEST(FakeHttpServer, RateWindowsThrottleBeyondTheirLimit)
{
    FakeHttpServer server([](const HttpRequestRecord&) { return HttpReply::json("[]"); });
    // Two windows apply at once and the tighter one decides: three requests pass, and the fourth
    // and fifth get 429.
    server.set_rate_limits({{3, 60000}, {100, 300000}}, QStringLiteral("/api"));
    QNetworkAccessManager nam;
    QList<int> statuses;
    for (int i = 0; i < 5; ++i)
        statuses.append(get(nam, server.base_url() + QStringLiteral("/api/p")).status);
    EXPECT_EQ(statuses, (QList<int>{200, 200, 200, 429, 429}));
    // Paths outside the prefix are still served while /api is blocked, and they do not add to the
    // count of refusals.
    EXPECT_EQ(get(nam, server.base_url() + QStringLiteral("/other")).status, 200);
    EXPECT_EQ(server.rate_limited_count(), 2);
}
