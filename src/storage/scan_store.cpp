// Scan history and price cache: the scans the scanner ran, the flips they found and the
// newest price seen per item, quality and city.
#include "storage/scan_store.h"

#include "storage/database.h"

#include "storage/json_text.h"
#include "storage/sqlite_statement.h"

#include <sqlite3.h>

#include <QHash>

#include <algorithm>
#include <string>

namespace korvane {

namespace {

// The chosen qualities travel as a list but mean a set; JSON has no set, so they are
// kept as their plain text form. to_json_text already writes a QList<int> that way; a
// QVariantList of numbers is turned into the same text here.
QVariantMap params_for_json(QVariantMap params)
{
    const auto it = params.find(QStringLiteral("qualities"));
    if (it == params.end() || it.value().typeId() != QMetaType::QVariantList)
        return params;
    QList<qint64> numbers;
    for (const QVariant& q : it.value().toList()) {
        bool ok = false;
        const qint64 n = q.toLongLong(&ok);
        if (!ok)
            return params; // not a set of numbers: written as the list it is
        numbers << n;
    }
    it.value() = int_set_text(numbers);
    return params;
}

} // namespace

qint64 ScanStore::start_scan(const QVariantMap& params, qint64 checked, const std::optional<QString>& version)
{
    std::lock_guard guard(m_lock);
    const auto cursor =
        execute(QStringLiteral("INSERT INTO scans (started, params, checked, version) VALUES (?, ?, ?, ?)"),
                {time_text(now().toLocalTime()), to_json_text(params_for_json(params)), checked,
                 version ? QVariant(*version) : QVariant()});
    return cursor ? cursor->lastrowid : 0;
}

void ScanStore::finish_scan(qint64 scan_id, qint64 found, const QString& outcome)
{
    std::lock_guard guard(m_lock);
    execute(QStringLiteral("UPDATE scans SET finished = ?, found = ?, outcome = ? WHERE id = ?"),
            {time_text(now().toLocalTime()), found, outcome, scan_id});
}

qint64 ScanStore::close_open_scans()
{
    std::lock_guard guard(m_lock);
    // The end is the last flip stored, or the start when there is none: the closing time is
    // not known, and the start-up's time would make a scan look hours long.
    const auto cursor = execute(
        QStringLiteral("UPDATE scans SET outcome = 'interrupted',"
                       " found = (SELECT COUNT(*) FROM flips f WHERE f.scan_id = scans.id),"
                       " finished = COALESCE((SELECT MAX(f.ts) FROM flips f WHERE f.scan_id = scans.id), started)"
                       " WHERE finished IS NULL"));
    return cursor ? cursor->rowcount : 0;
}

qint64 ScanStore::total_scans()
{
    const auto row = one(QStringLiteral("SELECT COUNT(*) FROM scans WHERE finished IS NOT NULL"));
    return row ? row->at(0).toLongLong() : 0;
}

QList<ScanListEntry> ScanStore::scan_list()
{
    const Rows rows = query(QStringLiteral(
        "SELECT s.id, s.started, s.finished, s.found, s.checked, s.version, s.outcome,"
        " (SELECT AVG(f.roi) FROM flips f WHERE f.scan_id = s.id) AS avg_roi,"
        " (SELECT f.name FROM flips f WHERE f.scan_id = s.id ORDER BY f.profit DESC LIMIT 1) AS best_name,"
        " (SELECT MAX(f.profit) FROM flips f WHERE f.scan_id = s.id) AS best_profit"
        " FROM scans s ORDER BY s.id DESC"));
    QList<ScanListEntry> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        ScanListEntry e;
        e.id = r.at(0).toLongLong();
        e.started = r.at(1);
        e.finished = r.at(2);
        if (!r.at(3).isNull())
            e.found = r.at(3).toLongLong();
        if (!r.at(4).isNull())
            e.checked = r.at(4).toLongLong();
        e.version = r.at(5);
        e.outcome = r.at(6);
        e.avg_roi = r.at(7);
        if (!r.at(8).isNull())
            e.best_name = r.at(8).toString();
        e.best_profit = r.at(9);
        out << e;
    }
    return out;
}

QList<ScanFlip> ScanStore::scan_flips(qint64 scan_id)
{
    const Rows rows =
        query(QStringLiteral("SELECT * FROM flips WHERE scan_id = ? ORDER BY profit DESC, id"), {scan_id});
    QList<ScanFlip> out;
    if (rows.isEmpty())
        return out;
    const QStringList& columns = rows.first().columns();
    const auto col = [&columns](const char* name) { return columns.indexOf(QString::fromLatin1(name)); };
    const qsizetype c_id = col("id"), c_scan = col("scan_id"), c_ts = col("ts"), c_item = col("item_id"),
                    c_name = col("name"), c_tier = col("tier"), c_ench = col("ench"), c_quality = col("quality"),
                    c_city = col("city"), c_buy = col("buy"), c_bm = col("bm_net"), c_profit = col("profit"),
                    c_roi = col("roi"), c_age = col("age_min"), c_volume = col("volume"), c_mode = col("mode");
    out.reserve(rows.size());
    for (const Row& r : rows) {
        ScanFlip f;
        f.id = r.at(c_id).toLongLong();
        f.scan_id = r.at(c_scan).toLongLong();
        f.ts = r.at(c_ts).toString();
        f.item_id = r.at(c_item).toString();
        f.name = text_cell(r.at(c_name));
        f.tier = text_cell(r.at(c_tier));
        f.ench = whole_cell(r.at(c_ench));
        f.quality = whole_cell(r.at(c_quality));
        f.city = text_cell(r.at(c_city));
        f.buy = whole_cell(r.at(c_buy));
        f.bm_net = whole_cell(r.at(c_bm));
        f.profit = whole_cell(r.at(c_profit));
        f.roi = number_cell(r.at(c_roi));
        f.age_min = whole_cell(r.at(c_age));
        f.volume = whole_cell(r.at(c_volume));
        f.mode = text_cell(r.at(c_mode));
        out << std::move(f);
    }
    return out;
}

QList<ItemHistoryPoint> ScanStore::item_history(const QString& item_id)
{
    const Rows rows = query(QStringLiteral("SELECT ts, roi, profit, city, buy, bm_net, volume, quality FROM flips"
                                           " WHERE item_id = ? ORDER BY ts, id"),
                            {item_id});
    QList<ItemHistoryPoint> out;
    out.reserve(rows.size());
    for (const Row& r : rows)
        out << ItemHistoryPoint{r.at(0).toString(), r.at(1), r.at(2), r.at(3), r.at(4), r.at(5), r.at(6), r.at(7)};
    return out;
}

QHash<QString, QList<ScanStore::HistoryPoint>> ScanStore::items_history()
{
    QHash<QString, QList<HistoryPoint>> history;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return history;
    // Read straight from the statement: this runs over every stored flip, and a Row per
    // flip would cost several times the memory of the points themselves. Rows come in
    // insertion order and are sorted per item afterwards, which is the same as ordering
    // by ts then id but spares SQLite a sort of the whole table.
    Statement statement(m_db, QStringLiteral("SELECT item_id, ts, roi, profit FROM flips ORDER BY id"));
    sqlite3_stmt* stmt = statement.get();
    QString last_id;
    QList<HistoryPoint>* points = nullptr;
    const bool lean = Database::tuning().lean_history;
    QByteArray last_ts_raw;
    QString last_ts;
    while (statement.step()) {
        const auto* id_text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const QString item_id = id_text ? QString::fromUtf8(id_text, sqlite3_column_bytes(stmt, 0)) : QString();
        if (!points || item_id != last_id) {
            points = &history[item_id];
            last_id = item_id;
        }
        HistoryPoint p;
        const auto* ts_text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        if (ts_text) {
            // The flips of one scan share their time: one text for all of them instead of
            // one per flip (most of this read's memory over a million flips).
            const QByteArrayView raw(ts_text, sqlite3_column_bytes(stmt, 1));
            if (!lean || raw != last_ts_raw) {
                last_ts = QString::fromUtf8(raw);
                last_ts_raw = QByteArray(raw.data(), raw.size());
            }
            p.ts = last_ts;
        }
        p.roi = sqlite3_column_double(stmt, 2);    // NULL reads as 0
        p.profit = sqlite3_column_double(stmt, 3); // NULL reads as 0
        points->append(std::move(p));
    }
    const auto by_ts = [](const HistoryPoint& a, const HistoryPoint& b) { return a.ts < b.ts; };
    for (auto it = history.begin(); it != history.end(); ++it) {
        auto& list = it.value();
        if (!std::is_sorted(list.cbegin(), list.cend(), by_ts))
            std::stable_sort(list.begin(), list.end(), by_ts);
    }
    return history;
}

// One text and one row form for the single and the batched write, so the two cannot drift apart.
const char* const ADD_FLIP_SQL =
    "INSERT INTO flips (scan_id, ts, item_id, name, tier, ench, quality, city, buy, bm_net,"
    " profit, roi, age_min, volume, mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

namespace {

QVariantList flip_row(qint64 scan_id, const QVariant& ts, const Flip& flip)
{
    return {scan_id,
            ts,
            flip.item_id,
            flip.name,
            flip.tier,
            flip.ench,
            flip.quality,
            flip.city,
            flip.buy,
            flip.bm,
            flip.profit,
            flip.pct,
            flip.age,
            flip.volume ? QVariant(*flip.volume) : QVariant(),
            flip.mode ? QVariant(*flip.mode) : QVariant(QStringLiteral("instant"))};
}

} // namespace

void ScanStore::add_flip(qint64 scan_id, const Flip& flip)
{
    std::lock_guard guard(m_lock);
    execute(QString::fromLatin1(ADD_FLIP_SQL), flip_row(scan_id, time_text(now().toLocalTime()), flip));
}

void ScanStore::add_flips(qint64 scan_id, const FlipList& flips)
{
    if (flips.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    const QVariant ts = time_text(now().toLocalTime());
    QList<QVariantList> rows;
    rows.reserve(flips.size());
    for (const Flip& f : flips)
        rows.append(flip_row(scan_id, ts, f));
    executemany(QString::fromLatin1(ADD_FLIP_SQL), rows);
}

// One text for the single and the batched write, so the two cannot drift apart: the upsert
// of `rows` rows, row k binding parameters 6k+1 .. 6k+6. A row of an existing key is written
// over in place; within one statement the rows are taken in their order, so of two rows with
// one key the later is the one kept. The parameters are left unnumbered: SQLite looks each
// "?NNN" up among those before it, which for hundreds of them costs more than the rows.
constexpr int PRICE_PARAMS = 6;
std::string upsert_prices_sql(int rows)
{
    std::string sql = "INSERT INTO prices(item_id, quality, city, sell_min, buy_max, updated) VALUES";
    for (int k = 0; k < rows; ++k)
        sql += k ? ",(?,?,?,?,?,?)" : "(?,?,?,?,?,?)";
    sql += " ON CONFLICT(item_id, quality, city) DO UPDATE SET sell_min = excluded.sell_min,"
           " buy_max = excluded.buy_max, updated = excluded.updated";
    return sql;
}

// Rows go in many to a statement: a statement's own start and end (its cursors, its
// savepoint for the conflict clause) cost as much as a row's insert.
constexpr int PRICE_ROWS_PER_STATEMENT = 64;

void ScanStore::save_price(const QString& item_id, qint64 quality, const QString& city, qint64 sell_min, qint64 buy_max)
{
    std::lock_guard guard(m_lock);
    execute(QString::fromStdString(upsert_prices_sql(1)),
            {item_id, quality, city, sell_min, buy_max, time_text(now().toLocalTime())});
}

void ScanStore::save_prices(const QList<PriceRow>& rows)
{
    if (rows.isEmpty())
        return;
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;
    // A whole-catalog scan writes a quarter of a million rows: bound straight from the row,
    // with each distinct text converted once (the rows of one answer share their item and
    // city texts), and updated in place where the key exists instead of deleted and added.
    const QByteArray updated = time_text(now().toLocalTime()).toUtf8();
    // Keyed by the text's storage: the rows stay alive meanwhile, so equal keys are equal texts.
    QHash<std::pair<const QChar*, qsizetype>, QByteArray> utf8;
    const auto text = [&utf8](const QString& s) -> const QByteArray& {
        const std::pair<const QChar*, qsizetype> key{s.constData(), s.size()};
        auto it = utf8.find(key);
        if (it == utf8.end())
            it = utf8.insert(key, s.toUtf8());
        return *it;
    };
    const auto run = [&](Statement& statement, const PriceRow* chunk, int count) {
        sqlite3_stmt* st = statement.get();
        const auto check = [this](int rc) {
            if (rc != SQLITE_OK)
                throw_db_error(m_db, QStringLiteral("bind"));
        };
        // A missing text is the empty text (an absent city is part of the key), never NULL.
        const auto bind_text = [&](int index, const QString& s) {
            const QByteArray& b = text(s);
            check(sqlite3_bind_text(st, index, b.isNull() ? "" : b.constData(), int(b.size()), SQLITE_STATIC));
        };
        for (int k = 0; k < count; ++k) {
            const PriceRow& r = chunk[k];
            const int p = k * PRICE_PARAMS;
            bind_text(p + 1, r.item_id);
            check(sqlite3_bind_int64(st, p + 2, r.quality));
            bind_text(p + 3, r.city);
            check(sqlite3_bind_int64(st, p + 4, r.sell_min));
            check(sqlite3_bind_int64(st, p + 5, r.buy_max));
            check(sqlite3_bind_text(st, p + 6, updated.constData(), int(updated.size()), SQLITE_STATIC));
        }
        if (sqlite3_step(st) != SQLITE_DONE)
            throw_db_error(m_db, QStringLiteral("step"));
        sqlite3_reset(st);
    };
    // A savepoint nests inside a transaction the caller may hold and is a transaction of
    // its own otherwise: the batch is committed once, or rolled back whole.
    exec_script(m_db, "SAVEPOINT korvane_prices");
    try {
        const qsizetype whole = rows.size() / PRICE_ROWS_PER_STATEMENT * PRICE_ROWS_PER_STATEMENT;
        if (whole > 0) {
            Statement many(m_db, QString::fromStdString(upsert_prices_sql(PRICE_ROWS_PER_STATEMENT)));
            for (qsizetype at = 0; at < whole; at += PRICE_ROWS_PER_STATEMENT)
                run(many, rows.constData() + at, PRICE_ROWS_PER_STATEMENT);
        }
        if (const int rest = int(rows.size() - whole); rest > 0) {
            Statement last(m_db, QString::fromStdString(upsert_prices_sql(rest)));
            run(last, rows.constData() + whole, rest);
        }
        exec_script(m_db, "RELEASE korvane_prices");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK TO korvane_prices; RELEASE korvane_prices", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<qint64> ScanStore::market_price(const QString& item_id)
{
    const QHash<QString, qint64> prices = market_prices({item_id});
    if (const auto it = prices.constFind(item_id); it != prices.cend())
        return *it;
    return std::nullopt;
}

QHash<QString, qint64> ScanStore::market_prices(const QStringList& item_ids)
{
    // The lowest city offer of any quality: what the item would fetch if sold today.
    QHash<QString, qint64> prices;
    const QHash<QString, QVariant> found = _value_per_key(
        QStringLiteral(
            "SELECT MIN(sell_min) FROM prices WHERE item_id = ? AND sell_min > 0 AND city != 'Black Market'"),
        item_ids);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        prices.insert(it.key(), it.value().toLongLong());
    return prices;
}

void ScanStore::purge_old_prices(int days)
{
    std::lock_guard guard(m_lock);
    const QVariant limit = time_text(now().toLocalTime().addDays(-days));
    execute(QStringLiteral("DELETE FROM prices WHERE updated < ?"), {limit});
    execute(QStringLiteral("DELETE FROM flips WHERE ts < ?"), {limit});
}

Rows ScanStore::last_scan_flips()
{
    return last_scan_flips(QStringList{QStringLiteral("*")});
}

Rows ScanStore::last_scan_flips(const QStringList& columns)
{
    return query(QStringLiteral("SELECT %1 FROM flips WHERE scan_id = (SELECT MAX(scan_id) FROM flips)"
                                " ORDER BY profit DESC, id")
                     .arg(columns.join(QStringLiteral(", "))));
}

QHash<QString, QString> ScanStore::known_names()
{
    QHash<QString, QString> names;
    for (const Row& row : query(QStringLiteral("SELECT item_id, COALESCE(name_ru, name_en) FROM items"
                                               " WHERE name_ru IS NOT NULL OR name_en IS NOT NULL")))
        names.insert(row.at(1).toString(), row.at(0).toString());
    return names;
}

QHash<QPair<QString, qint64>, qint64> ScanStore::latest_bm_volumes()
{
    QHash<QPair<QString, qint64>, qint64> out;
    for (const Row& r : query(QStringLiteral("SELECT item_id, quality, volume FROM flips WHERE id IN"
                                             " (SELECT MAX(id) FROM flips WHERE volume IS NOT NULL"
                                             " AND item_id IS NOT NULL GROUP BY item_id, quality)")))
        out.insert({r.at(0).toString(), r.at(1).toLongLong()}, r.at(2).toLongLong());
    return out;
}

std::optional<ScanSummary> ScanStore::latest_scan()
{
    const std::optional<Row> row =
        one(QStringLiteral("SELECT found, started, finished, outcome FROM scans ORDER BY id DESC LIMIT 1"));
    if (!row)
        return std::nullopt;
    return ScanSummary{(*row)["found"], (*row)["started"], (*row)["finished"], (*row)["outcome"]};
}

QPair<qint64, qint64> ScanStore::flip_id_span()
{
    // Each bound by a query of its own: SQLite reads one end of the table for a lone MIN or
    // MAX, but the whole table for the two in one select.
    const std::optional<Row> span =
        one(QStringLiteral("SELECT (SELECT MIN(id) FROM flips), (SELECT MAX(id) FROM flips)"));
    if (!span || span->at(0).isNull())
        return qMakePair(qint64(0), qint64(0));
    return qMakePair(span->at(0).toLongLong(), span->at(1).toLongLong());
}

QString ScanStore::best_flip_city()
{
    const std::optional<Row> route =
        one(QStringLiteral("SELECT city, SUM(profit) AS total FROM flips GROUP BY city ORDER BY total DESC LIMIT 1"));
    return route && !route->at(0).isNull() ? route->at(0).toString() : QString();
}

QList<FlipFind> ScanStore::latest_flips(qint64 limit)
{
    QList<FlipFind> out;
    for (const Row& f :
         query(QStringLiteral("SELECT item_id, name, quality, city, buy, bm_net, profit, roi, ts FROM flips"
                              " ORDER BY id DESC LIMIT ?"),
               {limit}))
        out << FlipFind{f["item_id"].toString(),
                        f["name"].toString(),
                        f["quality"],
                        f["city"].toString(),
                        f["buy"],
                        f["bm_net"],
                        f["profit"],
                        f["roi"],
                        f["ts"].toString()};
    return out;
}

} // namespace korvane
