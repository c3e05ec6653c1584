// seed_scan_db <folder> [flips]: writes <folder>/korvane.db with one finished scan of
// realistic flips, names and icons, so the planner and catalog pages can be looked at
// without a market service.
#include "scan_seed.h"
#include "storage/database.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the icons are painted
    if (argc < 2) {
        std::fprintf(stderr, "usage: seed_scan_db <folder> [flips]\n");
        return 2;
    }
    korvane::test::SeedOptions options;
    if (argc > 2)
        options.flips = QString::fromLocal8Bit(argv[2]).toInt();
    const QString path = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("korvane.db"));
    korvane::Database db(path);
    const qint64 scan = korvane::test::seed_scan(db, options);
    db.close();
    std::printf("scan %lld with %d flips in %s\n", static_cast<long long>(scan), options.flips, qPrintable(path));
    return 0;
}
