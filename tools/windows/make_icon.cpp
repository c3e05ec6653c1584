// Draws the program's mark at every icon size into FOLDER/<size>.png, for icotool to pack
// into the Windows icon:  make_icon FOLDER
// Built and run on the build machine by build.sh, with the host's Qt.
#include "ui/app_mark.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon FOLDER\n");
        return 2;
    }
    // No display is needed to draw into images.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (const int size : korvane::APP_MARK_SIZES) {
        const QString path = folder.filePath(QStringLiteral("%1.png").arg(size));
        if (!korvane::draw_app_mark(size).save(path, "PNG")) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
