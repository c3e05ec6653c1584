#pragma once

#include <QString>

#include <memory>

// A throw-away PostgreSQL cluster for the data server's tests and benchmark: initdb in a
// temporary folder, the server listening only on a unix socket in that folder, run as
// "nobody" when we are root (PostgreSQL refuses to run as root), removed at the end.
namespace korvane::test {

class PgCluster final {
public:
    // The one cluster of this process, started on first use; null when PostgreSQL's
    // programs are not installed or it would not start (why() says which).
    static PgCluster* shared();
    static QString why();

    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // postgresql:// address of the database `name` (created on first use).
    QString address(const QString& name = QStringLiteral("postgres"));
    void create_database(const QString& name);
    // Runs SQL through psql as the cluster's user; true on success.
    bool psql(const QString& database, const QString& sql);

private:
    PgCluster() = default;
    bool _start(QString* why);
    int _run(const QString& command) const;
    QString _as_owner(const QString& command) const;

    QString m_dir;
    QString m_bin;
    QString m_user;
    int m_port = 5432;
    bool m_running = false;
    bool m_as_nobody = false;
    unsigned m_uid = 0, m_gid = 0;
};

} // namespace korvane::test
