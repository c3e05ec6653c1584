/*
 * Runs the capture library inside this process and carries its text output to the callback.
 * Construction finds the file and binds its four functions; unless all of them resolve, m_bound
 * stays false and start() answers "notfound". start() launches collecting and, if needed, a poller
 * thread that fetches lines until _end_poller() raises m_poll_stop and joins it. That flag is
 * shared by the threads and guarded by m_mutex. Stopping the library and ending the poller are
 * separate steps, which close() performs in that order.
 */
#include "live/dll_collector.h"

#include "base/applog.h"
#include "live/share_rule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace korvane {

DllCollector::DllCollector(Database& db, OutputCallback output)
    : m_db(db)
    , m_output(std::move(output))
{
    if constexpr (!ON_WINDOWS) {
        m_load_error = QStringLiteral("DLL-сборщик собран только под Windows");
    } else {
        const auto path = find_path();
        if (!path)
            m_load_error = NAME + QStringLiteral(" не найдена рядом с программой");
        else
            _load(*path);
    }
}

DllCollector::DllCollector(Database& db, OutputCallback output, const QString& library_path)
    : m_db(db)
    , m_output(std::move(output))
{
    _load(library_path);
}

DllCollector::~DllCollector()
{
    _end_poller();
}

std::optional<QString> DllCollector::find_path() const
{
    QStringList folders = bundled_folders();
    // applicationDirPath() needs an application object; without one only the bundled folders are
    // searched.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(NAME);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

void DllCollector::_load(const QString& path)
{
    try {
        auto library = std::make_unique<QLibrary>(path);
        if (!library->load())
            throw std::runtime_error(library->errorString().toStdString());
        // Throws at the first export that is missing, so m_bound is set only after all four are
        // resolved.
        const auto bind = [&library](const char* name) {
            QFunctionPointer fn = library->resolve(name);
            if (!fn)
                throw std::runtime_error(library->errorString().toStdString());
            return fn;
        };
        m_start = reinterpret_cast<StartFn>(bind("KvnStart"));
        m_stop = reinterpret_cast<StopFn>(bind("KvnStop"));
        m_running = reinterpret_cast<RunningFn>(bind("KvnRunning"));
        m_poll = reinterpret_cast<PollFn>(bind("KvnPollLog"));
        m_library = std::move(library); // never unloaded: its own threads may still run
        m_bound = true;
    } catch (const std::exception& e) {
        // An earlier export may have been bound before a later one failed; clearing them leaves no
        // half-bound set behind.
        m_start = nullptr;
        m_stop = nullptr;
        m_running = nullptr;
        m_poll = nullptr;
        m_load_error = QStringLiteral("не удалось загрузить %1: %2").arg(NAME, QString::fromUtf8(e.what()));
        log_exc(QStringLiteral("DllCollector: загрузка DLL не удалась"));
    }
}

QString DllCollector::start(int port, bool include_local)
{
    if (!m_bound)
        return START_NOTFOUND;
    // The library does no proof of work: the project's upload address is not for it.
    const ShareTargets targets = share_targets(m_db, port, include_local, false);
    // Named locals keep the UTF-8 bytes alive while the library reads the raw pointers passed to
    // it.
    const QByteArray public_targets = targets.public_targets.toUtf8();
    const QByteArray private_target = targets.private_target.toUtf8();
    std::int32_t result = 0;
    try {
        result = m_start(public_targets.constData(), private_target.constData());
    } catch (...) {
        log_exc(QStringLiteral("DllCollector: KvnStart упал"));
        return START_ERROR;
    }
    // 0 while already collecting is the library saying "nothing to do".
    if (result == 0 && running())
        return START_OK;
    if (!polling()) {
        _end_poller(); // a poller that ended on its own is joined before a new one starts
        {
            std::lock_guard lock(m_mutex);
            // _end_poller() has just left the flag set; without this reset the new thread would
            // return at its first wait.
            m_poll_stop = false;
        }
        m_poller.reset(QThread::create([this] { _pump(); }));
        m_poller->setObjectName(QStringLiteral("KorvaneCollectorPoll"));
        m_poller->start();
    }
    // On "error" the poller runs all the same: the library's own lines explain the failure.
    return result != 0 ? START_OK : START_ERROR;
}

bool DllCollector::running()
{
    if (!m_bound)
        return false;
    try {
        return m_running() != 0;
    } catch (...) {
        return false;
    }
}

// The poller is left running, so lines the library writes while stopping can still be fetched.
// close() or the destructor ends it.
void DllCollector::stop()
{
    if (!m_bound)
        return;
    try {
        m_stop();
    } catch (...) {
        log_exc(QStringLiteral("DllCollector: KvnStop упал"));
    }
}

void DllCollector::close()
{
    stop();
    _end_poller();
}

bool DllCollector::polling() const
{
    return m_poller && m_poller->isRunning();
}

// Must not be called from the output callback: that runs on the poller thread, which would then be
// waiting for itself.
void DllCollector::_end_poller()
{
    {
        // Set under the mutex so that the poller cannot miss the wake-up between testing the flag
        // and going to sleep.
        std::lock_guard lock(m_mutex);
        m_poll_stop = true;
    }
    m_wake.notify_all();
    if (m_poller) {
        m_poller->wait();
        m_poller.reset();
    }
}

void DllCollector::_pump()
{
    std::vector<char> buffer(POLL_BUFFER, '\0');
    const auto stopped = [this] {
        std::lock_guard lock(m_mutex);
        return m_poll_stop;
    };
    try {
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                // Returns true only when a stop was asked for, which cuts the pause short. An
                // elapsed pause gives false and leads on to the drain.
                if (m_wake.wait_for(lock, std::chrono::duration<double>(POLL_SEC), [this] { return m_poll_stop; }))
                    return;
            }
            // One wake-up drains all waiting lines, so a burst is not slowed to one line per 0.4
            // s. The flag is tested between lines so that steady output cannot hold up the join.
            while (!stopped()) {
                // A poll that reports a line but writes nothing then gives an empty line, not the
                // previous one again.
                buffer[0] = '\0';
                if (m_poll(buffer.data(), static_cast<std::int32_t>(buffer.size())) <= 0)
                    break;
                // The line ends at the first NUL, and never past the buffer even when the
                // library left no NUL in it.
                const std::size_t length = strnlen(buffer.data(), buffer.size());
                _say(QString::fromUtf8(buffer.data(), static_cast<qsizetype>(length)));
            }
        }
    } catch (...) {
        log_exc(QStringLiteral("DllCollector: опрос вывода прерван"));
    }
}

void DllCollector::_say(const QString& line) const
{
    if (!m_output)
        return;
    // Caught here, a throwing receiver costs one line; let through, it would end the loop in
    // _pump().
    try {
        m_output(line);
    } catch (...) {
        log_exc(QStringLiteral("DllCollector: не удалось передать строку в интерфейс"));
    }
}

} // namespace korvane
