#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

class QFile;

namespace korvane {

// Rotating plain-text log beside the program. Never throws; records are written whole
// under one lock, so any thread may log.
class Logger final {
    Q_DISABLE_COPY_MOVE(Logger)
public:
    static constexpr qint64 MAX_BYTES = 1000000;
    static constexpr int BACKUPS = 3;

    explicit Logger(const QString& path);
    ~Logger();

    void write(const QString& level, const QString& message) noexcept;
    // Points the writer at another file (tests, or a program folder fixed late).
    void reopen(const QString& path) noexcept;
    QString path() const;

private:
    void open_locked() noexcept;
    void rotate_locked() noexcept;

    mutable std::mutex m_mutex;
    QString m_path;
    QFile* m_file = nullptr; // opened by the first record
    bool m_failed = false;   // the file could not be opened: records are discarded
};

Logger& logger();

namespace detail {
QString fill_placeholders(const QString& message, const QStringList& args);
void log_at(const char* level, const QString& message, const QStringList& args) noexcept;
template <typename T> QString log_arg(const T& v)
{
    if constexpr (std::is_convertible_v<T, QString>)
        return QString(v);
    else if constexpr (std::is_arithmetic_v<T>)
        return QString::number(v);
    else
        return v.toString();
}
} // namespace detail

// Error record: `where` (a short Russian place text) and the failure being handled.
// Call it inside a catch block.
void log_exc(const QString& where) noexcept;

// "%s" placeholders are filled from args in order; a count mismatch never throws.
template <typename... Args> void log_info(const QString& message, const Args&... args) noexcept
{
    try {
        detail::log_at("INFO", message, QStringList{detail::log_arg(args)...});
    } catch (...) {
    }
}

template <typename... Args> void log_warn(const QString& message, const Args&... args) noexcept
{
    try {
        detail::log_at("WARNING", message, QStringList{detail::log_arg(args)...});
    } catch (...) {
    }
}

} // namespace korvane
