/*
 * Reads the whole journal into finished rows, either directly or through an object that hands the
 * result over by signal as a shared, read-only list.
 */
#include "deals/journal_reader.h"

#include "deals/deal_predictions.h"
#include "deals/mail_settle.h"
#include "storage/database.h"

#include <QSet>

namespace korvane {

QList<DealLine> read_journal(Database& db)
{
    const QList<Deal> deals = db.deals().journal(QStringLiteral("Все"));
    const DealStats stats = db.deals().deal_stats_of(deals);
    QList<DealLine> lines = deal_lines(deals, stats.sold, db, deal_predictions(db));
    const QList<qint64> by_mail = mail_settled_deals(db);
    if (!by_mail.isEmpty()) {
        const QSet<qint64> ids(by_mail.cbegin(), by_mail.cend());
        for (DealLine& line : lines)
            line.by_mail = ids.contains(line.id);
    }
    return lines;
}

JournalReader::JournalReader(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
    // Registered once per process, so the signal's argument can be queued between threads.
    static const bool registered = [] {
        qRegisterMetaType<DealJournal>();
        return true;
    }();
    Q_UNUSED(registered);
}

void JournalReader::run()
{
    DealJournal journal = std::make_shared<const QList<DealLine>>(read_journal(m_db));
    // Checked after the read, so a stop that arrives during it still suppresses the signal.
    if (!m_stop)
        emit journal_read(journal);
}

} // namespace korvane
