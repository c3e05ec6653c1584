/*
 * Follows a growing file by polling: each turn compares its size with m_offset, reads what lies
 * beyond and hands it to pass_lines with the callback. start() runs the turns on a background
 * thread; stop() sets m_stop, wakes the wait and joins. The offset has no lock, so poll_once()
 * belongs to one thread at a time.
 */
#include "live/log_tailer.h"

#include "base/applog.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <chrono>
#include <stdexcept>

namespace korvane {

LogTailer::LogTailer(const QString& path, OutputCallback say)
    : m_path(path)
    , m_say(std::move(say))
{
}

LogTailer::~LogTailer()
{
    stop();
}

void LogTailer::poll_once()
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return;
    const qint64 size = info.size();
    if (size < m_offset)
        m_offset = 0;
    if (size == m_offset)
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    if (!file.seek(m_offset))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray data = file.readAll();
    // Counts the bytes really read, as the file may have grown since its size was taken: 30 bytes
    // read at offset 100 give 130.
    m_offset += data.size();
    pass_lines(m_say, data);
}

void LogTailer::start(int period_ms)
{
    // An earlier thread must be joined before m_stop is cleared, or it could miss its stop.
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread.reset(QThread::create([this, period_ms] { _loop(period_ms); }));
    m_thread->setObjectName(QStringLiteral("KorvaneClientLog"));
    m_thread->start();
}

void LogTailer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread) {
        m_thread->wait();
        m_thread.reset();
    }
}

bool LogTailer::active() const
{
    return m_thread && m_thread->isRunning();
}

void LogTailer::_loop(int period_ms)
{
    try {
        while (true) {
            poll_once();
            std::unique_lock lock(m_mutex);
            if (m_wake.wait_for(lock, std::chrono::milliseconds(period_ms), [this] { return m_stop; }))
                return;
        }
    } catch (...) {
        log_exc(QStringLiteral("albiondata-client: не удалось прочитать лог-файл"));
    }
}

} // namespace korvane
