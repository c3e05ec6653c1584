#include "ui/app_icon.h"

#include "base/app_info.h"
#include "ui/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace korvane {

QStringList app_icon_folders()
{
    // The program folder (korvane.db's folder, which tests can move), then the folder of the
    // started program file itself.
    QStringList folders{program_dir()};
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
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(QString::fromLatin1(PANEL)));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Segoe UI"), 30);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(QString::fromLatin1(GOLD)));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("K"));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QIcon make_app_icon()
{
    for (const QString& folder : app_icon_folders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("app.ico"));
        if (!QFileInfo(path).isFile())
            continue;
        QIcon icon(path);
        if (!icon.isNull() && !icon.availableSizes().isEmpty())
            return icon;
    }
    return drawn_app_icon();
}

} // namespace korvane
