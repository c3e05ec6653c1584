#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace korvane {

// Throws DbError with the connection's current message and code.
[[noreturn]] void throw_db_error(sqlite3* db, const QString& where = {});

// Runs statements without parameters or results (schema, pragmas, savepoints).
void exec_script(sqlite3* db, const char* sql);

// Binds one parameter: null/invalid -> NULL, bool -> 0/1, integers -> int64, floating
// point -> REAL, QString -> TEXT, QByteArray -> BLOB, dates -> local time text.
void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const QVariant& value);

// Reads one result column as null QVariant, qint64, double, QString or QByteArray.
QVariant column_value(sqlite3_stmt* stmt, int index);

// The stored time form: yyyy-MM-ddTHH:mm:ss, no zone, whole seconds, in the zone of `dt`.
QString time_text(const QDateTime& dt);

// One prepared statement, finalized on destruction. The connection must stay locked by
// the caller for the statement's whole life.
class Statement final {
    Q_DISABLE_COPY_MOVE(Statement)
public:
    // Throws DbError when the text does not compile or holds more than one statement.
    Statement(sqlite3* db, const QString& sql);
    ~Statement();

    sqlite3_stmt* get() const { return m_stmt; }
    // Clears earlier bindings; the number of values must match the statement's parameters.
    void bind(const QVariantList& params);
    // True while a result row is ready; false when done. Throws DbError on failure.
    bool step();
    void reset();

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace korvane
