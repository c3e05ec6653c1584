#pragma once

#include "storage/name_store.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What the catalog page reads from the item-name store and how it matches a search.
namespace korvane {

// Icon, ID, Name, Category, Subcategory, Weight group, T4 … T8.
QStringList catalog_headers();

// The base id an item id belongs to: the enchantment and then the tier cut off
// ("T5_2H_BOW@2" gives "2H_BOW"); empty for an id without a tier.
QString catalog_base(const QString& item_id);

// Base id -> name, from the name cache: the Russian name when there is one, else the
// English one, cut before " @". The first name met for a base is kept.
QHash<QString, QString> catalog_names(const QList<StoredNames>& items);

// Whether a row stays visible: `needle` is trimmed and lower-cased; empty shows every row.
bool catalog_row_matches(const QString& base_id, const QString& name, const QString& needle);

} // namespace korvane
