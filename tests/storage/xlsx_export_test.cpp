/*
 * Checks the spreadsheet writer by round trip: each case gets a fresh temporary folder, and the
 * outcome is judged from the file read back, the returned error and the folder's listing.
 * std::nullopt stands for success and a non-empty text for failure. Comparing listings is what
 * reveals stray temporary files next to the target.
 */
#include "storage/xlsx_export.h"

#include "xlsx_read.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Hidden entries are included because a leftover temporary file with a dot name would otherwise
// escape the comparison.
QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// With the headers in row 1, the data lands in rows 2 and 3. Column C is empty in the first data
// row and text in the second, so C2 and C3 tell a skipped cell from a written one.
XlsxSheet sheet(const QString& name)
{
    return {name,
            {QStringLiteral("Название"), QStringLiteral("Цена"), QStringLiteral("Пусто")},
            {{QStringLiteral("Меч"), 1500.0, std::monostate{}}, {QStringLiteral("Bag"), -2.5, QStringLiteral("x")}}};
}

} // namespace

TEST(XlsxExport, WritesSheetsInOrderWithNumbersAsNumbers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    ASSERT_EQ(write_xlsx(path, {sheet(QStringLiteral("Все города")), sheet(QStringLiteral("Martlock"))}), std::nullopt);

    const auto book = read_xlsx(path);
    ASSERT_TRUE(book);
    EXPECT_EQ(book->sheet_names, (QStringList{QStringLiteral("Все города"), QStringLiteral("Martlock")}));
    // The second sheet is inspected, so a writer that filled in only the first would fail here.
    const auto& cells = book->cells.at(1);
    EXPECT_EQ(cells.value(QStringLiteral("A1")), QVariant(QStringLiteral("Название")));
    EXPECT_EQ(cells.value(QStringLiteral("A2")), QVariant(QStringLiteral("Меч")));
    EXPECT_EQ(cells.value(QStringLiteral("B2")).typeId(), QMetaType::Double);
    EXPECT_EQ(cells.value(QStringLiteral("B3")).toDouble(), -2.5);
    EXPECT_FALSE(cells.contains(QStringLiteral("C2")));
    EXPECT_EQ(cells.value(QStringLiteral("C3")), QVariant(QStringLiteral("x")));
    // Nothing but the workbook is left in the folder.
    EXPECT_EQ(folder_entries(dir.path()), QStringList{QStringLiteral("out.xlsx")});
}

TEST(XlsxExport, FailureLeavesNoFileUnderTheChosenNameAndAnEarlierOneIntact)
{
    struct Case {
        const char* what;
        QString target; // relative to the folder
        QString sheet_name;
        bool earlier_file;
    };
    const QList<Case> cases = {
        {"a sheet name Excel refuses", QStringLiteral("out.xlsx"), QStringLiteral("a/b"), false},
        {"a failure over an earlier export", QStringLiteral("out.xlsx"), QStringLiteral("[bad]"), true},
        {"a folder that does not exist", QStringLiteral("missing/out.xlsx"), QStringLiteral("ok"), false},
        {"a target that is a folder", QStringLiteral("taken.xlsx"), QStringLiteral("ok"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("taken.xlsx"));
        const QString path = dir.filePath(c.target);
        if (c.earlier_file) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("earlier");
        }
        // Taken after the folder and any earlier file exist, so a difference later comes from
        // write_xlsx alone.
        const QStringList before = folder_entries(dir.path());

        // A valid sheet goes first, so a bad name on the second must not leave a partial file.
        const auto error = write_xlsx(path, {sheet(QStringLiteral("first")), sheet(c.sheet_name)});

        ASSERT_TRUE(error);
        EXPECT_FALSE(error->isEmpty());
        EXPECT_EQ(folder_entries(dir.path()), before); // no temporary file left behind
        if (c.earlier_file) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("earlier"));
        } else if (c.target != QStringLiteral("taken.xlsx")) {
            // The folder target is left out, since QFile::exists is also true for a directory.
            EXPECT_FALSE(QFile::exists(path));
        }
    }
}
