/*
 * Turns stored deals into the rows, card totals and short texts that journal pages show.
 * deal_lines() builds one row per deal and fills in its figures from a sold record or a
 * projection. period_window() and period_admits() pick the rows of a period, and deal_cards() sums
 * the rows at the positions it is given. profitable_text() and accuracy_text() turn those totals
 * into percentages through fixed_text(). Times stay text throughout and are compared as text.
 */
#include "deals/deal_figures.h"

#include "base/i18n.h"
#include "reference/catalog.h"
#include "reference/data.h"

#include <QSet>

#include <charconv>

namespace korvane {

namespace {

// Fields run from year to second, zero-padded, so text order equals time order. The bounds below
// are compared with stored times as plain text and depend on this.
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

} // namespace

QString DealLine::reference_ts() const
{
    // Stored times share one fixed-width form, so the largest text is the latest time.
    QString latest = buy_ts;
    // An absent time is empty text, which sorts before any other, so it never replaces a real one.
    if (list_ts > latest)
        latest = list_ts;
    if (sold_ts > latest)
        latest = sold_ts;
    return latest;
}

PeriodWindow period_window(Period period, const QDateTime& now)
{
    // Today and Yesterday follow the calendar day of `now`: at 14:00 on the 10th, Yesterday runs
    // from 00:00 on the 9th up to, but not including, 00:00 on the 10th.
    const QDateTime midnight(now.date(), QTime(0, 0));
    switch (period) {
    case Period::Today:
        return {false, midnight.toString(TIME_FORMAT), {}};
    case Period::Yesterday:
        return {false, midnight.addDays(-1).toString(TIME_FORMAT), midnight.toString(TIME_FORMAT)};
    // Week and Month are rolling spans of 7 and 30 times 24 hours back from `now`, so they start
    // at the current time of day, not at midnight.
    case Period::Week:
        return {false, now.addSecs(-7 * 24 * 3600).toString(TIME_FORMAT), {}};
    case Period::Month:
        return {false, now.addSecs(-30 * 24 * 3600).toString(TIME_FORMAT), {}};
    case Period::All:
        break;
    }
    // A default window has `all` set, which admits deals without any time too.
    return {};
}

bool period_admits(const DealLine& line, const PeriodWindow& window)
{
    if (window.all)
        return true;
    const QString ts = line.reference_ts();
    if (ts.isEmpty() || ts < window.from)
        return false;
    // The upper bound is exclusive, so a deal stamped exactly at midnight belongs to Today and not
    // to Yesterday as well.
    return window.until.isEmpty() || ts < window.until;
}

QList<DealLine> deal_lines(const QList<Deal>& deals, const QList<SoldRecord>& sold, Database& db,
                           const QHash<qint64, double>& predicted)
{
    QList<DealLine> lines;
    if (deals.isEmpty())
        return lines;
    // Holds pointers into `sold`, which must stay unchanged while the rows are built.
    QHash<qint64, const SoldRecord*> sold_by_id;
    sold_by_id.reserve(sold.size());
    for (const SoldRecord& r : sold)
        sold_by_id.insert(r.id, &r);

    lines.reserve(deals.size());
    // Parallel lists: the deals to project and the row each one fills. Both must grow together,
    // since projections are matched back by position.
    QList<Deal> listed;
    QList<qsizetype> listed_at;
    for (const Deal& deal : deals) {
        DealLine d;
        d.id = deal.id;
        d.status = deal.status.value_or(QString());
        d.item_id = deal.item_id.value_or(QString());
        d.name = deal.name.value_or(QString());
        d.character = deal.character.value_or(QString());
        d.buy_city = deal.buy_city.value_or(QString());
        d.buy_ts = deal.buy_ts.value_or(QString());
        d.list_ts = deal.list_ts.value_or(QString());
        d.sold_ts = deal.sold_ts.value_or(QString());
        d.comment = deal.comment.value_or(QString());
        d.qty = deal.qty.value_or(0);
        d.buy_price = deal.buy_price.value_or(0);
        d.list_price = deal.list_price;
        d.sold_price = deal.sold_price;
        if (const auto it = predicted.constFind(d.id); it != predicted.cend())
            d.predicted_unit_profit = it.value();
        // A sold deal without a record keeps `has_figures` false, and deal_cards() then leaves it
        // out of the sales.
        if (d.status == QLatin1String("sold")) {
            if (const SoldRecord* r = sold_by_id.value(d.id)) {
                d.has_figures = true;
                d.gross = r->gross;
                d.fee = r->fee;
                d.profit = r->profit;
                d.roi = r->roi;
            }
        } else if (d.list_price && *d.list_price != 0) {
            listed << deal;
            // Taken before the row is appended, so the current size is the index the row is about
            // to get.
            listed_at << lines.size();
        }
        lines << std::move(d);
    }
    // One reading of the account type for all of them, not one per listed deal.
    const QList<std::optional<DealProjection>> projections = db.deals().deal_projections(listed);
    for (qsizetype i = 0; i < projections.size(); ++i) {
        if (const auto& p = projections.at(i)) {
            // Only fee, profit and ROI come from a projection; `gross` stays 0. A deal whose
            // projection is empty keeps `has_figures` false.
            DealLine& d = lines[listed_at.at(i)];
            d.has_figures = true;
            d.projected = true;
            d.fee = p->fee;
            d.profit = p->profit;
            d.roi = p->roi;
        }
    }
    return lines;
}

DealCards deal_cards(const QList<DealLine>& lines, const QList<int>& period)
{
    DealCards c;
    for (int i : period) {
        const DealLine& d = lines.at(i);
        // Added before any status check, so unsold deals and sold ones without figures count as
        // spending too.
        c.spent += d.cost();
        if (d.status != QLatin1String("sold")) {
            ++c.on_hand;
            // deal_lines() projects any unsold deal with a non-zero list price, so the status is
            // checked again here to keep others out of the expected profit.
            if (d.status == QLatin1String("listed") && d.projected)
                c.expected += d.profit;
            continue;
        }
        if (!d.has_figures)
            continue;
        ++c.sales;
        c.revenue += d.gross;
        c.net_profit += d.profit;
        if (d.profit > 0)
            ++c.profitable;
        // The prediction is per unit and is scaled to the whole deal: 120 per unit on 5 units adds
        // 600 to compare with the deal's profit.
        if (d.predicted_unit_profit) {
            ++c.predicted_sales;
            c.realised_of_predicted += d.profit;
            c.predicted += *d.predicted_unit_profit * double(d.qty);
        }
    }
    return c;
}

QStringList missing_name_ids(const QHash<QString, QString>& known)
{
    QSet<QString> have;
    // Iterating the hash yields its values. The part from "@" on is cut, so "T4_X@2" counts as
    // having "T4_X".
    for (const QString& id : known)
        have.insert(id.section(QLatin1Char('@'), 0, 0));
    QStringList missing;
    for (const QString& tier : TIERS_ALL())
        for (const QString& base : BASE_ITEMS()) {
            const QString id = tier + QLatin1Char('_') + base;
            if (!have.contains(id))
                missing << id;
        }
    return missing;
}

QString fixed_text(double value, int decimals)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A number too long for the buffer falls back to Qt's short form: 1e70 needs 71 digits and
    // comes out as "1e+70".
    if (ec != std::errc())
        return QString::number(value);
    QString text = QString::fromLatin1(buffer, end - buffer);
    // True when everything after the minus is zeros and a point: -0.04 at one decimal gives "-0.0"
    // and loses its sign, while "-0.5" keeps it.
    if (text.startsWith(QLatin1Char('-')) &&
        text.count(QLatin1Char('0')) + text.count(QLatin1Char('.')) == text.size() - 1)
        text.remove(0, 1); // "-0.0" reads as 0
    return text;
}

QString profitable_text(qint64 profitable, qint64 sales)
{
    if (sales <= 0)
        return QStringLiteral("—");
    const QString p = fixed_text(double(profitable) / double(sales) * 100.0, 0);
    return i18n::tr("%1% из %2", "%1% of %2").arg(p).arg(sales);
}

QString accuracy_text(const DealCards& cards)
{
    // The negated comparison also catches NaN. A total of zero or below would make the ratio
    // meaningless; 300 realised of 400 predicted gives 75%.
    if (cards.predicted_sales <= 0 || !(cards.predicted > 0))
        return QStringLiteral("—");
    const QString p = fixed_text(cards.realised_of_predicted / cards.predicted * 100.0, 0);
    return i18n::tr("%1% из %2", "%1% of %2").arg(p).arg(cards.predicted_sales);
}

} // namespace korvane
