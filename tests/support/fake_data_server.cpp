/*
 * Serves data that a test has stored: live orders under one exact path, prices under a path
 * prefix, and 404 for the rest. The setters run on the test's thread while _answer runs on the
 * HTTP server's thread, so m_mutex guards both lists. m_http is the last member and therefore
 * destroyed first, which stops the handler before the lists and the mutex go away.
 */
#include "fake_data_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace korvane::test {

FakeDataServer::FakeDataServer()
{
    m_http.set_handler([this](const HttpRequestRecord& r) { return _answer(r); });
}

void FakeDataServer::set_price(const FakePrice& price)
{
    std::lock_guard lock(m_mutex);
    m_prices.append(price);
}

void FakeDataServer::add_live_order(const QJsonObject& order)
{
    std::lock_guard lock(m_mutex);
    m_live_orders.append(order);
}

void FakeDataServer::clear_live_orders()
{
    std::lock_guard lock(m_mutex);
    m_live_orders.clear();
}

QStringList FakeDataServer::live_request_ids(const HttpRequestRecord& r)
{
    const QString items = r.query_items().queryItemValue(QStringLiteral("items"), QUrl::FullyDecoded);
    // Splitting an empty string would give a list holding one empty id, so a missing parameter
    // becomes an empty list, which matches no order.
    return items.isEmpty() ? QStringList() : items.split(u',');
}

HttpReply FakeDataServer::_answer(const HttpRequestRecord& r)
{
    if (r.path == QLatin1String(LIVE_PATH)) {
        const QStringList ids = live_request_ids(r);
        QJsonArray orders;
        {
            std::lock_guard lock(m_mutex);
            for (const QJsonObject& o : m_live_orders)
                if (ids.contains(o.value(QLatin1String("item_id")).toString()))
                    orders.append(o);
        }
        return HttpReply::json(
            QJsonDocument(QJsonObject{{QStringLiteral("orders"), orders}}).toJson(QJsonDocument::Compact));
    }
    const QString prefix = QLatin1String(FakeMarketService::PRICES_PATH);
    if (!r.path.startsWith(prefix))
        return HttpReply::status_only(404);
    const QStringList ids = ids_from_path(r.path, prefix);
    // Matches are copied out so that the rows can be built without holding the lock.
    QList<FakePrice> mine;
    {
        std::lock_guard lock(m_mutex);
        for (const FakePrice& p : m_prices)
            if (ids.contains(p.item_id))
                mine.append(p);
    }
    // Only the combinations it knows, in the public service's row form.
    QByteArray out = "[";
    for (const FakePrice& p : mine) {
        const QByteArray row = price_rows_json({p.item_id}, {p.city}, {p.quality},
                                               [&](const QString&, const QString&, int) { return &p; });
        if (out.size() > 1)
            out += ',';
        // Each row arrives wrapped as its own array; cutting the first and last byte lets "[{a}]"
        // and "[{b}]" join as "[{a},{b}]".
        out += row.mid(1, row.size() - 2);
    }
    out += ']';
    return HttpReply::json(out);
}

} // namespace korvane::test
