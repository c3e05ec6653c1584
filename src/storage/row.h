#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace korvane {

// One result row, readable by position and by column name. Values are null QVariant,
// qint64, double, QString or QByteArray, as SQLite stored them.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const QStringList> columns, QVariantList values);

    qsizetype size() const { return m_values.size(); }
    bool contains(const QString& column) const;
    const QStringList& columns() const;
    const QVariantList& values() const { return m_values; }

    QVariant at(qsizetype index) const;          // invalid QVariant when out of range
    QVariant value(const QString& column) const; // invalid QVariant for an unknown column
    QVariant operator[](qsizetype index) const { return at(index); }
    QVariant operator[](int index) const { return at(index); } // row[0]: 0 would also fit const char*
    QVariant operator[](const QString& column) const { return value(column); }
    QVariant operator[](const char* column) const { return value(QString::fromUtf8(column)); }

    QVariantMap to_map() const;

private:
    std::shared_ptr<const QStringList> m_columns;
    QVariantList m_values;
};

using Rows = QList<Row>;

// A cell of a column that may be NULL, as an optional, so that NULL and an empty text or a
// zero stay apart in a record.
inline std::optional<QString> text_cell(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}
inline std::optional<double> number_cell(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}
inline std::optional<qint64> whole_cell(const QVariant& v)
{
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}

} // namespace korvane

Q_DECLARE_METATYPE(korvane::Row)
