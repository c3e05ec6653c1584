// Resident memory of the program over a large database (400 scans, 1 000 000 flips, 5 000
// deals): after start-up, and after every page has been opened once, with the start-up time.
// Each configuration runs in a fresh process of its own, since memory handed back to the
// heap is not handed back to the system in a predictable way: bench_memory [db folder]
// seeds a file when none is given, then prints the old and the current configuration side
// by side. Target: under 200 MB with every page opened, start-up under 1 s.
#include "seed_data.h"

#include "app/main_window.h"
#include "storage/database.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace korvane;

namespace {

constexpr double TARGET_MB = 200;
constexpr double TARGET_START_MS = 1000;

struct Resident {
    double total_mb = 0, anon_mb = 0, file_mb = 0;
};

Resident resident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    Resident r;
    if (!status.open(QIODevice::ReadOnly))
        return r;
    const auto kb = [](const QByteArray& line) {
        return line.split(':').value(1).trimmed().split(' ').value(0).toDouble() / 1024;
    };
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            r.total_mb = kb(line);
        else if (line.startsWith("RssAnon:"))
            r.anon_mb = kb(line);
        else if (line.startsWith("RssFile:"))
            r.file_mb = kb(line);
    }
    return r;
}

class FirstPaint final : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void run_for(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One configuration in this process: prints "start_ms rss anon file rss anon file".
int measure(const QString& path, bool old_configuration)
{
    if (old_configuration)
        Database::set_tuning({268435456, false});
    dialogs::set_headless(true);
    MainWindow::seams().tray_available = [] { return false; };
    MainWindow::seams().screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    QElapsedTimer clock;
    clock.start();
    auto db = std::make_unique<Database>(path);
    auto window = std::make_unique<MainWindow>(*db);
    FirstPaint paint;
    window->centralWidget()->installEventFilter(&paint);
    window->show();
    while (!paint.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double start_ms = clock.nsecsElapsed() / 1e6;
    run_for(1500); // what start-up leaves to the event loop (icons, counts, the live store)
    const Resident started = resident();
    for (int row = 0; row < window->nav()->count(); ++row) {
        window->nav()->setCurrentRow(row);
        run_for(700);
    }
    run_for(1500);
    const Resident all = resident();
    std::printf("%.0f %.1f %.1f %.1f %.1f %.1f %.1f\n", start_ms, started.total_mb, started.anon_mb, started.file_mb,
                all.total_mb, all.anon_mb, all.file_mb);
    window.reset();
    db.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--one"))
        return measure(args[2], args[3] == QLatin1String("old"));

    QTemporaryDir temp;
    QString folder = args.value(1);
    if (folder.isEmpty()) {
        folder = temp.path();
        std::printf("Seeding 400 scans, 1 000 000 flips, 5 000 deals...\n");
        std::fflush(stdout);
        Database db(QDir(folder).filePath(QStringLiteral("korvane.db")));
        bench::seed_program_data(db, {400, 1000000, 5000, 12, 60});
    }
    const QString path = QDir(folder).filePath(QStringLiteral("korvane.db"));
    {
        // No receiver or data client: the memory of the program itself, nothing else on the machine.
        Database db(path);
        db.settings().set(QStringLiteral("live_autostart"), false);
        db.settings().set(QStringLiteral("client_autolaunch"), false);
        db.settings().set(QStringLiteral("live_use_server"), false);
    }
    std::printf("%-34s %9s %22s %22s\n", "", "start ms", "after start MB", "every page opened MB");
    std::printf("%-34s %9s %22s %22s\n", "", "", "rss (anon + file)", "rss (anon + file)");
    bool ok = true;
    for (const char* which : {"old", "new"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one"), path, QString::fromLatin1(which)});
        child.waitForFinished(-1);
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (f.size() != 7) {
            std::printf("%s: no figures\n", which);
            ok = false;
            continue;
        }
        const char* label = QByteArray(which) == "old" ? "before (256 MB map, all-flips read)" : "after";
        std::printf("%-34s %9s %8s (%5s + %5s) %8s (%5s + %5s)\n", label, f[0].constData(), f[1].constData(),
                    f[2].constData(), f[3].constData(), f[4].constData(), f[5].constData(), f[6].constData());
        if (QByteArray(which) == "new")
            ok = f[4].toDouble() < TARGET_MB && f[0].toDouble() < TARGET_START_MS;
    }
    std::printf("target: < %.0f MB with every page opened, start-up < %.0f ms: %s\n", TARGET_MB, TARGET_START_MS,
                ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
