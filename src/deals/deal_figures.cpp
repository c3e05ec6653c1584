#include "deals/deal_figures.h"

#include "base/i18n.h"
#include "reference/catalog.h"
#include "reference/data.h"

#include <QSet>

#include <charconv>

namespace korvane {

namespace {

const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QString text_at(const QVariantList& values, qsizetype index)
{
    if (index < 0 || index >= values.size())
        return {};
    const QVariant& v = values.at(index);
    return v.isNull() ? QString() : v.toString();
}

std::optional<double> number_at(const QVariantList& values, qsizetype index)
{
    if (index < 0 || index >= values.size())
        return std::nullopt;
    const QVariant& v = values.at(index);
    if (v.isNull() || !v.isValid())
        return std::nullopt;
    return v.toDouble();
}

qint64 whole_at(const QVariantList& values, qsizetype index)
{
    return index < 0 || index >= values.size() ? 0 : values.at(index).toLongLong();
}

} // namespace

QString DealLine::reference_ts() const
{
    // Stored times share one fixed-width form, so the largest text is the latest time.
    QString latest = buy_ts;
    if (list_ts > latest)
        latest = list_ts;
    if (sold_ts > latest)
        latest = sold_ts;
    return latest;
}

PeriodWindow period_window(Period period, const QDateTime& now)
{
    const QDateTime midnight(now.date(), QTime(0, 0));
    switch (period) {
    case Period::Today:
        return {false, midnight.toString(TIME_FORMAT), {}};
    case Period::Yesterday:
        return {false, midnight.addDays(-1).toString(TIME_FORMAT), midnight.toString(TIME_FORMAT)};
    case Period::Week:
        return {false, now.addSecs(-7 * 24 * 3600).toString(TIME_FORMAT), {}};
    case Period::Month:
        return {false, now.addSecs(-30 * 24 * 3600).toString(TIME_FORMAT), {}};
    case Period::All:
        break;
    }
    return {};
}

bool period_admits(const DealLine& line, const PeriodWindow& window)
{
    if (window.all)
        return true;
    const QString ts = line.reference_ts();
    if (ts.isEmpty() || ts < window.from)
        return false;
    return window.until.isEmpty() || ts < window.until;
}

QList<DealLine> deal_lines(const Rows& rows, const QList<SoldRecord>& sold, Database& db,
                           const QHash<qint64, double>& predicted)
{
    QList<DealLine> lines;
    if (rows.isEmpty())
        return lines;
    QHash<qint64, const SoldRecord*> sold_by_id;
    sold_by_id.reserve(sold.size());
    for (const SoldRecord& r : sold)
        sold_by_id.insert(r.id, &r);

    // Column positions once: tens of thousands of rows read by name would search the
    // column list for every field.
    const QStringList& columns = rows.first().columns();
    const auto col = [&columns](const char* name) { return columns.indexOf(QString::fromLatin1(name)); };
    const qsizetype c_id = col("id"), c_status = col("status"), c_item = col("item_id"), c_name = col("name"),
                    c_character = col("character"), c_city = col("buy_city"), c_buy_ts = col("buy_ts"),
                    c_list_ts = col("list_ts"), c_sold_ts = col("sold_ts"), c_comment = col("comment"),
                    c_qty = col("qty"), c_buy = col("buy_price"), c_list = col("list_price"),
                    c_sold = col("sold_price");

    lines.reserve(rows.size());
    Rows listed;
    QList<qsizetype> listed_at;
    for (const Row& row : rows) {
        const QVariantList& v = row.values();
        DealLine d;
        d.id = whole_at(v, c_id);
        d.status = text_at(v, c_status);
        d.item_id = text_at(v, c_item);
        d.name = text_at(v, c_name);
        d.character = text_at(v, c_character);
        d.buy_city = text_at(v, c_city);
        d.buy_ts = text_at(v, c_buy_ts);
        d.list_ts = text_at(v, c_list_ts);
        d.sold_ts = text_at(v, c_sold_ts);
        d.comment = text_at(v, c_comment);
        d.qty = whole_at(v, c_qty);
        d.buy_price = number_at(v, c_buy).value_or(0);
        d.list_price = number_at(v, c_list);
        d.sold_price = number_at(v, c_sold);
        if (const auto it = predicted.constFind(d.id); it != predicted.cend())
            d.predicted_unit_profit = it.value();
        if (d.status == QLatin1String("sold")) {
            if (const SoldRecord* r = sold_by_id.value(d.id)) {
                d.has_figures = true;
                d.gross = r->gross;
                d.fee = r->fee;
                d.profit = r->profit;
                d.roi = r->roi;
            }
        } else if (d.list_price && *d.list_price != 0) {
            listed << row;
            listed_at << lines.size();
        }
        lines << std::move(d);
    }
    // One reading of the account type for all of them, not one per listed deal.
    const QList<std::optional<DealProjection>> projections = db.deals().deal_projections(listed);
    for (qsizetype i = 0; i < projections.size(); ++i) {
        if (const auto& p = projections.at(i)) {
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
        c.spent += d.cost();
        if (d.status != QLatin1String("sold")) {
            ++c.on_hand;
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
    if (ec != std::errc())
        return QString::number(value);
    QString text = QString::fromLatin1(buffer, end - buffer);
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
    if (cards.predicted_sales <= 0 || !(cards.predicted > 0))
        return QStringLiteral("—");
    const QString p = fixed_text(cards.realised_of_predicted / cards.predicted * 100.0, 0);
    return i18n::tr("%1% из %2", "%1% of %2").arg(p).arg(cards.predicted_sales);
}

} // namespace korvane
