/*
 * Turns log calls into time-stamped UTF-8 records appended to one size-limited file. The free
 * functions build the message text and pass it to the shared Logger, whose write() opens the file
 * if needed, rotates it when full, then writes and flushes under the mutex. Exceptions on the way
 * are swallowed, so a record may be lost but the caller carries on.
 */
#include "base/applog.h"

#include "base/app_info.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <exception>
#include <typeinfo>

namespace korvane {

Logger::Logger(const QString& path)
    : m_path(path)
{
}

Logger::~Logger()
{
    delete m_file;
}

QString Logger::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

void Logger::reopen(const QString& path) noexcept
{
    try {
        std::lock_guard lock(m_mutex);
        delete m_file;
        m_file = nullptr;
        m_path = path;
        // Clearing the flag gives the new path its own try; after a failed open nothing else does.
        m_failed = false;
    } catch (...) {
    }
}

// The caller must hold m_mutex; it is not recursive, so locking it again here would deadlock.
void Logger::open_locked() noexcept
{
    // The file is created by its first record, never by merely setting the writer up.
    if (m_file || m_failed)
        return;
    try {
        auto* f = new QFile(m_path);
        if (f->open(QIODevice::WriteOnly | QIODevice::Append)) {
            m_file = f;
        } else {
            delete f; // no right to write, a locked file: discard every record
            m_file = nullptr;
            m_failed = true;
        }
    } catch (...) {
        m_file = nullptr;
        m_failed = true;
    }
}

void Logger::rotate_locked() noexcept
{
    try {
        m_file->close();
        delete m_file;
        m_file = nullptr;
        const QString oldest = m_path + QStringLiteral(".%1").arg(BACKUPS);
        QFile::remove(oldest);
        // Goes from the oldest down so that each target name is already free, since QFile::rename
        // does not overwrite: with BACKUPS at 3, .3 is removed, .2 becomes .3, then .1 becomes .2.
        for (int i = BACKUPS - 1; i >= 1; --i) {
            const QString from = m_path + QStringLiteral(".%1").arg(i);
            if (QFile::exists(from))
                QFile::rename(from, m_path + QStringLiteral(".%1").arg(i + 1));
        }
        QFile::rename(m_path, m_path + QStringLiteral(".1"));
        open_locked();
    } catch (...) {
    }
}

void Logger::write(const QString& level, const QString& message) noexcept
{
    try {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QByteArray record = (stamp + QStringLiteral("  ") + level.leftJustified(7, QLatin1Char(' ')) +
                                   QLatin1Char(' ') + message + QLatin1Char('\n'))
                                      .toUtf8();
        std::lock_guard lock(m_mutex);
        open_locked();
        if (!m_file)
            return;
        // A 50-byte record meeting a file of 999,950 bytes reaches MAX_BYTES and rotates first. An
        // empty file takes a record of any length, so one is never split.
        if (m_file->size() > 0 && m_file->size() + record.size() >= MAX_BYTES)
            rotate_locked();
        // Rotation closes the file and may fail to open the next one.
        if (!m_file)
            return;
        m_file->write(record);
        m_file->flush();
    } catch (...) {
    }
}

Logger& logger()
{
    // Set up on the first call; main() logs its start line before any thread exists.
    static Logger instance(QDir(program_dir()).filePath(QStringLiteral("korvane.log")));
    return instance;
}

namespace detail {

// One pass over the message, so a "%s" inside an argument is not filled again. "%s of %s" with the
// single argument 5 gives "5 of %s"; surplus arguments are dropped.
QString fill_placeholders(const QString& message, const QStringList& args)
{
    QString out;
    out.reserve(message.size() + 16 * args.size());
    int next = 0;
    for (qsizetype i = 0; i < message.size(); ++i) {
        if (message[i] == QLatin1Char('%') && i + 1 < message.size() && message[i + 1] == QLatin1Char('s')) {
            // A placeholder without an argument stays as written rather than losing the record.
            out += next < args.size() ? args[next++] : QStringLiteral("%s");
            ++i;
        } else {
            out += message[i];
        }
    }
    return out;
}

void log_at(const char* level, const QString& message, const QStringList& args) noexcept
{
    try {
        logger().write(QString::fromLatin1(level), fill_placeholders(message, args));
    } catch (...) {
    }
}

} // namespace detail

void log_exc(const QString& where) noexcept
{
    try {
        QString trace;
        // Rethrowing is how the type and text of the current exception are reached; outside a
        // catch block the pointer is null and only `where` is logged.
        if (auto ex = std::current_exception()) {
            try {
                std::rethrow_exception(ex);
            } catch (const std::exception& e) {
                trace = QStringLiteral("Traceback: %1: %2")
                            .arg(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what()));
            } catch (...) {
                trace = QStringLiteral("Traceback: unknown exception");
            }
        }
        logger().write(QStringLiteral("ERROR"), trace.isEmpty() ? where : where + QLatin1Char('\n') + trace);
    } catch (...) {
    }
}

} // namespace korvane
