/*
 * Wraps SQLite's C calls so that failures become DbError and values travel as QVariant. A
 * Statement is compiled once, then bound, stepped until it returns false, and reset before it is
 * bound again; column_value reads the cells of the row that step() made ready. Error text comes
 * from the connection's latest call, so no other call may slip in between a failure and
 * throw_db_error.
 */
#include "storage/sqlite_statement.h"

#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace korvane {

namespace {

// Skips blanks, semicolons and comments; what is left after a statement must be empty,
// so a second statement can never ride along with the first.
bool only_trivia(const char* p)
{
    while (*p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
            ++p;
        } else if (c == '-' && p[1] == '-') {
            // Stops at the newline itself, which the outer loop then skips as a blank.
            while (*p && *p != '\n')
                ++p;
        } else if (c == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/'))
                ++p;
            // An unclosed comment runs to the end of the text; stepping two further would leave
            // the buffer.
            if (*p)
                p += 2;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

void throw_db_error(sqlite3* db, const QString& where)
{
    const int code = db ? sqlite3_errcode(db) : SQLITE_MISUSE;
    std::string message = db ? sqlite3_errmsg(db) : "no connection";
    if (!where.isEmpty())
        message = where.toStdString() + ": " + message;
    throw DbError(message, code);
}

void exec_script(sqlite3* db, const char* sql)
{
    char* error = nullptr;
    // sqlite3_exec runs the statements in turn and stops at the first failure; the effects of
    // earlier ones stay unless a transaction around them is rolled back.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The message is copied before its buffer, which SQLite allocated, is freed.
        const std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        // Keeps the primary code of an extended one: 2067 (a unique constraint) becomes 19
        // (SQLITE_CONSTRAINT).
        throw DbError(message, rc & 0xff);
    }
}

void bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const QVariant& value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(stmt, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int64(stmt, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(stmt, index, value.toLongLong());
            break;
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            // SQLite integers are signed 64-bit, so 9223372036854775808 would be stored as a
            // negative number.
            if (u > qulonglong(std::numeric_limits<qint64>::max()))
                throw DbError("integer parameter out of range", SQLITE_RANGE);
            rc = sqlite3_bind_int64(stmt, index, qint64(u));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as the local buffer is gone before the
            // statement runs.
            rc = sqlite3_bind_blob64(stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QDateTime:
            // time_text does not convert zones, hence toLocalTime() first: times given in
            // different zones are all stored as local time.
            rc = sqlite3_bind_text(stmt, index, time_text(value.toDateTime().toLocalTime()).toUtf8().constData(), -1,
                                   SQLITE_TRANSIENT);
            break;
        default: {
            // Text and plain text-like scalars only; a list or map has no column form.
            static const int text_types[] = {QMetaType::QString, QMetaType::QChar, QMetaType::QDate,
                                             QMetaType::QTime,   QMetaType::QUrl,  QMetaType::QUuid};
            if (std::find(std::begin(text_types), std::end(text_types), value.typeId()) == std::end(text_types))
                throw DbError(std::string("unsupported parameter type ") + value.typeName(), SQLITE_MISMATCH);
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(stmt, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throw_db_error(db, QStringLiteral("bind"));
}

QVariant column_value(sqlite3_stmt* stmt, int index)
{
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, index));
    case SQLITE_TEXT: {
        // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
        // Both belong to SQLite and last only until the next step, so the QString takes a copy.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(stmt, index)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, index));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt, index)));
    }
    default:
        return {};
    }
}

QString time_text(const QDateTime& dt)
{
    // Fixed width with the largest unit first, so comparing two stored texts also compares their
    // times.
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

Statement::Statement(sqlite3* db, const QString& sql)
    : m_db(db)
{
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    // Blank or comment-only text compiles without error to a null statement, which bind(), step()
    // and reset() each allow for. On failure SQLite leaves m_stmt null, so there is nothing to
    // release.
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, &tail) != SQLITE_OK)
        throw_db_error(db);
    if (tail && !only_trivia(tail)) {
        // A constructor that throws never reaches its destructor, so the compiled statement is
        // finalized by hand.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw DbError("only one statement can be run at a time", SQLITE_MISUSE);
    }
}

Statement::~Statement()
{
    sqlite3_finalize(m_stmt);
}

void Statement::bind(const QVariantList& params)
{
    if (!m_stmt) {
        if (!params.isEmpty())
            throw DbError("parameters given for an empty statement", SQLITE_RANGE);
        return;
    }
    sqlite3_clear_bindings(m_stmt);
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    // Without this check a parameter left unbound would silently run as NULL.
    if (expected != params.size())
        throw DbError("statement expects " + std::to_string(expected) + " parameters, " +
                          std::to_string(params.size()) + " given",
                      SQLITE_RANGE);
    // SQLite numbers parameters from 1, the list from 0. Binding fails on a statement that has
    // been stepped and not reset since.
    for (int i = 0; i < expected; ++i)
        bind_value(m_db, m_stmt, i + 1, params.at(i));
}

bool Statement::step()
{
    if (!m_stmt)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other result, such as a busy database or a broken constraint, throws; the call does not
    // return, so no value follows it.
    throw_db_error(m_db);
}

void Statement::reset()
{
    // The result is ignored because sqlite3_reset only repeats the error of the last step, which
    // step() has already thrown. Bound values survive a reset.
    if (m_stmt)
        sqlite3_reset(m_stmt);
}

} // namespace korvane
