#include "app/single_instance.h"

#include "base/applog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace korvane {

namespace {
const QByteArray SHOW = QByteArrayLiteral("show\n");
constexpr int CONNECT_MS = 1000;
} // namespace

SingleInstance::SingleInstance(const QString& db_path, QObject* parent)
    : QObject(parent)
    , m_folder(QFileInfo(db_path).absolutePath())
    , m_lock(std::make_unique<QLockFile>(lock_path()))
{
    // A running program keeps its lock for days; only a dead owner's lock is taken over
    // (QLockFile checks the process id).
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_acquired = true;
        _listen();
        return;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        log_warn(QStringLiteral("Запуск: не удалось создать файл блокировки %s"),
                 QDir::toNativeSeparators(lock_path()));
        m_acquired = true;
        return;
    }
    _ask_to_show(server_name(m_folder));
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lock_path() const
{
    return QDir(m_folder).filePath(QStringLiteral("korvane.lock"));
}

QString SingleInstance::server_name(const QString& folder)
{
    QString key = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
#ifdef Q_OS_WIN
    key = key.toLower();
#endif
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("korvane-") + QString::fromLatin1(hash);
}

void SingleInstance::_listen()
{
    m_server = new QLocalServer(this);
    // Only this user's programs may ask for the window.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = server_name(m_folder);
    // The lock is ours, so a socket left under that name is a dead program's.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        log_warn(QStringLiteral("Запуск: второй запуск не сможет показать окно (%s)"), m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Anything beyond the one request is ignored: the socket only wakes the window.
                if (socket->readAll().startsWith(SHOW.trimmed()))
                    emit show_requested();
                socket->disconnectFromServer();
            });
        }
    });
}

void SingleInstance::_ask_to_show(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(CONNECT_MS))
        return;
    socket.write(SHOW);
    socket.waitForBytesWritten(CONNECT_MS);
    socket.disconnectFromServer();
}

} // namespace korvane
