#include "nats_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace korvane::test {

QString nats_server_program()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("nats-server"));
    if (p.isEmpty()) // Debian installs it under sbin, which a user's PATH may lack
        p = QStandardPaths::findExecutable(QStringLiteral("nats-server"),
                                           {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return p;
}

NatsServer::NatsServer(QString user, QString password)
    : m_user(std::move(user))
    , m_password(std::move(password))
{
    _start(-1);
}

NatsServer::~NatsServer()
{
    stop();
}

QString NatsServer::url() const
{
    if (m_user.isEmpty())
        return QStringLiteral("nats://127.0.0.1:%1").arg(m_port);
    return QStringLiteral("nats://%1:%2@127.0.0.1:%3").arg(m_user, m_password).arg(m_port);
}

void NatsServer::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool NatsServer::restart()
{
    stop();
    // The old process has just let the port go; a moment of TIME_WAIT is no obstacle for a
    // listening socket, and nothing else on the machine asks for this port meanwhile.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (_start(m_port))
            return true;
        QThread::msleep(100);
    }
    return false;
}

bool NatsServer::_start(int port)
{
    m_error.clear();
    const QString program = nats_server_program();
    if (program.isEmpty()) {
        m_error = QStringLiteral("nats-server is not installed (make deps installs it)");
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    for (const QString& f : QDir(m_dir.path()).entryList({QStringLiteral("*.ports")}, QDir::Files))
        QFile::remove(QDir(m_dir.path()).filePath(f));
    QStringList args{QStringLiteral("-a"),  QStringLiteral("127.0.0.1"),        QStringLiteral("-p"),
                     QString::number(port), QStringLiteral("--ports_file_dir"), m_dir.path()};
    if (!m_user.isEmpty())
        args << QStringLiteral("--user") << m_user << QStringLiteral("--pass") << m_password;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that dies (a crash, ctest's kill at its time-out) takes its server with it
    // instead of leaving it listening.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    m_process->start(program, args);
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("nats-server did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("*.ports")}, QDir::Files);
        if (!files.isEmpty()) {
            QFile f(QDir(m_dir.path()).filePath(files.first()));
            if (f.open(QIODevice::ReadOnly)) {
                const QJsonArray urls =
                    QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("nats")).toArray();
                if (!urls.isEmpty()) {
                    const QUrl u(urls.first().toString());
                    m_port = u.port();
                    return true;
                }
            }
        }
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("nats-server ended: ") + QString::fromLocal8Bit(m_process->readAll());
            m_process.reset();
            return false;
        }
        m_process->waitForReadyRead(20);
    }
    m_error = QStringLiteral("nats-server wrote no ports file");
    stop();
    return false;
}

NatsPublisher::NatsPublisher(int port, const QString& user, const QString& password)
    : m_socket(std::make_unique<QTcpSocket>())
{
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!m_socket->waitForConnected(5000))
        return;
    while (!m_socket->canReadLine())
        if (!m_socket->waitForReadyRead(5000))
            return;
    if (!m_socket->readLine().startsWith("INFO "))
        return;
    QJsonObject o{{QStringLiteral("verbose"), false}, {QStringLiteral("pedantic"), false}};
    if (!user.isEmpty()) {
        o.insert(QStringLiteral("user"), user);
        o.insert(QStringLiteral("pass"), password);
    }
    m_socket->write("CONNECT " + QJsonDocument(o).toJson(QJsonDocument::Compact) + "\r\n");
    m_ok = flush();
}

NatsPublisher::~NatsPublisher() = default;

void NatsPublisher::publish(const QByteArray& subject, const QByteArray& payload)
{
    m_socket->write("PUB " + subject + ' ' + QByteArray::number(payload.size()) + "\r\n" + payload + "\r\n");
}

bool NatsPublisher::flush(int timeout_ms)
{
    m_socket->write("PING\r\n");
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        while (m_socket->canReadLine()) {
            const QByteArray line = m_socket->readLine();
            if (line.startsWith("PONG"))
                return true;
            if (line.startsWith("PING"))
                m_socket->write("PONG\r\n");
            if (line.startsWith("-ERR"))
                return false;
        }
        m_socket->waitForBytesWritten(10);
        if (!m_socket->waitForReadyRead(50) && m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return false;
}

} // namespace korvane::test
