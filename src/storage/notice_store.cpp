// The player's market mail as the receiver hands it over, kept once per mail, and the writes
// that settle the deal journal from it.
#include "storage/notice_store.h"

#include "storage/database.h"

#include "storage/sqlite_statement.h"

#include <sqlite3.h>

namespace korvane {

namespace {

// Everything here works on the notices table: add_notices puts mail in, the state changes update
// rows by id, and the readers turn rows into StoredNotice values through stored_notice_of. A
// notice starts as 'new', may be held as 'waiting', and becomes 'settled' or 'dismissed';
// reopening takes it back to 'waiting'. Holding and dismissing name their starting states in the
// WHERE clause, so a notice in another state stays as it is, while settling and reopening go by id
// alone.
QVariant opt(const std::optional<qint64>& v)
{
    return v ? QVariant::fromValue<qint64>(*v) : QVariant();
}

// A whole number, or none for NULL or a cell that holds no number.
std::optional<qint64> whole(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    bool ok = false;
    // The text "12" reads as 12, while "abc" leaves ok false and gives none instead of a
    // misleading 0.
    const qint64 n = v.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

StoredNotice stored_notice_of(const Row& r)
{
    StoredNotice s;
    s.id = r["id"].toLongLong();
    MarketNotice& n = s.notice;
    n.mail_id = whole(r["mail_id"]);
    n.kind = r["kind"].toString();
    n.character_id = r["character_id"].toString();
    n.character = r["character"].toString();
    n.item_id = r["item_id"].toString();
    n.location_id = r["location_id"].toString();
    n.amount = whole(r["amount"]);
    n.unit_price = whole(r["unit_price"]);
    n.sold = whole(r["sold"]);
    n.expires = r["expires"].toString();
    n.received = r["received"].toString();
    s.state = r["state"].toString();
    s.deal_id = whole(r["deal_id"]);
    s.source_id = whole(r["source_id"]);
    // A NULL leaves the optional unset, so it stays distinct from an empty text.
    if (const QVariant before = r["before"]; !before.isNull())
        s.before = before.toString();
    return s;
}

// Lets a lookup pass the result of one() straight on: no row in, no notice out.
std::optional<StoredNotice> stored_notice_of(const std::optional<Row>& row)
{
    if (!row)
        return std::nullopt;
    return stored_notice_of(*row);
}

} // namespace

qsizetype NoticeStore::add_notices(const QList<MarketNotice>& notices)
{
    qsizetype added = 0;
    m_base.in_one_transaction([&] {
        for (const MarketNotice& n : notices) {
            // SQLite counts NULLs as distinct in a unique key, so a notice without a mail id never
            // meets the conflict clause.
            const std::optional<Cursor> c = execute(
                QStringLiteral("INSERT INTO notices (mail_id, kind, character_id, character, item_id, location_id,"
                               " amount, unit_price, sold, expires, received, state)"
                               " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new') ON CONFLICT(mail_id) DO NOTHING"),
                {opt(n.mail_id), n.kind, n.character_id, n.character, n.item_id, n.location_id, opt(n.amount),
                 opt(n.unit_price), opt(n.sold), n.expires, n.received});
            // A skipped duplicate changes no row and adds 0: of three notices with one mail id
            // already stored, the result is 2.
            if (c)
                added += qsizetype(c->rowcount);
        }
    });
    return added;
}

std::optional<StoredNotice> NoticeStore::notice(qint64 notice_id)
{
    return stored_notice_of(one(QStringLiteral("SELECT * FROM notices WHERE id = ?"), {notice_id}));
}

std::optional<StoredNotice> NoticeStore::open_notice(qint64 notice_id)
{
    // An unknown id and a notice already settled or dismissed give the same empty result.
    return stored_notice_of(
        one(QStringLiteral("SELECT * FROM notices WHERE id = ? AND state IN ('new', 'waiting')"), {notice_id}));
}

QList<StoredNotice> NoticeStore::notices_in_state(const QString& state)
{
    QList<StoredNotice> out;
    for (const Row& row : query(QStringLiteral("SELECT * FROM notices WHERE state = ? ORDER BY id"), {state}))
        out << stored_notice_of(row);
    return out;
}

std::optional<qint64> NoticeStore::settling_notice_of(qint64 deal_id)
{
    // The deal id is bound twice, once per column. Newest means the highest notice id, not the
    // latest settlement: if notices 4 and 9 both match, 9 is returned even when 4 was settled
    // after it.
    const std::optional<Row> row = one(QStringLiteral("SELECT id FROM notices WHERE state = 'settled'"
                                                      " AND (deal_id = ? OR source_id = ?) ORDER BY id DESC LIMIT 1"),
                                       {deal_id, deal_id});
    if (!row)
        return std::nullopt;
    return row->at(0).toLongLong();
}

QList<qint64> NoticeStore::notice_settled_deals()
{
    QList<qint64> ids;
    // Without DISTINCT or ORDER BY, an id can repeat and the order is not fixed.
    for (const Row& r : query(QStringLiteral("SELECT deal_id FROM notices WHERE state = 'settled'")))
        ids << r.at(0).toLongLong();
    return ids;
}

void NoticeStore::hold_notice(qint64 notice_id)
{
    execute(QStringLiteral("UPDATE notices SET state = 'waiting' WHERE id = ? AND state = 'new'"), {notice_id});
}

void NoticeStore::dismiss_open_notice(qint64 notice_id)
{
    execute(QStringLiteral("UPDATE notices SET state = 'dismissed' WHERE id = ? AND state IN ('new', 'waiting')"),
            {notice_id});
}

void NoticeStore::mark_notice_settled(qint64 notice_id, qint64 deal_id, std::optional<qint64> source_id,
                                      const QVariant& before)
{
    // Settling again overwrites the earlier deal, source and before values; a missing source is
    // stored as NULL.
    execute(QStringLiteral("UPDATE notices SET state = 'settled', deal_id = ?, source_id = ?, before = ? WHERE id = ?"),
            {deal_id, opt(source_id), before, notice_id});
}

void NoticeStore::reopen_notice(qint64 notice_id)
{
    // The state becomes 'waiting', not 'new', so open_notice finds the notice again but
    // hold_notice has no effect on it.
    execute(QStringLiteral("UPDATE notices SET state = 'waiting', deal_id = NULL, source_id = NULL,"
                           " before = NULL WHERE id = ?"),
            {notice_id});
}

} // namespace korvane
