#pragma once

#include "storage/database.h"
#include "temp_dir.h"

#include <memory>

namespace korvane::test {

// A clock for Database::set_clock that stands at whatever was last set (one for the whole
// test program: tests run one at a time).
void set_fixed_now(const QDateTime& local);
QDateTime fixed_now();
Clock fixed_clock();

// A temp program folder with korvane.db opened in it on the real schema. reopen() closes
// and opens the same file again, as a restart of the program would.
class TempDatabase final {
    Q_DISABLE_COPY_MOVE(TempDatabase)
public:
    TempDatabase();
    ~TempDatabase();

    Database& db() { return *m_db; }
    Database* operator->() { return m_db.get(); }
    QString path() const { return m_dir.file(QStringLiteral("korvane.db")); }
    const TempProgramDir& dir() const { return m_dir; }
    void reopen();
    // Stops the store's clock at `local` (a local time); reopen() keeps it stopped.
    void fix_clock(const QDateTime& local);

private:
    TempProgramDir m_dir;
    std::unique_ptr<Database> m_db;
    bool m_fixed = false;
};

} // namespace korvane::test
