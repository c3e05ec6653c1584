/*
 * Plays the part of the capture client in tests: it supplies sample JSON bodies, wraps a body in
 * an HTTP request, sends it to a port on the local machine and takes the reply apart.
 * post_like_client joins these steps, while send_raw accepts any bytes, so a test can also send a
 * malformed request. A failed connection or a missing answer is not thrown but shows in the fields
 * of the returned RawReply.
 */
#include "capture_client_fixtures.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

namespace korvane::test {

// LocationId is text here, which keeps leading zeros, as in 0007, and allows a suffix, as in
// 3013-Auction2.
const QByteArray CLIENT_MARKET_ORDERS = QByteArrayLiteral(
    R"({"Orders":[{"Id":9649105993,"ItemTypeId":"T6_CAPE","ItemGroupTypeId":"T6_CAPE","LocationId":"3003","QualityLevel":2,"EnchantmentLevel":0,"UnitPriceSilver":230680000,"Amount":41,"AuctionType":"request","Expires":"3026-03-06T06:28:46.935876"},)"
    R"({"Id":15083190320,"ItemTypeId":"T5_2H_BOW@2","ItemGroupTypeId":"T5_2H_BOW","LocationId":"0007","QualityLevel":1,"EnchantmentLevel":2,"UnitPriceSilver":24398720000,"Amount":1,"AuctionType":"offer","Expires":"2026-07-22T18:01:45.98371"},)"
    R"({"Id":15083190377,"ItemTypeId":"T8_MAIN_SWORD","ItemGroupTypeId":"T8_MAIN_SWORD","LocationId":"3013-Auction2","QualityLevel":3,"EnchantmentLevel":0,"UnitPriceSilver":1523450000,"Amount":2,"AuctionType":"offer","Expires":"2026-07-23T02:11:05.1"}]})");

// The same layout with LocationId as a number, so 0007 arrives as 7. A reader has to accept both
// forms.
const QByteArray CLIENT_MARKET_ORDERS_OLD = QByteArrayLiteral(
    R"({"Orders":[{"Id":9649105993,"ItemTypeId":"T6_CAPE","ItemGroupTypeId":"T6_CAPE","LocationId":3003,"QualityLevel":2,"EnchantmentLevel":0,"UnitPriceSilver":230680000,"Amount":41,"AuctionType":"request","Expires":"3026-03-06T06:28:46.935876"},)"
    R"({"Id":15083190321,"ItemTypeId":"T4_BAG@1","ItemGroupTypeId":"T4_BAG","LocationId":7,"QualityLevel":1,"EnchantmentLevel":1,"UnitPriceSilver":98750000,"Amount":5,"AuctionType":"offer","Expires":"2026-07-22T18:01:45.98371"}]})");

// The two arrays belong together by index.
const QByteArray CLIENT_GOLD_PRICES =
    QByteArrayLiteral(R"({"Prices":[45120000,45200000],"Timestamps":[639117216000000000,639117252000000000]})");

// The total agrees with the formula in client_sales_notice: 152300 * 3 * 97 / 100 = 443193.
const QByteArray CLIENT_SALES_NOTIFICATION = QByteArrayLiteral(
    R"({"CharacterId":"a3f1c2d4-5b6e-4f70-8a91-b2c3d4e5f607","CharacterName":"Osrik","NotificationType":"SalesNotification",)"
    R"("Notification":{"Id":184467201,"ItemTypeId":"T6_2H_BOW@1","LocationId":"3003","Amount":3,)"
    R"("Expires":"2027-01-31T18:04:11Z","UnitPriceSilver":152300,"TotalAfterTaxes":443193}})");

// Carries Sold in place of TotalAfterTaxes, here 2 of 5, and an ItemTypeId that is a number
// written as text.
const QByteArray CLIENT_EXPIRY_NOTIFICATION = QByteArrayLiteral(
    R"({"CharacterId":"a3f1c2d4-5b6e-4f70-8a91-b2c3d4e5f607","CharacterName":"Osrik","NotificationType":"ExpiryNotification",)"
    R"("Notification":{"Id":184467388,"ItemTypeId":"5","LocationId":"0007","Amount":5,)"
    R"("Expires":"2027-01-30T09:12:40Z","UnitPriceSilver":48900,"Sold":2}})");

// The texts go into the JSON unescaped, so they must not contain quotes or backslashes. An empty
// character name also empties the CharacterId.
QByteArray client_sales_notice(qint64 mail_id, const QString& item_id, qint64 amount, qint64 unit_price,
                               const QString& character, const QString& location_id)
{
    // Multiplies before dividing so that only the final fraction is cut off: 33 * 1 * 97 / 100
    // gives 32.
    const qint64 after_tax = unit_price * amount * 97 / 100; // the client's own fixed 3 %
    return "{\"CharacterId\":\"" + QByteArray(character.isEmpty() ? "" : "c0ffee00-0000-4000-8000-000000000001") +
           "\",\"CharacterName\":\"" + character.toUtf8() +
           "\",\"NotificationType\":\"SalesNotification\",\"Notification\":{\"Id\":" + QByteArray::number(mail_id) +
           ",\"ItemTypeId\":\"" + item_id.toUtf8() + "\",\"LocationId\":\"" + location_id.toUtf8() +
           "\",\"Amount\":" + QByteArray::number(amount) +
           ",\"Expires\":\"2027-01-31T18:04:11Z\",\"UnitPriceSilver\":" + QByteArray::number(unit_price) +
           ",\"TotalAfterTaxes\":" + QByteArray::number(after_tax) + "}}";
}

// Varies the orders by index while keeping the ids consecutive. For i = 7 the item is T6_2H_BOW
// with quality 3 and amount 8. A count of 0 gives an empty Orders array, which is still valid
// JSON.
QByteArray client_orders_packet(int count, qint64 first_id, const QString& location_id, qint64 unit_price,
                                const QString& auction_type)
{
    QByteArray out = "{\"Orders\":[";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        const QByteArray item = "T" + QByteArray::number(4 + i % 5) + "_2H_BOW";
        out += "{\"Id\":" + QByteArray::number(first_id + i) + ",\"ItemTypeId\":\"" + item +
               "\",\"ItemGroupTypeId\":\"" + item + "\",\"LocationId\":\"" + location_id.toUtf8() +
               "\",\"QualityLevel\":" + QByteArray::number(1 + i % 5) +
               ",\"EnchantmentLevel\":0,\"UnitPriceSilver\":" + QByteArray::number(unit_price) +
               ",\"Amount\":" + QByteArray::number(1 + i % 40) + ",\"AuctionType\":\"" + auction_type.toUtf8() +
               "\",\"Expires\":\"3026-03-06T06:28:46.935876\"}";
    }
    out += "]}";
    return out;
}

QByteArray client_request(const QByteArray& path, const QByteArray& body, quint16 port)
{
    QByteArray r = "POST " + path + " HTTP/1.1\r\n";
    r += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    r += "User-Agent: Go-http-client/1.1\r\n";
    // Counts bytes, not characters, as HTTP requires; the body is already encoded here.
    r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "Content-Type: application/json\r\n";
    r += "Accept-Encoding: gzip\r\n";
    r += "\r\n";
    r += body;
    return r;
}

// HTTP header names ignore case. If a name is repeated, the first value is returned.
std::optional<QByteArray> RawReply::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

namespace {

// Leaves the reply unmarked as answered until the blank line after the headers has arrived.
void parse_reply(RawReply& r)
{
    const qsizetype end = r.raw.indexOf("\r\n\r\n");
    if (end < 0 || !r.raw.startsWith("HTTP/"))
        return;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming
    // removes.
    const QList<QByteArray> lines = r.raw.first(end).split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    r.answered = true;
    // A status line without a code gives 0.
    r.status = status.value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers.append({lines[i].first(colon).trimmed(), lines[i].sliced(colon + 1).trimmed()});
    }
    // Takes whatever follows the headers without checking Content-Length, so a reply cut short by
    // the timeout gives a partial body.
    r.body = r.raw.sliced(end + 4);
}

} // namespace

// Blocks until the server closes the connection or the time is up. If the server keeps the
// connection open, the call lasts the full timeout even when the reply is complete. Connecting,
// writing and reading each have their own timeout.
RawReply send_raw(quint16 port, const QByteArray& request, int timeout_ms)
{
    RawReply r;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(timeout_ms))
        return r;
    s.write(request);
    s.waitForBytesWritten(timeout_ms);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (s.state() != QAbstractSocket::ConnectedState) {
            r.closed_by_server = true;
            break;
        }
        // The time can run out between the loop check and this line. At least 1 ms is passed
        // because Qt takes -1 as waiting without limit.
        if (!s.waitForReadyRead(int(std::max<qint64>(1, timeout_ms - t.elapsed())))) {
            if (s.state() != QAbstractSocket::ConnectedState || s.error() == QAbstractSocket::RemoteHostClosedError)
                r.closed_by_server = true;
            break;
        }
        r.raw += s.readAll();
    }
    // Collects bytes that arrived together with the close, since the loop ends on a closed
    // connection before reading them.
    r.raw += s.readAll();
    parse_reply(r);
    return r;
}

RawReply post_like_client(quint16 port, const QByteArray& path, const QByteArray& body, int timeout_ms)
{
    return send_raw(port, client_request(path, body, port), timeout_ms);
}

} // namespace korvane::test
