#pragma once

#include "deals/deal_figures.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <memory>

namespace korvane {

class Database;

// The journal as read at one refresh, shared by the deals page's views.
using DealJournal = std::shared_ptr<const QList<DealLine>>;

// Every deal of the journal with its figures, in id order: one reading of the store.
QList<DealLine> read_journal(Database& db);

// Reads the journal on a thread of its own, for a journal so long that reading it would
// hold the interface up.
class JournalReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(JournalReader)
public:
    explicit JournalReader(Database& db, QObject* parent = nullptr);
    void run();
    // A read cannot be cut short; a stopped reader just does not report.
    void stop() { m_stop = true; }

signals:
    void journal_read(const korvane::DealJournal& journal);

private:
    Database& m_db;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::DealJournal)
