#pragma once

#include "fake_market_service.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>

namespace korvane::test {

// The maker's data server, as far as the scanner asks it: prices in the public
// service's form, only for what it knows (an empty array otherwise).
class FakeDataServer final {
    Q_DISABLE_COPY_MOVE(FakeDataServer)
public:
    FakeDataServer();
    FakeHttpServer& http() { return m_http; }
    QString base_url() const { return m_http.base_url(); }

    void set_price(const FakePrice& price);

    // Live orders: GET /api/live/orders?max_age_min=N&items=<ids> answers
    // {"orders":[…]} with the stored orders whose "item_id" is among the ids asked.
    static constexpr const char* LIVE_PATH = "/api/live/orders";
    void add_live_order(const QJsonObject& order);
    void clear_live_orders();
    // The item ids of one recorded live orders request, decoded.
    static QStringList live_request_ids(const HttpRequestRecord& r);

private:
    HttpReply _answer(const HttpRequestRecord& r);

    std::mutex m_mutex;
    QList<FakePrice> m_prices;
    QList<QJsonObject> m_live_orders;
    FakeHttpServer m_http;
};

} // namespace korvane::test
