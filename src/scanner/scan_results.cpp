/*
 * Turns scan data into other forms: typed filter text into numbers, a configuration into the
 * parameters and id list of a scan record, and found flips into tab titles and workbook sheets.
 * The functions keep no state and touch neither widgets nor the database, so callers pass in the
 * favourites, metrics, headers and sums. The same half-to-even rounding serves the averages in
 * titles and the metrics in the workbook.
 */
#include "scanner/scan_results.h"

#include "reference/data.h"

#include <QSet>

#include <cmath>

namespace korvane {

namespace {

QString field_text(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return t.trimmed();
}

} // namespace

double read_decimal_field(const QString& text)
{
    bool ok = false;
    const double v = field_text(text).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

qint64 read_whole_field(const QString& text)
{
    bool ok = false;
    const qint64 v = field_text(text).toLongLong(&ok);
    return ok ? v : 0;
}

QVariantMap scan_params(const ScanConfig& c)
{
    QVariantMap p{
        {QStringLiteral("tiers"), c.tiers},
        {QStringLiteral("enchants"), c.enchants},
        {QStringLiteral("qualities"), QVariant::fromValue(c.qualities)},
        {QStringLiteral("buy_cities"), c.buy_cities},
        {QStringLiteral("min_profit"), c.min_profit},
        {QStringLiteral("min_roi"), c.min_roi},
        {QStringLiteral("min_volume"), c.min_volume},
        {QStringLiteral("max_price"), c.max_price},
        {QStringLiteral("favorites_only"), c.favorites_only},
        {QStringLiteral("max_age"), c.max_age},
        {QStringLiteral("tax"), c.tax},
        {QStringLiteral("lang"), c.lang},
        {QStringLiteral("server_url"), c.server_url},
    };
    // Without a data server the key is left out of the map rather than stored empty.
    if (c.data_server_url)
        p.insert(QStringLiteral("data_server_url"), *c.data_server_url);
    return p;
}

QStringList scan_items(const ScanConfig& config, const QStringList& favorites)
{
    QStringList ids = scan_item_ids(config);
    if (config.favorites_only) {
        // The set keeps each lookup cheap, and filtering in place preserves the order of
        // scan_item_ids().
        const QSet<QString> fav(favorites.begin(), favorites.end());
        ids.removeIf([&](const QString& id) { return !fav.contains(id); });
    }
    return ids;
}

qint64 whole(double value)
{
    return qint64(std::nearbyint(value)); // the default rounding mode sends halves to even
}

QString tab_title(const QString& current_title, qsizetype count, double profit_sum, double pct_sum)
{
    // Cutting here lets a title be fed back in: "Martlock (12 | ⌀38k | 41%)" loses its old figures
    // and gets new ones instead of a second pair of brackets.
    const qsizetype cut = current_title.lastIndexOf(QStringLiteral(" ("));
    const QString base = cut < 0 ? current_title : current_title.left(cut);
    // Leaving here also keeps the averages below from dividing by zero.
    if (count <= 0)
        return base;
    const double n = double(count);
    return QStringLiteral("%1 (%2 | ⌀%3 | %4%)")
        .arg(base)
        .arg(count)
        .arg(fmt_short(profit_sum / n))
        .arg(whole(pct_sum / n));
}

QList<XlsxSheet> scan_export_sheets(const FlipList& rows, const ItemMetricsMap& metrics, const QStringList& headers,
                                    const QString& all_title)
{
    // Gives 13 cells from the flip and two from its item's metrics, in the order of the 15
    // headers. An item without metrics gets two empty cells, which keeps the row at full width.
    const auto row_cells = [&](const Flip& f) {
        QList<XlsxCell> cells{
            f.name,
            f.tier,
            double(f.ench),
            quality_label(f.quality),
            f.city,
            double(f.buy),
            double(f.bm_gross),
            double(f.bm),
            double(f.max_buy > 0 ? f.max_buy : f.bm),
            double(f.profit),
            f.pct,
            double(f.volume.value_or(0)),
            double(f.age),
        };
        const auto m = metrics.constFind(f.item_id);
        if (m != metrics.constEnd()) {
            cells << double(whole(m->reliability)) << double(whole(m->stability));
        } else {
            cells << std::monostate{} << std::monostate{};
        }
        return cells;
    };
    QList<XlsxSheet> sheets;
    XlsxSheet all{all_title, headers, {}};
    for (const Flip& f : rows)
        all.rows << row_cells(f);
    sheets << all;
    // A row whose city is not one of SCAN_CITIES() appears on the first sheet only.
    for (const QString& city : SCAN_CITIES()) {
        XlsxSheet sheet{city, headers, {}};
        for (const Flip& f : rows)
            if (f.city == city)
                sheet.rows << row_cells(f);
        if (!sheet.rows.isEmpty())
            sheets << sheet;
    }
    return sheets;
}

} // namespace korvane
