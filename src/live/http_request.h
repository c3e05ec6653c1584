#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <optional>

// Reading one HTTP/1.x request from the bytes a client has sent so far. Pure: the
// receiver feeds it its connection buffer after every read.
namespace korvane {

struct HttpLimits {
    qsizetype max_header_bytes = 16 * 1024; // request line and headers, blank line included
    qint64 max_body_bytes = 8 * 1024 * 1024;
};

enum class HttpParse {
    incomplete,       // more bytes are needed
    complete,         // head (and, for parse_http_request, the body) is all there
    malformed,        // not an HTTP request line or header section
    bad_length,       // Content-Length present but not a whole number (or contradicting itself)
    header_too_large, // head over max_header_bytes
    body_too_large,   // Content-Length over max_body_bytes
};

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values trimmed
    QByteArray body;

    // The first value of a header, names compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    qsizetype header_count(QByteArrayView name) const;
};

struct HttpHead {
    HttpParse status = HttpParse::incomplete;
    HttpRequest request;       // without body; filled when complete
    qsizetype head_size = 0;   // bytes up to and including the blank line
    qint64 content_length = 0; // 0 when absent
};

// The request line and headers at the start of `data`.
HttpHead parse_http_head(QByteArrayView data, const HttpLimits& limits = {});

struct HttpParseResult {
    HttpParse status = HttpParse::incomplete;
    HttpRequest request;    // with body when complete
    qsizetype consumed = 0; // head_size + body length when complete
};

// A whole request: the head, then exactly Content-Length bytes of body. A body sent
// without Content-Length (chunked) is not read and counts as empty.
HttpParseResult parse_http_request(QByteArrayView data, const HttpLimits& limits = {});

} // namespace korvane
