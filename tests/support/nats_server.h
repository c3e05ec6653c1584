#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class QTcpSocket;

// A real nats-server (Debian's `nats-server`, installed by `make deps`) on 127.0.0.1, with
// the community feed's public login. The server picks its own free port (`-p -1`) and
// writes it into a ports file, so there is no window between finding a port and taking it.
namespace korvane::test {

class NatsServer final {
public:
    // user/password empty: no login required.
    explicit NatsServer(QString user = QStringLiteral("public"), QString password = QStringLiteral("thenewalbiondata"));
    ~NatsServer();
    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    // Empty when it runs; else why it does not.
    const QString& error() const { return m_error; }
    int port() const { return m_port; }
    QString url() const; // nats://user:password@127.0.0.1:port

    void stop();
    // Starts again on the same port, which it had until a moment ago (a restarted server is
    // what the client must find again).
    bool restart();

private:
    bool _start(int port);

    QString m_user;
    QString m_password;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_error;
};

// A plain NATS publisher over its own connection, for feeding the server in tests.
class NatsPublisher final {
public:
    NatsPublisher(int port, const QString& user, const QString& password);
    ~NatsPublisher();
    NatsPublisher(const NatsPublisher&) = delete;
    NatsPublisher& operator=(const NatsPublisher&) = delete;

    bool connected() const { return m_ok; }
    void publish(const QByteArray& subject, const QByteArray& payload);
    // Sends what was published and waits for the server's PONG: it has taken every message.
    bool flush(int timeout_ms = 5000);

private:
    std::unique_ptr<QTcpSocket> m_socket;
    bool m_ok = false;
};

// Where nats-server is, or empty.
QString nats_server_program();

} // namespace korvane::test
