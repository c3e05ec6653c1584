/*
 * Reads the whole journal with its figures into one list, either directly or through a worker that
 * hands the list over by signal as a shared, read-only snapshot.
 */
#include "deals/journal_reader.h"

#include "deals/deal_predictions.h"
#include "storage/database.h"

namespace korvane {

QList<DealLine> read_journal(Database& db)
{
    const Rows rows = db.deals(QStringLiteral("Все"));
    const DealStats stats = db.deal_stats_of(rows);
    return deal_lines(rows, stats.sold, db, deal_predictions(db));
}

JournalReader::JournalReader(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
    static const bool registered = [] {
        qRegisterMetaType<DealJournal>();
        return true;
    }();
    Q_UNUSED(registered);
}

void JournalReader::run()
{
    DealJournal journal = std::make_shared<const QList<DealLine>>(read_journal(m_db));
    // A stop asked for during the read takes effect here.
    if (!m_stop)
        emit journal_read(journal);
}

} // namespace korvane
