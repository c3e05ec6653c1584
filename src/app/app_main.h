#pragma once

#include <QString>

#include <memory>

class QApplication;
class QCoreApplication;

namespace korvane {

class Database;
class LiveSession;
class MainWindow;
class SingleInstance;

// What start-up leaves running. The window is declared after the database so that it is
// destroyed first: the database outlives every page.
struct StartedApp {
    // Destroyed bottom up: the window, the live session it shows, the database, and last
    // the folder's lock.
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<Database> db;
    std::unique_ptr<LiveSession> live;
    std::unique_ptr<MainWindow> window;
    int exit_code = 0; // non-zero when start-up failed and there is no window
    StartedApp();
    ~StartedApp();
    StartedApp(StartedApp&&) noexcept;
    StartedApp& operator=(StartedApp&&) noexcept;
};

// Everything after the application object exists: style sheet and name, the database at
// `db_path`, the start line, the language, the shown window. A database that cannot be opened
// is logged and reported in a critical message box; the result then has no window. So is a
// folder another program already runs from: that one is brought forward instead.
StartedApp start_app(QApplication& app, const QString& db_path);

// Qt's own texts in the interface language `lang` ("ru" or "en"), from a `translations`
// folder beside the program or Qt's own; true when a translation was installed.
bool install_qt_translations(QCoreApplication& app, const QString& lang);

// The program's entry, shared by the full and the Lite executable.
int app_main(int argc, char** argv);

} // namespace korvane
