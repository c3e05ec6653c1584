// Writes korvane.db with the history of a player who has used the program for some weeks,
// for looking at the pages: seed_demo_db <folder> [scans flips deals].
#include "seed_data.h"

#include "storage/database.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // icons are drawn, nothing is shown
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: seed_demo_db <folder> [scans flips deals]\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    korvane::bench::SeedSizes sizes;
    if (argc >= 5) {
        sizes.scans = QByteArray(argv[2]).toInt();
        sizes.flips = QByteArray(argv[3]).toLongLong();
        sizes.deals = QByteArray(argv[4]).toLongLong();
    }
    if (!folder.exists() || sizes.scans < 1 || sizes.flips < 0 || sizes.deals < 0) {
        std::fprintf(stderr, "seed_demo_db: no such folder or bad sizes\n");
        return 2;
    }
    korvane::Database db(folder.filePath(QStringLiteral("korvane.db")));
    korvane::bench::seed_program_data(db, sizes);
    std::printf("%s: %d scans, %lld flips, %lld deals\n", qPrintable(db.path()), sizes.scans,
                static_cast<long long>(sizes.flips), static_cast<long long>(sizes.deals));
    return 0;
}
