#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What to buy from the latest scan under budget, slot and weight limits, how to split it
// over a raid, and the Trade Score of one opportunity. Pure computation: no database,
// no widgets, no threads.
namespace korvane {

// One buyable opportunity: the best offer of one item id.
struct Candidate {
    QString item_id;
    QString name;
    QString city;
    std::optional<int> quality;
    qint64 buy = 0;         // silver per unit
    qint64 unit_profit = 0; // Black Market net minus buy, per unit
    double roi = 0.0;       // unit_profit as percent of buy
    qint64 volume = 0;      // Black Market units per day; 0 when not fetched
    qint64 age = 0;         // minutes, the older of the two prices
    double weight = 0.0;    // kg per unit
    // filled in by plan_purchase before ordering
    double score = 0.0;
    double profit_kg = 0.0;
};

struct PlanParams {
    double budget = 0.0;
    double reserve = 0.0; // stays unspent
    double min_roi = 0.0; // the page's candidate filters; the planner does not read them
    double min_profit = 0.0;
    int slot_limit = 1;      // free inventory slots; `slots` is a Qt keyword
    double max_weight = 0.0; // 0: no weight limit
    int max_same = 1;
    QString strategy = QStringLiteral("profit");
    QSet<QString> forced; // considered before everything else
};

struct PlanRow : Candidate {
    qint64 qty = 0;
    qint64 cost = 0;           // buy * qty
    double weight_total = 0.0; // weight * qty, one decimal
    qint64 profit_total = 0;   // unit_profit * qty
};

struct PlanSummary {
    double budget = 0.0; // as handed in, the reserve not subtracted
    qint64 spent = 0;
    double left = 0.0; // budget - spent
    qint64 slots_used = 0;
    int slot_limit = 0;
    double weight_used = 0.0; // one decimal
    double max_weight = 0.0;
    qint64 profit = 0;
    double roi = 0.0;       // profit / spent * 100
    double avg_score = 0.0; // one decimal
};

struct PlanResult {
    QList<PlanRow> rows; // in the order they were chosen
    PlanSummary summary;
    QStringList warnings; // in the interface language
};

struct RaidItem {
    QString item_id;
    QString name;
    QString city;
    qint64 buy = 0;
    std::optional<int> quality;
    double weight = 0.0; // per unit
    qint64 unit_profit = 0;
    qint64 qty = 0;
};

struct RaidMember {
    double load = 0.0; // kg, two decimals
    qint64 cost = 0;
    qint64 profit = 0;
    int slots_used = 0;    // units carried
    QList<RaidItem> items; // one per item id, in the order each first reached the member

    const RaidItem* item(const QString& item_id) const; // null when he carries none
};

struct RaidResult {
    QList<RaidMember> members; // member 1 first
    QList<PlanRow> leftover;   // one entry per unit nobody could take
};

// Label in the current interface language -> strategy key, in the order the page lists them.
QList<QPair<QString, QString>> strategies();
QStringList plan_headers();

// 0 … 100 with one decimal; the maxima are taken over the whole candidate set.
double trade_score(const Candidate& candidate, qint64 max_profit, qint64 max_volume);

PlanResult plan_purchase(const QList<Candidate>& candidates, const PlanParams& params);

// per_weight / per_slots: one member's limits, 0 for none.
RaidResult distribute_raid(const QList<PlanRow>& plan, int members, double per_weight, int per_slots);

} // namespace korvane

Q_DECLARE_METATYPE(korvane::Candidate)
Q_DECLARE_METATYPE(korvane::PlanParams)
Q_DECLARE_METATYPE(korvane::PlanResult)
Q_DECLARE_METATYPE(korvane::RaidResult)
