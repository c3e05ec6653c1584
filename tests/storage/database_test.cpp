/*
 * Exercises the SQLite store end to end on real files in temporary folders: schema, migration of
 * old files, raw statements, JSON settings, cached names and icons, closing and backups. The tests
 * go through the store's own interface and then look at the result with raw SQL, a second
 * connection or the file system, so an error in one path is not hidden by the same path reading it
 * back. Where a test must prove that something reached the disk, it reopens the store first. Tests
 * that depend on backup file names pin the clock before they call the backup.
 */
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

using korvane::Database;
using korvane::DbError;
using korvane::Row;
using korvane::test::TempDatabase;
using korvane::test::TempProgramDir;

namespace {

QStringList column_names(Database& db, const QString& table)
{
    QStringList names;
    for (const Row& r : db.raw().query(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {table}))
        names << r[0].toString();
    return names;
}

// Leaves out names that begin with "sqlite_", which SQLite creates for itself: sqlite_sequence for
// AUTOINCREMENT and the sqlite_autoindex entries behind UNIQUE and PRIMARY KEY. The type is
// "table" or "index", as sqlite_master spells it.
QStringList schema_objects(Database& db, const char* type)
{
    QStringList names;
    for (const Row& r : db.raw().query(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                                                      "'sqlite_%' ORDER BY name"),
                                       {QString::fromLatin1(type)}))
        names << r[0].toString();
    return names;
}

// Builds a file by hand with the raw C API, the way an older version left it.
void write_raw(const QString& path, const char* sql)
{
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(raw, sql, nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it, and it stays null when the script
    // succeeds, so null has to become an empty string.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    // Checked after the handle is closed, so a failing script does not leave the file open. A
    // failed ASSERT returns from this helper only; the calling test goes on and records its own
    // failures.
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// A file that cannot be opened reads as empty, so a comparison with non-empty content fails
// instead of passing by accident.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Pins the whole schema of a new file. A table, index or column that is added, dropped or moved
// has to be changed here as well.
TEST(DatabaseSchema, FreshFileHasEveryTableIndexAndColumnInOrder)
{
    TempDatabase t;
    // Must stay in alphabetical order, since schema_objects sorts by name and the lists are
    // compared position by position.
    const QStringList tables{
        "deal_predictions", "deals",      "favorites", "flips",  "icons",    "items", "live_gold",
        "live_orders",      "live_stats", "notices",   "prices", "profiles", "scans", "sell_signals_shown",
        "settings",         "trades"};
    EXPECT_EQ(schema_objects(t.db(), "table"), tables);
    EXPECT_EQ(schema_objects(t.db(), "index"),
              (QStringList{"idx_flips_city_profit", "idx_flips_scan", "idx_live_bm_buy", "idx_live_item",
                           "idx_live_seen", "idx_trades_ts"}));

    // Column order is part of the contract: statements such as "INSERT INTO favorites VALUES (?,
    // ?)" name no columns, so a swap would put values into the wrong fields without an error.
    const QList<QPair<QString, QStringList>> columns{
        {"settings", {"key", "value"}},
        {"items", {"item_id", "name_ru", "name_en"}},
        {"icons", {"item_id", "png"}},
        {"scans", {"id", "started", "finished", "found", "params", "checked", "version", "outcome"}},
        {"flips",
         {"id", "scan_id", "ts", "item_id", "name", "tier", "ench", "quality", "city", "buy", "bm_net", "profit", "roi",
          "age_min", "volume", "mode"}},
        {"prices", {"item_id", "quality", "city", "sell_min", "buy_max", "updated"}},
        {"trades", {"id", "character", "type", "item_id", "name", "qty", "price", "city", "ts", "comment"}},
        {"favorites", {"item_id", "added"}},
        {"profiles",
         {"id", "name", "premium", "slots", "transport", "max_weight", "home_city", "bag", "buy_city", "base_carry"}},
        {"deals",
         {"id", "character", "item_id", "name", "qty", "buy_price", "buy_city", "buy_ts", "list_price", "list_ts",
          "sold_price", "sold_ts", "status", "comment"}},
        {"live_orders",
         {"order_id", "item_id", "location_id", "quality", "enchantment", "price_silver", "amount", "auction_type",
          "expires", "first_seen", "last_seen", "source"}},
        {"live_gold", {"ts", "price"}},
        {"live_stats", {"topic", "count", "last_at"}},
        {"deal_predictions", {"deal_id", "bm_net", "unit_profit", "quality", "recorded"}},
        {"sell_signals_shown", {"deal_id", "order_id", "shown"}},
        {"notices",
         {"id", "mail_id", "kind", "character_id", "character", "item_id", "location_id", "amount", "unit_price",
          "sold", "expires", "received", "state", "deal_id", "source_id", "before"}},
    };
    for (const auto& [table, expected] : columns)
        EXPECT_EQ(column_names(t.db(), table), expected) << table.toStdString();

    // The journal mode is kept in the file, but synchronous belongs to a connection, so it can
    // only be checked through the store's own one.
    EXPECT_EQ(t->raw().query(QStringLiteral("PRAGMA journal_mode"))[0][0].toString(), QStringLiteral("wal"));
    EXPECT_EQ(t->raw().query(QStringLiteral("PRAGMA synchronous"))[0][0].toLongLong(), 1); // NORMAL
}

TEST(DatabaseSchema, AnOlderFileGetsTheBlackMarketBuyOrderIndex)
{
    TempDatabase t;
    // Dropping the index stands in for a file written before it existed; the reopen then has to
    // add it to a table that is already there.
    t->raw().execute(QStringLiteral("DROP INDEX idx_live_bm_buy"));
    ASSERT_FALSE(schema_objects(t.db(), "index").contains(QStringLiteral("idx_live_bm_buy")));
    t.reopen();
    EXPECT_TRUE(schema_objects(t.db(), "index").contains(QStringLiteral("idx_live_bm_buy")));
    // The count of the live page's status is answered from it.
    const korvane::Rows plan =
        t->raw().query(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM live_orders"
                                      " WHERE location_id = '3003' AND auction_type = 'request'"));
    ASSERT_FALSE(plan.isEmpty());
    // A row of EXPLAIN QUERY PLAN is id, parent, an unused number and the detail text, so position
    // 3 holds the sentence that names the index.
    EXPECT_TRUE(plan[0].at(3).toString().contains(QStringLiteral("idx_live_bm_buy")))
        << plan[0].at(3).toString().toStdString();
}

// Opening must be repeatable: the steps that create and migrate run against a file that already
// has everything.
TEST(DatabaseSchema, OpeningAgainChangesNothing)
{
    TempDatabase t;
    t->settings().set(QStringLiteral("server"), QStringLiteral("Asia"));
    // Collects the stored CREATE statements. Automatic indexes have no SQL text and come out as
    // empty strings, but they still count towards the length of the list.
    const auto dump = [&] {
        QStringList sql;
        for (const Row& r : t->raw().query(QStringLiteral("SELECT sql FROM sqlite_master ORDER BY name")))
            sql << r[0].toString();
        return sql;
    };
    const QStringList before = dump();
    t.reopen();
    EXPECT_EQ(dump(), before);
    // The schema could look the same after tables were dropped and made anew; the surviving
    // setting rules that out.
    EXPECT_EQ(t->settings().get(QStringLiteral("server")), QVariant(QStringLiteral("Asia")));
}

// Starts from a hand-made file with four tables in an earlier shape, one or more rows in each, and
// checks both the new columns and what happened to the old rows.
TEST(DatabaseSchema, OldFileGainsMigratedColumnsWithDefaultsAndForgetsIdNames)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("korvane.db"));
    write_raw(path, R"sql(
        CREATE TABLE scans (id INTEGER PRIMARY KEY AUTOINCREMENT, started TEXT, finished TEXT,
                            found INTEGER DEFAULT 0, params TEXT);
        CREATE TABLE flips (id INTEGER PRIMARY KEY AUTOINCREMENT, scan_id INTEGER, ts TEXT, item_id TEXT,
                            name TEXT, tier TEXT, ench INTEGER, quality INTEGER, city TEXT, buy INTEGER,
                            bm_net INTEGER, profit INTEGER, roi REAL, age_min INTEGER, volume INTEGER);
        CREATE TABLE profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE, premium INTEGER DEFAULT 1,
                               slots INTEGER DEFAULT 48, transport TEXT DEFAULT 'Пешком',
                               max_weight REAL DEFAULT 300, home_city TEXT DEFAULT 'Lymhurst');
        CREATE TABLE items (item_id TEXT PRIMARY KEY, name_ru TEXT, name_en TEXT);
        INSERT INTO scans (started, found, params) VALUES ('2024-05-01T10:00:00', 3, '{}');
        INSERT INTO flips (scan_id, item_id, profit) VALUES (1, 'T4_BAG', 100);
        INSERT INTO profiles (name) VALUES ('old');
        INSERT INTO items VALUES ('T4_BAG', 'Сумка', 'T4_BAG');
        INSERT INTO items VALUES ('T5_BAG', 'T5_BAG', 'Bag');
        INSERT INTO items VALUES ('T6_BAG', 'TX_BAG', 'T6BAG');
    )sql");

    // The constructor does the migration; everything below reads its result.
    Database db(path);
    // The old scans table has five columns and the old profiles table seven, so mid(5) and mid(7)
    // leave exactly the ones the migration appended, in the order it added them.
    EXPECT_EQ(column_names(db, QStringLiteral("scans")).mid(5), (QStringList{"checked", "version", "outcome"}));
    EXPECT_EQ(column_names(db, QStringLiteral("flips")).last(), QStringLiteral("mode"));
    EXPECT_EQ(column_names(db, QStringLiteral("profiles")).mid(7), (QStringList{"bag", "buy_city", "base_carry"}));

    const auto scan = db.raw().one(QStringLiteral("SELECT checked, version, found FROM scans"));
    ASSERT_TRUE(scan);
    // The row was written before the column existed, so the 0 comes from the default of the new
    // column. The version has no default and stays null, while the old count of 3 is kept.
    EXPECT_EQ((*scan)["checked"], QVariant(qint64(0)));
    EXPECT_TRUE((*scan)["version"].isNull());
    EXPECT_EQ((*scan)["found"], QVariant(qint64(3)));
    EXPECT_EQ(db.raw().one(QStringLiteral("SELECT mode FROM flips"))->at(0).toString(), QStringLiteral("instant"));
    const auto profile = db.raw().one(QStringLiteral("SELECT bag, buy_city, base_carry FROM profiles"));
    EXPECT_EQ((*profile)["bag"].toString(), QStringLiteral("Без сумки"));
    EXPECT_EQ((*profile)["buy_city"].toString(), QStringLiteral("Все города"));
    EXPECT_EQ((*profile)["base_carry"], QVariant(30.0));

    // A name that is an item id (T, one digit, underscore) is forgotten; anything else stays.
    const struct {
        const char* id;
        std::optional<QString> ru, en;
    } names[] = {
        {"T4_BAG", QStringLiteral("Сумка"), std::nullopt},
        {"T5_BAG", std::nullopt, QStringLiteral("Bag")},
        {"T6_BAG", QStringLiteral("TX_BAG"), QStringLiteral("T6BAG")},
    };
    // T4_BAG loses its English name, which is its own id, and T5_BAG its Russian one. T6_BAG keeps
    // both: "TX_BAG" has no digit after the T, and "T6BAG" has no underscore after the digit.
    for (const auto& n : names) {
        EXPECT_EQ(db.names().get_name(QString::fromLatin1(n.id), QStringLiteral("RU-RU")), n.ru) << n.id;
        EXPECT_EQ(db.names().get_name(QString::fromLatin1(n.id), QStringLiteral("EN-US")), n.en) << n.id;
    }
}

TEST(DatabaseOpen, FileThatIsNotADatabaseThrowsAndIsLeftAsItWas)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("korvane.db"));
    QByteArray junk("This is a text file, not a database.\n");
    junk = junk.repeated(200);
    {
        // The inner block closes the file, which flushes the text to disk before the store tries
        // to open it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    // The junk is 37 bytes repeated 200 times, 7400 in all, so the store meets a full but wrong
    // header and not a short or empty file, which SQLite would accept as a new database.
    EXPECT_THROW(Database db(path), DbError);
    EXPECT_EQ(file_bytes(path), junk);
    // A log beside the file would mean that opening had begun to write before it found out that
    // this is no database.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral("-wal")));
}

// SQLite creates a missing file but not the folders above it, and the store has to report that
// instead of making them.
TEST(DatabaseOpen, UncreatableFileThrows)
{
    TempProgramDir dir;
    EXPECT_THROW(Database db(dir.file(QStringLiteral("missing/folder/korvane.db"))), DbError);
}

// The write-ahead log goes back into the file on a connection of its own while the store
// stays open and writes on: the file grows with what was written, the log is reused from
// its start instead of growing with every commit, and everything is there when reopened.
TEST(DatabaseOpen, TheLogGoesBackIntoTheFileWhileTheStoreWrites)
{
    TempProgramDir dir;
    const QString path = dir.file(QStringLiteral("korvane.db"));
    constexpr int COMMITS = 400;
    {
        Database db(path);
        // The size after the schema is in place; growth is measured from here.
        const qint64 empty = QFileInfo(path).size();
        // Each execute is a commit of its own, so the log gets 400 separate chances to be copied
        // back. The text is plain ASCII, one byte for each character, which makes the size easy to
        // predict.
        for (int i = 0; i < COMMITS; ++i)
            db.raw().execute(QStringLiteral("INSERT INTO settings VALUES (?, ?)"),
                             {QStringLiteral("k%1").arg(i), QString(20000, QChar(u'a' + i % 26))});
        // All of it, in time: the values alone are 8 MB.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The copying runs beside the writes, so the size is polled with a time limit. A new
        // QFileInfo is made for each look because an existing one may answer from its cache.
        while (QFileInfo(path).size() < empty + COMMITS * 20000 && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(20);
        ASSERT_GE(QFileInfo(path).size(), empty + COMMITS * 20000) << "the log did not go back into the file";
        // Once the log has gone back whole, the next commit starts it again from its start.
        QThread::msleep(100);
        db.settings().set(QStringLiteral("last"), 1);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
        sqlite3_exec(other, "PRAGMA schema_version", nullptr, nullptr, nullptr); // finds the log
        // Starting at -1 lets the check for at least one frame fail if the call below never fills
        // the values in.
        int frames = -1, copied = -1;
        // The store's own checkpointer may hold the log for a moment on a loaded machine.
        int rc = SQLITE_BUSY;
        for (int tries = 0; tries < 100 && rc == SQLITE_BUSY; ++tries) {
            // A passive checkpoint does not wait for readers or writers and reports how many
            // frames the log holds, which is the number wanted here.
            rc = sqlite3_wal_checkpoint_v2(other, nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
            if (rc == SQLITE_BUSY)
                QThread::msleep(20);
        }
        EXPECT_EQ(rc, SQLITE_OK);
        sqlite3_close(other);
        EXPECT_GE(frames, 1);
        // Without a restart the log would hold all 400 commits. Their 8,000,000 bytes need more
        // than 120 frames even at SQLite's largest page size of 65536 bytes, while the single
        // small commit of "last" needs just a few.
        EXPECT_LT(frames, 20) << "the log was never started again";
    }
    Database again(path);
    // The pattern leaves out the "last" row, so the count must be exactly the 400 rows of the
    // loop.
    EXPECT_EQ(again.raw().one(QStringLiteral("SELECT COUNT(*) FROM settings WHERE key LIKE 'k%'"))->at(0).toInt(),
              COMMITS);
}

TEST(DatabaseAccess, ParametersAreStoredWithTheirSqliteTypesAndReadBack)
{
    TempDatabase t;
    // A column declared without a type has no affinity, so SQLite keeps the storage class that was
    // bound and typeof shows what the binding code chose.
    t->raw().execute(QStringLiteral("CREATE TABLE v (x)"));
    const qint64 big = (qint64(1) << 62) + 1; // a double would lose the last bit
    // SQLite has one integer type, so bool, int and uint all come back as qint64. A null QString
    // is stored as empty text and not as NULL, while an invalid or typed null variant becomes
    // NULL. The blob has a zero byte inside, hence its explicit length of 6.
    const struct {
        const char* label;
        QVariant in;
        const char* type;
        QVariant out;
    } cases[] = {
        {"invalid", QVariant(), "null", QVariant()},
        {"null of a type", QVariant(QMetaType::fromType<qint64>()), "null", QVariant()},
        {"true", QVariant(true), "integer", QVariant(qint64(1))},
        {"false", QVariant(false), "integer", QVariant(qint64(0))},
        {"int", QVariant(-7), "integer", QVariant(qint64(-7))},
        {"uint", QVariant(4000000000u), "integer", QVariant(qint64(4000000000LL))},
        {"int64", QVariant(big), "integer", QVariant(big)},
        {"double", QVariant(2.5), "real", QVariant(2.5)},
        {"text", QVariant(QStringLiteral("Все города")), "text", QVariant(QStringLiteral("Все города"))},
        {"empty text", QVariant(QString()), "text", QVariant(QString())},
        {"blob", QVariant(QByteArray("\x89PNG\0\1", 6)), "blob", QVariant(QByteArray("\x89PNG\0\1", 6))},
    };
    for (const auto& c : cases) {
        t->raw().execute(QStringLiteral("DELETE FROM v"));
        t->raw().execute(QStringLiteral("INSERT INTO v VALUES (?)"), {c.in});
        const auto row = t->raw().one(QStringLiteral("SELECT typeof(x), x FROM v"));
        ASSERT_TRUE(row) << c.label;
        EXPECT_EQ(row->at(0).toString(), QString::fromLatin1(c.type)) << c.label;
        // The types are compared on their own because QVariant treats numbers of different types
        // as equal, so an int 1 would pass for a qint64 1.
        EXPECT_EQ(row->at(1).metaType(), c.out.metaType()) << c.label;
        EXPECT_EQ(row->at(1), c.out) << c.label;
    }
}

TEST(DatabaseAccess, RowsReadByNameAndPosition)
{
    TempDatabase t;
    const auto cursor = t->raw().execute(QStringLiteral("INSERT INTO favorites VALUES (?, ?)"),
                                         {QStringLiteral("T4_BAG"), QStringLiteral("2024-05-01T10:00:00")});
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->rowcount, 1);
    EXPECT_GT(cursor->lastrowid, 0);
    const Row row = *t->raw().one(QStringLiteral("SELECT item_id, added FROM favorites"));
    EXPECT_EQ(row.columns(), (QStringList{"item_id", "added"}));
    EXPECT_EQ(row[0], row["item_id"]);
    EXPECT_EQ(row[1].toString(), QStringLiteral("2024-05-01T10:00:00"));
    // An unknown column name and a position past the end both give an invalid value instead of an
    // error; this row has two columns, so 5 is out of range.
    EXPECT_FALSE(row["nope"].isValid());
    EXPECT_FALSE(row[5].isValid());
    EXPECT_EQ(row.to_map().value(QStringLiteral("added")), row["added"]);
    // No matching row is an empty optional, unlike a failed statement, which throws.
    EXPECT_FALSE(t->raw().one(QStringLiteral("SELECT * FROM favorites WHERE item_id = ?"), {QStringLiteral("x")}));
}

TEST(DatabaseAccess, MisuseAndStatementErrorsReachTheCaller)
{
    TempDatabase t;
    // The parameter count must match the placeholders exactly in both directions. Text after the
    // first statement is refused, so the DELETE in the fifth case does not get dropped without
    // notice.
    const struct {
        const char* label;
        const char* sql;
        QVariantList params;
    } cases[] = {
        {"syntax", "SELEC 1", {}},
        {"unknown table", "SELECT * FROM nowhere", {}},
        {"too few parameters", "SELECT ?, ?", {1}},
        {"too many parameters", "SELECT ?", {1, 2}},
        {"second statement", "SELECT 1; DELETE FROM settings", {}},
        {"unsupported parameter", "SELECT ?", {QVariant(QStringList{"a"})}},
        {"constraint", "INSERT INTO trades (type) VALUES ('gift')", {}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(t->raw().execute(QString::fromLatin1(c.sql), c.params), DbError) << c.label;
    }
    // Trailing blanks, semicolons and comments are not a second statement.
    EXPECT_NO_THROW(t->raw().query(QStringLiteral("SELECT 1; -- done\n /* really */ ;")));
}

// A batch is one transaction. In the second call C goes in and A then collides with the row
// already stored; in the third D goes in and the next row lacks a parameter. C and D must both be
// rolled back.
TEST(DatabaseAccess, ExecutemanyCommitsTheBatchOrNothing)
{
    TempDatabase t;
    const QString sql = QStringLiteral("INSERT INTO favorites VALUES (?, ?)");
    t->raw().executemany(sql, {{QStringLiteral("A"), QStringLiteral("t")}, {QStringLiteral("B"), QStringLiteral("t")}});
    EXPECT_THROW(t->raw().executemany(
                     sql, {{QStringLiteral("C"), QStringLiteral("t")}, {QStringLiteral("A"), QStringLiteral("dup")}}),
                 DbError);
    EXPECT_THROW(t->raw().executemany(sql, {{QStringLiteral("D"), QStringLiteral("t")}, {QStringLiteral("E")}}),
                 DbError);

    t.reopen(); // what reached the file, not what one connection still holds
    // The two rows are A and B from the first batch.
    EXPECT_EQ(t->raw().query(QStringLiteral("SELECT item_id FROM favorites ORDER BY item_id")).size(), 2);
    EXPECT_FALSE(t->raw().one(QStringLiteral("SELECT 1 FROM favorites WHERE item_id IN ('C', 'D')")));
    // The connection is usable afterwards: no transaction was left open.
    t->raw().execute(sql, {QStringLiteral("F"), QStringLiteral("t")});
    // Had a failed batch left its transaction open, F would be visible on the old connection but
    // lost when that one closed.
    t.reopen();
    EXPECT_TRUE(t->raw().one(QStringLiteral("SELECT 1 FROM favorites WHERE item_id = 'F'")));
}

// Compares the exact text in the table as well as the value read back, because the stored form is
// itself part of the contract.
TEST(DatabaseSettings, ValuesRoundTripAsStandardJson)
{
    TempDatabase t;
    // Doubles of this size are 128 apart, so the final 1 survives only if the number stays an
    // integer all the way through.
    const qint64 ticks = 638500000000000001LL;
    const struct {
        const char* label;
        QVariant value;
        const char* stored;
    } cases[] = {
        {"true", true, "true"},
        {"false", false, "false"},
        {"zero", 0, "0"},
        {"whole", 12, "12"},
        {"big whole", ticks, "638500000000000001"},
        {"fraction", 2.5, "2.5"},
        {"whole double", 2.0, "2.0"},
        {"negative", -0.25, "-0.25"},
        {"text", QStringLiteral("Europe"), "\"Europe\""},
        {"cyrillic", QStringLiteral("Все"), "\"Все\""},
        {"empty text", QString(), "\"\""},
        {"quotes", QStringLiteral("C:\\a \"b\"\n"), "\"C:\\\\a \\\"b\\\"\\n\""},
        {"list", QVariantList{1, QStringLiteral("x")}, "[1, \"x\"]"},
    };
    for (const auto& c : cases) {
        // Every case uses the same key, so each set also overwrites the value before it.
        t->settings().set(QStringLiteral("k"), c.value);
        EXPECT_EQ(t->raw().one(QStringLiteral("SELECT value FROM settings WHERE key = 'k'"))->at(0).toString(),
                  QString::fromUtf8(c.stored))
            << c.label;
        const QVariant back = t->settings().get(QStringLiteral("k"), QStringLiteral("fallback"));
        // JSON does not record the width of an integer: an int is read back as qint64, and the
        // expected value is widened to match.
        EXPECT_EQ(back, c.value.typeId() == QMetaType::Int ? QVariant(c.value.toLongLong()) : c.value) << c.label;
        // The ".0" in the stored "2.0" is what keeps a whole double a double. Equality alone would
        // not notice if an integer 2 came back, so the type is checked too.
        if (c.value.typeId() == QMetaType::Double) {
            EXPECT_EQ(back.typeId(), QMetaType::Double) << c.label;
        }
    }
    EXPECT_EQ(t->raw().query(QStringLiteral("SELECT * FROM settings")).size(), 1); // replaced, not added
}

// Reads text that set did not write. The default of 5 is for a missing row only: a stored null
// gives an invalid value, and text that is not one whole JSON value comes back unchanged.
TEST(DatabaseSettings, StoredTextIsDecodedOrReturnedAsIs)
{
    TempDatabase t;
    const struct {
        const char* label;
        std::optional<QString> stored; // nullopt: no row
        QVariant expected;
    } cases[] = {
        {"no row gives the default", std::nullopt, QVariant(5)},
        {"not JSON is the text", QStringLiteral("Europe"), QVariant(QStringLiteral("Europe"))},
        {"half JSON is the text", QStringLiteral("[1, 2"), QVariant(QStringLiteral("[1, 2"))},
        {"two values are the text", QStringLiteral("1, 2"), QVariant(QStringLiteral("1, 2"))},
        {"JSON null is absent", QStringLiteral("null"), QVariant()},
        {"whole with blanks", QStringLiteral(" 8080 "), QVariant(qint64(8080))},
        {"exponent is a fraction", QStringLiteral("1e3"), QVariant(1000.0)},
        {"beyond int64 is a double", QStringLiteral("99999999999999999999"), QVariant(1e20)},
        {"escaped cyrillic", QStringLiteral("\"\\u0412\\u0441\\u0435\""), QVariant(QStringLiteral("Все"))},
        {"object", QStringLiteral("{\"a\": true}"), QVariant(QVariantMap{{"a", true}})},
        {"empty text", QString(""), QVariant(QString(""))},
    };
    for (const auto& c : cases) {
        t->raw().execute(QStringLiteral("DELETE FROM settings"));
        // The table has just been emptied, so skipping the insert is what makes the "no row" case.
        if (c.stored)
            t->raw().execute(QStringLiteral("INSERT INTO settings VALUES ('k', ?)"), {*c.stored});
        const QVariant got = t->settings().get(QStringLiteral("k"), 5);
        EXPECT_EQ(got.isValid(), c.expected.isValid()) << c.label;
        EXPECT_EQ(got, c.expected) << c.label;
    }
}

// Without a locale get_name reads the Russian column, and it does not fall back to the English one
// when that is empty.
TEST(DatabaseCache, NamesPerLocaleAndIcons)
{
    TempDatabase t;
    const QString id = QStringLiteral("T4_BAG@1");
    EXPECT_FALSE(t->names().get_name(id));
    t->names().save_name(id, QStringLiteral("EN-US"), QStringLiteral("Adept's Bag"));
    EXPECT_FALSE(t->names().get_name(id)); // only the English column is set
    t->names().save_name(id, QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    // "ru" and "RU-RU" lead to the same column, so this save replaces the one before it.
    t->names().save_name(id, QStringLiteral("ru"), QStringLiteral("Сумка знатока"));
    EXPECT_EQ(t->names().get_name(id), QStringLiteral("Сумка знатока"));
    EXPECT_EQ(t->names().get_name(id, QStringLiteral("EN-US")), QStringLiteral("Adept's Bag"));
    t->names().save_name(id, QStringLiteral("EN-US"), QString());
    EXPECT_FALSE(t->names().get_name(id, QStringLiteral("EN-US"))); // an empty name counts as none

    EXPECT_FALSE(t->names().get_icon(id));
    // The length of 10 is given because the data ends in two zero bytes; without it the array
    // would stop at the first of them.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0", 10);
    t->names().save_icon(id, QByteArray("old"));
    t->names().save_icon(id, png);
    EXPECT_EQ(t->names().get_icon(id), png);
    // An id asked for twice gives one entry, and an id without an icon is left out instead of
    // mapped to empty bytes.
    EXPECT_EQ(t->names().get_icons({id, QStringLiteral("T9_NONE"), id}), (QHash<QString, QByteArray>{{id, png}}));
}

// After close each call gives its empty answer instead of throwing: no rows, an empty optional,
// the caller's default or an empty path. Code that still holds the store during shutdown can rely
// on this.
TEST(DatabaseClose, EveryOperationIsEmptyAfterClose)
{
    TempDatabase t;
    t->settings().set(QStringLiteral("k"), 1);
    t->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    t->close();
    t->close(); // a second close is harmless
    EXPECT_TRUE(t->is_closed());
    EXPECT_TRUE(t->raw().query(QStringLiteral("SELECT * FROM settings")).isEmpty());
    EXPECT_FALSE(t->raw().one(QStringLiteral("SELECT 1")));
    EXPECT_FALSE(t->raw().execute(QStringLiteral("DELETE FROM settings")));
    EXPECT_NO_THROW(t->raw().executemany(QStringLiteral("DELETE FROM settings"), {{}}));
    EXPECT_EQ(t->settings().get(QStringLiteral("k"), 5), QVariant(5));
    t->settings().set(QStringLiteral("k"), 2);
    EXPECT_FALSE(t->names().get_name(QStringLiteral("T4_BAG")));
    EXPECT_TRUE(t->backup().isEmpty());

    t.reopen();
    // The value is still the 1 set before close, so neither the DELETE nor the set to 2 got
    // through.
    EXPECT_EQ(t->settings().get(QStringLiteral("k")), QVariant(qint64(1))); // nothing was written
}

// One thread writes and reads in a loop while the other closes the store. A call may land before,
// during or after the close, and none may throw.
TEST(DatabaseClose, CallsFromAnotherThreadRacingCloseNeverFail)
{
    TempDatabase t;
    Database& db = t.db();
    std::atomic<bool> failed{false};
    std::atomic<int> after_close_results{0};
    std::atomic<bool> closed{false};
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            try {
                // Read before the two calls: only if close had already returned must get give the
                // default. If the close falls in between, either answer is right. The default -1
                // cannot be confused with a stored value, as i is never negative.
                const bool was_closed = closed.load();
                db.settings().set(QStringLiteral("n"), i);
                const QVariant v = db.settings().get(QStringLiteral("n"), -1);
                if (was_closed && v != QVariant(-1))
                    ++after_close_results;
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // turned into a flag for the main thread.
                failed = true;
            }
            // The worker makes at least 202 passes even if it starts late, so there are calls
            // after the close as well.
            if (closed && i > 200)
                break;
        }
    });
    QThread::msleep(5);
    db.close();
    // Set only once close has returned, which is what lets the worker treat the flag as proof.
    closed = true;
    worker.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(after_close_results, 0);
}

TEST(DatabaseBackup, CopiesTheOpenDatabase)
{
    TempDatabase t;
    // The backup is named after the clock to the second, so the time is fixed to make the path
    // predictable.
    t.fix_clock(QDateTime(QDate(2024, 5, 1), QTime(13, 45, 7)));
    t->settings().set(QStringLiteral("server"), QStringLiteral("Asia"));
    const QString path = t->backup();
    EXPECT_EQ(path, QDir(t.dir().path()).filePath(QStringLiteral("backups/backup_2024-05-01_13-45-07.db")));
    // Opened through the store itself while the original is still open, which shows that the copy
    // is a complete database of its own.
    Database copy(path);
    EXPECT_EQ(copy.settings().get(QStringLiteral("server")), QVariant(QStringLiteral("Asia")));
}

TEST(DatabaseBackup, RotationKeepsTheNewestAndSkipsWhatCannotGo)
{
    TempDatabase t;
    const QDir folder(QDir(t.dir().path()).filePath(QStringLiteral("backups")));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    // Days are padded to two digits, so that sorting by name is the same as sorting by date.
    const auto name = [](int day) {
        return QStringLiteral("backup_2024-04-%1_10-00-00.db").arg(day, 2, 10, QLatin1Char('0'));
    };
    for (int day = 1; day <= 11; ++day) {
        QFile f(folder.filePath(name(day)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile other(folder.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    t.fix_clock(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0)));
    // The eleven files and the new one make twelve. Keeping ten removes days 01 and 02 and leaves
    // days 03 to 11 plus the new backup, which counts towards the limit.
    const QString newest = QFileInfo(t->backup(10)).fileName();
    QStringList expected;
    for (int day = 3; day <= 11; ++day)
        expected << name(day);
    expected << newest;
    EXPECT_EQ(folder.entryList({QStringLiteral("backup_*")}, QDir::Files, QDir::Name), expected);
    EXPECT_TRUE(folder.exists(QStringLiteral("notes.txt")));

    // A second backup within the same second replaces the first.
    t->settings().set(QStringLiteral("marker"), 1);
    // The clock has not moved, so the name is the same. The unchanged list also shows that
    // replacing a file does not push out an older one.
    t->backup(10);
    EXPECT_EQ(folder.entryList({QStringLiteral("backup_*")}, QDir::Files, QDir::Name), expected);
    // The marker was set after the first backup, so finding it proves that the content was
    // replaced and not just kept.
    EXPECT_EQ(Database(folder.filePath(newest)).settings().get(QStringLiteral("marker")), QVariant(qint64(1)));

    // An entry that cannot be deleted (a non-empty folder) stays; the rest rotate as usual.
    ASSERT_TRUE(folder.mkpath(QStringLiteral("backup_2000-01-01_00-00-00.db/inner")));
    t.fix_clock(QDateTime(QDate(2024, 5, 2), QTime(12, 0, 0)));
    t->backup(3);
    const QStringList left =
        folder.entryList({QStringLiteral("backup_*")}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Keeping three leaves day 11, the backup of May 1 and that of May 2. The folder from 2000 is
    // the oldest and due to go, but it stays as a fourth entry without stopping the removal of
    // days 03 to 10.
    EXPECT_EQ(left, (QStringList{"backup_2000-01-01_00-00-00.db", name(11), newest, "backup_2024-05-02_12-00-00.db"}));
}

TEST(DatabaseBackup, KeepBelowOneStillKeepsTheNewBackup)
{
    TempDatabase t;
    t.fix_clock(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0)));
    t->backup(0);
    // One second later gives a second file name; with the same time the first backup would simply
    // be replaced and rotation would not be tested.
    t.fix_clock(QDateTime(QDate(2024, 5, 1), QTime(12, 0, 1)));
    const QString path = t->backup(0);
    const QDir folder(QFileInfo(path).absolutePath());
    // A limit of 0 acts like 1: the earlier backup is removed, but the one just made remains. The
    // listing has no name filter, so a leftover side file would also fail the test.
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
}
