#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

// Weight of one item by kind and tier, and what mounts and bags add to the capacity.
namespace korvane {

inline constexpr double BASE_CARRY_DEFAULT = 30.0;

// group -> weights for T4 … T8
const QMap<QString, QList<double>>& WEIGHT_TABLE();
const QMap<QString, QString>& WEIGHT_GROUP_LABEL();
// The label of a weight group in the interface's language.
QString weight_group_label(const QString& group);
const QList<QPair<QString, double>>& MOUNTS(); // key -> kg added, in order
const QList<QPair<QString, double>>& BAGS();
// A mount's or bag's key (stored in profiles, so Russian in both languages) as the
// interface shows it; an unknown key as it is.
QString carry_label(const QString& key);
double mount_capacity(const QString& key); // 0 for an unknown key
double bag_capacity(const QString& key);

std::optional<QString> weight_group(const QString& base_id);
std::optional<double> item_weight(const QString& item_id);

} // namespace korvane
