// The player's market mail as the receiver hands it over, kept once per mail.
#include "storage/database.h"

#include "storage/sqlite_statement.h"

#include <sqlite3.h>

namespace korvane {

namespace {

QVariant opt(const std::optional<qint64>& v)
{
    return v ? QVariant::fromValue<qint64>(*v) : QVariant();
}

} // namespace

void Database::in_one_transaction(const std::function<void()>& work)
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;
    exec_script(m_db, "SAVEPOINT korvane_tx");
    try {
        work();
        exec_script(m_db, "RELEASE korvane_tx");
    } catch (...) {
        if (m_db)
            sqlite3_exec(m_db, "ROLLBACK TO korvane_tx; RELEASE korvane_tx", nullptr, nullptr, nullptr);
        throw;
    }
}

qsizetype Database::add_notices(const QList<MarketNotice>& notices)
{
    qsizetype added = 0;
    in_one_transaction([&] {
        for (const MarketNotice& n : notices) {
            const std::optional<Cursor> c = execute(
                QStringLiteral("INSERT INTO notices (mail_id, kind, character_id, character, item_id, location_id,"
                               " amount, unit_price, sold, expires, received, state)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new') ON CONFLICT(mail_id) DO NOTHING"),
                {opt(n.mail_id), n.kind, n.character_id, n.character, n.item_id, n.location_id, opt(n.amount),
                 opt(n.unit_price), opt(n.sold), n.expires, n.received});
            if (c)
                added += qsizetype(c->rowcount);
        }
    });
    return added;
}

} // namespace korvane
