/*
 * Turns variant values into JSON text and back. Writing is a recursive walk that appends every
 * piece to one output string, choosing the form by the stored type of each value. Reading hands
 * the text to Qt's parser, after wrapping a lone scalar in an array, and then decides between
 * whole and fractional numbers. The two directions are not exact mirrors: a typed list of ints is
 * written as a quoted string and reads back as one. No state is kept between calls.
 */
#include "storage/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Only quotes, backslashes and control characters are escaped. Everything else is copied one
// UTF-16 unit at a time, so both halves of a surrogate pair pass through in order.
void append_string(QString& out, const QString& s)
{
    out += QLatin1Char('"');
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
}

QString double_text(double d)
{
    if (!std::isfinite(d))
        return QStringLiteral("null");
    // The shortest form that still reads back as the same double: 0.1 stays "0.1". A whole value
    // such as 5 comes out as "5" and gets its ".0" below, while a text with an exponent already
    // reads as a double.
    QString text = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QLatin1String(".0");
    return text;
}

// Matches the exact stored type, not what could be converted, so a general variant list is not
// caught here. Values are passed on unsorted and with duplicates; int_set_text() deals with both.
bool is_int_list(const QVariant& v, QList<qint64>& out)
{
    if (v.metaType() == QMetaType::fromType<QList<int>>()) {
        for (int i : v.value<QList<int>>())
            out << i;
        return true;
    }
    if (v.metaType() == QMetaType::fromType<QSet<int>>()) {
        for (int i : v.value<QSet<int>>())
            out << i;
        return true;
    }
    if (v.metaType() == QMetaType::fromType<QList<qint64>>()) {
        out = v.value<QList<qint64>>();
        return true;
    }
    return false;
}

void append_value(QString& out, const QVariant& v)
{
    if (!v.isValid() || v.isNull()) {
        out += QLatin1String("null");
        return;
    }
    QList<qint64> ints;
    switch (v.typeId()) {
    case QMetaType::Bool:
        out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        out += QString::number(v.toLongLong());
        return;
    // Unsigned types have their own branch because a value above the signed 64-bit range would
    // turn negative in the branch above.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        out += QString::number(v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out += double_text(v.toDouble());
        return;
    case QMetaType::QString:
        append_string(out, v.toString());
        return;
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        out += QLatin1Char('[');
        bool first = true;
        for (const QVariant& item : v.toList()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            append_value(out, item);
        }
        out += QLatin1Char(']');
        return;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash is turned into a sorted map first, so keys come out in ascending order and do not
        // depend on the hash's own iteration order.
        const QVariantMap map = v.toMap();
        out += QLatin1Char('{');
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            append_string(out, it.key());
            out += QLatin1String(": ");
            append_value(out, it.value());
        }
        out += QLatin1Char('}');
        return;
    }
    default:
        break;
    }
    // These container types have no built-in type id to use as a case label, so they are tested
    // after the switch. A list of 3, 1, 3 is written as the quoted string "{1, 3}".
    if (is_int_list(v, ints)) {
        append_string(out, int_set_text(ints));
        return;
    }
    // Anything else is kept as its text form, the way a JSON writer falls back to str().
    append_string(out, v.toString());
}

} // namespace

QString int_set_text(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    // std::unique removes only neighbouring duplicates, so the sort must come first. The list is
    // passed by value, which leaves the caller's order untouched. An empty list gives "{}".
    values.erase(std::unique(values.begin(), values.end()), values.end());
    QStringList parts;
    for (qint64 v : values)
        parts << QString::number(v);
    return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
}

QString to_json_text(const QVariant& value)
{
    QString out;
    append_value(out, value);
    return out;
}

std::optional<QVariant> from_json_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Qt's reader wants an array or object at the top, so a scalar is read as the only
    // element of an array; anything that does not make exactly one element is not JSON.
    const bool composite = trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char('{'));
    // The text 5 is parsed as [5]. The text 1, 2 would also parse once wrapped, but it makes two
    // elements and is turned down by the size check below.
    const QByteArray bytes = composite ? trimmed.toUtf8() : ("[" + trimmed.toUtf8() + "]");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    // Numbers inside an array or object take Qt's own conversion; the check for a fraction further
    // down applies only to a number that stands alone.
    if (composite)
        return doc.isArray() ? QVariant(doc.array().toVariantList()) : QVariant(doc.object().toVariantMap());
    const QJsonArray array = doc.array();
    if (array.size() != 1)
        return std::nullopt;
    const QJsonValue v = array.at(0);
    switch (v.type()) {
    case QJsonValue::Null:
        return QVariant();
    case QJsonValue::Bool:
        return QVariant(v.toBool());
    case QJsonValue::String:
        return QVariant(v.toString());
    case QJsonValue::Double: {
        // The parsed value alone may not show whether 5 or 5.0 was written, so the text decides:
        // "5" gives a qint64 and "5.0" or "5e0" a double. The search is reliable because the text
        // holds a single number here.
        const bool fraction = trimmed.contains(QLatin1Char('.')) || trimmed.contains(QLatin1Char('e')) ||
                              trimmed.contains(QLatin1Char('E'));
        // A whole number too large for 64 bits is not held as an integer by Qt, so it falls
        // through and comes back as a double.
        if (!fraction && v.toVariant().typeId() == QMetaType::LongLong)
            return QVariant(qint64(v.toInteger()));
        return QVariant(v.toDouble());
    }
    default:
        return QVariant(v.toVariant());
    }
}

} // namespace korvane
