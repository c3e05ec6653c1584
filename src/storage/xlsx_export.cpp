#include "storage/xlsx_export.h"

#include "base/i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

#if KORVANE_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace korvane {

namespace {

#if KORVANE_HAVE_XLSXWRITER
QString lxw_text(lxw_error error)
{
    return QString::fromUtf8(lxw_strerror(error));
}

// Fills the workbook; the error of the first step that fails.
std::optional<QString> fill(lxw_workbook* book, const QList<XlsxSheet>& sheets)
{
    for (const XlsxSheet& sheet : sheets) {
        const QByteArray name = sheet.name.toUtf8();
        lxw_worksheet* ws = workbook_add_worksheet(book, name.constData());
        if (!ws)
            return i18n::tr("недопустимое имя листа «%1»", "invalid sheet name “%1”").arg(sheet.name);
        const auto write_text = [ws](lxw_row_t r, lxw_col_t c, const QString& text) {
            const QByteArray utf8 = text.toUtf8();
            return worksheet_write_string(ws, r, c, utf8.constData(), nullptr);
        };
        // One format object per distinct code; the library owns them with the book.
        QHash<QString, lxw_format*> formats;
        const auto format_of = [&](const QString& code) {
            auto it = formats.find(code);
            if (it == formats.end()) {
                lxw_format* f = workbook_add_format(book);
                const QByteArray utf8 = code.toUtf8();
                format_set_num_format(f, utf8.constData());
                it = formats.insert(code, f);
            }
            return it.value();
        };
        for (qsizetype c = 0; c < sheet.header.size(); ++c)
            if (const lxw_error e = write_text(0, lxw_col_t(c), sheet.header[c]); e != LXW_NO_ERROR)
                return lxw_text(e);
        for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
            const QList<XlsxCell>& row = sheet.rows[r];
            for (qsizetype c = 0; c < row.size(); ++c) {
                lxw_error e = LXW_NO_ERROR;
                if (const double* number = std::get_if<double>(&row[c]))
                    e = worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(c), *number, nullptr);
                else if (const QString* text = std::get_if<QString>(&row[c]))
                    e = write_text(lxw_row_t(r + 1), lxw_col_t(c), *text);
                else if (const XlsxNumber* shown = std::get_if<XlsxNumber>(&row[c]))
                    e = worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(c), shown->value,
                                               format_of(shown->format));
                if (e != LXW_NO_ERROR)
                    return lxw_text(e);
            }
        }
    }
    return std::nullopt;
}
#endif

} // namespace

std::optional<QString> write_xlsx(const QString& path, const QList<XlsxSheet>& sheets)
{
#if KORVANE_HAVE_XLSXWRITER
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // Reserves a fresh name beside the target, on the same file system, so the final rename
    // cannot cross devices; the library then rewrites the file under that name.
    QString temp_path;
    {
        QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.tmp").arg(target.completeBaseName())));
        if (!temp.open())
            return i18n::tr("нельзя записать в папку %1: %2", "cannot write to the folder %1: %2")
                .arg(QDir::toNativeSeparators(folder), temp.errorString());
        temp.setAutoRemove(false);
        temp_path = temp.fileName();
    } // QTemporaryFile holds its handle until destroyed, and Windows renames no file held open
    auto remove_temp = qScopeGuard([&temp_path] { QFile::remove(temp_path); });

    const QByteArray temp_name = QFile::encodeName(temp_path);
    lxw_workbook_options options{};
    lxw_workbook* book = workbook_new_opt(temp_name.constData(), &options);
    if (!book)
        return i18n::tr("не удалось создать книгу %1", "cannot create the workbook %1")
            .arg(QDir::toNativeSeparators(temp_path));
    std::optional<QString> error = fill(book, sheets);
    // Closing writes the file; it also frees the book when filling failed.
    const lxw_error closed = workbook_close(book);
    if (!error && closed != LXW_NO_ERROR)
        error = lxw_text(closed);
    if (error)
        return error;

    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(temp_path.toStdU16String()),
                            std::filesystem::path(target.absoluteFilePath().toStdU16String()), ec);
    if (ec)
        return i18n::tr("не удалось сохранить %1: %2", "cannot save %1: %2")
            .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(ec.message().c_str()));
    remove_temp.dismiss(); // it is the target now
    // The reserved name was private to the user; a saved workbook is an ordinary file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return std::nullopt;
#else
    Q_UNUSED(path)
    Q_UNUSED(sheets)
    return i18n::tr("запись Excel недоступна: программа собрана без libxlsxwriter",
                    "Excel export unavailable: the program was built without libxlsxwriter");
#endif
}

} // namespace korvane
