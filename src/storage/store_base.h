#pragma once

#include "storage/row.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

struct sqlite3;

namespace korvane {

class Database;

// A statement or open failure, with SQLite's message. Callers catch it where a failure
// must not stop the program.
class DbError : public std::runtime_error {
public:
    DbError(const std::string& what, int code)
        : std::runtime_error(what)
        , m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

// What execute() hands back: the id of an inserted row and the number of changed rows.
struct Cursor {
    qint64 lastrowid = 0;
    qint64 rowcount = 0;
};

// The store's lock: recursive, and aware of the threads waiting for it, so that a long read
// can let them in between its parts (a plain mutex hands itself straight back to the
// thread that releases and retakes it).
class StoreLock final {
    Q_DISABLE_COPY_MOVE(StoreLock)
public:
    StoreLock() = default;
    void lock()
    {
        if (m_mutex.try_lock())
            return;
        ++m_waiting;
        m_mutex.lock();
        --m_waiting;
    }
    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }
    // Called without holding the lock: returns once no thread waits for it, or after a short
    // while if the waiters are slow to run.
    void let_waiters_in() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_waiting{0};
};

// What every feature's store works with: the one connection of its Database, that
// connection's lock and closed flag, the raw statements and the store's clock. A store
// holds no connection of its own, so all of them share one lock and one transaction.
class StoreBase {
    Q_DISABLE_COPY_MOVE(StoreBase)
protected:
    explicit StoreBase(Database& base);
    ~StoreBase() = default;

    std::optional<Cursor> execute(const QString& sql, const QVariantList& params = {});
    void executemany(const QString& sql, const QList<QVariantList>& rows);
    Rows query(const QString& sql, const QVariantList& params = {});
    std::optional<Row> one(const QString& sql, const QVariantList& params = {});
    // The first column of `sql` (one parameter) for each distinct key, through one prepared
    // statement under one hold of the lock: a table of thousands of rows needs a value per
    // row, and a statement compiled and the lock taken per row cost more than the reads.
    // Keys whose value is NULL or missing are left out.
    QHash<QString, QVariant> _value_per_key(const QString& sql, const QStringList& keys);
    QDateTime now() const; // local time of the store's clock

    Database& m_base;
    StoreLock& m_lock;
    sqlite3*& m_db; // null once closed
    bool& m_closed;
};

} // namespace korvane
