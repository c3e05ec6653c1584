/*
 * Makes table cells that display a text and sort by a number kept beside it. The key is taken from
 * the value at construction, so changing the text later does not move the cell in the sort order.
 */
#include "ui/numeric_item.h"

namespace korvane {

double numeric_sort_key(const QVariant& value)
{
    // The stored type decides, not the content: a string "12" also gets the key 0.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return 0; // texts such as "—" or "abc"
    }
}

QString numeric_text(const QVariant& value)
{
    if (value.typeId() == QMetaType::LongLong)
        return QString::number(value.toLongLong());
    return value.toString();
}

NumericItem::NumericItem(const QVariant& value, const std::optional<QString>& text)
    : QTableWidgetItem(text ? *text : numeric_text(value), Type)
    , m_key(numeric_sort_key(value))
{
    setTextAlignment(Qt::AlignCenter);
}

bool NumericItem::operator<(const QTableWidgetItem& other) const
{
    // The type check is what makes the cast valid; items of another type fall back to the base
    // comparison.
    if (other.type() == Type)
        return m_key < static_cast<const NumericItem&>(other).m_key;
    return QTableWidgetItem::operator<(other);
}

QTableWidgetItem* NumericItem::clone() const
{
    // QTableWidgetItem's copy keeps the data but not the item type, which the sorting relies on.
    auto* copy = new NumericItem(QVariant());
    // The base assignment leaves type() as the constructor set it. It knows nothing of m_key, so
    // the key is copied separately.
    static_cast<QTableWidgetItem&>(*copy) = *this;
    copy->m_key = m_key;
    return copy;
}

} // namespace korvane
