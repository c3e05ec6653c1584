#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// What the real capture client (albiondata-client) sends to our receiver, byte for byte,
// and a raw loopback poster that behaves like it: one new connection per packet, the
// request written at once, its own side left open for keep-alive after the request.
namespace korvane::test {

// Packets as captured (new clients send LocationId as text, clients up to 0.1.44 as a number).
extern const QByteArray CLIENT_MARKET_ORDERS;
extern const QByteArray CLIENT_MARKET_ORDERS_OLD;
extern const QByteArray CLIENT_GOLD_PRICES;
// Market mails as the client posts them to /marketnotifications: a filled sell order and an
// expired one (whose ItemTypeId carries the amount's text, a fault of the client's).
extern const QByteArray CLIENT_SALES_NOTIFICATION;
extern const QByteArray CLIENT_EXPIRY_NOTIFICATION;

// A sales mail in the client's form.
QByteArray client_sales_notice(qint64 mail_id, const QString& item_id, qint64 amount, qint64 unit_price,
                               const QString& character = QStringLiteral("Osrik"),
                               const QString& location_id = QStringLiteral("3003"));

// A market orders packet of `count` offers in the client's compact form, ids from
// `first_id` upwards, all at `location_id` (text) and the given unit price.
QByteArray client_orders_packet(int count, qint64 first_id, const QString& location_id = QStringLiteral("3003"),
                                qint64 unit_price = 230680000, const QString& auction_type = QStringLiteral("request"));

// The request exactly as the client writes it: "POST {path} HTTP/1.1", then Host,
// User-Agent, Content-Length, Content-Type and Accept-Encoding, and the body.
QByteArray client_request(const QByteArray& path, const QByteArray& body, quint16 port);

struct RawReply {
    bool answered = false;         // a status line arrived
    bool closed_by_server = false; // the server closed the connection after (or without) answering
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray raw;

    std::optional<QByteArray> header(const QByteArray& name) const;
};

// One connection to 127.0.0.1:port: writes `request`, then reads until the server closes
// the connection or `timeout_ms` pass. Our side is never closed first.
RawReply send_raw(quint16 port, const QByteArray& request, int timeout_ms = 5000);

// client_request + send_raw.
RawReply post_like_client(quint16 port, const QByteArray& path, const QByteArray& body, int timeout_ms = 5000);

} // namespace korvane::test
