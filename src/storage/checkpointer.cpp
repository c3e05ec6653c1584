#include "storage/checkpointer.h"

#include <sqlite3.h>

namespace korvane {

bool Checkpointer::start(const QString& path, std::chrono::milliseconds gather)
{
    if (m_db)
        return true;
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    m_db = db;
    m_gather = gather;
    m_stopping = false;
    m_thread = std::thread([this] { _run(); });
    return true;
}

void Checkpointer::request()
{
    {
        std::lock_guard guard(m_mutex);
        m_wanted = true;
    }
    m_wake.notify_one();
}

void Checkpointer::stop()
{
    if (!m_db)
        return;
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Checkpointer::_run()
{
    for (;;) {
        {
            std::unique_lock guard(m_mutex);
            m_wake.wait(guard, [this] { return m_wanted || m_stopping; });
            if (m_gather.count() > 0)
                m_wake.wait_for(guard, m_gather, [this] { return m_stopping; });
            if (m_stopping)
                return;
            m_wanted = false;
        }
        // A connection learns that the file is in WAL mode when it first reads it; until
        // then a checkpoint does nothing.
        sqlite3_exec(m_db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
        // Busy (another checkpoint under way) or a reader still on the oldest frames: the
        // next commit past the mark asks again.
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

} // namespace korvane
