/*
 * Builds the address of a live orders request, fetches it with a GET that blocks the calling
 * thread, and turns the JSON body into live entries. The steps share no state: the address text
 * goes into blocking_get, and the body it returns into parse_live_orders_reply. Both report
 * failure as DataServerError, so one catch covers transport, status and malformed answers.
 */
#include "live/data_server.h"

#include "live/packet_parse.h"
#include "scanner/flip_eval.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <climits>
#include <memory>

namespace korvane {

QString percent_encode(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/")));
}

QString data_server_base(const QString& url)
{
    QString base = url.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QString live_orders_address(const QString& base, qint64 max_age_min, const QStringList& item_ids)
{
    // The ids are joined before encoding, so the separating commas are encoded too: "A,B" goes out
    // as "A%2CB".
    return base + QStringLiteral("/api/live/orders?max_age_min=") + QString::number(max_age_min) +
           QStringLiteral("&items=") + percent_encode(item_ids.join(u','));
}

QList<LiveEntry> parse_live_orders_reply(const QByteArray& body, const QDateTime& now_utc)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        throw DataServerError(QStringLiteral("invalid JSON: %1").arg(err.errorString()).toStdString());
    if (!doc.isObject())
        throw DataServerError("the answer is not a JSON object");
    // An absent or null list means no orders, not a broken answer.
    const QJsonValue orders = doc.object().value(QLatin1String("orders"));
    if (orders.isUndefined() || orders.isNull())
        return {};
    if (!orders.isArray())
        throw DataServerError("\"orders\" is not a list");

    static const QLatin1String ITEM("item_id"), CITY("city"), QUALITY("quality"), AUCTION("auction_type"),
        PRICE("price"), AMOUNT("amount"), UPDATED("updated_at");
    QList<LiveEntry> out;
    const QJsonArray list = orders.toArray();
    out.reserve(list.size());
    for (const QJsonValue el : list) {
        if (!el.isObject())
            throw DataServerError("an order is not a JSON object");
        const QJsonObject o = el.toObject();
        const QJsonValue p = o.value(PRICE);
        qint64 price = 0;
        // An absent or null price counts as 0, but one that is present and unreadable rejects the
        // whole answer. Quality and amount are treated more mildly and fall back to 0.
        if (!p.isUndefined() && !p.isNull()) {
            const auto n = json_int(p);
            if (!n)
                throw DataServerError("a price is not a whole number");
            price = *n;
        }
        const QJsonValue updated = o.value(UPDATED);
        const std::optional<qint64> age =
            updated.isString() ? age_minutes(updated.toString(), now_utc) : std::optional<qint64>();
        // A quality outside the int range is no quality, rather than a wrapped-around one.
        const qint64 quality = json_int(o.value(QUALITY)).value_or(0);
        out.append(_entry(o.value(ITEM).toString(), o.value(CITY).toString(),
                          quality >= INT_MIN && quality <= INT_MAX ? int(quality) : 0, o.value(AUCTION).toString(),
                          price, json_int(o.value(AMOUNT)).value_or(0), age));
    }
    return out;
}

QByteArray blocking_get(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers, int timeout_ms)
{
    // The text is already percent-encoded, so it is parsed as such; "%2C" must not be encoded a
    // second time.
    const QUrl target = QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
        throw DataServerError(QStringLiteral("invalid address: %1").arg(url.left(200)).toStdString());

    // Declared before the reply, so that the reply is destroyed first, while its manager still
    // exists.
    QNetworkAccessManager nam;
    QNetworkRequest request(target);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(nam.get(request));

    // The reply makes progress only while events run on this thread. Whichever comes first, the
    // end of the reply or the timer, ends the loop.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout_ms);
    // A reply that has already finished will not signal again, and the loop would then run until
    // the time-out.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        throw DataServerError(QStringLiteral("no answer within %1 ms").arg(timeout_ms).toStdString());
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reports 4xx and 5xx as errors here. The status check after it catches the remaining
    // answers outside 2xx, including one with no status, which reads as 0.
    if (reply->error() != QNetworkReply::NoError)
        throw DataServerError(reply->errorString().toStdString());
    if (status < 200 || status >= 300)
        throw DataServerError(QStringLiteral("HTTP status %1").arg(status).toStdString());
    return reply->readAll();
}

} // namespace korvane
