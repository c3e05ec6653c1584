#include "temp_database.h"

namespace korvane::test {

namespace {
QDateTime g_fixed_now;
}

void set_fixed_now(const QDateTime& local)
{
    g_fixed_now = local;
}

QDateTime fixed_now()
{
    return g_fixed_now;
}

TempDatabase::TempDatabase()
    : m_db(std::make_unique<Database>(m_dir.file(QStringLiteral("korvane.db"))))
{
}

TempDatabase::~TempDatabase()
{
    m_db.reset(); // closed before the folder goes
}

void TempDatabase::reopen()
{
    m_db.reset();
    m_db = std::make_unique<Database>(path());
    if (m_fixed)
        m_db->set_clock(&fixed_now);
}

void TempDatabase::fix_clock(const QDateTime& local)
{
    set_fixed_now(local);
    m_fixed = true;
    m_db->set_clock(&fixed_now);
}

} // namespace korvane::test
