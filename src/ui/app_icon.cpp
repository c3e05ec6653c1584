/*
 * Builds the application's icon by trying "app.ico" in each candidate folder in turn, and falls
 * back to an icon drawn in code, so a missing or unreadable file is not an error.
 */
#include "ui/app_icon.h"

#include "base/app_info.h"
#include "ui/app_mark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>

namespace korvane {

QStringList app_icon_folders()
{
    // The program folder (korvane.db's folder, which tests can move), then the folder of the
    // started program file itself.
    QStringList folders{program_dir()};
    // Qt knows the started file's folder only once an application object exists; before that the
    // program folder alone is searched.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    QStringList out;
    for (const QString& f : folders) {
        const QString clean = QDir::cleanPath(f);
        if (!f.isEmpty() && !out.contains(clean))
            out << clean;
    }
    return out;
}

QIcon drawn_app_icon()
{
    QIcon icon;
    for (const int size : APP_MARK_SIZES)
        icon.addPixmap(QPixmap::fromImage(draw_app_mark(size)));
    return icon;
}

QIcon make_app_icon()
{
    for (const QString& folder : app_icon_folders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("app.ico"));
        if (!QFileInfo(path).isFile())
            continue;
        QIcon icon(path);
        // An icon made from an existing but undecodable file need not be null, so its sizes are
        // asked for too.
        if (!icon.isNull() && !icon.availableSizes().isEmpty())
            return icon;
    }
    return drawn_app_icon();
}

} // namespace korvane
