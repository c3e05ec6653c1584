// Posts captured packets to a running receiver the way the capture client does (one
// connection per packet, the client's own headers), for trying the live page on a desk:
//   korvane_fake_capture_client [port] [offers]
// sends the captured market orders, the captured gold prices and, with `offers`, one more
// packet of that many Black Market buy orders, and prints each answer's status line.
#include "capture_client_fixtures.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

using namespace korvane::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = true;
    const quint16 port = args.size() > 1 ? quint16(args[1].toUInt(&ok)) : quint16(8080);
    const int offers = args.size() > 2 ? args[2].toInt() : 0;
    if (!ok || port == 0 || offers < 0) {
        std::fprintf(stderr, "usage: korvane_fake_capture_client [port] [offers]\n");
        return 2;
    }
    QList<QPair<QByteArray, QByteArray>> posts = {{"/marketorders.ingest", CLIENT_MARKET_ORDERS},
                                                  {"/goldprices.ingest", CLIENT_GOLD_PRICES}};
    if (offers > 0)
        posts.append({"/marketorders.ingest", client_orders_packet(offers, QDateTime::currentSecsSinceEpoch())});
    int failed = 0;
    for (const auto& [path, body] : posts) {
        const RawReply reply = post_like_client(port, path, body);
        if (reply.answered)
            std::printf("%s: %d %s\n", path.constData(), reply.status, reply.body.trimmed().constData());
        else
            std::printf("%s: no answer\n", path.constData());
        failed += reply.status == 200 ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
