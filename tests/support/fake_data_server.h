#pragma once

#include "fake_market_service.h"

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

private:
    HttpReply _answer(const HttpRequestRecord& r);

    std::mutex m_mutex;
    QList<FakePrice> m_prices;
    FakeHttpServer m_http;
};

} // namespace korvane::test
