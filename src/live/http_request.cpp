/*
 * Turns the bytes received so far into one HTTP/1.x request, keeping no state between calls, so an
 * incomplete result means calling again with a longer buffer from the same start. The head parser
 * finds the blank line first, then splits the head into lines, checks each one and settles the
 * body length. The whole-request parser builds on it and cuts out the body once enough bytes are
 * there. Parsing works on views into the caller's buffer, and what ends up in the request is
 * copied out of it.
 */
#include "live/http_request.h"

namespace korvane {

namespace {

bool is_token_char(char c)
{
    // RFC 9110 tchar
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// Narrows the view without copying; a value made up of spaces and tabs alone becomes empty.
QByteArrayView trim_ows(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

QByteArrayView strip_cr(QByteArrayView line)
{
    // Removes a single CR, so lines ending in CRLF and in a bare LF come out the same.
    if (!line.isEmpty() && line.back() == '\r')
        line.chop(1);
    return line;
}

// Position just past the blank line that ends the head, or -1 when it is not within `data`.
qsizetype find_head_end(QByteArrayView data, qsizetype from)
{
    // For "GET / HTTP/1.1\r\n\r\n" the first LF is at 15, followed by CR and LF, so the result is
    // 18. An LF at the very end of the data is not enough, since the blank line may still be on
    // its way.
    for (qsizetype i = from; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        if (i + 1 < data.size() && data[i + 1] == '\n')
            return i + 2;
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

// Keeps a well-formed but enormous number apart from a broken one: the caller reports the first as
// body_too_large and the second as bad_length.
enum class LengthRead { ok, bad, huge };

// One Content-Length value; a list "12, 12" is allowed when every element agrees.
LengthRead read_length(QByteArrayView value, std::optional<qint64>& seen)
{
    // `seen` belongs to the caller and lives across header lines, so repeated Content-Length
    // headers must agree just like the elements of one list.
    qsizetype start = 0;
    bool huge = false;
    // The `<=` gives the empty piece after a trailing comma its own turn, so "12," is bad, as is
    // an entirely empty value.
    while (start <= value.size()) {
        qsizetype comma = value.indexOf(',', start);
        if (comma < 0)
            comma = value.size();
        const QByteArrayView part = trim_ows(value.sliced(start, comma - start));
        if (part.isEmpty())
            return LengthRead::bad;
        qint64 n = 0;
        bool over = false;
        for (char c : part) {
            if (c < '0' || c > '9')
                return LengthRead::bad;
            // Checked before multiplying: n is at most 2^50 here, so n * 10 + 9 still fits in 64
            // bits. The loop goes on after an overrun so that a later non-digit still makes the
            // value bad.
            if (n > (qint64(1) << 50))
                over = true; // far beyond any body we accept; the exact value no longer matters
            else
                n = n * 10 + (c - '0');
        }
        if (over) {
            huge = true;
        } else {
            if (seen && *seen != n)
                return LengthRead::bad;
            seen = n;
        }
        start = comma + 1;
    }
    return huge ? LengthRead::huge : LengthRead::ok;
}

} // namespace

// An absent header gives nullopt, while one sent with nothing after the colon gives an empty
// value.
std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

qsizetype HttpRequest::header_count(QByteArrayView name) const
{
    qsizetype n = 0;
    for (const auto& h : headers)
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

HttpHead parse_http_head(QByteArrayView data, const HttpLimits& limits)
{
    HttpHead head;

    // Empty lines before the request line are tolerated (some clients send a stray CRLF).
    qsizetype begin = 0;
    // Skipped bytes still count towards max_header_bytes, because `begin` and `end` are both
    // measured from the start of `data`.
    while (begin < data.size() && (data[begin] == '\r' || data[begin] == '\n'))
        ++begin;
    if (begin > limits.max_header_bytes) {
        head.status = HttpParse::header_too_large;
        return head;
    }

    const qsizetype end = find_head_end(data, begin);
    if (end < 0) {
        // No blank line within max_header_bytes means the finished head would have to exceed the
        // limit, so waiting for more bytes is pointless.
        head.status = data.size() >= limits.max_header_bytes ? HttpParse::header_too_large : HttpParse::incomplete;
        return head;
    }
    if (end > limits.max_header_bytes) {
        head.status = HttpParse::header_too_large;
        return head;
    }

    HttpRequest& req = head.request;
    QByteArrayView rest = data.sliced(begin, end - begin);
    bool first = true;
    std::optional<qint64> length;
    bool huge = false;
    while (!rest.isEmpty()) {
        // Always found: the slice ends with the LF of the blank line, and the loop stops at that
        // line.
        const qsizetype nl = rest.indexOf('\n');
        const QByteArrayView line = strip_cr(rest.first(nl));
        rest = rest.sliced(nl + 1);
        if (line.isEmpty())
            break; // the blank line
        if (first) {
            first = false;
            const qsizetype sp1 = line.indexOf(' ');
            const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
            // Requires exactly three non-empty parts split by single spaces. "GET / HTTP/1.1"
            // gives sp1 = 3 and sp2 = 5; a doubled space, a missing version or a fourth part is
            // refused.
            if (sp1 <= 0 || sp2 <= sp1 + 1 || sp2 + 1 >= line.size() || line.indexOf(' ', sp2 + 1) >= 0) {
                head.status = HttpParse::malformed;
                return head;
            }
            req.method = line.first(sp1).toByteArray();
            req.target = line.sliced(sp1 + 1, sp2 - sp1 - 1).toByteArray();
            req.version = line.sliced(sp2 + 1).toByteArray();
            for (char c : req.method)
                if (!is_token_char(c)) {
                    head.status = HttpParse::malformed;
                    return head;
                }
            if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") {
                head.status = HttpParse::malformed;
                return head;
            }
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Zero means an empty name, -1 a line with no colon at all.
        if (colon <= 0) {
            head.status = HttpParse::malformed;
            return head;
        }
        const QByteArrayView name = line.first(colon);
        for (char c : name)
            if (!is_token_char(c)) { // also rejects folded lines and "Name :"
                head.status = HttpParse::malformed;
                return head;
            }
        const QByteArrayView value = trim_ows(line.sliced(colon + 1));
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            switch (read_length(value, length)) {
            case LengthRead::bad:
                head.status = HttpParse::bad_length;
                return head;
            // Remembered instead of returned, so a malformed line or bad length further down takes
            // precedence over body_too_large.
            case LengthRead::huge:
                huge = true;
                break;
            case LengthRead::ok:
                break;
            }
        }
        req.headers.append({name.toByteArray(), value.toByteArray()});
    }
    if (first) {
        head.status = HttpParse::malformed;
        return head;
    }
    // Decided from the head alone, so an oversized body is refused before it has to be buffered.
    if (huge || (length && *length > limits.max_body_bytes)) {
        head.status = HttpParse::body_too_large;
        return head;
    }
    head.status = HttpParse::complete;
    head.head_size = end;
    head.content_length = length.value_or(0);
    return head;
}

HttpParseResult parse_http_request(QByteArrayView data, const HttpLimits& limits)
{
    HttpHead head = parse_http_head(data, limits);
    HttpParseResult result;
    result.status = head.status;
    if (head.status != HttpParse::complete)
        return result;
    // Subtracting cannot go negative, as the head lies within `data`, and it avoids adding a
    // length taken from the client.
    if (data.size() - head.head_size < head.content_length) {
        result.status = HttpParse::incomplete;
        return result;
    }
    result.request = std::move(head.request);
    result.request.body = data.sliced(head.head_size, head.content_length).toByteArray();
    // Bytes after the body stay unread: a 40-byte head with Content-Length 5 consumes 45, and
    // whatever follows is left to the caller.
    result.consumed = head.head_size + qsizetype(head.content_length);
    return result;
}

} // namespace korvane
