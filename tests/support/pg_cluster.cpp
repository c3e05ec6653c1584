/*
 * Starts one private PostgreSQL server for the test process and drives it through shell commands.
 * The first call of shared() runs _start, which finds the programs, makes a temporary folder, runs
 * initdb and then pg_ctl; a failure leaves its reason in g_why and is not tried again. Commands go
 * through _run, where _as_owner wraps them if the process is root. The destructor stops the server
 * before it deletes the folder.
 */
#include "pg_cluster.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace korvane::test {

namespace {

QString g_why;

// Makes one shell word: it's becomes 'it'\''s', which closes the quotes, adds an escaped quote and
// opens them again.
QString quoted(const QString& s)
{
    QString out = s;
    out.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return u'\'' + out + u'\'';
}

// The folder from the environment is tried first, then the installed versions in descending text
// order, 16 before 14. A folder counts only if it holds both programs; an empty result means that
// none does.
QString find_bin()
{
    const QByteArray env = qgetenv("KORVANE_PG_BIN");
    QStringList dirs;
    if (!env.isEmpty())
        dirs << QString::fromLocal8Bit(env);
    const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                     .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
    for (const QString& v : versions)
        dirs << QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
    for (const QString& d : dirs)
        if (QFile::exists(d + QStringLiteral("/initdb")) && QFile::exists(d + QStringLiteral("/pg_ctl")))
            return d;
    return {};
}

} // namespace

PgCluster* PgCluster::shared()
{
    static std::unique_ptr<PgCluster> cluster = [] {
        std::unique_ptr<PgCluster> c(new PgCluster);
        if (!c->_start(&g_why))
            c.reset();
        return c;
    }();
    return cluster.get();
}

QString PgCluster::why()
{
    return g_why;
}

QString PgCluster::_as_owner(const QString& command) const
{
    if (!m_as_nobody)
        return command;
    // The command is quoted once more for the inner shell, so its redirections are opened as
    // nobody too and the log belongs to the same user as the server.
    return QStringLiteral("setpriv --reuid=%1 --regid=%2 --clear-groups -- sh -c %3")
        .arg(m_uid)
        .arg(m_gid)
        .arg(quoted(command));
}

int PgCluster::_run(const QString& command) const
{
    const int rc = std::system(_as_owner(command).toLocal8Bit().constData());
    // -1 when a signal ended the command or it could not be launched, so callers need only compare
    // with 0.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

bool PgCluster::_start(QString* why)
{
    m_bin = find_bin();
    if (m_bin.isEmpty()) {
        *why = QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed");
        return false;
    }
    char templ[] = "/tmp/korvane-pg-XXXXXX";
    if (!mkdtemp(templ)) {
        *why = QStringLiteral("no temporary folder");
        return false;
    }
    // Set as soon as the folder exists, so that the destructor removes it after a later failure as
    // well.
    m_dir = QString::fromLocal8Bit(templ);
    m_user = QStringLiteral("korvane");
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) {
            *why = QStringLiteral("running as root and there is no user nobody to run PostgreSQL as");
            return false;
        }
        m_as_nobody = true;
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // mkdtemp opens the folder to its creator alone; without this, nobody could not enter it.
        if (chown(templ, m_uid, m_gid) != 0) {
            *why = QStringLiteral("cannot hand the temporary folder to nobody");
            return false;
        }
    }
    // The process id as port keeps the socket names of parallel test programs apart even
    // if they shared a folder; nothing listens on TCP.
    m_port = 20000 + int(getpid() % 40000);
    const QString data = m_dir + QStringLiteral("/data");
    const QString log = m_dir + QStringLiteral("/log");
    if (_run(QStringLiteral("%1/initdb -D %2 -U %3 -A trust --no-sync -E UTF8 --locale=C >%4 2>&1")
                 .arg(m_bin, quoted(data), m_user, quoted(log))) != 0) {
        *why = QStringLiteral("initdb failed, see %1").arg(log);
        return false;
    }
    const QString opts = QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off -c full_page_writes=off "
                                        "-c max_connections=200 -c shared_buffers=128MB")
                             .arg(m_dir)
                             .arg(m_port);
    // opts is quoted as one word for pg_ctl; -w makes the call wait, up to 60 seconds, until the
    // server is ready.
    if (_run(QStringLiteral("%1/pg_ctl -D %2 -o %3 -l %4 -w -t 60 start >/dev/null 2>&1")
                 .arg(m_bin, quoted(data), quoted(opts), quoted(log))) != 0) {
        *why = QStringLiteral("PostgreSQL did not start, see %1").arg(log);
        return false;
    }
    m_running = true;
    return true;
}

PgCluster::~PgCluster()
{
    if (m_running)
        _run(QStringLiteral("%1/pg_ctl -D %2 -m immediate -w stop >/dev/null 2>&1")
                 .arg(m_bin, quoted(m_dir + QStringLiteral("/data"))));
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

QString PgCluster::address(const QString& name)
{
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4").arg(name, m_dir).arg(m_port).arg(m_user);
}

bool PgCluster::psql(const QString& database, const QString& sql)
{
    return _run(QStringLiteral("%1/psql -X -q -v ON_ERROR_STOP=1 -h %2 -p %3 -U %4 -d %5 -c %6 >/dev/null 2>&1")
                    .arg(m_bin, quoted(m_dir))
                    .arg(m_port)
                    .arg(m_user, database, quoted(sql))) == 0;
}

void PgCluster::create_database(const QString& name)
{
    // CREATE DATABASE needs a connection to a database that already exists, and initdb has made
    // postgres.
    psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(name));
}

} // namespace korvane::test
