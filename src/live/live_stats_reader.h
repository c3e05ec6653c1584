#pragma once

#include "storage/database.h"

#include <QObject>

#include <atomic>

namespace korvane {

// One read of the live store's counts, off the GUI thread: the COUNT over every live order
// may wait behind a flush or a computation holding the database lock.
class LiveStatsReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveStatsReader)
public:
    explicit LiveStatsReader(Database* db, QObject* parent = nullptr);

    // Emits read once the counts are in; a failed read is logged and emits nothing.
    void run();
    // The read is one statement: a stop only keeps the counts from being handed on.
    void stop() { m_stop = true; }

signals:
    void read(const korvane::LiveStats& stats);

private:
    Database* m_db;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane
