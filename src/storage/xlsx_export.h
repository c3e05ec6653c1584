#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace korvane {

// A number shown through an Excel number format ("#,##0", "0.0", "\"~\"#,##0"), so that
// the sheet reads as the table did and still sums.
struct XlsxNumber {
    double value = 0;
    QString format;
};

// One cell of an exported sheet: empty, a number (written as a number, so Excel can sum and
// sort it), a formatted number or a text.
using XlsxCell = std::variant<std::monostate, double, QString, XlsxNumber>;

struct XlsxSheet {
    QString name;
    QStringList header;
    QList<QList<XlsxCell>> rows;
};

// Writes the sheets, in order, as an Excel workbook at `path`. The workbook is written to a
// temporary file in the same folder and renamed over `path` only once it is complete, so a
// failure leaves neither a half-written file nor a damaged earlier one under that name.
// Returns the error's text, or nothing on success.
std::optional<QString> write_xlsx(const QString& path, const QList<XlsxSheet>& sheets);

} // namespace korvane
