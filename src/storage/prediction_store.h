#pragma once

#include "storage/store_base.h"

namespace korvane {

// What a flip promised when a deal was recorded from it, kept beside the deal so the journal
// can set the realised profit against it later.
struct DealPrediction {
    double bm_net = 0;      // the flip's Black Market price after tax, per unit
    double unit_profit = 0; // the flip's profit per unit
    std::optional<qint64> quality;
};

// The deals' predictions and the sell signals already announced.
class PredictionStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(PredictionStore)
public:
    explicit PredictionStore(Database& base)
        : StoreBase(base)
    {
    }
    void save_prediction(qint64 deal_id, double bm_net, double unit_profit, qint64 quality);
    std::optional<DealPrediction> deal_prediction(qint64 deal_id);
    // Deal id -> predicted profit per unit, for every deal still in the journal.
    QHash<qint64, double> predicted_unit_profits();
    // Deal id -> the quality its flip named, where one did.
    QHash<qint64, qint64> predicted_qualities();
    // Marks (deal, order) as announced at `shown`; false when it was announced before.
    bool mark_signal_shown(qint64 deal_id, qint64 order_id, const QString& shown);
};

} // namespace korvane
