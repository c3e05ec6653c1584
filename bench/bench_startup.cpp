// From start to the first shown frame of the main window over a database of a long-used
// program: 200 scans, 1 000 000 flips, 50 000 deals. Each step is timed on its own: opening
// the file with its schema check and migrations, building the window with every page, the
// first page's reload, and showing the window until its first frame is painted.
#include "seed_data.h"

#include "reserved_port.h"

#include "app/main_window.h"
#include "app/page_registry.h"
#include "storage/database.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace korvane;

namespace {

constexpr double TARGET_MS = 3000; // from start to the first frame

struct SeededFile {
    QTemporaryDir dir;
    // The receiver's port, held for the benchmark's life so nothing else takes it between
    // the seeding and each start.
    test::ReservedPort live_port;
    QString path = dir.filePath(QStringLiteral("korvane.db"));
    double seed_s = 0;
    SeededFile()
    {
        QElapsedTimer t;
        t.start();
        Database db(path);
        bench::seed_program_data(db, {200, 1000000, 50000, 12, 60});
        // The receiver on a port of its own and no data client: start-up as far as the
        // program goes by itself, without depending on what else runs on this machine.
        db.settings().set(QStringLiteral("live_port"), live_port.port());
        db.settings().set(QStringLiteral("client_autolaunch"), false);
        db.settings().set(QStringLiteral("live_use_server"), false);
        db.close();
        seed_s = t.elapsed() / 1000.0;
    }
};

SeededFile& seeded()
{
    static SeededFile file;
    return file;
}

// Notes the first paint of the window's central area.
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

void BM_StartUpToFirstFrame(benchmark::State& state)
{
    SeededFile& file = seeded();
    dialogs::set_headless(true); // a box would wait for a person
    MainWindow::seams().tray_available = [] { return false; };
    MainWindow::seams().screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    double open_ms = 0, pages_ms = 0, reload_ms = 0, frame_ms = 0, total_ms = 0;
    QList<QPair<QString, double>> page_ms;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto db = std::make_unique<Database>(file.path);
        open_ms = clock.nsecsElapsed() / 1e6;

        // Each page's construction and the first row's reload are timed on their own.
        QList<PageEntry> pages = program_pages();
        page_ms.clear();
        for (PageEntry& e : pages)
            e.factory = [inner = e.factory, &page_ms](Database& d, const PageEntry& entry) {
                QElapsedTimer t;
                t.start();
                BuiltPage built = inner(d, entry);
                page_ms.append({entry.key, t.nsecsElapsed() / 1e6});
                return built;
            };
        double first_reload_ms = 0;
        const auto factory = pages[0].factory;
        pages[0].factory = [&](Database& d, const PageEntry& e) {
            BuiltPage built = factory(d, e);
            if (built.reload)
                built.reload = [inner = built.reload, &first_reload_ms] {
                    QElapsedTimer t;
                    t.start();
                    inner();
                    first_reload_ms += t.nsecsElapsed() / 1e6;
                };
            return built;
        };
        const qint64 before_window = clock.nsecsElapsed();
        auto window = std::make_unique<MainWindow>(*db, pages);
        const double window_ms = (clock.nsecsElapsed() - before_window) / 1e6;
        reload_ms = first_reload_ms;
        pages_ms = window_ms - first_reload_ms;

        FirstPaint paint;
        window->centralWidget()->installEventFilter(&paint);
        const qint64 before_show = clock.nsecsElapsed();
        window->show();
        while (!paint.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        frame_ms = (clock.nsecsElapsed() - before_show) / 1e6;
        total_ms = clock.nsecsElapsed() / 1e6;

        state.PauseTiming();
        window->centralWidget()->removeEventFilter(&paint);
        window.reset(); // no exit sequence: no backup of the big file between iterations
        db.reset();
        state.ResumeTiming();
    }
    state.counters["open_ms"] = open_ms;
    state.counters["pages_ms"] = pages_ms;
    state.counters["first_reload_ms"] = reload_ms;
    state.counters["first_frame_ms"] = frame_ms;
    state.counters["total_ms"] = total_ms;
    std::printf(
        "start-up over 200 scans, 1 000 000 flips, 50 000 deals (seeded in %.1f s):\n"
        "  open + migrate   %8.1f ms\n  pages            %8.1f ms\n  first reload     %8.1f ms\n"
        "  first frame      %8.1f ms\n  total            %8.1f ms; target <= %.0f ms: %s\n  each page built in:\n",
        file.seed_s, open_ms, pages_ms, reload_ms, frame_ms, total_ms, TARGET_MS,
        total_ms <= TARGET_MS ? "met" : "NOT met");
    for (const auto& [key, ms] : page_ms)
        std::printf("    %-10s %8.1f ms\n", qPrintable(key), ms);
    MainWindow::seams() = {};
}

} // namespace

BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
