/*
 * Looks values up by position or by column name: a name is first resolved to its position, so both
 * paths share one bounds check in at(). An unknown name becomes -1 and yields an invalid QVariant.
 */
#include "storage/row.h"

namespace korvane {

namespace {
const QStringList& no_columns()
{
    static const QStringList empty;
    return empty;
}
} // namespace

Row::Row(std::shared_ptr<const QStringList> columns, QVariantList values)
    : m_columns(std::move(columns))
    , m_values(std::move(values))
{
}

const QStringList& Row::columns() const
{
    return m_columns ? *m_columns : no_columns();
}

bool Row::contains(const QString& column) const
{
    return columns().contains(column);
}

QVariant Row::at(qsizetype index) const
{
    if (index < 0 || index >= m_values.size())
        return {};
    return m_values.at(index);
}

QVariant Row::value(const QString& column) const
{
    // With duplicate names (a join) the first column wins, as in SQLite's own lookup.
    return at(columns().indexOf(column));
}

QVariantMap Row::to_map() const
{
    QVariantMap map;
    const QStringList& names = columns();
    // Runs backwards because insert overwrites: for columns id, x, id position 0 is written last
    // and wins, agreeing with value().
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        map.insert(names.at(i), at(i));
    return map;
}

} // namespace korvane
