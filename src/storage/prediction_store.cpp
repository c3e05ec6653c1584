// What a flip promised for each deal recorded from it, and which sell signals were shown.
#include "storage/prediction_store.h"

#include "storage/database.h"

namespace korvane {

namespace {
// Predictions are written one row per deal and read back either for a single deal or as hashes
// over many. Shown sell signals live in a table of their own, where the insert itself decides
// whether a signal is new. The format here gives the recorded time as sortable text without a
// zone.
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
} // namespace

void PredictionStore::save_prediction(qint64 deal_id, double bm_net, double unit_profit, qint64 quality)
{
    // Saving again for the same deal replaces the whole row, its recorded time included.
    execute(QStringLiteral("INSERT OR REPLACE INTO deal_predictions (deal_id, bm_net, unit_profit, quality, recorded)"
                           " VALUES (?, ?, ?, ?, ?)"),
            {deal_id, bm_net, unit_profit, quality, now().toString(TIME_FORMAT)});
}

std::optional<DealPrediction> PredictionStore::deal_prediction(qint64 deal_id)
{
    const std::optional<Row> row =
        one(QStringLiteral("SELECT bm_net, unit_profit, quality FROM deal_predictions WHERE deal_id = ?"), {deal_id});
    if (!row)
        return std::nullopt;
    DealPrediction p;
    p.bm_net = row->at(0).toDouble();
    p.unit_profit = row->at(1).toDouble();
    // A NULL quality stays unset, so it cannot pass for quality 0.
    if (!row->at(2).isNull())
        p.quality = row->at(2).toLongLong();
    return p;
}

QHash<qint64, double> PredictionStore::predicted_unit_profits()
{
    QHash<qint64, double> out;
    // The join drops predictions whose deal is gone; predicted_qualities has no such join and can
    // return ids missing here.
    for (const Row& row : query(QStringLiteral("SELECT p.deal_id, p.unit_profit FROM deal_predictions p"
                                               " JOIN deals d ON d.id = p.deal_id")))
        out.insert(row.at(0).toLongLong(), row.at(1).toDouble());
    return out;
}

QHash<qint64, qint64> PredictionStore::predicted_qualities()
{
    QHash<qint64, qint64> out;
    for (const Row& row :
         query(QStringLiteral("SELECT deal_id, quality FROM deal_predictions WHERE quality IS NOT NULL")))
        out.insert(row.at(0).toLongLong(), row.at(1).toLongLong());
    return out;
}

bool PredictionStore::mark_signal_shown(qint64 deal_id, qint64 order_id, const QString& shown)
{
    // One statement both checks and marks. Marking deal 5 and order 8 twice gives true, then
    // false, and the first shown value is the one kept.
    const std::optional<Cursor> c =
        execute(QStringLiteral("INSERT OR IGNORE INTO sell_signals_shown (deal_id, order_id, shown) VALUES (?, ?, ?)"),
                {deal_id, order_id, shown});
    return c && c->rowcount > 0;
}

} // namespace korvane
