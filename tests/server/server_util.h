#pragma once

#include "server/order_store.h"
#include "server/server_core.h"
#include "server/server_http.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace korvane::test {

// A settable UTC clock for the server (seconds since the epoch).
struct ServerClock {
    std::shared_ptr<std::atomic<qint64>> secs =
        std::make_shared<std::atomic<qint64>>(QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC).toSecsSinceEpoch());
    // A clock that reads `secs` (the monotonic side never moves: the server waits on real time).
    server::ServerCore::Clock fn() const
    {
        struct Source final : Clock::Source {
            explicit Source(std::shared_ptr<std::atomic<qint64>> s)
                : secs(std::move(s))
            {
            }
            qint64 epoch_ms() const override { return secs->load() * 1000; }
            qint64 monotonic_ns() const override { return 0; }
            std::shared_ptr<std::atomic<qint64>> secs;
        };
        return Clock(std::make_shared<Source>(secs));
    }
    void advance_min(qint64 minutes) { secs->fetch_add(minutes * 60); }
    QString text(qint64 minutes_from_now = 0) const;
};

// A data server in this process on 127.0.0.1 and a free port.
class LocalServer final {
public:
    LocalServer(std::unique_ptr<server::OrderStore> store, server::ServerOptions options, const ServerClock& clock);
    ~LocalServer();

    QString url() const; // with the key segment when there is a key
    int port() const { return http->port(); }
    void flush() { core->flush(); }

    server::ServerOptions options;
    std::unique_ptr<server::OrderStore> store;
    std::unique_ptr<server::ServerCore> core;
    std::unique_ptr<server::HttpFrontend> http;
};

// A store that passes every call on to another, for tests that change one of them.
class StoreWrapper : public server::OrderStore {
public:
    explicit StoreWrapper(std::unique_ptr<server::OrderStore> inner)
        : m_inner(std::move(inner))
    {
    }
    void ingest(const QList<server::IncomingOrder>& orders, const QList<GoldPair>& gold) override
    {
        m_inner->ingest(orders, gold);
    }
    QList<server::StoredOrder> live_orders(const server::LiveQuery& q) override { return m_inner->live_orders(q); }
    qint64 prune(const QString& orders_before, const QString& now, qint64 gold_before) override
    {
        return m_inner->prune(orders_before, now, gold_before);
    }
    qint64 count(const char* sql) override { return m_inner->count(sql); }
    QByteArray secret() override { return m_inner->secret(); }
    QString engine() const override { return m_inner->engine(); }

private:
    std::unique_ptr<server::OrderStore> m_inner;
};

// Options for tests: no budgets, short time-outs.
server::ServerOptions test_options();

// A test that starts its own server over an SQLite file in a folder of its own, with the
// test options as `adjust` changes them.
class LocalServerTest : public ::testing::Test {
protected:
    void start(const std::function<void(server::ServerOptions&)>& adjust = {});

    QTemporaryDir dir;
    ServerClock clock;
    std::unique_ptr<LocalServer> server;
};

struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closed = false; // the server closed the connection
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// One keep-alive connection to 127.0.0.1: requests written as given, answers read by
// their Content-Length.
class HttpConnection final {
public:
    // `source`: the local address to connect from (127.0.0.2 … stand for other clients).
    explicit HttpConnection(int port, const char* source = nullptr);
    ~HttpConnection();
    bool connected() const { return m_fd >= 0; }
    bool write(const QByteArray& bytes);
    int fd() const { return m_fd; }
    // Waits for one whole answer, or for the server to close (status 0 then).
    HttpAnswer read(int timeout_ms = 5000);
    HttpAnswer request(const QByteArray& bytes, int timeout_ms = 5000);

private:
    int m_fd = -1;
    QByteArray m_buffer;
};

QByteArray get_request(const QByteArray& target);
HttpAnswer http_get(int port, const QByteArray& target);
HttpAnswer http_post(int port, const QByteArray& path, const QByteArray& body);

// A request as ServerCore sees it, for the tests that need no socket.
server::Request core_request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                             const QString& peer = QStringLiteral("203.0.113.7"));
server::Request core_get(const QString& path_and_query, const QString& peer = QStringLiteral("203.0.113.7"));

} // namespace korvane::test
