/*
 * Checks the reader that cuts NATS protocol frames off the front of a byte buffer, and the lines a
 * client sends back. Each call reports a frame, a need for more bytes, or lost framing. On a frame
 * the caller drops the consumed bytes and calls again, so a partial tail stays in the buffer until
 * the next read completes it. A table covers single calls, and later tests cover field values,
 * split reads and the outgoing CONNECT and SUB lines.
 */
#include "live/nats_frame.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

using Kind = NatsFrame::Kind;
using Result = NatsStep::Result;

struct FrameCase {
    const char* name;
    QByteArray in;
    Result result;
    // Compared only when the result is a frame; the need_more and lost rows carry bad and 0 just
    // to fill the fields.
    Kind kind;
    qsizetype consumed;
    // Payload bytes plus the closing CRLF that are still to be dropped after the consumed control
    // line. It stays 0 unless a message is oversized.
    qint64 skip = 0;
};

// Largest payload accepted in these tests: 1024 bytes, so an announced 1025 is already oversized.
const qint64 MAX = 1024;

class NatsFrames : public ::testing::TestWithParam<FrameCase> { };

TEST_P(NatsFrames, ReadsOneFrame)
{
    const FrameCase& c = GetParam();
    const NatsStep s = next_nats_frame(c.in, MAX);
    EXPECT_EQ(s.result, c.result) << c.name;
    if (c.result == Result::frame) {
        EXPECT_EQ(s.frame.kind, c.kind) << c.name;
        EXPECT_EQ(s.consumed, c.consumed) << c.name;
        EXPECT_EQ(s.skip, c.skip) << c.name;
    }
}

// Eight bytes of prefix put this past the control line limit with no line end in sight. The reader
// has to give up here, as asking for more would let the buffer grow without bound.
const QByteArray BIG_LINE = "MSG a 1 " + QByteArray(NATS_MAX_CONTROL_LINE, 'x');

// Consumed counts the control line, the payload and both CRLFs: "MSG s 1 5" is 9 + 2 bytes, and
// hello adds 5 + 2, giving 18. A MSG with a wrong argument count is bad, yet its last argument
// still gives the size, so its payload is consumed too: 7 + 7 = 14. An oversized message consumes
// just its control line and leaves the rest to skip: 1025 + 2 = 1027. Without a usable size, or
// with no CRLF where the payload should end, the next frame cannot be found, so the result is
// lost.
INSTANTIATE_TEST_SUITE_P(
    Table, NatsFrames,
    ::testing::Values(
        FrameCase{"ping", "PING\r\n", Result::frame, Kind::ping, 6},
        FrameCase{"pong lower case", "pong\r\nMSG", Result::frame, Kind::pong, 6},
        FrameCase{"ok", "+OK\r\n", Result::frame, Kind::ok, 5},
        FrameCase{"err", "-ERR 'Authorization Violation'\r\n", Result::frame, Kind::err, 32},
        FrameCase{"info", "INFO {\"max_payload\":2048}\r\n", Result::frame, Kind::info, 27},
        FrameCase{"msg", "MSG s 1 5\r\nhello\r\n", Result::frame, Kind::msg, 18},
        FrameCase{"msg with reply", "MSG s 1 _INBOX.x 5\r\nhello\r\nPING\r\n", Result::frame, Kind::msg, 27},
        FrameCase{"msg with tabs and spaces", "MSG\ts  1\t 0\r\n\r\n", Result::frame, Kind::msg, 15},
        // not whole yet
        FrameCase{"empty", "", Result::need_more, Kind::bad, 0},
        FrameCase{"half a line", "PIN", Result::need_more, Kind::bad, 0},
        FrameCase{"payload not all here", "MSG s 1 5\r\nhel", Result::need_more, Kind::bad, 0},
        FrameCase{"payload without its CRLF yet", "MSG s 1 5\r\nhello", Result::need_more, Kind::bad, 0},
        // skipped, the stream goes on
        FrameCase{"unknown operation", "HELLO there\r\nPING\r\n", Result::frame, Kind::bad, 13},
        FrameCase{"empty line", "\r\n", Result::frame, Kind::bad, 2},
        FrameCase{"line without CR", "PING\n", Result::frame, Kind::bad, 5},
        FrameCase{"ping with arguments", "PING x\r\n", Result::frame, Kind::bad, 8},
        FrameCase{"info not json", "INFO {nope\r\n", Result::frame, Kind::bad, 12},
        FrameCase{"info an array", "INFO [1]\r\n", Result::frame, Kind::bad, 10},
        FrameCase{"msg with too few arguments", "MSG 5\r\nhello\r\n", Result::frame, Kind::bad, 14},
        FrameCase{"msg with too many arguments", "MSG a b c d 5\r\nhello\r\n", Result::frame, Kind::bad, 22},
        FrameCase{"msg above max_payload", "MSG s 1 1025\r\n", Result::frame, Kind::oversized, 14, 1027},
        FrameCase{"ten megabytes announced", "MSG s 1 10485760\r\nxx", Result::frame, Kind::oversized, 18, 10485762},
        // the framing is lost
        FrameCase{"size not a number", "MSG s 1 five\r\nhello\r\n", Result::lost, Kind::bad, 0},
        FrameCase{"size with a sign", "MSG s 1 +5\r\nhello\r\n", Result::lost, Kind::bad, 0},
        FrameCase{"size past 64 bits", "MSG s 1 99999999999999999999\r\n", Result::lost, Kind::bad, 0},
        FrameCase{"payload longer than announced", "MSG s 1 3\r\nhello\r\n", Result::lost, Kind::bad, 0},
        FrameCase{"control line without end", BIG_LINE, Result::lost, Kind::bad, 0}));

TEST(NatsFrame, MessageFieldsAndServerTextsAreKept)
{
    // With four arguments the third is the reply subject and the last is the size.
    const NatsStep m = next_nats_frame("MSG marketorders.deduped 7 _INBOX.r 2\r\n{}\r\n", MAX);
    ASSERT_EQ(m.frame.kind, Kind::msg);
    EXPECT_EQ(m.frame.subject, "marketorders.deduped");
    EXPECT_EQ(m.frame.sid, "7");
    EXPECT_EQ(m.frame.reply, "_INBOX.r");
    EXPECT_EQ(m.frame.payload, "{}");

    // A payload may hold CRLFs of its own: its size, not a line end, says where it stops.
    const NatsStep crlf = next_nats_frame("MSG s 1 4\r\n\r\n\r\n\r\n", MAX);
    // The size of 4 covers the first two CRLFs, and the third one closes the frame. Stopping at
    // the first CRLF would give an empty payload.
    ASSERT_EQ(crlf.frame.kind, Kind::msg);
    EXPECT_EQ(crlf.frame.payload, "\r\n\r\n");

    // The text comes back without the -ERR prefix and the quotes around it.
    EXPECT_EQ(next_nats_frame("-ERR 'Authorization Violation'\r\n", MAX).frame.text, "Authorization Violation");
    EXPECT_EQ(next_nats_frame("INFO {\"max_payload\":1048576}\r\n", MAX).frame.max_payload, 1048576);
    // A negative limit is treated like an absent one, so the caller gets no value instead of a
    // number it might compare sizes with.
    EXPECT_FALSE(next_nats_frame("INFO {\"max_payload\":-1}\r\n", MAX).frame.max_payload.has_value());
    EXPECT_FALSE(next_nats_frame("INFO {}\r\n", MAX).frame.max_payload.has_value());
}

TEST(NatsFrame, SplitReadsGiveTheSameFramesAsOneRead)
{
    const QByteArray stream = "INFO {\"max_payload\":1024}\r\nPING\r\nMSG s 1 5\r\nhello\r\nBAD\r\n"
                              "MSG s 2 r 3\r\nabc\r\n+OK\r\n-ERR 'x'\r\n";
    // Feeds the stream in pieces of the given size, as socket reads might deliver it, and returns
    // the kinds of the frames found.
    const auto frames_of = [&](qsizetype chunk) {
        QList<Kind> kinds;
        QByteArray buffer;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            buffer += stream.mid(at, chunk);
            // One piece can complete several frames, so the buffer is drained until no whole frame
            // is left. Bad frames are removed like the others, which lets reading go on past the
            // BAD line.
            for (;;) {
                const NatsStep s = next_nats_frame(buffer, MAX);
                if (s.result != Result::frame)
                    break;
                kinds.append(s.frame.kind);
                buffer.remove(0, s.consumed);
            }
        }
        // Leftover bytes would mean that a frame was cut short or never recognised.
        EXPECT_TRUE(buffer.isEmpty()) << chunk;
        return kinds;
    };
    const QList<Kind> whole = frames_of(stream.size());
    EXPECT_EQ(whole, (QList<Kind>{Kind::info, Kind::ping, Kind::msg, Kind::bad, Kind::msg, Kind::ok, Kind::err}));
    // A chunk of 1 splits every CRLF, control line and payload; the others move the cuts to
    // different places.
    for (const qsizetype chunk : {1, 2, 3, 7, 13})
        EXPECT_EQ(frames_of(chunk), whole) << chunk;
}

TEST(NatsFrame, ConnectCarriesTheLoginAndNoHeaders)
{
    const QByteArray line = nats_connect_line(QStringLiteral("public"), QStringLiteral("thenewalbiondata"),
                                              QStringLiteral("korvane"), QStringLiteral("1.7.0"));
    // These two checks come first because the slice below relies on the exact prefix and ending.
    ASSERT_TRUE(line.startsWith("CONNECT {"));
    ASSERT_TRUE(line.endsWith("}\r\n"));
    // Drops the 8 bytes of "CONNECT " in front and the 2 of CRLF at the end, 10 in all, leaving
    // the bare JSON object.
    const QJsonObject o = QJsonDocument::fromJson(line.mid(8, line.size() - 10)).object();
    EXPECT_EQ(o.value(QLatin1String("user")).toString(), "public");
    EXPECT_EQ(o.value(QLatin1String("pass")).toString(), "thenewalbiondata");
    // The default of true makes a missing key fail, so verbose and headers must be sent explicitly
    // as false.
    EXPECT_FALSE(o.value(QLatin1String("verbose")).toBool(true));
    EXPECT_FALSE(o.value(QLatin1String("headers")).toBool(true));
    EXPECT_EQ(nats_sub_line("marketorders.deduped", "1"), "SUB marketorders.deduped 1\r\n");
}

} // namespace
