/*
 * Reads names out of an item information answer and takes item ids apart; a missing or mistyped
 * value comes back as an empty object or string, so callers need no error path.
 */
#include "scanner/item_info.h"

#include <QJsonValue>

namespace korvane {

QJsonObject localized_names(const QJsonObject& item_info)
{
    const QJsonValue lower = item_info.value(QLatin1String("localizedNames"));
    if (lower.isObject())
        return lower.toObject();
    const QJsonValue upper = item_info.value(QLatin1String("LocalizedNames"));
    return upper.isObject() ? upper.toObject() : QJsonObject();
}

QString localized_name(const QJsonObject& names, const QString& lang)
{
    const QJsonValue v = names.value(lang);
    return v.isString() ? v.toString() : QString();
}

LeveledId split_level(const QString& item_id)
{
    // "AB@2" gives base "AB" and suffix " @2"; "AB@0" gives the same base with no suffix.
    const qsizetype at = item_id.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {item_id, QString()};
    const QString level = item_id.mid(at + 1);
    return {item_id.left(at), level != QLatin1String("0") ? QStringLiteral(" @") + level : QString()};
}

} // namespace korvane
