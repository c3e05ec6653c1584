#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace korvane {

// One program per database folder. Two programs on one database would each keep their own
// copies of the live tables and purge under each other; the lock file beside the database
// says the folder is taken, and a local socket named after the folder lets a second start
// bring the running window forward instead.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)
public:
    // Takes the folder of `db_path`; a folder where no lock file can be written is not
    // refused here (the database's own open tells the player what is wrong there).
    explicit SingleInstance(const QString& db_path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // False when another program holds the folder; it has then been asked to show itself.
    bool acquired() const { return m_acquired; }
    QString lock_path() const;
    // The socket's name for a folder: short and free of path characters on every platform.
    static QString server_name(const QString& folder);

signals:
    // A second start asked for the window.
    void show_requested();

private:
    void _listen();
    static void _ask_to_show(const QString& name);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_acquired = false;
};

} // namespace korvane
