#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace korvane {

// Standard JSON text of a value: true/false, whole numbers exactly (a double that
// happens to be whole keeps a ".0" so it reads back as a fraction-capable number),
// strings with non-ASCII characters as themselves, lists and maps as arrays and objects.
// An invalid value, or a number JSON cannot write (NaN, infinity), is null. A list or set
// of ints has no JSON form here: it becomes the text "{1, 2, 3}" (ascending, unique).
QString to_json_text(const QVariant& value);

// Decodes JSON text. nullopt when the text is not JSON; an invalid QVariant for null.
// Top-level numbers without fraction or exponent come back as qint64, others as double.
std::optional<QVariant> from_json_text(const QString& text);

// The plain text form of a set of whole numbers: "{1, 2, 3}".
QString int_set_text(QList<qint64> values);

} // namespace korvane
