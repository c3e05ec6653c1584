#include "app/app_main.h"

#include "app/main_window.h"
#include "app/single_instance.h"
#include "base/app_info.h"
#include "base/applog.h"
#include "base/i18n.h"
#include "live/feed_client.h"
#include "live/live_session.h"
#include "reference/service_urls.h"
#include "storage/database.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QSslSocket>
#include <QTranslator>
#include <QUrl>

#include <exception>

namespace korvane {

StartedApp::StartedApp() = default;
StartedApp::~StartedApp() = default;
StartedApp::StartedApp(StartedApp&&) noexcept = default;
// Member by member, a defaulted assignment would end the old database before the old window
// and live session that still use it: the old program goes top down first.
StartedApp& StartedApp::operator=(StartedApp&& other) noexcept
{
    if (this == &other)
        return *this;
    window.reset();
    live.reset();
    db.reset();
    instance.reset();
    instance = std::move(other.instance);
    db = std::move(other.db);
    live = std::move(other.live);
    window = std::move(other.window);
    exit_code = other.exit_code;
    return *this;
}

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
    started.instance = std::make_unique<SingleInstance>(db_path);
    if (!started.instance->acquired()) {
        // The running program has been asked to come forward; the language is in its file.
        started.instance.reset();
        dialogs::information(
            nullptr, QStringLiteral("Korvane"),
            QStringLiteral("Korvane уже запущен из этой папки.\nKorvane is already running from this folder."));
        return started;
    }
    try {
        started.db = std::make_unique<Database>(db_path);
    } catch (const std::exception& e) {
        log_exc(QStringLiteral("Запуск: не удалось открыть базу данных %1").arg(QDir::toNativeSeparators(db_path)));
        // The box is in both languages: the language setting lives in the file that failed.
        const QString folder = QFileInfo(db_path).absolutePath();
        const auto answer = dialogs::message(
            QMessageBox::Critical, nullptr, QStringLiteral("Korvane"),
            QStringLiteral("Не удалось открыть базу данных / Cannot open the database:\n%1\n\n%2\n\n"
                           "Что делать: если в эту папку нельзя писать, перенесите программу в папку, где можно "
                           "(например, в «Документы»). Если файл повреждён, замените korvane.db копией из папки "
                           "backups рядом с ним.\n"
                           "What to do: if this folder cannot be written to, move the program to one that can (for "
                           "example Documents). If the file is damaged, replace korvane.db with a copy from the "
                           "backups folder beside it.")
                .arg(QDir::toNativeSeparators(db_path), QString::fromUtf8(e.what())),
            QMessageBox::Open | QMessageBox::Close, QMessageBox::Close);
        if (answer == QMessageBox::Open)
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        started.exit_code = 1;
        return started;
    }

    dialogs::guard_database_files(db_path);
    log_info(QStringLiteral("Запуск: версия %s, редакция %s"), QString::fromLatin1(APP_VERSION), edition());
    log_service_overrides();
    feed_override(); // read and logged once here, with the other overrides
    try {
        i18n::set_lang(started.db->settings().get(QStringLiteral("ui_lang"), QStringLiteral("ru")));
    } catch (...) {
        log_exc(QStringLiteral("Запуск: не удалось прочитать язык интерфейса"));
    }
    install_qt_translations(app, i18n::get_lang());
    try {
        if (const qint64 closed = started.db->scans().close_open_scans())
            log_info(QStringLiteral("Запуск: закрыто прерванных сканов: %s"), closed);
    } catch (...) {
        log_exc(QStringLiteral("Запуск: не удалось закрыть прерванные сканы"));
    }

    // The live capture belongs to the program, not to its page: it is made before the window
    // and outlives it.
    started.live =
        std::make_unique<LiveSession>(*started.db, is_lite() ? LiveSession::Edition::Lite : LiveSession::Edition::Full);
    started.window = std::make_unique<MainWindow>(*started.db, *started.live);
    QObject::connect(started.window.get(), &MainWindow::closed, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(started.instance.get(), &SingleInstance::show_requested, started.window.get(),
                     &MainWindow::bring_forward);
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
