/*
 * Reduces stored item ids to base ids, maps each base to one display name, and tests catalog rows
 * against a search text.
 */
#include "insight/catalog_model.h"

#include "base/i18n.h"

namespace korvane {

QStringList catalog_headers()
{
    return {
        QString(),
        QStringLiteral("ID"),
        i18n::tr("Название", "Name"),
        i18n::tr("Категория", "Category"),
        i18n::tr("Подкатегория", "Subcategory"),
        i18n::tr("Группа веса", "Weight group"),
        QStringLiteral("T4"),
        QStringLiteral("T5"),
        QStringLiteral("T6"),
        QStringLiteral("T7"),
        QStringLiteral("T8"),
    };
}

QString catalog_base(const QString& item_id)
{
    const QString plain = item_id.section(QLatin1Char('@'), 0, 0);
    // The first underscore ends the tier, so later ones stay in the base: "T5_2H_BOW" is cut at
    // index 2.
    const qsizetype cut = plain.indexOf(QLatin1Char('_'));
    return cut < 0 ? QString() : plain.mid(cut + 1);
}

QHash<QString, QString> catalog_names(const QList<StoredNames>& items)
{
    QHash<QString, QString> names;
    for (const StoredNames& item : items) {
        // Presence decides, not content: a name_ru that is set but empty still wins over name_en.
        const std::optional<QString>& name = item.name_ru ? item.name_ru : item.name_en;
        if (!name)
            continue;
        const QString base = catalog_base(item.item_id);
        if (base.isEmpty() || names.contains(base))
            continue;
        const QString& text = *name;
        const qsizetype at = text.indexOf(QLatin1String(" @"));
        names.insert(base, at < 0 ? text : text.left(at));
    }
    return names;
}

bool catalog_row_matches(const QString& base_id, const QString& name, const QString& needle)
{
    const QString wanted = needle.trimmed().toLower();
    if (wanted.isEmpty())
        return true;
    // The joining space lets a needle run from the id into the name: "bow long" finds "2H_BOW"
    // with "Longbow".
    return (base_id + QLatin1Char(' ') + name).toLower().contains(wanted);
}

} // namespace korvane
