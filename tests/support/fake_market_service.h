#pragma once

#include "scanner/flip_eval.h"

#include "fake_http_server.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

namespace korvane::test {

// One known price of the market-price service, in the form the program reads it; an
// empty date means "fresh" (the current UTC five-minute step).
using FakePrice = PriceEntry;

// Prices rows in the service's own form and order: one row per asked id × city ×
// quality, sorted by item, city text and quality, zeros and "0001-01-01T00:00:00" where
// nothing is known.
QByteArray price_rows_json(const QStringList& item_ids, const QStringList& cities, const QList<int>& qualities,
                           const std::function<const FakePrice*(const QString&, const QString&, int)>& known);
// Current UTC time rounded down to five minutes, `minutes_ago` earlier.
QString fake_price_date(int minutes_ago = 0);
// Ids from a path ".../{a,b,c}" (percent-decoded).
QStringList ids_from_path(const QString& path, const QString& prefix);

// The public market-price service: prices and Black Market daily history.
class FakeMarketService final {
    Q_DISABLE_COPY_MOVE(FakeMarketService)
public:
    static const QStringList& DEFAULT_CITIES();
    static constexpr const char* PRICES_PATH = "/api/v2/stats/prices/";
    static constexpr const char* HISTORY_PATH = "/api/v2/stats/history/";

    FakeMarketService();

    FakeHttpServer& http() { return m_http; }
    QString base_url() const { return m_http.base_url(); }

    void set_price(const FakePrice& price);
    // Prices of every id not set one by one (benchmarks: the whole catalog).
    void set_generator(std::function<QList<FakePrice>(const QString& item_id)> generator);
    // Daily points of the Black Market for one id and quality; only combinations with
    // data are answered, as the service does.
    void set_history(const QString& item_id, int quality, const QList<qint64>& item_counts);

    // Answers gzip-compressed, as the public service does for a client that asks so.
    void set_gzip(bool on) { m_gzip = on; }
    // Bytes of prices JSON answered so far, before compression.
    qint64 price_bytes() const { return m_price_bytes; }

    QList<HttpRequestRecord> price_requests() const;
    QList<HttpRequestRecord> history_requests() const;

private:
    HttpReply _prices(const HttpRequestRecord& r);
    HttpReply _history(const HttpRequestRecord& r);

    mutable std::mutex m_mutex;
    QHash<QString, QList<FakePrice>> m_prices; // by item id
    std::function<QList<FakePrice>(const QString&)> m_generator;
    QHash<QString, QList<QPair<int, QList<qint64>>>> m_history;
    std::atomic<bool> m_gzip{false};
    std::atomic<qint64> m_price_bytes{0};
    FakeHttpServer m_http;
};

} // namespace korvane::test
