/*
 * Keeps item names in two languages and item icons in SQL tables, keyed by item id. A locale is
 * reduced to one choice, Russian or not, and that choice picks the column for both writing and
 * reading, so a name saved under one locale is found under another of the same group. Single
 * lookups report a missing value as nullopt, while the bulk reads return lists or a hash built
 * from the rows found.
 */
#include "storage/name_store.h"

namespace korvane {

namespace {

// Case does not matter and only the first two letters count: "ru-RU" becomes "RU-RU" and matches,
// while "en-US" or an empty locale falls to the English column.
bool is_russian(const QString& locale)
{
    return locale.toUpper().startsWith(QLatin1String("RU"));
}

} // namespace

// The upsert sets just the one name column on conflict, so the other language's name survives;
// replacing the whole row would lose it.
void NameStore::save_name(const QString& item_id, const QString& locale, const QString& name)
{
    if (is_russian(locale))
        execute(QStringLiteral("INSERT INTO items (item_id, name_ru) VALUES (?, ?) "
                               "ON CONFLICT(item_id) DO UPDATE SET name_ru = excluded.name_ru"),
                {item_id, name});
    else
        execute(QStringLiteral("INSERT INTO items (item_id, name_en) VALUES (?, ?) "
                               "ON CONFLICT(item_id) DO UPDATE SET name_en = excluded.name_en"),
                {item_id, name});
}

std::optional<QString> NameStore::get_name(const QString& item_id, const QString& locale)
{
    const auto row = one(is_russian(locale) ? QStringLiteral("SELECT name_ru FROM items WHERE item_id = ?")
                                            : QStringLiteral("SELECT name_en FROM items WHERE item_id = ?"),
                         {item_id});
    // No row and a NULL column both mean no name in this language; the other language is not
    // tried.
    if (!row || row->at(0).isNull())
        return std::nullopt;
    const QString name = row->at(0).toString();
    // An empty stored name counts as missing too.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void NameStore::save_icon(const QString& item_id, const QByteArray& png)
{
    // The values are bound by position, so this relies on icons having exactly two columns, id
    // first and then png.
    execute(QStringLiteral("INSERT OR REPLACE INTO icons VALUES (?, ?)"), {item_id, png});
}

std::optional<QByteArray> NameStore::get_icon(const QString& item_id)
{
    const auto row = one(QStringLiteral("SELECT png FROM icons WHERE item_id = ?"), {item_id});
    if (!row || row->at(0).isNull())
        return std::nullopt;
    return row->at(0).toByteArray();
}

QHash<QString, QByteArray> NameStore::get_icons(const QStringList& item_ids)
{
    QHash<QString, QByteArray> icons;
    const QHash<QString, QVariant> found =
        _value_per_key(QStringLiteral("SELECT png FROM icons WHERE item_id = ?"), item_ids);
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        icons.insert(it.key(), it.value().toByteArray());
    return icons;
}

QList<StoredNames> NameStore::stored_names(bool named_only)
{
    const Rows rows = named_only ? query(QStringLiteral("SELECT item_id, name_ru, name_en FROM items"
                                                        " WHERE name_ru IS NOT NULL OR name_en IS NOT NULL"))
                                 : query(QStringLiteral("SELECT item_id, name_ru, name_en FROM items"));
    QList<StoredNames> out;
    out.reserve(rows.size());
    for (const Row& r : rows) {
        StoredNames n;
        n.item_id = r.at(0).toString();
        // NULL leaves the optional unset, but an empty text is kept as a set value, unlike in
        // get_name.
        if (!r.at(1).isNull())
            n.name_ru = r.at(1).toString();
        if (!r.at(2).isNull())
            n.name_en = r.at(2).toString();
        out << n;
    }
    return out;
}

// Flattens the optionals of stored_names, so a NULL name and an empty one look the same to the
// caller.
QList<ItemNames> NameStore::item_names()
{
    QList<ItemNames> out;
    for (const StoredNames& n : stored_names())
        out << ItemNames{n.item_id, n.name_ru.value_or(QString()), n.name_en.value_or(QString())};
    return out;
}

} // namespace korvane
