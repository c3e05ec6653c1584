#include "insight/page_figures.h"

#include "base/i18n.h"
#include "reference/data.h"
#include "scanner/scan_results.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

std::optional<QDateTime> read_time(const QVariant& ts)
{
    if (!ts.isValid() || ts.isNull())
        return std::nullopt;
    const QDateTime t = QDateTime::fromString(ts.toString(), Qt::ISODate);
    return t.isValid() ? std::optional<QDateTime>(t) : std::nullopt;
}

QString grouped(qint64 magnitude)
{
    QString digits = QString::number(magnitude);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

} // namespace

double number_or_zero(const QVariant& v)
{
    return v.isNull() ? 0.0 : v.toDouble();
}

QString date_text(const QVariant& ts)
{
    if (!ts.isValid() || ts.isNull() || ts.toString().isEmpty())
        return QStringLiteral("—");
    const auto t = read_time(ts);
    return t ? t->toString(QStringLiteral("dd.MM.yyyy HH:mm")) : ts.toString();
}

QString scan_found_text(const QVariant& found, const QVariant& outcome)
{
    if (outcome.toString() == QLatin1String("failed"))
        return i18n::tr("❌ ошибка", "❌ failed");
    return QString::number(found.isNull() ? 0 : found.toLongLong());
}

QString duration_text(const QVariant& started, const QVariant& finished)
{
    const auto a = read_time(started);
    const auto b = read_time(finished);
    if (!a || !b)
        return QStringLiteral("—");
    const qint64 s = a->msecsTo(*b) / 1000; // truncated toward zero
    if (s >= 60)
        return i18n::tr("%1м %2с", "%1m %2s").arg(s / 60).arg(s % 60);
    return i18n::tr("%1с", "%1s").arg(s);
}

QString trend_text(const QString& dir, qint64 days)
{
    QString direction;
    if (dir == QLatin1String("up"))
        direction = i18n::tr("↑ растёт", "↑ rising");
    else if (dir == QLatin1String("down"))
        direction = i18n::tr("↓ падает", "↓ falling");
    else
        direction = i18n::tr("→ стабилен", "→ stable");
    if (days == 0)
        return direction;
    return i18n::tr("%1 %2 дн подряд", "%1 %2 days in a row").arg(direction).arg(days);
}

QString signed_grouped(qint64 value)
{
    const qint64 magnitude = value < 0 ? -value : value;
    return (value < 0 ? QStringLiteral("-") : QStringLiteral("+")) + grouped(magnitude);
}

QString signed_one_decimal(double value)
{
    const QString text = one_decimal(value);
    return text.startsWith(QLatin1Char('-')) ? text : QStringLiteral("+") + text;
}

QList<CompareRow> compare_scans(const QList<ScanFlip>& flips_a, const QList<ScanFlip>& flips_b)
{
    struct Rep {
        ScanFlip flip;
        qint64 rank = 0;
    };
    // Items in the order first met; each holds its last flip of the list.
    const auto represent = [](const QList<ScanFlip>& flips) {
        QStringList order;
        QHash<QString, Rep> reps;
        for (const ScanFlip& f : flips) {
            const QString id = f.item_id;
            if (!reps.contains(id))
                order << id;
            reps[id].flip = f;
        }
        std::stable_sort(order.begin(), order.end(), [&](const QString& x, const QString& y) {
            return double(reps[x].flip.profit.value_or(0)) > double(reps[y].flip.profit.value_or(0));
        });
        for (qsizetype i = 0; i < order.size(); ++i)
            reps[order[i]].rank = i + 1;
        return std::make_pair(order, reps);
    };
    const auto [order_a, reps_a] = represent(flips_a);
    const auto [order_b, reps_b] = represent(flips_b);

    QList<CompareRow> rows;
    for (const QString& id : order_a) {
        const auto b = reps_b.constFind(id);
        if (b == reps_b.constEnd())
            continue;
        const Rep& a = reps_a[id];
        CompareRow r;
        r.item_id = id;
        r.name = a.flip.name.value_or(QString()).isEmpty() ? id : *a.flip.name;
        r.d_roi = a.flip.roi.value_or(0) - b->flip.roi.value_or(0);
        r.d_profit = qint64(std::nearbyint(double(a.flip.profit.value_or(0)) - double(b->flip.profit.value_or(0))));
        r.rank_a = a.rank;
        r.rank_b = b->rank;
        rows << r;
    }
    std::sort(rows.begin(), rows.end(), [](const CompareRow& x, const CompareRow& y) {
        const qint64 ax = x.d_profit < 0 ? -x.d_profit : x.d_profit;
        const qint64 ay = y.d_profit < 0 ? -y.d_profit : y.d_profit;
        if (ax != ay)
            return ax > ay;
        if (x.name != y.name)
            return x.name > y.name;
        if (x.d_roi != y.d_roi)
            return x.d_roi > y.d_roi;
        if (x.d_profit != y.d_profit)
            return x.d_profit > y.d_profit;
        if (x.rank_b != y.rank_b)
            return x.rank_b > y.rank_b;
        return x.rank_a > y.rank_a;
    });
    return rows;
}

std::optional<double> parse_silver(const QString& typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    text.remove(QChar(0x00a0)); // a pasted "1 250 000" may carry no-break spaces
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    if (text.isEmpty())
        return 0.0;
    bool ok = false;
    const double v = text.toDouble(&ok); // the C locale: a point, no group separators
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

SalesDays last_sales_days(const QMap<QString, double>& profit_by_day, int keep)
{
    SalesDays out;
    auto it = profit_by_day.constBegin();
    if (profit_by_day.size() > keep)
        it = std::next(it, profit_by_day.size() - keep);
    double total = 0;
    for (; it != profit_by_day.constEnd(); ++it) {
        total += it.value();
        out.days << it.key();
        out.profit << it.value();
        out.cumulative << total;
    }
    return out;
}

QList<SoldRecord> best_deals(const QList<SoldRecord>& sold, int count)
{
    QList<SoldRecord> out = sold;
    std::stable_sort(out.begin(), out.end(),
                     [](const SoldRecord& a, const SoldRecord& b) { return a.profit > b.profit; });
    return out.mid(0, count);
}

QList<SoldRecord> worst_deals(const QList<SoldRecord>& sold, int count)
{
    QList<SoldRecord> out = sold;
    std::stable_sort(out.begin(), out.end(),
                     [](const SoldRecord& a, const SoldRecord& b) { return a.profit < b.profit; });
    return out.mid(0, count);
}

QString roi_history_text(const QList<double>& roi)
{
    QStringList parts;
    for (double v : roi)
        parts << QString::number(whole(v)) + QLatin1Char('%');
    return parts.join(QStringLiteral(", "));
}

} // namespace korvane
