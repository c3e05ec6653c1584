#include "live/client_launcher.h"

#include "base/app_info.h"
#include "live/log_tailer.h"
#include "live/win_process.h"
#include "storage/database.h"

#include "base/applog.h"
#include "base/i18n.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace korvane {

namespace {

// log_exc wants a failure being handled; this hands it one with the given details.
void log_failure(const QString& where, const QString& what) noexcept
{
    try {
        throw std::runtime_error(what.toStdString());
    } catch (...) {
        log_exc(where);
    }
}

void hide_console(QProcess& process)
{
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { win::hide_window(args->startupInfo, &args->flags); });
#else
    Q_UNUSED(process);
#endif
}

bool is_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

} // namespace

double monotonic_seconds()
{
    return Clock().monotonic_seconds();
}

// ---- ProcessListCache

ProcessListCache::ProcessListCache(std::function<bool()> probe, MonotonicClock clock)
    : m_probe(std::move(probe))
    , m_clock(std::move(clock))
{
}

bool ProcessListCache::get()
{
    const double now = m_clock.monotonic_seconds();
    if (m_answer && now - m_taken < PROCESS_LIST_CACHE_SEC)
        return *m_answer;
    bool answer = false;
    try {
        answer = m_probe();
    } catch (...) {
        answer = false;
    }
    m_answer = answer;
    m_taken = now;
    return answer;
}

// ---- free helpers

std::optional<QByteArray> run_tool(const QString& program, const QStringList& arguments, int timeout_ms)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    hide_console(process);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeout_ms))
        return std::nullopt;
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(timeout_ms);
        return std::nullopt;
    }
    return process.readAll();
}

bool tasklist_shows_client(const QByteArray& output)
{
    return QString::fromLocal8Bit(output).toLower().contains(IMAGE);
}

QString client_file_filter()
{
    return i18n::tr("albiondata-client (%1);;Все файлы (*)", "albiondata-client (%1);;All files (*)").arg(CLIENT_FILE);
}

std::optional<QString> capture_rights_hint(const QString& output, const QString& client_path)
{
    // libpcap's own words when the socket is refused, as the client prints them.
    static const char* const REFUSALS[] = {"operation not permitted", "permission denied", "don't have permission",
                                           "do not have permission"};
    const QString text = output.toLower();
    bool refused = false;
    for (const char* r : REFUSALS)
        refused = refused || text.contains(QLatin1String(r));
    if (!refused)
        return std::nullopt;
    return i18n::tr("Клиенту сбора не хватает прав на захват пакетов. Выдайте их один раз: "
                    "sudo setcap cap_net_raw,cap_net_admin=eip \"%1\" — или запускайте клиент от root.",
                    "The capture client lacks the rights to capture packets. Grant them once: "
                    "sudo setcap cap_net_raw,cap_net_admin=eip \"%1\" — or run the client as root.")
        .arg(client_path);
}

QStringList client_arguments(const ShareTargets& targets)
{
    QStringList args{QStringLiteral("-i"), targets.public_targets};
    if (!targets.private_target.isEmpty())
        args << QStringLiteral("-p") << targets.private_target;
    return args;
}

QString runas_parameters(const ShareTargets& targets)
{
    QString text = QStringLiteral("-i \"%1\"").arg(targets.public_targets);
    if (!targets.private_target.isEmpty())
        text += QStringLiteral(" -p \"%1\"").arg(targets.private_target);
    return text;
}

// ---- ClientLauncher

namespace detail {

// One directly started client. Its QProcess lives entirely on the reader thread; the
// launcher talks to it only through these atomics.
struct ClientRun {
    Q_DISABLE_COPY_MOVE(ClientRun)
    ClientRun() = default;
    ~ClientRun()
    {
        if (thread) {
            // Never asked to end: let the client go on collecting. Asked already: end it now.
            int expected = NONE;
            if (!request.compare_exchange_strong(expected, RELEASE))
                request = KILL;
            thread->wait();
        }
    }

    static constexpr int NONE = 0;
    static constexpr int TERMINATE = 1; // stop(): ended outright once it has not gone within the tool time-out
    static constexpr int KILL = 2;
    static constexpr int RELEASE = 3; // the launcher goes without stop(): the client stays

    std::atomic<bool> alive{false};
    std::atomic<int> request{0};
    std::unique_ptr<QThread> thread;
};

} // namespace detail

namespace {

using detail::ClientRun;

// Clients let go to outlive their launcher. Destroying a QProcess ends its program, so
// these are never destroyed; they stay listed for the life of this process rather than
// being lost, which also keeps the leak checker's view of our objects honest.
void keep_running(std::unique_ptr<QProcess> process)
{
    static std::mutex lock;
    // Never destroyed, so the list is still there when the program ends.
    static auto* kept = new std::vector<QProcess*>;
    std::lock_guard guard(lock);
    kept->push_back(process.release());
}

// The output reader (`_pump`): starts the client on this thread, hands each output line
// on, and reports a non-zero exit code once the client has ended.
void pump(ClientRun& run, const QString& program, const QStringList& arguments, const QString& folder,
          const OutputCallback& output, std::promise<bool>& started)
{
    auto owned = std::make_unique<QProcess>();
    QProcess& process = *owned;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    hide_console(process);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        started.set_value(false);
        return;
    }
    run.alive = true;
    started.set_value(true);
    QElapsedTimer since_start;
    since_start.start();
    QString early_output; // what a client that ends at once said, read for a refused capture
    const OutputCallback pass = [&](const QString& line) {
        if (early_output.size() < 16384 && !since_start.hasExpired(QUICK_EXIT_MS))
            early_output += line + u'\n';
        pass_line(output, line);
    };

    try {
        int asked = ClientRun::NONE;
        QElapsedTimer terminating;
        while (true) {
            const int request = run.request.load();
            if (request == ClientRun::RELEASE) {
                // This one is to outlive the launcher. The pipe closes with the program.
                keep_running(std::move(owned));
                run.alive = false;
                return;
            }
            if (request != asked) {
                // A console program on Windows has no window to close: end it outright there.
                if (request == ClientRun::KILL || ON_WINDOWS)
                    process.kill();
                else
                    process.terminate();
                if (request == ClientRun::TERMINATE)
                    terminating.start();
                asked = request;
            }
            if (process.state() == QProcess::NotRunning)
                break;
            if (asked == ClientRun::TERMINATE && terminating.hasExpired(TOOL_TIMEOUT_MS)) {
                // A stopped client that keeps posting would be reported as stopped all the same.
                log_failure(QStringLiteral("albiondata-client: не удалось завершить процесс"),
                            QStringLiteral("still running %1 ms after the request to end").arg(TOOL_TIMEOUT_MS));
                process.kill();
                asked = ClientRun::KILL;
            }
            QElapsedTimer waited;
            waited.start();
            const bool ready = process.waitForReadyRead(100);
            while (process.canReadLine())
                pass_lines(pass, process.readLine());
            // An output closed early must not turn this loop into a busy wait.
            if (!ready && waited.elapsed() < 50 && process.state() != QProcess::NotRunning)
                process.waitForFinished(100);
        }
        pass_lines(pass, process.readAll());
        if (process.error() == QProcess::ReadError)
            throw std::runtime_error(process.errorString().toStdString());
    } catch (...) {
        log_exc(QStringLiteral("albiondata-client: чтение вывода прервано"));
        process.kill();
        process.waitForFinished(TOOL_TIMEOUT_MS);
    }
    if (process.state() == QProcess::NotRunning) {
        // Ended by a signal: written the POSIX way, as minus the signal number.
        const bool signalled = process.exitStatus() == QProcess::CrashExit && !ON_WINDOWS;
        const int code = signalled ? -process.exitCode() : process.exitCode();
        if (code != 0)
            pass_line(output, QStringLiteral("клиент завершился с кодом %1").arg(code));
        if (!ON_WINDOWS && !since_start.hasExpired(QUICK_EXIT_MS)) {
            if (const std::optional<QString> hint = capture_rights_hint(early_output, program)) {
                log_warn(QStringLiteral("albiondata-client: %s"), *hint);
                pass_line(output, *hint);
            }
        }
    }
    // Only now: once the launcher sees the client gone, everything it said has been passed on.
    run.alive = false;
}

} // namespace

ClientLauncher::ClientLauncher(Database& db, OutputCallback output)
    : m_db(db)
    , m_output(std::move(output))
    , m_cache(
          [] {
              const auto out = run_tool(QStringLiteral("tasklist"),
                                        {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq ") + IMAGE});
              return out && tasklist_shows_client(*out);
          },
          Clock())
{
#ifdef Q_OS_WIN
    m_shell = ShellServices{[] { return win::is_user_an_admin(); },
                            [](const QString& file, const QString& parameters, const QString& folder) {
                                return win::shell_execute_runas(file.toStdWString(), parameters.toStdWString(),
                                                                folder.toStdWString());
                            }};
#endif
}

bool ClientLauncher::tailing() const
{
    return m_tailer && m_tailer->active();
}

ClientLauncher::~ClientLauncher()
{
    m_tailer.reset();
    m_run.reset();
    m_retired.clear();
}

std::optional<QString> ClientLauncher::find_path() const
{
    const QString chosen = m_db.settings().get(QStringLiteral("client_path")).toString();
    if (!chosen.isEmpty() && is_file(chosen))
        return chosen;

    QStringList candidates;
    if (const auto res = resource_dir(); res && !res->isEmpty())
        candidates << QDir(*res).filePath(CLIENT_FILE);
    const QDir program(program_dir());
    candidates << program.filePath(CLIENT_FILE) << program.filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE)
               << program.filePath(QStringLiteral("albiondata-client/") + CLIENT_FILE);
    QStringList roots;
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)"}) {
        if (const QString folder = qEnvironmentVariable(name); !folder.isEmpty())
            roots << folder;
    }
    if (const QString local_app_data = qEnvironmentVariable("LOCALAPPDATA"); !local_app_data.isEmpty())
        roots << QDir(local_app_data).filePath(QStringLiteral("Programs"));
    for (const QString& root : roots)
        candidates << QDir(root).filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE);
    for (const QString& candidate : candidates) {
        if (is_file(candidate))
            return candidate;
    }

    for (const QString& root : roots) {
        const QDir dir(root);
        if (!QFileInfo(root).isDir())
            continue;
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted)) {
            const QString candidate = QDir(dir.filePath(sub)).filePath(CLIENT_FILE);
            if (is_file(candidate))
                return candidate;
        }
    }
    // A client installed the Linux way (a package, or a copy in ~/.local/bin) is on PATH.
    if (const QString on_path = QStandardPaths::findExecutable(CLIENT_FILE); !on_path.isEmpty())
        return on_path;
    return std::nullopt;
}

QString ClientLauncher::start(int port, bool include_local)
{
    _reap();
    const auto path = find_path();
    if (!path)
        return START_NOTFOUND;
    const ShareTargets targets = share_targets(m_db, port, include_local);
    const QString folder = QFileInfo(*path).absolutePath();

    if (m_shell) {
        bool admin = false;
        try {
            admin = m_shell->is_user_an_admin();
        } catch (...) {
            admin = false; // a question that fails counts as no
        }
        if (!admin) {
            // An elevated client's output is not ours to read: follow its log file instead.
            std::intptr_t accepted = 0;
            try {
                accepted = m_shell->runas(QDir::toNativeSeparators(*path), runas_parameters(targets),
                                          QDir::toNativeSeparators(folder));
            } catch (...) {
                accepted = 0;
            }
            if (accepted <= 32)
                return START_ERROR;
            _tail_log(QDir(folder).filePath(CLIENT_LOG));
            return START_OK;
        }
    }
    return _start_direct(*path, client_arguments(targets));
}

QString ClientLauncher::_start_direct(const QString& path, const QStringList& arguments)
{
    const QString folder = QFileInfo(path).absolutePath();
    auto run = std::make_shared<ClientRun>();
    auto started = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = started->get_future();
    // The run joins its thread before it goes, so the reader may hold it by address.
    ClientRun* target = run.get();
    run->thread.reset(QThread::create([target, path, arguments, folder, output = m_output, started] {
        pump(*target, path, arguments, folder, output, *started);
    }));
    run->thread->setObjectName(QStringLiteral("KorvaneClientOutput"));
    run->thread->start();
    if (!outcome.get())
        return START_ERROR;
    if (m_run)
        m_retired.push_back(std::move(m_run));
    m_run = std::move(run);
    return START_OK;
}

void ClientLauncher::_tail_log(const QString& path)
{
    m_tailer = std::make_unique<LogTailer>(path, m_output);
    m_tailer->start();
}

bool ClientLauncher::running()
{
    if (m_run && m_run->alive)
        return true;
    if constexpr (!ON_WINDOWS)
        return false;
    else
        return m_cache.get();
}

void ClientLauncher::stop()
{
    if (m_tailer)
        m_tailer->stop();
    if (m_run) {
        m_run->request = ClientRun::TERMINATE;
        m_retired.push_back(std::move(m_run));
    }
    if constexpr (ON_WINDOWS) {
        if (!run_tool(QStringLiteral("taskkill"), {QStringLiteral("/IM"), IMAGE, QStringLiteral("/F")}))
            log_failure(QStringLiteral("albiondata-client: не удалось снять процесс через taskkill"),
                        QStringLiteral("taskkill did not run or did not end in time"));
    }
    _reap();
}

void ClientLauncher::_reap()
{
    std::erase_if(m_retired, [](const std::shared_ptr<ClientRun>& run) { return run->thread->isFinished(); });
}

} // namespace korvane
