#pragma once

#include "storage/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace korvane {

// One deal as the journal pages show it: the stored fields, and its fee, profit and ROI
// taken from its sold record or, while it is listed, from its projection.
struct DealLine {
    qint64 id = 0;
    QString status;
    QString item_id;
    QString name;
    QString character;
    QString buy_city;
    QString buy_ts;
    QString list_ts;
    QString sold_ts;
    QString comment;
    qint64 qty = 0;
    double buy_price = 0;
    std::optional<double> list_price;
    std::optional<double> sold_price;
    bool has_figures = false; // a sold record or a projection exists
    bool projected = false;   // the figures are a projection at the list price
    bool by_mail = false;     // settled from the game's market mail
    double gross = 0;
    double fee = 0;
    double profit = 0;
    double roi = 0;
    // The flip's profit per unit when the deal was recorded from one.
    std::optional<double> predicted_unit_profit;

    double cost() const { return buy_price * double(qty); }
    // The latest of purchase, listing and sale time; empty when the deal has none.
    QString reference_ts() const;
};

enum class Period { All, Today, Yesterday, Week, Month };

// The span of stored times a period admits, ending at `now` (local): from `from` on and, when
// `until` is not empty, before `until`. Worked out once per refill, not once per deal.
struct PeriodWindow {
    bool all = true;
    QString from;
    QString until;
};
PeriodWindow period_window(Period period, const QDateTime& now);
// Whether a deal's latest time falls in the window; a deal without any time only in All.
bool period_admits(const DealLine& line, const PeriodWindow& window);

// The deals of the journal (as DealStore::journal returns them) with their figures; sold
// ones take the figures of their record in `sold`, listed ones a projection from `db`.
// `predicted` maps deal ids to the flip's profit per unit (deal_predictions()).
QList<DealLine> deal_lines(const QList<Deal>& deals, const QList<SoldRecord>& sold, Database& db,
                           const QHash<qint64, double>& predicted = {});

// The six figures of the cards over one period's deals of a character (all statuses).
struct DealCards {
    double spent = 0;
    double revenue = 0;
    double net_profit = 0;
    double expected = 0;
    qint64 on_hand = 0;
    qint64 sales = 0;
    qint64 profitable = 0;
    // Sold deals with a prediction: realised and predicted profit summed over them.
    qint64 predicted_sales = 0;
    double realised_of_predicted = 0;
    double predicted = 0;
};
// `period` holds the positions in `lines` of the period's deals.
DealCards deal_cards(const QList<DealLine>& lines, const QList<int>& period);

// "67% из 3" / "67% of 3"; "—" without sales.
QString profitable_text(qint64 profitable, qint64 sales);
// Realised ÷ predicted profit in percent with the number of deals behind it; "—" when no
// sold deal has a prediction or the predicted total is not above 0.
QString accuracy_text(const DealCards& cards);

// "{tier}_{base}" for every tier and catalog base, tier by tier, whose base id has no stored
// name yet (`known` as known_names() gives it).
QStringList missing_name_ids(const QHash<QString, QString>& known);

// Fixed-point text of a number, halves to even on its exact binary value.
QString fixed_text(double value, int decimals);

} // namespace korvane
