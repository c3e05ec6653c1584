/*
 * Cuts a NATS byte stream into frames, one per call, keeping no state. next_nats_frame() finds the
 * line end, splits the line into tokens and branches on the first; a MSG goes on to message(),
 * which also needs the payload bytes. An unfinished frame consumes nothing, so the caller offers
 * the same bytes again with more behind them. A bad line is dropped and reading can go on, while
 * lost means the next frame's start is unknown. The last two functions build outgoing CONNECT and
 * SUB lines.
 */
#include "live/nats_frame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

namespace korvane {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Runs of blanks act as one separator. The views point into the caller's buffer, so whatever
// outlives the call must be copied.
QList<QByteArrayView> tokens(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype at = 0;
    while (at < line.size()) {
        while (at < line.size() && is_blank(line[at]))
            ++at;
        const qsizetype start = at;
        while (at < line.size() && !is_blank(line[at]))
            ++at;
        if (at > start)
            out.append(line.sliced(start, at - start));
    }
    return out;
}

// Only plain decimal digits, and few enough to fit: "+5", "0x10" or "1e3" are not sizes.
std::optional<qint64> size_of(QByteArrayView token)
{
    // Eighteen digits stay below 10^18, well inside qint64, so neither this loop nor the additions
    // in message() can overflow.
    if (token.isEmpty() || token.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (const char c : token) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool op_is(QByteArrayView op, QByteArrayView name)
{
    return op.compare(name, Qt::CaseInsensitive) == 0;
}

NatsStep bad(qsizetype consumed, const QString& why)
{
    NatsStep s;
    s.result = NatsStep::Result::frame;
    s.consumed = consumed;
    s.frame.kind = NatsFrame::Kind::bad;
    s.frame.text = why;
    return s;
}

NatsStep lost(const QString& why)
{
    NatsStep s;
    s.result = NatsStep::Result::lost;
    s.error = why;
    return s;
}

NatsStep simple(qsizetype consumed, NatsFrame::Kind kind)
{
    NatsStep s;
    s.result = NatsStep::Result::frame;
    s.consumed = consumed;
    s.frame.kind = kind;
    return s;
}

NatsStep message(QByteArrayView in, qsizetype line_end, const QList<QByteArrayView>& args, qint64 max_payload)
{
    const qsizetype after_line = line_end + 2;
    // The size comes last, with or without a reply subject. Without it the payload's end is
    // unknown and framing is lost; a wrong argument count with a readable size can still be
    // skipped whole.
    const std::optional<qint64> size = args.isEmpty() ? std::nullopt : size_of(args.last());
    if (!size)
        return lost(QStringLiteral("MSG without a readable size"));
    const bool shape_ok = args.size() == 3 || args.size() == 4;
    if (*size > max_payload) {
        NatsStep s;
        s.result = NatsStep::Result::frame;
        s.consumed = after_line;
        s.skip = *size + 2;
        s.frame.kind = NatsFrame::Kind::oversized;
        s.frame.size = *size;
        s.frame.text = QStringLiteral("MSG of %1 bytes, above max_payload %2").arg(*size).arg(max_payload);
        return s;
    }
    // For "MSG foo 1 5" line_end is 11, the payload starts at 13 and whole is 13 + 5 + 2 = 20.
    // Under a limit of 4 the branch above consumes 13 and skips 7.
    const qint64 whole = after_line + *size + 2;
    if (in.size() < whole)
        return {};
    if (in[after_line + *size] != '\r' || in[after_line + *size + 1] != '\n')
        return lost(QStringLiteral("MSG payload not followed by CRLF"));
    if (!shape_ok)
        return bad(qsizetype(whole), QStringLiteral("MSG with %1 arguments").arg(args.size()));
    NatsStep s;
    s.result = NatsStep::Result::frame;
    s.consumed = qsizetype(whole);
    s.frame.kind = NatsFrame::Kind::msg;
    s.frame.subject = args[0].toByteArray();
    s.frame.sid = args[1].toByteArray();
    if (args.size() == 4)
        s.frame.reply = args[2].toByteArray();
    s.frame.size = *size;
    s.frame.payload = in.sliced(after_line, qsizetype(*size)).toByteArray();
    return s;
}

} // namespace

NatsStep next_nats_frame(QByteArrayView in, qint64 max_payload)
{
    // Room for the longest line and its CRLF, 65536 + 2 bytes. If that many hold no LF the stream
    // is given up; with fewer, the line may still be completed.
    const qsizetype scan = std::min(in.size(), NATS_MAX_CONTROL_LINE + 2);
    const qsizetype nl = in.first(scan).indexOf('\n');
    if (nl < 0)
        return in.size() > NATS_MAX_CONTROL_LINE + 1 ? lost(QStringLiteral("control line too long")) : NatsStep{};
    if (nl == 0 || in[nl - 1] != '\r')
        return bad(nl + 1, QStringLiteral("line without CR"));
    const qsizetype line_end = nl - 1;
    const QByteArrayView line = in.first(line_end);
    const QList<QByteArrayView> parts = tokens(line);
    if (parts.isEmpty())
        return bad(nl + 1, QStringLiteral("empty line"));
    const QByteArrayView op = parts.first();
    const qsizetype consumed = nl + 1;

    if (op_is(op, "MSG"))
        return message(in, line_end, parts.mid(1), max_payload);
    if (op_is(op, "PING") || op_is(op, "PONG") || op_is(op, "+OK")) {
        if (parts.size() != 1)
            return bad(consumed, QStringLiteral("arguments after %1").arg(QString::fromLatin1(op.toByteArray())));
        return simple(consumed, op_is(op, "PING") ? NatsFrame::Kind::ping
                                                  : (op_is(op, "PONG") ? NatsFrame::Kind::pong : NatsFrame::Kind::ok));
    }
    // op is a view into line, so the pointer difference is its offset, leading blanks included.
    // The rest is taken as raw text because tokens would break up JSON or an error message at its
    // blanks.
    const qsizetype rest_at = (op.data() - line.data()) + op.size();
    const QByteArrayView rest = line.sliced(rest_at).trimmed();
    if (op_is(op, "-ERR")) {
        NatsStep s = simple(consumed, NatsFrame::Kind::err);
        QByteArrayView text = rest;
        // The length check keeps a lone quote, which is both front and back, from giving a
        // negative slice length.
        if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
            text = text.sliced(1, text.size() - 2);
        s.frame.text = QString::fromUtf8(text).trimmed();
        return s;
    }
    if (op_is(op, "INFO")) {
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(rest.toByteArray(), &e);
        if (e.error != QJsonParseError::NoError || !doc.isObject())
            return bad(consumed, QStringLiteral("INFO is not a JSON object"));
        NatsStep s = simple(consumed, NatsFrame::Kind::info);
        s.frame.text = QString::fromUtf8(rest);
        const QJsonValue mp = doc.object().value(QLatin1String("max_payload"));
        if (mp.isDouble()) {
            // A fractional number falls back to 0, so like zero or a negative one it leaves
            // max_payload unset.
            const qint64 n = mp.toInteger(0);
            if (n > 0)
                s.frame.max_payload = n;
        }
        return s;
    }
    return bad(consumed, QStringLiteral("unknown operation"));
}

// Compact JSON escapes line breaks inside values, so the command stays on one line. "headers" is
// false because the reader above knows MSG but not HMSG. With an empty user the password is left
// out too.
QByteArray nats_connect_line(const QString& user, const QString& password, const QString& name, const QString& version)
{
    QJsonObject o;
    o.insert(QLatin1String("verbose"), false);
    o.insert(QLatin1String("pedantic"), false);
    o.insert(QLatin1String("tls_required"), false);
    o.insert(QLatin1String("name"), name);
    o.insert(QLatin1String("lang"), QStringLiteral("cpp"));
    o.insert(QLatin1String("version"), version);
    o.insert(QLatin1String("protocol"), 1);
    o.insert(QLatin1String("headers"), false);
    o.insert(QLatin1String("no_responders"), false);
    if (!user.isEmpty()) {
        o.insert(QLatin1String("user"), user);
        o.insert(QLatin1String("pass"), password);
    }
    return QByteArrayLiteral("CONNECT ") + QJsonDocument(o).toJson(QJsonDocument::Compact) + QByteArrayLiteral("\r\n");
}

// Both arguments go in unescaped, so neither may be empty or contain blanks or line breaks. The
// server repeats the sid in each MSG for this subscription.
QByteArray nats_sub_line(QByteArrayView subject, QByteArrayView sid)
{
    return QByteArrayLiteral("SUB ") + subject.toByteArray() + ' ' + sid.toByteArray() + QByteArrayLiteral("\r\n");
}

} // namespace korvane
