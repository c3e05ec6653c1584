#include "live/http_request.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

struct ParseCase {
    // Becomes the end of the gtest name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    QByteArray data;
    HttpParse status;
    // Compared for complete requests alone, so the other cases leave it out.
    QByteArray body = {};
};

class HttpRequestParse : public testing::TestWithParam<ParseCase> { };

TEST_P(HttpRequestParse, Status)
{
    const ParseCase& c = GetParam();
    // 64 bytes of head and 10 of body. A new case has to keep its head within 64 bytes to reach a
    // later check: the head of length_conflict takes 58.
    const HttpParseResult r = parse_http_request(c.data, HttpLimits{64, 10});
    EXPECT_EQ(int(r.status), int(c.status));
    if (c.status == HttpParse::complete) {
        EXPECT_EQ(r.request.body, c.body);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestParse,
    testing::Values(
        ParseCase{"get", "GET / HTTP/1.0\r\n\r\n", HttpParse::complete},
        ParseCase{"post_body", "POST /t HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", HttpParse::complete, "abc"},
        ParseCase{"bare_lf", "POST /t HTTP/1.1\nContent-Length: 2\n\nab", HttpParse::complete, "ab"},
        ParseCase{"extra_bytes_ignored", "POST /t HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcd", HttpParse::complete,
                  "ab"},
        ParseCase{"agreeing_list", "POST /t HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nab", HttpParse::complete, "ab"},
        ParseCase{"chunked_not_read", "POST /t HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
                  HttpParse::complete, ""},
        ParseCase{"head_incomplete", "POST /t HTTP/1.1\r\nContent-Le", HttpParse::incomplete},
        ParseCase{"body_incomplete", "POST /t HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", HttpParse::incomplete},
        ParseCase{"length_text", "POST /t HTTP/1.1\r\nContent-Length: abc\r\n\r\n", HttpParse::bad_length},
        ParseCase{"length_negative", "POST /t HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HttpParse::bad_length},
        ParseCase{"length_fraction", "POST /t HTTP/1.1\r\nContent-Length: 1.5\r\n\r\n", HttpParse::bad_length},
        ParseCase{"length_empty", "POST /t HTTP/1.1\r\nContent-Length:\r\n\r\n", HttpParse::bad_length},
        ParseCase{"length_conflict", "POST /t HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                  HttpParse::bad_length},
        ParseCase{"body_over_limit", "POST /t HTTP/1.1\r\nContent-Length: 11\r\n\r\n", HttpParse::body_too_large},
        ParseCase{"length_beyond_64_bits", "POST /t HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                  HttpParse::body_too_large},
        ParseCase{"head_over_limit_unfinished", "POST /t HTTP/1.1\r\nX: " + QByteArray(80, 'a'),
                  HttpParse::header_too_large},
        ParseCase{"head_over_limit_finished", "POST /t HTTP/1.1\r\nX: " + QByteArray(80, 'a') + "\r\n\r\n",
                  HttpParse::header_too_large},
        ParseCase{"no_version", "GET /\r\n\r\n", HttpParse::malformed},
        ParseCase{"unknown_version", "GET / HTTP/2.0\r\n\r\n", HttpParse::malformed},
        ParseCase{"header_without_colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", HttpParse::malformed},
        ParseCase{"space_before_colon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", HttpParse::malformed},
        ParseCase{"folded_header", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HttpParse::malformed}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(HttpRequest, ReadsTheCaptureClientsRequest)
{
    const QByteArray body = R"({"Orders":[]})";
    const QByteArray raw = "POST //marketorders.ingest?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
                           "User-Agent: Go-http-client/1.1\r\nContent-Length: " +
                           QByteArray::number(body.size()) +
                           "\r\nContent-Type: application/json\r\nAccept-Encoding: gzip\r\n\r\n" + body;
    const HttpParseResult r = parse_http_request(raw);
    ASSERT_EQ(int(r.status), int(HttpParse::complete));
    EXPECT_EQ(r.request.method, "POST");
    EXPECT_EQ(r.request.target, "//marketorders.ingest?x=1");
    EXPECT_EQ(r.request.version, "HTTP/1.1");
    EXPECT_EQ(r.request.header("host"), QByteArray("127.0.0.1:8080"));
    EXPECT_EQ(r.request.header("ACCEPT-ENCODING"), QByteArray("gzip"));
    EXPECT_EQ(r.request.header("Origin"), std::nullopt);
    EXPECT_EQ(r.request.body, body);
    EXPECT_EQ(r.consumed, raw.size());

    // Every prefix of the request is incomplete, never an error.
    for (qsizetype n = 0; n < raw.size(); ++n)
        ASSERT_EQ(int(parse_http_request(QByteArrayView(raw).first(n)).status), int(HttpParse::incomplete)) << n;
}

TEST(HttpRequest, DefaultLimitsAre16KiBOfHeadAnd8MiBOfBody)
{
    const QByteArray line = "POST / HTTP/1.1\r\n";
    // The 3 is "X: " and the 4 is the line end plus the blank line. With the 17-byte request line
    // that leaves 16360 letters, for a head of exactly 16384 bytes.
    QByteArray head = line + "X: " + QByteArray(16 * 1024 - line.size() - 3 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(head.size(), 16 * 1024);
    EXPECT_EQ(int(parse_http_head(head).status), int(HttpParse::complete));
    // One more letter inside the header value makes 16385 bytes, the smallest head over the limit.
    head.insert(line.size() + 3, 'a');
    EXPECT_EQ(int(parse_http_head(head).status), int(HttpParse::header_too_large));

    // 8388608 is 8 * 1024 * 1024. No body follows, yet the result is complete, because this
    // function looks at the head alone.
    EXPECT_EQ(int(parse_http_head("POST / HTTP/1.1\r\nContent-Length: 8388608\r\n\r\n").status),
              int(HttpParse::complete));
    EXPECT_EQ(int(parse_http_head("POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n").status),
              int(HttpParse::body_too_large));
}

} // namespace
