#include "storage/database.h"

#include "storage/raw_sql.h"

#include "base/app_info.h"
#include "base/applog.h"
#include "storage/json_text.h"
#include "storage/sqlite_statement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace korvane {

namespace {

// Columns that later versions added stay out of the CREATE statements: the migrations
// append them, so a fresh file and an upgraded one end with the same column order.
const char* const SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS items (
    item_id TEXT PRIMARY KEY,
    name_ru TEXT,
    name_en TEXT
);
CREATE TABLE IF NOT EXISTS icons (
    item_id TEXT PRIMARY KEY,
    png BLOB
);
CREATE TABLE IF NOT EXISTS scans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started TEXT,
    finished TEXT,
    found INTEGER DEFAULT 0,
    params TEXT
);
CREATE TABLE IF NOT EXISTS flips (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    scan_id INTEGER,
    ts TEXT,
    item_id TEXT,
    name TEXT,
    tier TEXT,
    ench INTEGER,
    quality INTEGER,
    city TEXT,
    buy INTEGER,
    bm_net INTEGER,
    profit INTEGER,
    roi REAL,
    age_min INTEGER,
    volume INTEGER
);
CREATE INDEX IF NOT EXISTS idx_flips_scan ON flips(scan_id);
CREATE TABLE IF NOT EXISTS prices (
    item_id TEXT,
    quality INTEGER,
    city TEXT,
    sell_min INTEGER,
    buy_max INTEGER,
    updated TEXT,
    PRIMARY KEY (item_id, quality, city)
);
CREATE TABLE IF NOT EXISTS trades (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    character TEXT DEFAULT 'Основной',
    type TEXT CHECK(type IN ('buy', 'sell')),
    item_id TEXT,
    name TEXT,
    qty INTEGER,
    price REAL,
    city TEXT,
    ts TEXT,
    comment TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_trades_ts ON trades(ts);
CREATE TABLE IF NOT EXISTS favorites (
    item_id TEXT PRIMARY KEY,
    added TEXT
);
CREATE TABLE IF NOT EXISTS profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE,
    premium INTEGER DEFAULT 1,
    slots INTEGER DEFAULT 48,
    transport TEXT DEFAULT 'Пешком',
    max_weight REAL DEFAULT 300,
    home_city TEXT DEFAULT 'Lymhurst'
);
CREATE TABLE IF NOT EXISTS deals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    character TEXT DEFAULT 'Основной',
    item_id TEXT,
    name TEXT,
    qty INTEGER,
    buy_price REAL,
    buy_city TEXT,
    buy_ts TEXT,
    list_price REAL,
    list_ts TEXT,
    sold_price REAL,
    sold_ts TEXT,
    status TEXT DEFAULT 'bought',
    comment TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS live_orders (
    order_id INTEGER PRIMARY KEY,
    item_id TEXT,
    location_id TEXT,
    quality INTEGER,
    enchantment INTEGER,
    price_silver INTEGER,
    amount INTEGER,
    auction_type TEXT,
    expires TEXT,
    first_seen TEXT,
    last_seen TEXT
);
CREATE INDEX IF NOT EXISTS idx_live_item ON live_orders(item_id);
CREATE INDEX IF NOT EXISTS idx_live_seen ON live_orders(last_seen);
CREATE TABLE IF NOT EXISTS live_gold (
    ts INTEGER PRIMARY KEY,
    price INTEGER
);
CREATE TABLE IF NOT EXISTS live_stats (
    topic TEXT PRIMARY KEY,
    count INTEGER,
    last_at TEXT
);
CREATE TABLE IF NOT EXISTS deal_predictions (
    deal_id INTEGER PRIMARY KEY,
    bm_net REAL,
    unit_profit REAL,
    quality INTEGER,
    recorded TEXT
);
CREATE TABLE IF NOT EXISTS notices (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    mail_id INTEGER UNIQUE,
    kind TEXT,
    character_id TEXT,
    character TEXT,
    item_id TEXT,
    location_id TEXT,
    amount INTEGER,
    unit_price INTEGER,
    sold INTEGER,
    expires TEXT,
    received TEXT,
    state TEXT DEFAULT 'new',
    deal_id INTEGER,
    source_id INTEGER,
    before TEXT
);
CREATE TABLE IF NOT EXISTS sell_signals_shown (
    deal_id INTEGER,
    order_id INTEGER,
    shown TEXT,
    PRIMARY KEY (deal_id, order_id)
);
)sql";

// In this order, each by itself; an existing column makes its step fail harmlessly.
const char* const COLUMN_MIGRATIONS[] = {
    "ALTER TABLE flips ADD COLUMN mode TEXT DEFAULT 'instant'",
    "ALTER TABLE scans ADD COLUMN checked INTEGER DEFAULT 0",
    "ALTER TABLE scans ADD COLUMN version TEXT",
    "ALTER TABLE profiles ADD COLUMN bag TEXT DEFAULT 'Без сумки'",
    "ALTER TABLE profiles ADD COLUMN buy_city TEXT DEFAULT 'Все города'",
    "ALTER TABLE profiles ADD COLUMN base_carry REAL DEFAULT 30",
    "ALTER TABLE live_orders ADD COLUMN source TEXT DEFAULT 'live'",
    // 'ok', 'failed' (no request got an answer) or 'interrupted' (stopped, or the program
    // ended mid-way); NULL on records older than the column, which read as 'ok'.
    "ALTER TABLE scans ADD COLUMN outcome TEXT",
};

// Indexes later versions added, beside the ones of the schema. The Black Market's buy
// orders are a small part of the live table, counted every time the live page shows its
// status: without an index of their own that count reads the whole table.
// The dashboard sums the profit of every stored flip per buy city; over a long history
// that sum sorted the whole table on each start, while the index hands it over in city order.
const char* const INDEX_MIGRATIONS = "CREATE INDEX IF NOT EXISTS idx_live_bm_buy ON live_orders(last_seen)"
                                     " WHERE location_id = '3003' AND auction_type = 'request';"
                                     "CREATE INDEX IF NOT EXISTS idx_flips_city_profit ON flips(city, profit);";

// Names that are really item ids were cached by older versions; forgetting them makes
// the name loader fetch them again.
const char* const NAME_MIGRATIONS = "UPDATE items SET name_ru = NULL WHERE name_ru GLOB 'T[0-9]_*';"
                                    "UPDATE items SET name_en = NULL WHERE name_en GLOB 'T[0-9]_*';";

} // namespace

namespace {
std::atomic<qint64> g_map_bytes{Database::Tuning{}.map_bytes};
std::atomic<bool> g_lean_history{Database::Tuning{}.lean_history};
} // namespace

void Database::set_tuning(const Tuning& tuning)
{
    g_map_bytes = tuning.map_bytes;
    g_lean_history = tuning.lean_history;
}

Database::Tuning Database::tuning()
{
    return {g_map_bytes.load(), g_lean_history.load()};
}

QString Database::default_path()
{
    return QDir(program_dir()).filePath(QStringLiteral("korvane.db"));
}

Database::Database(const QString& path)
    : m_path(path)
    , m_raw(new RawSql(*this))
{
    static const bool registered = [] {
        qRegisterMetaType<Row>();
        qRegisterMetaType<Rows>();
        qRegisterMetaType<LiveStats>();
        return true;
    }();
    Q_UNUSED(registered);

    const QByteArray file = m_path.toUtf8();
    sqlite3* db = nullptr;
    // Every use of the connection, from any thread, already holds m_lock; SQLite's own
    // per-call mutex would only add cost to each step and column read.
    const int rc = sqlite3_open_v2(file.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DbError(m_path.toStdString() + ": " + message, rc);
    }
    std::lock_guard guard(m_lock);
    m_db = db;
    try {
        sqlite3_busy_timeout(m_db, 5000);
        // The first statement reads the header: a file that is not a database fails here,
        // before anything is written to it.
        exec_script(m_db, "PRAGMA journal_mode=WAL");
        // The log goes back into the file on a connection of its own (Checkpointer); a
        // file that is not in WAL mode, or a second connection refused, keeps SQLite's own.
        // The receiver's flushes come in bursts, and a copy racing them (and the live
        // computation that follows them) cost that computation a sixth of its time: the
        // copy waits a tenth of a second. A commit far past the mark (a long burst)
        // checkpoints itself as well, so that the log stays within tens of megabytes; a
        // log that has gone back is cut to that size when it starts again.
        const auto mode = one(QStringLiteral("PRAGMA journal_mode"));
        if (mode && mode->at(0).toString() == QLatin1String("wal") &&
            m_checkpointer.start(m_path, std::chrono::milliseconds(100))) {
            sqlite3_wal_hook(
                m_db,
                [](void* self, sqlite3* db, const char*, int pages) {
                    if (pages >= Checkpointer::LOG_PAGES)
                        static_cast<Checkpointer*>(self)->request();
                    if (pages >= Checkpointer::LOG_PAGES * 16)
                        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                    return SQLITE_OK;
                },
                &m_checkpointer);
            exec_script(m_db, "PRAGMA journal_size_limit=67108864");
        }
        exec_script(m_db, "PRAGMA synchronous=NORMAL");
        // 64 MiB of page cache: the live store's batches touch three b-trees per row, and
        // the default 2 MiB makes each batch re-read pages it wrote moments before.
        exec_script(m_db, "PRAGMA cache_size=-65536");
        // The live computation reads its copies in memory, not the table, so a map of the
        // file (once a third faster for whole-table reads) no longer pays for the pages it
        // keeps resident.
        exec_script(m_db, QStringLiteral("PRAGMA mmap_size=%1").arg(g_map_bytes.load()).toUtf8().constData());
        exec_script(m_db, SCHEMA);
        for (const char* sql : COLUMN_MIGRATIONS) {
            try {
                exec_script(m_db, sql);
            } catch (const DbError& e) {
                if (!QString::fromUtf8(e.what()).contains(QLatin1String("duplicate column")))
                    log_warn(QStringLiteral("Миграция пропущена: %s (%s)"), QString::fromUtf8(sql),
                             QString::fromUtf8(e.what()));
            }
        }
        exec_script(m_db, INDEX_MIGRATIONS);
        exec_script(m_db, NAME_MIGRATIONS);
        m_live._track_live_changes();
    } catch (const DbError& e) {
        m_checkpointer.stop();
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        m_closed = true;
        throw DbError(m_path.toStdString() + ": " + e.what(), e.code());
    }
}

Database::~Database()
{
    close();
}

void Database::RawSqlDeleter::operator()(RawSql* raw) const
{
    delete raw;
}

StoreBase::StoreBase(Database& base)
    : m_base(base)
    , m_lock(base.m_lock)
    , m_db(base.m_db)
    , m_closed(base.m_closed)
{
}

std::optional<Cursor> StoreBase::execute(const QString& sql, const QVariantList& params)
{
    return m_base.execute(sql, params);
}

void StoreBase::executemany(const QString& sql, const QList<QVariantList>& rows)
{
    m_base.executemany(sql, rows);
}

Rows StoreBase::query(const QString& sql, const QVariantList& params)
{
    return m_base.query(sql, params);
}

std::optional<Row> StoreBase::one(const QString& sql, const QVariantList& params)
{
    return m_base.one(sql, params);
}

QHash<QString, QVariant> StoreBase::_value_per_key(const QString& sql, const QStringList& keys)
{
    return m_base._value_per_key(sql, keys);
}

QDateTime StoreBase::now() const
{
    return m_base.now();
}

bool Database::is_closed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}

void Database::set_clock(Clock clock)
{
    std::lock_guard guard(m_lock);
    m_clock = std::move(clock);
}

QDateTime Database::now() const
{
    return m_clock.local();
}

// ---- access core
//
// A statement outside a transaction commits itself (autocommit). When a caller holding
// the lock has opened a transaction of its own, the statement joins it and the caller
// commits, so nested members never split someone else's batch.

std::optional<Cursor> Database::execute(const QString& sql, const QVariantList& params)
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return std::nullopt;
    Statement statement(m_db, sql);
    statement.bind(params);
    while (statement.step()) {
    }
    return Cursor{sqlite3_last_insert_rowid(m_db), sqlite3_changes64(m_db)};
}

void Database::executemany(const QString& sql, const QList<QVariantList>& rows)
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;
    Statement statement(m_db, sql);
    // A savepoint nests inside a transaction the caller may hold and is a transaction of
    // its own otherwise: the batch is committed once, or rolled back whole.
    exec_script(m_db, "SAVEPOINT korvane_many");
    try {
        for (const QVariantList& row : rows) {
            statement.reset();
            statement.bind(row);
            while (statement.step()) {
            }
        }
        statement.reset();
        exec_script(m_db, "RELEASE korvane_many");
    } catch (...) {
        statement.reset();
        sqlite3_exec(m_db, "ROLLBACK TO korvane_many; RELEASE korvane_many", nullptr, nullptr, nullptr);
        throw;
    }
}

Rows Database::query(const QString& sql, const QVariantList& params)
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return {};
    Statement statement(m_db, sql);
    statement.bind(params);
    Rows rows;
    sqlite3_stmt* stmt = statement.get();
    if (!stmt)
        return rows;
    const int count = sqlite3_column_count(stmt);
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QString::fromUtf8(sqlite3_column_name(stmt, i));
    const auto columns = std::make_shared<const QStringList>(names);
    while (statement.step()) {
        QVariantList values;
        values.reserve(count);
        for (int i = 0; i < count; ++i)
            values << column_value(stmt, i);
        rows << Row(columns, std::move(values));
    }
    return rows;
}

QHash<QString, QVariant> Database::_value_per_key(const QString& sql, const QStringList& keys)
{
    QHash<QString, QVariant> values;
    std::lock_guard guard(m_lock);
    if (m_closed || keys.isEmpty())
        return values;
    Statement statement(m_db, sql);
    QSet<QString> seen;
    for (const QString& key : keys) {
        if (seen.contains(key))
            continue;
        seen.insert(key);
        statement.reset();
        statement.bind({key});
        if (statement.step()) {
            QVariant value = column_value(statement.get(), 0);
            if (!value.isNull())
                values.insert(key, std::move(value));
        }
    }
    statement.reset();
    return values;
}

std::optional<Row> Database::one(const QString& sql, const QVariantList& params)
{
    std::lock_guard guard(m_lock);
    Rows rows = query(sql, params);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// ---- life cycle

void Database::in_one_transaction(const std::function<void()>& work)
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;
    exec_script(m_db, "SAVEPOINT korvane_tx");
    try {
        work();
        exec_script(m_db, "RELEASE korvane_tx");
    } catch (...) {
        if (m_db)
            sqlite3_exec(m_db, "ROLLBACK TO korvane_tx; RELEASE korvane_tx", nullptr, nullptr, nullptr);
        throw;
    }
}

QString Database::backup(int keep)
{
    keep = std::max(keep, 1);
    // The folder sits beside the database file (the program folder for the real one).
    const QDir folder(QFileInfo(m_path).absoluteDir().filePath(QStringLiteral("backups")));
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        throw DbError("cannot create the backup folder " + folder.path().toStdString(), SQLITE_CANTOPEN);

    QString target;
    {
        std::lock_guard guard(m_lock);
        if (m_closed)
            return {};
        target = folder.filePath(QStringLiteral("backup_") +
                                 now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                                 QStringLiteral(".db"));
        // A backup of the same second is replaced, not merged into.
        if (QFileInfo::exists(target) && !QFile::remove(target))
            throw DbError("cannot replace " + target.toStdString(), SQLITE_CANTOPEN);
        sqlite3* copy = nullptr;
        const int rc =
            sqlite3_open_v2(target.toUtf8().constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
            sqlite3_close_v2(copy);
            throw DbError(target.toStdString() + ": " + message, rc);
        }
        sqlite3_backup* job = sqlite3_backup_init(copy, "main", m_db, "main");
        if (!job) {
            const std::string message = sqlite3_errmsg(copy);
            const int code = sqlite3_errcode(copy);
            sqlite3_close_v2(copy);
            throw DbError(target.toStdString() + ": " + message, code);
        }
        sqlite3_backup_step(job, -1);
        const int finished = sqlite3_backup_finish(job);
        if (finished != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(copy);
            sqlite3_close_v2(copy);
            QFile::remove(target);
            throw DbError(target.toStdString() + ": " + message, finished);
        }
        sqlite3_close_v2(copy);
    }

    // Names sort chronologically. The file just written is never rotated away, even when
    // the clock has gone back and older-looking names exist.
    QStringList names = folder.entryList({QStringLiteral("backup_*")},
                                         QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(names.begin(), names.end());
    const QString own = QFileInfo(target).fileName();
    names.removeAll(own);
    const qsizetype surplus = names.size() - (keep - 1);
    for (qsizetype i = 0; i < surplus; ++i)
        QFile::remove(folder.filePath(names.at(i))); // an undeletable entry is left as it is
    return target;
}

void Database::close()
{
    std::lock_guard guard(m_lock);
    if (m_closed)
        return;
    m_closed = true;
    m_checkpointer.stop();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

} // namespace korvane
