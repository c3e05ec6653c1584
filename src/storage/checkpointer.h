#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace korvane {

// Copies the write-ahead log back into the database file on a thread and a connection of
// its own. SQLite's automatic checkpoint runs inside the commit that fills the log, on the
// store's one connection and so under the store's lock: a scan's price cache made that
// commit hold the lock for tens of milliseconds every few seconds, while the GUI thread and
// the receiver's flush waited. A passive checkpoint from another connection waits for no
// reader or writer and needs no lock of ours.
class Checkpointer final {
public:
    // Opens the second connection to `path`; false when it cannot, and nothing is started.
    // With `gather`, a checkpoint waits that long after it is asked for, so that a burst of
    // commits is copied (and synced) in one go instead of racing the burst.
    bool start(const QString& path, std::chrono::milliseconds gather = std::chrono::milliseconds(0));
    // Asks for a checkpoint soon; cheap, callable under any lock.
    void request();
    // Ends the thread (a checkpoint under way runs to its end) and closes the connection.
    void stop();
    ~Checkpointer() { stop(); }

    // Pages in the log past which a commit asks for a checkpoint (SQLite's own default).
    static constexpr int LOG_PAGES = 1000;

private:
    void _run();

    sqlite3* m_db = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::chrono::milliseconds m_gather{0};
    bool m_wanted = false;
    bool m_stopping = false;
};

} // namespace korvane
