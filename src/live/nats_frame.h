#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The few line-based frames of the NATS client protocol that a subscriber meets, read from
// the bytes received so far. Pure: the caller keeps the buffer and the state between reads.
namespace korvane {

// What the server may send us before it has told its own limit.
inline constexpr qint64 NATS_DEFAULT_MAX_PAYLOAD = 1024 * 1024;
// A control line longer than this without its CRLF means the stream is not NATS. Far above
// what a server sends: an INFO of a large cluster lists its peers' addresses.
inline constexpr qsizetype NATS_MAX_CONTROL_LINE = 64 * 1024;

struct NatsFrame {
    enum class Kind {
        info, // `text` holds the JSON; `max_payload` is read from it when present
        msg,  // subject, sid, reply (may be empty), payload
        ping,
        pong,
        ok,
        err,       // `text` is the server's message without its quotes
        bad,       // a line or message that does not parse, skipped whole; `text` says why
        oversized, // a message larger than max_payload: its payload is not read but skipped
    };
    Kind kind = Kind::bad;
    QByteArray subject;
    QByteArray reply;
    QByteArray sid;
    QByteArray payload;
    QString text;
    qint64 size = 0;                   // the payload size a MSG line announced
    std::optional<qint64> max_payload; // INFO only
};

struct NatsStep {
    enum class Result {
        need_more, // nothing whole yet; keep the bytes and read more
        frame,     // `frame` is whole; drop `consumed` bytes, then `skip` more as they arrive
        lost,      // the stream cannot be framed any more: the connection must end
    };
    Result result = Result::need_more;
    qsizetype consumed = 0;
    qint64 skip = 0; // bytes of an oversized payload (and its CRLF) beyond `consumed`
    NatsFrame frame;
    QString error; // lost only
};

// The next frame at the start of `in`. A MSG whose announced size is above `max_payload` is
// handed over as `oversized` at once, and its payload is left to be skipped, so that a huge
// frame is never held in memory; a size that is not a number loses the framing.
NatsStep next_nats_frame(QByteArrayView in, qint64 max_payload);

// The protocol lines the client sends.
QByteArray nats_connect_line(const QString& user, const QString& password, const QString& name, const QString& version);
QByteArray nats_sub_line(QByteArrayView subject, QByteArrayView sid);

} // namespace korvane
