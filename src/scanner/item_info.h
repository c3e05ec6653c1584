#pragma once

#include <QJsonObject>
#include <QString>

namespace korvane {

// The names map of an item information answer; the service has spelled its key both ways.
QJsonObject localized_names(const QJsonObject& item_info);
// The name in one language ("RU-RU", "EN-US"); empty when the map has none.
QString localized_name(const QJsonObject& names, const QString& lang);

// An item id taken apart for naming: the base id the service knows and the " @n" the
// cached name carries for an enchantment (empty for none and for "@0").
struct LeveledId {
    QString base;
    QString suffix;
};
LeveledId split_level(const QString& item_id);

} // namespace korvane
