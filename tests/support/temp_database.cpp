/*
 * Opens a database in a throw-away folder and, on request, runs it on a fixed clock whose one
 * ManualClock source is shared by the whole process.
 */
#include "temp_database.h"

namespace korvane::test {

namespace {
const std::shared_ptr<ManualClock>& fixed_source()
{
    static const auto source = std::make_shared<ManualClock>();
    return source;
}
} // namespace

void set_fixed_now(const QDateTime& local)
{
    fixed_source()->set(local);
}

QDateTime fixed_now()
{
    return fixed_clock().local();
}

Clock fixed_clock()
{
    return Clock(fixed_source());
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
    // Without this reset the new Database would be built while the old one still held the file
    // open.
    m_db.reset();
    m_db = std::make_unique<Database>(path());
    if (m_fixed)
        m_db->set_clock(fixed_clock());
}

void TempDatabase::fix_clock(const QDateTime& local)
{
    set_fixed_now(local);
    m_fixed = true;
    m_db->set_clock(fixed_clock());
}

} // namespace korvane::test
