#include "app/app_main.h"

#include "reference/service_urls.h"
#include "base/app_info.h"
#include "base/applog.h"
#include "ui/dialogs.h"
#include "base/i18n.h"
#include "app/main_window.h"
#include "ui/theme.h"
#include "storage/database.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QSslSocket>
#include <QTranslator>

#include <exception>

namespace korvane {

StartedApp::StartedApp() = default;
StartedApp::~StartedApp() = default;
StartedApp::StartedApp(StartedApp&&) noexcept = default;
StartedApp& StartedApp::operator=(StartedApp&&) noexcept = default;

bool install_qt_translations(QCoreApplication& app, const QString& lang)
{
    // One translator for the life of the application, whatever the number of starts (tests).
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (lang != QLatin1String("ru"))
        return false;
    // Qt's own texts (file dialogs, standard buttons, context menus of line edits) would stay
    // English in a Russian window. A copy beside the program wins over the system's, so a
    // packed Windows build can bring its own.
    auto* translator = new QTranslator(&app);
    for (const QString& dir : {QDir(program_dir()).filePath(QStringLiteral("translations")),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)})
        if (translator->load(QStringLiteral("qtbase_ru"), dir) && QCoreApplication::installTranslator(translator)) {
            installed = translator;
            return true;
        }
    delete translator;
    return false;
}

StartedApp start_app(QApplication& app, const QString& db_path)
{
    app.setStyleSheet(app_style_sheet());
    app.setApplicationName(QStringLiteral("Korvane"));
    // The window hides in the tray; the loop ends when its exit sequence has run, never because
    // a dialog or balloon happened to be the last visible window.
    app.setQuitOnLastWindowClosed(false);

#ifdef Q_OS_WIN
    // Qt finds a plugin by scanning its folder through a regular expression, on the thread that
    // first needs it. A MinGW thread that has run one faults as it ends (the expression
    // engine's per-thread stack is a thread_local, whose storage the runtime frees before
    // destroying it), and the process then hangs in its exit. The TLS backends are loaded
    // here, on the GUI thread, so that no loader's thread ever scans for them.
    QSslSocket::supportsSsl();
#endif
    StartedApp started;
    try {
        started.db = std::make_unique<Database>(db_path);
    } catch (const std::exception& e) {
        log_exc(QStringLiteral("Запуск: не удалось открыть базу данных %1").arg(QDir::toNativeSeparators(db_path)));
        // The box is in both languages: the language setting lives in the file that failed.
        dialogs::critical(nullptr, QStringLiteral("Korvane"),
                          QStringLiteral("Не удалось открыть базу данных / Cannot open the database:\n%1\n\n%2")
                              .arg(QDir::toNativeSeparators(db_path), QString::fromUtf8(e.what())));
        started.exit_code = 1;
        return started;
    }

    log_info(QStringLiteral("Запуск: версия %s, редакция %s"), QString::fromLatin1(APP_VERSION), edition());
    log_service_overrides();
    try {
        i18n::set_lang(started.db->get_setting(QStringLiteral("ui_lang"), QStringLiteral("ru")));
    } catch (...) {
        log_exc(QStringLiteral("Запуск: не удалось прочитать язык интерфейса"));
    }
    install_qt_translations(app, i18n::get_lang());

    started.window = std::make_unique<MainWindow>(*started.db);
    QObject::connect(started.window.get(), &MainWindow::closed, &app, [] { QCoreApplication::exit(0); });
    started.window->show();
    return started;
}

int app_main(int argc, char** argv)
{
    QApplication app(argc, argv);
    StartedApp started = start_app(app, Database::default_path());
    if (!started.window)
        return started.exit_code;
    return app.exec();
}

} // namespace korvane
