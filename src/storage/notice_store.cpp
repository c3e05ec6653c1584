// The player's market mail as the receiver hands it over, kept once per mail, and the writes
// that settle the deal journal from it.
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

std::optional<Row> Database::notice(qint64 notice_id)
{
    return one(QStringLiteral("SELECT * FROM notices WHERE id = ?"), {notice_id});
}

std::optional<Row> Database::open_notice(qint64 notice_id)
{
    return one(QStringLiteral("SELECT * FROM notices WHERE id = ? AND state IN ('new', 'waiting')"), {notice_id});
}

Rows Database::notices_in_state(const QString& state)
{
    return query(QStringLiteral("SELECT * FROM notices WHERE state = ? ORDER BY id"), {state});
}

std::optional<qint64> Database::settling_notice_of(qint64 deal_id)
{
    const std::optional<Row> row = one(QStringLiteral("SELECT id FROM notices WHERE state = 'settled'"
                                                      " AND (deal_id = ? OR source_id = ?) ORDER BY id DESC LIMIT 1"),
                                       {deal_id, deal_id});
    if (!row)
        return std::nullopt;
    return row->at(0).toLongLong();
}

QList<qint64> Database::notice_settled_deals()
{
    QList<qint64> ids;
    for (const Row& r : query(QStringLiteral("SELECT deal_id FROM notices WHERE state = 'settled'")))
        ids << r.at(0).toLongLong();
    return ids;
}

void Database::hold_notice(qint64 notice_id)
{
    execute(QStringLiteral("UPDATE notices SET state = 'waiting' WHERE id = ? AND state = 'new'"), {notice_id});
}

void Database::dismiss_open_notice(qint64 notice_id)
{
    execute(QStringLiteral("UPDATE notices SET state = 'dismissed' WHERE id = ? AND state IN ('new', 'waiting')"),
            {notice_id});
}

void Database::mark_notice_settled(qint64 notice_id, qint64 deal_id, std::optional<qint64> source_id,
                                   const QVariant& before)
{
    execute(QStringLiteral("UPDATE notices SET state = 'settled', deal_id = ?, source_id = ?, before = ? WHERE id = ?"),
            {deal_id, opt(source_id), before, notice_id});
}

void Database::reopen_notice(qint64 notice_id)
{
    execute(QStringLiteral("UPDATE notices SET state = 'waiting', deal_id = NULL, source_id = NULL,"
                           " before = NULL WHERE id = ?"),
            {notice_id});
}

std::optional<Deal> Database::unsold_deal(qint64 deal_id)
{
    const std::optional<Row> row =
        one(QStringLiteral("SELECT * FROM deals WHERE id = ? AND status IS NOT 'sold'"), {deal_id});
    if (!row)
        return std::nullopt;
    return deal_of(*row);
}

void Database::settle_whole_deal(qint64 deal_id, const QVariant& list_price, const QVariant& list_ts, double sold_price,
                                 const QString& sold_ts)
{
    execute(QStringLiteral("UPDATE deals SET status = 'sold', list_price = ?, list_ts = ?, sold_price = ?,"
                           " sold_ts = ? WHERE id = ?"),
            {list_price, list_ts, sold_price, sold_ts, deal_id});
}

qint64 Database::split_sold_deal(qint64 deal_id, qint64 sold, const QVariant& list_price, const QVariant& list_ts,
                                 double sold_price, const QString& sold_ts)
{
    const std::optional<Cursor> c =
        execute(QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts,"
                               " list_price, list_ts, sold_price, sold_ts, status, comment)"
                               " SELECT character, item_id, name, ?, buy_price, buy_city, buy_ts, ?, ?, ?, ?,"
                               " 'sold', comment FROM deals WHERE id = ?"),
                {sold, list_price, list_ts, sold_price, sold_ts, deal_id});
    execute(QStringLiteral("UPDATE deals SET qty = qty - ? WHERE id = ?"), {sold, deal_id});
    return c ? c->lastrowid : 0;
}

void Database::return_deal_to_bought(qint64 deal_id)
{
    execute(QStringLiteral("UPDATE deals SET status = 'bought', list_price = NULL, list_ts = NULL WHERE id = ?"),
            {deal_id});
}

std::optional<qint64> Database::add_sold_deal(const QString& character, const QString& item_id, const QString& name,
                                              qint64 qty, double price, const QString& when)
{
    const std::optional<Cursor> c =
        execute(QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts,"
                               " list_price, list_ts, sold_price, sold_ts, status, comment)"
                               " VALUES (?, ?, ?, ?, 0, '', ?, ?, ?, ?, ?, 'sold', '')"),
                {character, item_id, name, qty, when, price, when, price, when});
    if (!c)
        return std::nullopt;
    return c->lastrowid;
}

void Database::give_back_units(qint64 deal_id, qint64 units)
{
    execute(QStringLiteral("UPDATE deals SET qty = qty + ? WHERE id = ?"), {units, deal_id});
}

void Database::restore_deal_state(qint64 deal_id, const QVariant& status, const QVariant& list_price,
                                  const QVariant& list_ts, const QVariant& sold_price, const QVariant& sold_ts)
{
    execute(QStringLiteral("UPDATE deals SET status = ?, list_price = ?, list_ts = ?, sold_price = ?,"
                           " sold_ts = ? WHERE id = ?"),
            {status, list_price, list_ts, sold_price, sold_ts, deal_id});
}

} // namespace korvane
