#pragma once

#include "storage/store_base.h"

#include <QByteArray>

namespace korvane {

// The cached names of one item (an absent name is empty).
struct ItemNames {
    QString item_id;
    QString name_ru;
    QString name_en;
};

// The cached names of one item as stored: a name never loaded is NULL, kept apart from an
// empty one.
struct StoredNames {
    QString item_id;
    std::optional<QString> name_ru;
    std::optional<QString> name_en;
};

// The cache of item names in both languages and of item icons.
class NameStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(NameStore)
public:
    explicit NameStore(Database& base)
        : StoreBase(base)
    {
    }
    void save_name(const QString& item_id, const QString& locale, const QString& name);
    std::optional<QString> get_name(const QString& item_id, const QString& locale = QStringLiteral("RU-RU"));
    void save_icon(const QString& item_id, const QByteArray& png);
    std::optional<QByteArray> get_icon(const QString& item_id);
    // get_icon for many items in one read; items without an icon are left out.
    QHash<QString, QByteArray> get_icons(const QStringList& item_ids);
    // The whole name cache; with `named_only`, only the items with some name.
    QList<StoredNames> stored_names(bool named_only = false);
    QList<ItemNames> item_names();
};

} // namespace korvane
