// The deal journal with its money figures, and the writes that settle it from the mail.
#include "storage/deal_store.h"

#include "storage/database.h"

#include "reference/data.h"
#include "storage/sqlite_statement.h"

#include <array>

namespace korvane {

namespace {

// Keeps trade deals as rows of one table and turns them into money figures. A row moves between
// bought, listed and sold through single SQL updates, while reads turn rows into Deal values that
// the statistics, projections and period sums work on. The listing time links the two halves: it
// decides where an undone sale returns to and which tax a sale pays. Figures also depend on the
// premium setting as it stands at the time of the call. The settling writes near the end take
// ready values and leave the choice of deal, and any transaction around several calls, to the
// caller.
const QString ALL = QStringLiteral("Все");

// The fields a deal edit may touch, each with its own fixed assignment: names given by a
// caller only pick entries from here and never reach the statement text.
struct EditableColumn {
    const char* field;
    const char* assignment;
};
// Status and the three times are absent, so an edit cannot move a deal to another state; that goes
// through the state methods such as set_listed and unsell.
constexpr std::array<EditableColumn, 8> EDITABLE{{
    {"qty", "qty = ?"},
    {"name", "name = ?"},
    {"comment", "comment = ?"},
    {"buy_city", "buy_city = ?"},
    {"buy_price", "buy_price = ?"},
    {"character", "character = ?"},
    {"list_price", "list_price = ?"},
    {"sold_price", "sold_price = ?"},
}};

// Leaves out id, so a row inserted with this list gets a new one from the database. A column added
// to the table has to be added here too, or copies lose it.
const QString DEAL_COPY_COLUMNS = QStringLiteral("character, item_id, name, qty, buy_price, buy_city, buy_ts, "
                                                 "list_price, list_ts, sold_price, sold_ts, status, comment");

// Settings may hold a switch as true/false or as a number; an empty or zero value is off.
bool truthy(const QVariant& v)
{
    // A missing or NULL setting counts as off here; callers that want another default pass it to
    // the settings read.
    if (!v.isValid() || v.isNull())
        return false;
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::QString:
        // Text is judged by length alone, so "0" and "false" both count as on.
        return !v.toString().isEmpty();
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    default:
        return v.toLongLong() != 0;
    }
}

// NULL and empty text both mean "not set" in the time columns; unsell makes the same test in SQL.
bool filled(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

// ---- deal journal

qint64 DealStore::add_deal(const QString& character, const QString& item_id, const QString& name, qint64 qty,
                           double buy_price, const QString& buy_city, const QString& comment)
{
    std::lock_guard guard(m_lock);
    const std::optional<Cursor> cursor = execute(
        QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts, status, comment)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, 'bought', ?)"),
        {character, item_id, name, qty, buy_price, buy_city, time_text(now().toLocalTime()), comment});
    // 0 stands for "nothing was added", which is what a closed database gives.
    return cursor ? cursor->lastrowid : 0;
}

// IS NOT also matches a NULL status, which a plain != would skip. A sold deal keeps its sale,
// while listing a listed deal again replaces its price and time.
void DealStore::set_listed(qint64 deal_id, double price)
{
    std::lock_guard guard(m_lock);
    execute(QStringLiteral("UPDATE deals SET status = 'listed', list_price = ?, list_ts = ?"
                           " WHERE id = ? AND status IS NOT 'sold'"),
            {price, time_text(now().toLocalTime()), deal_id});
}

// The listing fields stay as they are: deal_stats_of reads list_ts to choose the tax, and unsell
// needs it to put the deal back on the market. There is no condition on status, so a second call
// overwrites the sale price and time.
void DealStore::set_sold(qint64 deal_id, double price)
{
    std::lock_guard guard(m_lock);
    execute(QStringLiteral("UPDATE deals SET status = 'sold', sold_price = ?, sold_ts = ? WHERE id = ?"),
            {price, time_text(now().toLocalTime()), deal_id});
}

// Clearing list_ts matters as much as the status: a sale made afterwards would otherwise be taxed
// as one from a sell order.
void DealStore::set_unlisted(qint64 deal_id)
{
    execute(QStringLiteral("UPDATE deals SET status = 'bought', list_price = NULL, list_ts = NULL"
                           " WHERE id = ? AND status = 'listed'"),
            {deal_id});
}

void DealStore::unsell(qint64 deal_id)
{
    // The listing time tells where the deal was before the sale. A deal listed and then sold goes
    // back to 'listed' with its list price intact; one sold straight away goes back to 'bought'.
    execute(QStringLiteral("UPDATE deals SET status = CASE WHEN list_ts IS NOT NULL AND list_ts != '' THEN 'listed'"
                           " ELSE 'bought' END, sold_price = NULL, sold_ts = NULL WHERE id = ?"),
            {deal_id});
}

// Builds the SET list from the table, so assignments and values stay in the same order whatever
// the map holds. Fields {comment: "x", qty: 5} give "qty = ?, comment = ?" with 5, "x" and then
// the id. Names not in the table are ignored.
void DealStore::update_deal(qint64 deal_id, const QVariantMap& fields)
{
    QStringList assignments;
    QVariantList params;
    for (const EditableColumn& column : EDITABLE) {
        const auto it = fields.constFind(QString::fromLatin1(column.field));
        if (it == fields.cend())
            continue;
        assignments << QString::fromLatin1(column.assignment);
        params << it.value();
    }
    // With no known field the statement would have an empty SET list, which is not valid SQL.
    if (assignments.isEmpty())
        return;
    // The id goes last because its placeholder stands in the WHERE clause, after all assignments.
    params << deal_id;
    execute(QStringLiteral("UPDATE deals SET ") + assignments.join(QStringLiteral(", ")) +
                QStringLiteral(" WHERE id = ?"),
            params);
}

void DealStore::delete_deal(qint64 deal_id)
{
    execute(QStringLiteral("DELETE FROM deals WHERE id = ?"), {deal_id});
}

void DealStore::duplicate_deal(qint64 deal_id)
{
    // Both %1 take the same column list, so each value lands in its own column. The copy takes
    // status, times and prices along, so a sold deal gives a second sold deal. An unknown id
    // selects no row and inserts nothing.
    execute(QStringLiteral("INSERT INTO deals (%1) SELECT %1 FROM deals WHERE id = ?").arg(DEAL_COPY_COLUMNS),
            {deal_id});
}

QList<Deal> DealStore::journal(const QString& character, const QString& status)
{
    // An empty filter and the "all" entry mean the same: no condition on that column.
    const bool by_character = !character.isEmpty() && character != ALL;
    const bool by_status = !status.isEmpty() && status != ALL;
    if (by_character && by_status)
        return deals_of(query(QStringLiteral("SELECT * FROM deals WHERE character = ? AND status = ? ORDER BY id"),
                              {character, status}));
    if (by_character)
        return deals_of(query(QStringLiteral("SELECT * FROM deals WHERE character = ? ORDER BY id"), {character}));
    if (by_status)
        return deals_of(query(QStringLiteral("SELECT * FROM deals WHERE status = ? ORDER BY id"), {status}));
    return deals_of(query(QStringLiteral("SELECT * FROM deals ORDER BY id")));
}

QStringList DealStore::deal_characters()
{
    std::lock_guard guard(m_lock);
    // Checked apart from the query so that a closed database gives an empty list rather than the
    // default name below, which stands for a journal without characters.
    if (m_closed)
        return {};
    QStringList names;
    for (const Row& row : query(QStringLiteral("SELECT DISTINCT character FROM deals WHERE character IS NOT NULL"
                                               " ORDER BY character")))
        names << row.at(0).toString();
    if (names.isEmpty())
        names << QStringLiteral("Основной");
    return names;
}

DealStats DealStore::deal_stats(const QString& character)
{
    // Held over both the journal read and the premium read inside deal_stats_of, so no other
    // thread's write falls between them. The lock is re-entrant, so the nested calls may take it
    // again.
    std::lock_guard guard(m_lock);
    if (m_closed)
        return {};
    return deal_stats_of(journal(character, ALL));
}

QList<Deal> DealStore::unsold_deals(const QString& character)
{
    if (!character.isEmpty() && character != ALL)
        return deals_of(
            query(QStringLiteral("SELECT * FROM deals WHERE character = ? AND status IS NOT 'sold' ORDER BY id"),
                  {character}));
    return deals_of(query(QStringLiteral("SELECT * FROM deals WHERE status IS NOT 'sold' ORDER BY id")));
}

// Splits the deals into sold records and inventory and sums both in one pass. With 10 units bought
// at 100, sold at 150 and a tax of, say, 0.04: gross 1500, fee 60, net 1440, cost 1000, profit
// 440, roi 44 percent.
DealStats DealStore::deal_stats_of(const QList<Deal>& journal)
{
    DealStats stats;
    if (m_base.is_closed())
        return stats;
    // The current account type decides, not the one at the time of the deal.
    const bool premium = truthy(m_base.settings().get(QStringLiteral("premium"), true));
    const double order_tax = premium ? TAX_PREMIUM : TAX_NO_PREMIUM;
    const double instant_tax = premium ? SALES_TAX_PREMIUM : SALES_TAX_NO_PREMIUM;

    DealTotals& totals = stats.totals;
    qint64 wins = 0;
    for (const Deal& deal : journal) {
        const double qty = double(deal.qty.value_or(0));
        const double cost = deal.buy_price.value_or(0) * qty;
        // Added before the sold check, so spent_all covers the inventory too, while spent below
        // covers sold deals and is the base of the total roi.
        totals.spent_all += cost;
        // A missing status counts as unsold, in line with the IS NOT 'sold' conditions of the
        // queries.
        if (deal.status.value_or(QString()) != QLatin1String("sold")) {
            stats.inventory << deal;
            continue;
        }
        SoldRecord r;
        r.id = deal.id;
        // A sale without its own time is dated by the purchase, so it still falls on some day in
        // the per-day and per-period sums.
        r.ts = filled(deal.sold_ts) ? *deal.sold_ts : deal.buy_ts.value_or(QString());
        r.character = deal.character.value_or(QString());
        r.name = deal.name.value_or(QString());
        r.item_id = deal.item_id.value_or(QString());
        r.qty = deal.qty.value_or(0);
        // A lot that went through a sell order pays the order tax; an instant sale the lower one.
        r.tax = filled(deal.list_ts) ? order_tax : instant_tax;
        r.gross = deal.sold_price.value_or(0) * qty;
        r.fee = r.gross * r.tax;
        r.net = r.gross - r.fee;
        r.cost = cost;
        r.profit = r.net - r.cost;
        // A deal that cost nothing has no meaningful return, so 0 replaces a division by zero.
        r.roi = r.cost != 0 ? r.profit / r.cost * 100 : 0;
        totals.spent += cost;
        totals.profit += r.profit;
        // A sale that breaks even is not a win: 3 profitable sales out of 4 give a win_rate of 75.
        if (r.profit > 0)
            ++wins;
        stats.sold << r;
    }
    totals.deals = stats.sold.size();
    totals.turnover = totals.spent_all + totals.profit;
    totals.roi = totals.spent != 0 ? totals.profit / totals.spent * 100 : 0;
    totals.win_rate = totals.deals ? double(wins) / double(totals.deals) * 100 : 0;
    return stats;
}

namespace {

// Works out what a deal would bring if sold at its list price. Without a list price, or with 0,
// there is nothing to project and the result is empty, which differs from a projection with zero
// profit.
std::optional<DealProjection> project(const Deal& deal, double tax)
{
    const double list_price = deal.list_price.value_or(0);
    if (list_price == 0)
        return std::nullopt;
    const double qty = double(deal.qty.value_or(0));
    DealProjection p;
    p.cost = deal.buy_price.value_or(0) * qty;
    const double gross = list_price * qty;
    p.fee = gross * tax;
    p.net = gross - p.fee;
    p.profit = p.net - p.cost;
    p.roi = p.cost != 0 ? p.profit / p.cost * 100 : 0;
    return p;
}

} // namespace

// Reads by column name, which is fine for a single row; deals_of does the same for long lists by
// position. A new field has to be added to both.
Deal deal_of(const Row& row)
{
    Deal d;
    d.id = row["id"].toLongLong();
    d.character = text_cell(row["character"]);
    d.item_id = text_cell(row["item_id"]);
    d.name = text_cell(row["name"]);
    d.qty = whole_cell(row["qty"]);
    d.buy_price = number_cell(row["buy_price"]);
    d.buy_city = text_cell(row["buy_city"]);
    d.buy_ts = text_cell(row["buy_ts"]);
    d.list_price = number_cell(row["list_price"]);
    d.list_ts = text_cell(row["list_ts"]);
    d.sold_price = number_cell(row["sold_price"]);
    d.sold_ts = text_cell(row["sold_ts"]);
    d.status = text_cell(row["status"]);
    d.comment = text_cell(row["comment"]);
    return d;
}

QList<Deal> deals_of(const Rows& rows)
{
    QList<Deal> out;
    if (rows.isEmpty())
        return out;
    // Column positions once: a journal of tens of thousands of deals read by name would
    // search the column list for every field of every row.
    const QStringList& columns = rows.first().columns();
    const auto col = [&columns](const char* name) { return columns.indexOf(QString::fromLatin1(name)); };
    const qsizetype c_id = col("id"), c_character = col("character"), c_item = col("item_id"), c_name = col("name"),
                    c_qty = col("qty"), c_buy = col("buy_price"), c_city = col("buy_city"), c_buy_ts = col("buy_ts"),
                    c_list = col("list_price"), c_list_ts = col("list_ts"), c_sold = col("sold_price"),
                    c_sold_ts = col("sold_ts"), c_status = col("status"), c_comment = col("comment");
    out.reserve(rows.size());
    for (const Row& row : rows) {
        Deal d;
        d.id = row.at(c_id).toLongLong();
        d.character = text_cell(row.at(c_character));
        d.item_id = text_cell(row.at(c_item));
        d.name = text_cell(row.at(c_name));
        d.qty = whole_cell(row.at(c_qty));
        d.buy_price = number_cell(row.at(c_buy));
        d.buy_city = text_cell(row.at(c_city));
        d.buy_ts = text_cell(row.at(c_buy_ts));
        d.list_price = number_cell(row.at(c_list));
        d.list_ts = text_cell(row.at(c_list_ts));
        d.sold_price = number_cell(row.at(c_sold));
        d.sold_ts = text_cell(row.at(c_sold_ts));
        d.status = text_cell(row.at(c_status));
        d.comment = text_cell(row.at(c_comment));
        out << std::move(d);
    }
    return out;
}

std::optional<DealProjection> DealStore::deal_projection(const Deal& deal)
{
    // After close the premium setting is unknown; a figure under an assumed account type
    // would be a guess, so there is none.
    if (m_base.is_closed())
        return std::nullopt;
    // The order tax applies whatever list_ts says, because a projection assumes a sale through a
    // sell order.
    return project(deal, truthy(m_base.settings().get(QStringLiteral("premium"), true)) ? TAX_PREMIUM : TAX_NO_PREMIUM);
}

// Reads the premium setting once for the whole list. The result has one entry per deal at the same
// index, empty where a deal has no list price, and all entries are empty after close.
QList<std::optional<DealProjection>> DealStore::deal_projections(const QList<Deal>& deals)
{
    QList<std::optional<DealProjection>> out(deals.size());
    if (m_base.is_closed())
        return out;
    const double tax = truthy(m_base.settings().get(QStringLiteral("premium"), true)) ? TAX_PREMIUM : TAX_NO_PREMIUM;
    for (qsizetype i = 0; i < deals.size(); ++i)
        out[i] = project(deals.at(i), tax);
    return out;
}

double profit_by_period(const QList<SoldRecord>& records, int days)
{
    // Uses a fresh system clock, not one given to Database::set_clock; a caller that needs that
    // clock passes its time to the overload below.
    return profit_by_period(records, days, Clock().local());
}

// Sums the profit of sales made at or after now minus `days`. There is no upper bound, so a sale
// dated after `now` counts as well.
double profit_by_period(const QList<SoldRecord>& records, int days, const QDateTime& now)
{
    const QDateTime limit = now.addDays(-days);
    // The store writes every time in one fixed form whose text order is its time order, so
    // such a time is compared as text: the dashboard sums tens of thousands of sales three
    // times on every visit, and a date parse per sale made that the slowest part of it.
    // The limit is rounded up to a whole second, as a stored time has no fraction.
    const int msec = limit.time().msec();
    // A limit of 12:00:00.250 gets 750 ms added and becomes 12:00:01. A sale stored as 12:00:00
    // lies before the real limit and so stays out, which cutting the fraction off would let in.
    const QString limit_text =
        (msec ? limit.addMSecs(1000 - msec) : limit).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // In the pattern a 0 stands for any digit and other characters must match exactly. The length
    // is checked first so that the loop stays inside the text.
    const auto plain = [](const QString& t) {
        static constexpr char16_t FORM[] = u"0000-00-00T00:00:00";
        if (t.size() != 19)
            return false;
        for (int i = 0; i < 19; ++i)
            if (FORM[i] == u'0' ? !(t[i] >= u'0' && t[i] <= u'9') : t[i] != QChar(FORM[i]))
                return false;
        return true;
    };
    // The right shape is not yet a time: "2025-02-30T10:00:00" must be skipped like any
    // other unreadable one, so the fields are checked against the calendar, digit by digit
    // (no date object per sale).
    const auto calendar = [](const QString& t) {
        const auto num = [&t](int from, int len) {
            int v = 0;
            for (int i = from; i < from + len; ++i)
                v = v * 10 + (t[i].unicode() - u'0');
            return v;
        };
        const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
        // The month range is tested before the month is used as an index into DAYS.
        if (month < 1 || month > 12 || day < 1 || num(11, 2) > 23 || num(14, 2) > 59 || num(17, 2) > 59)
            return false;
        static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // For 2025-02-30 the month allows 28 days, so it fails; 2024-02-29 passes through the
        // extra leap day. 1900 is no leap year, 2000 is.
        return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
    };
    double total = 0;
    for (const SoldRecord& r : records) {
        if (r.ts.isEmpty())
            continue;
        // A text of the fixed shape is settled here either way, so an impossible date is skipped
        // and does not reach the parser below.
        if (plain(r.ts)) {
            if (calendar(r.ts) && r.ts >= limit_text)
                total += r.profit;
            continue;
        }
        // Other ISO forms, such as a time with a fraction or a zone offset, do not sort as text
        // against the limit, so they are parsed and compared as moments.
        QDateTime when = QDateTime::fromString(r.ts, Qt::ISODate);
        if (!when.isValid()) {
            const QDate day = QDate::fromString(r.ts, Qt::ISODate);
            if (!day.isValid())
                continue;
            // A bare date counts from the start of its day, so on the day of the limit itself it
            // is left out unless the limit is that day's start.
            when = day.startOfDay();
        }
        if (when >= limit)
            total += r.profit;
    }
    return total;
}

QMap<QString, double> profit_by_day(const QList<SoldRecord>& records)
{
    QMap<QString, double> days;
    for (const SoldRecord& r : records) {
        // The first ten characters are the date: "2025-03-04T10:00:00" goes under "2025-03-04".
        // The map sorts by key, so days come out in date order, and a day without sales has no
        // entry.
        if (!r.ts.isEmpty())
            days[r.ts.left(10)] += r.profit;
    }
    return days;
}

// The IN subquery gives each deal once, however many buy orders its item has. last_seen is
// compared as text, so since_utc must be written in the same form as the stored times.
QList<Deal> DealStore::held_deals_with_buy_orders(const QString& since_utc)
{
    return deals_of(
        query(QStringLiteral("SELECT * FROM deals WHERE status IS NOT 'sold' AND item_id IN (SELECT item_id"
                             " FROM live_orders WHERE auction_type = 'request' AND last_seen >= ?) ORDER BY id"),
              {since_utc}));
}

std::optional<Deal> DealStore::deal(qint64 deal_id)
{
    const std::optional<Row> row = one(QStringLiteral("SELECT * FROM deals WHERE id = ?"), {deal_id});
    if (!row)
        return std::nullopt;
    return deal_of(*row);
}

std::optional<QString> DealStore::deal_name(qint64 deal_id)
{
    const std::optional<Row> row = one(QStringLiteral("SELECT id, name FROM deals WHERE id = ?"), {deal_id});
    if (!row)
        return std::nullopt;
    // A deal without a name gives an empty string, while an empty result means that no row was
    // found.
    return (*row)["name"].toString();
}

std::optional<qint64> DealStore::deal_count()
{
    const std::optional<Row> count = one(QStringLiteral("SELECT COUNT(*) FROM deals"));
    // COUNT(*) returns a row even for an empty table, so a missing row means the query did not
    // run, not that there are 0 deals.
    if (!count)
        return std::nullopt;
    return count->at(0).toLongLong();
}

std::optional<Deal> DealStore::unsold_deal(qint64 deal_id)
{
    const std::optional<Row> row =
        one(QStringLiteral("SELECT * FROM deals WHERE id = ? AND status IS NOT 'sold'"), {deal_id});
    if (!row)
        return std::nullopt;
    return deal_of(*row);
}

// Marks the full quantity as sold. The listing values are variants so that they can be NULL; a
// NULL list_ts makes deal_stats_of charge the instant tax.
void DealStore::settle_whole_deal(qint64 deal_id, const QVariant& list_price, const QVariant& list_ts,
                                  double sold_price, const QString& sold_ts)
{
    execute(QStringLiteral("UPDATE deals SET status = 'sold', list_price = ?, list_ts = ?, sold_price = ?,"
                           " sold_ts = ? WHERE id = ?"),
            {list_price, list_ts, sold_price, sold_ts, deal_id});
}

// Books a partial sale as a sold row of its own and leaves the rest open. Of 10 units with 4 sold,
// the new row holds 4 and the old one keeps 6 with its status unchanged. Purchase price and time
// are copied, so the cost is shared by units. These are two statements: a caller that needs both
// or neither runs them in one transaction.
qint64 DealStore::split_sold_deal(qint64 deal_id, qint64 sold, const QVariant& list_price, const QVariant& list_ts,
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

// Unlike set_unlisted, it has no condition on the current status. The sold price and time are left
// as they are.
void DealStore::return_deal_to_bought(qint64 deal_id)
{
    execute(QStringLiteral("UPDATE deals SET status = 'bought', list_price = NULL, list_ts = NULL WHERE id = ?"),
            {deal_id});
}

// Records a sale for which there is no purchase. A buy price of 0 makes the whole net amount
// profit, with roi 0, and `when` also fills list_ts, so the order tax applies.
std::optional<qint64> DealStore::add_sold_deal(const QString& character, const QString& item_id, const QString& name,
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

// Reverses the quantity step of split_sold_deal: 6 units left plus 4 given back make 10. The
// separate sold row is not touched here.
void DealStore::give_back_units(qint64 deal_id, qint64 units)
{
    execute(QStringLiteral("UPDATE deals SET qty = qty + ? WHERE id = ?"), {units, deal_id});
}

// Writes back status, listing and sale values that the caller kept from before; NULL variants
// restore empty columns. The quantity is not part of it and goes through give_back_units.
void DealStore::restore_deal_state(qint64 deal_id, const QVariant& status, const QVariant& list_price,
                                   const QVariant& list_ts, const QVariant& sold_price, const QVariant& sold_ts)
{
    execute(QStringLiteral("UPDATE deals SET status = ?, list_price = ?, list_ts = ?, sold_price = ?,"
                           " sold_ts = ? WHERE id = ?"),
            {status, list_price, list_ts, sold_price, sold_ts, deal_id});
}

} // namespace korvane
