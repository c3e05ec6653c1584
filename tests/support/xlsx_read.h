#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace korvane::test {

// What a test needs back from a written workbook: the sheet names in order and each sheet's
// cells by reference ("A1"), a number as a double, a text as a QString.
struct XlsxBook {
    QStringList sheet_names;
    QList<QHash<QString, QVariant>> cells; // by sheet, in order
};

// Reads the stored entries of a zip file (deflated or stored) with zlib; absent when the
// file is not a zip or lacks the entry.
std::optional<QByteArray> zip_entry(const QString& zip_path, const QString& entry);

// Absent when the file is not a readable workbook.
std::optional<XlsxBook> read_xlsx(const QString& path);

} // namespace korvane::test
