#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The items the program trades in: category -> subcategory -> ordered base ids.
// Keys are Russian texts; "Все" means no restriction at both levels.
namespace korvane {

inline const QString ALL_KEY = QStringLiteral("Все");

struct Subcategory {
    QString key;
    QStringList base_ids;
};
struct Category {
    QString key;
    QList<Subcategory> subcategories;
};

const QList<Category>& CATEGORIES();                        // catalog order
const QStringList& BASE_ITEMS();                            // all 252 base ids in catalog order
const QList<QPair<QString, QString>>& CATEGORY_LABELS_EN(); // key -> English label
QStringList category_keys();                                // the four category keys in order
QStringList subcategory_keys(const QString& category);      // empty for "Все" or an unknown key

QString cat_label(const QString& key);
QStringList base_items_for(const QString& category = ALL_KEY, const QString& subcategory = ALL_KEY);

} // namespace korvane
