#pragma once

#include "planner/planning.h"
#include "storage/row.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What the planner page computes around the planner itself: reading typed amounts, the
// carrying capacity, the best offer per item from a scan's flips, the replacement choices
// and the order of a raid member's items.
namespace korvane {

// Blanks removed, a comma read as a point; text that is not a finite number reads as 0
// ("1,000,000" is 0, "nan" and an overflowing "1e999" are 0 too).
double read_amount(const QString& text);
// The same, absent when the text is no number at all (an empty text reads as 0), so that
// a field can say so instead of planning on 0.
std::optional<double> parse_amount(const QString& text);

// Base plus what the mount and the bag add; unknown keys add nothing.
double carry_capacity(double base, const QString& mount_key, const QString& bag_key);

struct CandidateFilter {
    std::optional<QString> city; // only flips bought here; absent: every city
    double min_profit = 0.0;
    double min_roi = 0.0;
};

// One candidate per item id from flip rows given highest profit first: the best unit profit
// among the flips that pass the filter and have a known weight, ties keeping the first met.
// The result is in the order each item id was first met.
QList<Candidate> best_candidates(const Rows& flips, const CandidateFilter& filter);

// What may replace `item_id`: the other pool candidates that are neither planned nor
// excluded, highest unit profit first (equal profits in pool order), at most `limit`.
QList<Candidate> replacement_alternatives(const QList<Candidate>& pool, const QString& item_id,
                                          const QSet<QString>& plan_ids, const QSet<QString>& excluded, int limit = 12);

// The warnings shown under a plan: with no candidate at all while one city is chosen the
// city hint replaces the planner's warnings; manual exclusions add their reminder.
QStringList planner_warnings(const QStringList& plan_warnings, bool no_candidates, const std::optional<QString>& city,
                             int excluded);

// A member's items by the silver they cost him (qty × buy), largest first; equal amounts in
// the order the items reached him.
QList<RaidItem> items_by_amount(const RaidMember& member);

} // namespace korvane
