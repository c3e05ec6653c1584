#pragma once

#include "deals/deal_predictions.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <atomic>

namespace korvane {

class Database;

// One look for live Black Market buy orders that would take a held position at its cost, off
// the GUI thread: it runs every half minute, and the database lock may be held for a while by
// the receiver's flush or a computation. Only reads; whoever announces the signals marks them
// as announced, so a result dropped on the way is found again by the next look.
class SellSignalCheck final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SellSignalCheck)
public:
    // `now_utc` is the moment the live orders' age is measured against.
    SellSignalCheck(Database* db, QDateTime now_utc, QObject* parent = nullptr);

    // Emits found when there is at least one signal; a failed read is logged and emits nothing.
    void run();
    // The reads are few statements: a stop keeps the later ones from running and the
    // signals from being handed on.
    void stop() { m_stop = true; }

signals:
    void found(const QList<korvane::SellSignal>& signals_found);

private:
    Database* m_db;
    QDateTime m_now_utc;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane
