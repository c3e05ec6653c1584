#pragma once

#include <QString>
#include <QTemporaryDir>

namespace korvane::test {

// A throw-away program folder: korvane.db, korvane.log and backups/ land here, and the
// log writer is pointed at it for the fixture's lifetime.
class TempProgramDir final {
    Q_DISABLE_COPY_MOVE(TempProgramDir)
public:
    TempProgramDir();
    ~TempProgramDir();

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous_log;
};

} // namespace korvane::test
