/*
 * Runs the scan store against a real temporary database, one or more per test, so no test sees
 * another's rows. Data goes in through scans() or names(), or through raw SQL where a test needs
 * rows with chosen ids, times or nulls. It is then checked through the store's own read methods or
 * row by row through raw(). Stored times come from the store's clock, so a test that checks them
 * must call fix_clock before the write. Some tests close the database halfway and reopen it to see
 * what was really written.
 */
#include "storage/database.h"
#include "storage/json_text.h"
#include "storage/raw_sql.h"
#include "temp_database.h"

#include <gtest/gtest.h>

using korvane::DbError;
using korvane::Flip;
using korvane::ItemHistoryPoint;
using korvane::PriceRow;
using korvane::Row;
using korvane::Rows;
using korvane::ScanFlip;
using korvane::ScanListEntry;
using korvane::test::TempDatabase;

namespace {

// The tests spell this moment out again as the text 2024-05-20T12:00:00, so a change here must be
// made there too.
const QDateTime NOW(QDate(2024, 5, 20), QTime(12, 0, 0));

// Keeps the money fields consistent with each other: profit 150 gives bm 1150 and bm_gross 1350 on
// a buy of 1000. pct is taken as given and not derived from them, so a test can rank flips
// differently by profit and by percentage. volume and mode keep the defaults of Flip.
Flip flip(const char* item, qint64 profit, double pct, const char* name = "Сумка")
{
    Flip f;
    f.item_id = QString::fromLatin1(item);
    // The names are Cyrillic and need UTF-8 decoding, while the item ids are plain ASCII and
    // Latin-1 is enough for them.
    f.name = QString::fromUtf8(name);
    f.tier = QStringLiteral("T4");
    f.quality = 2;
    f.city = QStringLiteral("Martlock");
    f.buy = 1000;
    f.bm = 1000 + profit;
    f.bm_gross = 1200 + profit;
    f.profit = profit;
    f.pct = pct;
    f.age = 7;
    return f;
}

// Keeps the order of the rows, so a comparison with an expected list also checks the sorting. A
// null cell becomes 0.
QList<qint64> ids(const Rows& rows, const char* column = "id")
{
    QList<qint64> out;
    for (const Row& r : rows)
        out << r[column].toLongLong();
    return out;
}

} // namespace

// Qualities are a set, and the store writes them as sorted text in braces whatever order or list
// type they arrive in. Both input forms are covered: QList<int> here and QVariantList in the
// second scan.
TEST(ScanStore, StartScanStoresParamsAsJsonWithQualitiesAsText)
{
    TempDatabase t;
    t.fix_clock(NOW);
    const QVariantMap params{{"category", QStringLiteral("Все")},
                             {"qualities", QVariant::fromValue(QList<int>{3, 1, 2})},
                             {"min_profit", 1000},
                             {"premium", true}};
    const qint64 id = t->scans().start_scan(params, 6300, QStringLiteral("1.7.0"));
    EXPECT_GT(id, 0);
    const Row row = *t->raw().one(QStringLiteral("SELECT * FROM scans WHERE id = ?"), {id});
    EXPECT_EQ(row["started"].toString(), QStringLiteral("2024-05-20T12:00:00"));
    // A scan that has only been started has a null finish time, but its found count is already 0
    // and not null.
    EXPECT_TRUE(row["finished"].isNull());
    EXPECT_EQ(row["found"].toLongLong(), 0);
    EXPECT_EQ(row["checked"].toLongLong(), 6300);
    EXPECT_EQ(row["version"].toString(), QStringLiteral("1.7.0"));
    const QString text = row["params"].toString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"Все\""))) << text.toStdString();
    const QVariantMap back = korvane::from_json_text(text)->toMap();
    // The input was 3, 1, 2, so this also proves the sorting.
    EXPECT_EQ(back.value(QStringLiteral("qualities")).toString(), QStringLiteral("{1, 2, 3}"));
    EXPECT_EQ(back.value(QStringLiteral("min_profit")), QVariant(qint64(1000)));

    // The same set given as a plain list of numbers, and no version.
    const qint64 second = t->scans().start_scan({{"qualities", QVariantList{5, 4}}});
    const Row r2 = *t->raw().one(QStringLiteral("SELECT params, checked, version FROM scans WHERE id = ?"), {second});
    // Compares the whole text, which pins the spacing after the colon and the comma as well as the
    // order: 5, 4 becomes {4, 5}.
    EXPECT_EQ(r2["params"].toString(), QStringLiteral("{\"qualities\": \"{4, 5}\"}"));
    // Leaving out the last two arguments stores 0 for checked and null for version, so an unknown
    // version differs from an empty one.
    EXPECT_EQ(r2["checked"].toLongLong(), 0);
    EXPECT_TRUE(r2["version"].isNull());
}

// Covers the three states a listed scan can be in: finished with no flips, finished with flips,
// and never finished.
TEST(ScanStore, ScanListAggregatesAndFinishedCount)
{
    TempDatabase t;
    t.fix_clock(NOW);
    const qint64 empty = t->scans().start_scan({});
    t->scans().finish_scan(empty, 0);
    const qint64 full = t->scans().start_scan({});
    t->scans().add_flip(full, flip("T4_BAG", 100, 10.0, "Малая"));
    t->scans().add_flip(full, flip("T5_BAG", 300, 30.0, "Лучшая"));
    // Has the highest percentage but not the highest profit. The best flip is chosen by profit, so
    // the 300 of T5_BAG must win over this one.
    t->scans().add_flip(full, flip("T6_BAG", 200, 50.0, "Средняя"));
    t->scans().finish_scan(full, 3);
    const qint64 running = t->scans().start_scan({}); // the program ended during this one

    const QList<ScanListEntry> list = t->scans().scan_list();
    QList<qint64> list_ids;
    for (const ScanListEntry& e : list)
        list_ids << e.id;
    // The newest scan comes first. This has to be an ASSERT because the cases below index into the
    // list.
    ASSERT_EQ(list_ids, (QList<qint64>{running, full, empty}));
    // An empty QVariant stands for a value that is absent. The average for the full scan is (10 +
    // 30 + 50) / 3 = 30, and a scan without flips has no average at all instead of 0.
    const struct {
        int index;
        QVariant finished, found, avg_roi, best_name, best_profit;
    } cases[] = {
        {0, QVariant(), qint64(0), QVariant(), QVariant(), QVariant()},
        {1, QStringLiteral("2024-05-20T12:00:00"), qint64(3), 30.0, QStringLiteral("Лучшая"), qint64(300)},
        {2, QStringLiteral("2024-05-20T12:00:00"), qint64(0), QVariant(), QVariant(), QVariant()},
    };
    for (const auto& c : cases) {
        const ScanListEntry& r = list[c.index];
        EXPECT_EQ(r.finished, c.finished) << c.index;
        // The optional is turned into a QVariant so that an absent count stays different from a
        // count of 0.
        EXPECT_EQ(r.found ? QVariant(*r.found) : QVariant(), c.found) << c.index;
        EXPECT_EQ(r.avg_roi, c.avg_roi) << c.index;
        EXPECT_EQ(r.best_name ? QVariant(*r.best_name) : QVariant(), c.best_name) << c.index;
        EXPECT_EQ(r.best_profit, c.best_profit) << c.index;
    }
    // Three scans were started but only two finished, and the running one is not counted.
    EXPECT_EQ(t->scans().total_scans(), 2);
    QList<qint64> profits;
    for (const ScanFlip& f : t->scans().scan_flips(full))
        profits << f.profit.value_or(0);
    // The flips were added as 100, 300, 200, so this order can only come from sorting by profit,
    // highest first.
    EXPECT_EQ(profits, (QList<qint64>{300, 200, 100}));
}

// Pins which Flip field lands in which column where the names differ: bm goes to bm_net, pct to
// roi and age to age_min.
TEST(ScanStore, FlipIsMappedToItsRow)
{
    TempDatabase t;
    t.fix_clock(NOW);
    Flip plain = flip("T4_BAG@2", 150, 15.42);
    plain.ench = 2;
    // Differs from the first flip only in volume and mode, the two fields that helper flip()
    // leaves at their defaults.
    Flip live = plain;
    live.volume = 37;
    live.mode = QStringLiteral("order");
    // No scan was started, so neither 0 nor 9 has a row in scans. The store accepts a flip with
    // such a scan id and keeps the id as given.
    t->scans().add_flip(0, plain);
    t->scans().add_flip(9, live);
    const Rows rows = t->raw().query(QStringLiteral("SELECT * FROM flips ORDER BY id"));
    ASSERT_EQ(rows.size(), 2);
    // With no volume set the column is null, and the default mode is stored as instant. bm_net is
    // 1000 + 150 = 1150.
    const QVariantMap expected{{"scan_id", qint64(0)},
                               {"ts", QStringLiteral("2024-05-20T12:00:00")},
                               {"item_id", QStringLiteral("T4_BAG@2")},
                               {"name", QStringLiteral("Сумка")},
                               {"tier", QStringLiteral("T4")},
                               {"ench", qint64(2)},
                               {"quality", qint64(2)},
                               {"city", QStringLiteral("Martlock")},
                               {"buy", qint64(1000)},
                               {"bm_net", qint64(1150)},
                               {"profit", qint64(150)},
                               {"roi", 15.42},
                               {"age_min", qint64(7)},
                               {"volume", QVariant()},
                               {"mode", QStringLiteral("instant")}};
    // Looks up the expected columns by name, so an extra column in the table does not fail the
    // test.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(rows[0][it.key()], it.value()) << it.key().toStdString();
    EXPECT_EQ(rows[1]["scan_id"], QVariant(qint64(9)));
    EXPECT_EQ(rows[1]["volume"], QVariant(qint64(37)));
    EXPECT_EQ(rows[1]["mode"], QVariant(QStringLiteral("order")));
}

// Writes the same flips one at a time under scan 1 and as a batch under scan 2, then compares the
// two sets of rows. The fixed clock is what lets the ts columns match.
TEST(ScanStore, ABatchOfFlipsWritesTheRowsOfSingleWritesInOrder)
{
    TempDatabase t;
    t.fix_clock(NOW);
    Flip live = flip("T5_BAG", 300, 30.0, "Лучшая");
    live.volume = 37;
    live.mode = QStringLiteral("order");
    // One flip has no volume and the default mode, the other sets both, so the batch has to carry
    // a null in one row and a value in the next.
    const korvane::FlipList flips{flip("T4_BAG", 100, 10.0, "Малая"), live};
    for (const Flip& f : flips)
        t->scans().add_flip(1, f);
    t->scans().add_flips(2, flips);
    t->scans().add_flips(3, {}); // nothing to write
    // Leaves out id and scan_id, which differ between the two sets by design. The inner loop below
    // runs to 14, the number of columns named here, and must grow with this list.
    const QString columns = QStringLiteral("ts, item_id, name, tier, ench, quality, city, buy, bm_net, profit, roi,"
                                           " age_min, volume, mode");
    const Rows single =
        t->raw().query(QStringLiteral("SELECT %1 FROM flips WHERE scan_id = 1 ORDER BY id").arg(columns));
    const Rows batch =
        t->raw().query(QStringLiteral("SELECT %1 FROM flips WHERE scan_id = 2 ORDER BY id").arg(columns));
    ASSERT_EQ(batch.size(), 2);
    for (qsizetype r = 0; r < 2; ++r)
        for (qsizetype c = 0; c < 14; ++c)
            EXPECT_EQ(batch[r].at(c), single[r].at(c)) << r << " " << c;
    // Two single rows and two from the batch. The empty batch for scan 3 added none.
    EXPECT_EQ(t->raw().query(QStringLiteral("SELECT id FROM flips")).size(), 4);
}

// The purge removes both prices and flips older than the limit but leaves the scan records alone.
TEST(ScanStore, PurgeByAgeKeepsScansAndNewerData)
{
    TempDatabase t;
    // The cases run from oldest to newest. A days_old of -1 is only a marker for the moment just
    // past the limit: the cut is at 2024-05-06T12:00:00 and that row is stamped 11:59:59, so it
    // must go. A row of exactly 14 days is not covered.
    const struct {
        const char* item;
        int days_old;
        bool kept;
    } cases[] = {
        {"T4_OLD", 20, false}, {"T4_15D", 15, false}, {"T4_14D_1S", -1, false}, // 14 days and one second
        {"T4_13D", 13, true},  {"T4_NEW", 0, true},
    };
    qint64 old_scan = 0;
    for (const auto& c : cases) {
        const QDateTime when = c.days_old >= 0 ? NOW.addDays(-c.days_old) : NOW.addDays(-14).addSecs(-1);
        // The clock is moved before the writes because add_flip and save_price take their
        // timestamps from it.
        t.fix_clock(when);
        const qint64 scan = t->scans().start_scan({});
        // 0 can mean "not set yet" because a started scan gets an id above 0. The first case is
        // the oldest, 20 days back.
        if (!old_scan)
            old_scan = scan;
        t->scans().add_flip(scan, flip(c.item, 10, 1.0));
        t->scans().finish_scan(scan, 1);
        t->scans().save_price(QString::fromLatin1(c.item), 1, QStringLiteral("Martlock"), 500, 0);
    }
    // The purge measures age from the store's clock, so the clock has to be at NOW again before
    // the call.
    t.fix_clock(NOW);
    t->scans().purge_old_prices(14);
    for (const auto& c : cases) {
        const QString item = QString::fromLatin1(c.item);
        // market_price shows whether the price row survived and item_history whether the flip did.
        // Each item has exactly one of both.
        EXPECT_EQ(t->scans().market_price(item).has_value(), c.kept) << c.item;
        EXPECT_EQ(t->scans().item_history(item).size(), c.kept ? 1 : 0) << c.item;
    }
    const Row scan = *t->raw().one(QStringLiteral("SELECT found FROM scans WHERE id = ?"), {old_scan});
    EXPECT_EQ(scan["found"].toLongLong(), 1); // the summary stays, with its count
    // All five scans are still listed, including the three whose flips were purged.
    EXPECT_EQ(t->scans().scan_list().size(), 5);
}

// The market price is the smallest sell_min over all cities and qualities, leaving out the Black
// Market and zero prices. When nothing remains the result is empty and not 0.
TEST(ScanStore, MarketPriceIsTheLowestCitySellOffer)
{
    // In "two cities" the Black Market has the lowest figure, 100, and must be passed over for
    // 4800. In "over all qualities" the cheaper offer has quality 4, so quality must not narrow
    // the search.
    const struct {
        const char* label;
        QList<std::tuple<int, const char*, qint64>> prices; // quality, city, sell_min
        std::optional<qint64> expected;
    } cases[] = {
        {"none stored", {}, std::nullopt},
        {"Black Market only", {{1, "Black Market", 900}}, std::nullopt},
        {"only zero sells", {{1, "Martlock", 0}, {2, "Lymhurst", 0}}, std::nullopt},
        {"two cities", {{1, "Martlock", 5000}, {1, "Lymhurst", 4800}, {1, "Black Market", 100}}, 4800},
        {"over all qualities", {{1, "Martlock", 5000}, {4, "Martlock", 4700}}, 4700},
    };
    for (const auto& c : cases) {
        // A new database for each case, since T4_BAG is used in all of them and the prices of one
        // case would change the result of the next.
        TempDatabase t;
        for (const auto& [quality, city, sell] : c.prices)
            t->scans().save_price(QStringLiteral("T4_BAG"), quality, QString::fromLatin1(city), sell, 10);
        EXPECT_EQ(t->scans().market_price(QStringLiteral("T4_BAG")), c.expected) << c.label;
        // Read together with other items, each keeps its own price.
        t->scans().save_price(QStringLiteral("T5_CAPE"), 1, QStringLiteral("Martlock"), 7, 10);
        // T4_BAG is asked for twice and T6_NONE has no price. A repeated id must do no harm, and
        // an item without a price must be missing from the result.
        const QHash<QString, qint64> many = t->scans().market_prices(
            {QStringLiteral("T4_BAG"), QStringLiteral("T5_CAPE"), QStringLiteral("T4_BAG"), QStringLiteral("T6_NONE")});
        const auto bag = many.constFind(QStringLiteral("T4_BAG"));
        // Uses constFind because value() would return 0 for a missing item and hide the difference
        // between no price and a price of 0.
        EXPECT_EQ(bag != many.cend() ? std::optional<qint64>(*bag) : std::nullopt, c.expected) << c.label;
        EXPECT_EQ(many.value(QStringLiteral("T5_CAPE")), 7) << c.label;
        EXPECT_FALSE(many.contains(QStringLiteral("T6_NONE"))) << c.label;
    }
}

// Item, quality and city form the key of a price. A second save under the same key replaces the
// whole row, so the buy price drops from 4000 to 0 and the older figure is not kept.
TEST(ScanStore, SavePriceKeepsOnlyTheNewest)
{
    TempDatabase t;
    t.fix_clock(NOW.addDays(-1));
    t->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 4000);
    t.fix_clock(NOW);
    t->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5200, 0);
    const Rows rows = t->raw().query(QStringLiteral("SELECT * FROM prices"));
    ASSERT_EQ(rows.size(), 1);
    // Compares by position, so this also fixes the column order of the prices table: item,
    // quality, city, sell, buy, time.
    EXPECT_EQ(rows[0].values(), (QVariantList{QStringLiteral("T4_BAG"), qint64(1), QStringLiteral("Martlock"),
                                              qint64(5200), qint64(0), QStringLiteral("2024-05-20T12:00:00")}));
}

// Four rows go in over one that is already stored, and three remain. The two Martlock rows share a
// key and the later one wins, so 4800 is kept and not 5000.
TEST(ScanStore, SavePricesWritesTheBatchInOrderWithTheStoresClock)
{
    TempDatabase t;
    t.fix_clock(NOW.addDays(-1));
    // This row is a day old. The batch has to replace its prices and also move its time to NOW.
    t->scans().save_price(QStringLiteral("T4_BAG"), 2, QStringLiteral("Lymhurst"), 7000, 6000);
    t.fix_clock(NOW);
    t->scans().save_prices({});
    t->scans().save_prices({{QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5000, 4000},
                            {QStringLiteral("T4_BAG"), 2, QStringLiteral("Lymhurst"), 6500, 0},
                            {QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 4800, 0}, // later row, same key
                            {QStringLiteral("T5_BAG"), 1, QString(), 0, 10}});
    const QString at = QStringLiteral("2024-05-20T12:00:00");
    const Rows rows = t->raw().query(QStringLiteral("SELECT * FROM prices ORDER BY item_id, quality"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].values(), (QVariantList{QStringLiteral("T4_BAG"), qint64(1), QStringLiteral("Martlock"),
                                              qint64(4800), qint64(0), at}));
    EXPECT_EQ(rows[1].values(), (QVariantList{QStringLiteral("T4_BAG"), qint64(2), QStringLiteral("Lymhurst"),
                                              qint64(6500), qint64(0), at}));
    EXPECT_FALSE(rows[2]["city"].isNull()); // an absent city is the empty text, part of the key
    EXPECT_EQ(rows[2]["city"].toString(), QString());
    EXPECT_EQ(rows[2]["updated"].toString(), at);

    // On a closed store the batch is dropped without an exception. The database has to be reopened
    // before the table can be read to confirm that.
    t->close();
    EXPECT_NO_THROW(t->scans().save_prices({{QStringLiteral("T6_BAG"), 1, QStringLiteral("Martlock"), 1, 1}}));
    t.reopen();
    EXPECT_FALSE(t->raw().one(QStringLiteral("SELECT 1 FROM prices WHERE item_id = 'T6_BAG'")).has_value());
}

TEST(ScanStore, ABigBatchKeepsTheLastRowOfEachKeyOrNothingAtAll)
{
    // Rows go many to a statement: repeated keys within one statement and across two, a
    // last statement shorter than the others, and a failure late in the batch.
    TempDatabase t;
    t.fix_clock(NOW);
    // Must stay even. Quality alternates with i, so rows i and i + 50 get the same item and
    // quality only if 50 is even; an odd number would give more keys than KEYS.
    constexpr int KEYS = 50;
    // 135 rows: two runs of 64 and 7 left over. Rows 0 and 50 share a key inside the first run,
    // and row 100 repeats it in the second.
    constexpr int ROWS = 64 * 2 + 7;
    QList<PriceRow> rows;
    // The prices identify the row they came from. Item T4_BAG@10 occurs at i = 10, 60 and 110, so
    // it must end with sell 110 and buy 135 - 110 = 25. A mix of two rows would show in one of the
    // columns.
    for (int i = 0; i < ROWS; ++i)
        rows.append({QStringLiteral("T4_BAG@%1").arg(i % KEYS), 1 + i % 2, QStringLiteral("Martlock"), i, ROWS - i});
    t->scans().save_prices(rows);
    QHash<QPair<QString, qint64>, qint64> last; // the index of each key's last row
    for (int i = 0; i < ROWS; ++i)
        last[{rows[i].item_id, rows[i].quality}] = i;
    const Rows stored = t->raw().query(QStringLiteral("SELECT item_id, quality, sell_min, buy_max FROM prices"));
    ASSERT_EQ(stored.size(), last.size());
    for (const Row& r : stored) {
        // The default of -1 makes a stored key that was never sent fail the next check, since no
        // sell price here is negative.
        const qint64 i = last.value({r["item_id"].toString(), r["quality"].toLongLong()}, -1);
        EXPECT_EQ(r["sell_min"].toLongLong(), i) << r["item_id"].toString().toStdString();
        EXPECT_EQ(r["buy_max"].toLongLong(), ROWS - i);
    }

    // In SQLite, ABORT undoes only the statement that failed and leaves the transaction open. Rows
    // from earlier statements therefore disappear only if save_prices rolls back the whole batch.
    t->raw().execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON prices WHEN NEW.item_id = 'T9_BAG'"
                                    " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QList<PriceRow> failing;
    for (int i = 0; i < ROWS; ++i)
        failing.append({QStringLiteral("T8_BAG@%1").arg(i), 1, QStringLiteral("Martlock"), 1, 1});
    // The refused row comes last, after 135 good ones, so earlier statements have already run when
    // it fails.
    failing.append({QStringLiteral("T9_BAG"), 1, QStringLiteral("Martlock"), 1, 1});
    EXPECT_THROW(t->scans().save_prices(failing), DbError);
    EXPECT_FALSE(t->raw().one(QStringLiteral("SELECT 1 FROM prices WHERE item_id LIKE 'T8_BAG%'")).has_value());
    // The 50 rows of the first batch are still there, so the rollback reached only the failed
    // call.
    EXPECT_EQ(t->raw().query(QStringLiteral("SELECT 1 FROM prices")).size(), stored.size());
}

// The result is the flips of the newest scan that has any, sorted by profit from high to low. The
// flip with profit 5 belongs to an older scan and must not appear.
TEST(ScanStore, LastScanFlipsSkipsALatestScanWithoutFlips)
{
    TempDatabase t;
    // Without any scans the answer is an empty list.
    EXPECT_TRUE(t->scans().last_scan_flips().isEmpty());
    const qint64 first = t->scans().start_scan({});
    t->scans().add_flip(first, flip("T4_BAG", 5, 1.0));
    const qint64 second = t->scans().start_scan({});
    t->scans().add_flip(second, flip("T4_BAG", 10, 1.0));
    t->scans().add_flip(second, flip("T5_BAG", 40, 1.0));
    t->scans().start_scan({}); // found nothing
    EXPECT_EQ(ids(t->scans().last_scan_flips(), "profit"), (QList<qint64>{40, 10}));
}

// Rows are inserted out of time order and one has null roi and profit. Both history methods must
// sort by ts.
TEST(ScanStore, HistoryInTimeOrderWithNullsAsZero)
{
    TempDatabase t;
    // Writes through raw SQL to give each row its own time and to store nulls, which a Flip with
    // plain numbers could not do.
    const auto add = [&](const char* item, const char* ts, QVariant roi, QVariant profit) {
        t->raw().execute(
            QStringLiteral("INSERT INTO flips (scan_id, ts, item_id, roi, profit, city) VALUES (1, ?, ?, ?, ?, 'X')"),
            {QString::fromLatin1(ts), QString::fromLatin1(item), roi, profit});
    };
    add("T4_BAG", "2024-05-03T10:00:00", 30.0, 300);
    add("T5_BAG", "2024-05-01T10:00:00", 5.0, 50);
    add("T4_BAG", "2024-05-01T10:00:00", 10.0, 100);
    add("T4_BAG", "2024-05-02T10:00:00", QVariant(), QVariant());

    const QList<ItemHistoryPoint> one_item = t->scans().item_history(QStringLiteral("T4_BAG"));
    QList<qint64> profits;
    // Here the 0 for the null row comes from toLongLong. The check of items_history below is the
    // one that proves the store itself gives 0.
    for (const ItemHistoryPoint& p : one_item)
        profits << p.profit.toLongLong();
    EXPECT_EQ(profits, (QList<qint64>{100, 0, 300}));

    // Groups the points of all items by item id, each group in time order.
    const auto all = t->scans().items_history();
    ASSERT_EQ(all.size(), 2);
    const auto& bag = all.value(QStringLiteral("T4_BAG"));
    ASSERT_EQ(bag.size(), 3);
    const struct {
        const char* ts;
        double roi, profit;
    } expected[] = {{"2024-05-01T10:00:00", 10, 100}, {"2024-05-02T10:00:00", 0, 0}, {"2024-05-03T10:00:00", 30, 300}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bag[i].ts, QString::fromLatin1(expected[i].ts));
        EXPECT_EQ(bag[i].roi, expected[i].roi);
        EXPECT_EQ(bag[i].profit, expected[i].profit);
    }
    EXPECT_EQ(all.value(QStringLiteral("T5_BAG")).size(), 1);
}

// The result maps a name to its item id, one name per item: the Russian one if stored, else the
// English one. The whole map is compared, so "Bag" must not appear beside "Сумка", and the item
// without names must be absent.
TEST(ScanStore, KnownNamesPreferRussian)
{
    TempDatabase t;
    t->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    t->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Bag"));
    t->names().save_name(QStringLiteral("T4_CAPE"), QStringLiteral("EN-US"), QStringLiteral("Cape"));
    t->raw().execute(QStringLiteral("INSERT INTO items (item_id) VALUES ('T4_NONAME')"));
    const QHash<QString, QString> expected{{QStringLiteral("Сумка"), QStringLiteral("T4_BAG")},
                                           {QStringLiteral("Cape"), QStringLiteral("T4_CAPE")}};
    EXPECT_EQ(t->scans().known_names(), expected);
}

// Rows are stored before closing, so the empty answers below come from the closed state and not
// from empty tables.
TEST(ScanStore, ClosedStoreDoesNothing)
{
    TempDatabase t;
    const qint64 scan = t->scans().start_scan({});
    t->scans().add_flip(scan, flip("T4_BAG", 5, 1.0));
    t->scans().save_price(QStringLiteral("T4_BAG"), 1, QStringLiteral("Martlock"), 5, 5);
    t->close();
    // 0 is the answer for no scan, as ids of real scans are above 0.
    EXPECT_EQ(t->scans().start_scan({}), 0);
    EXPECT_EQ(t->scans().total_scans(), 0);
    EXPECT_TRUE(t->scans().scan_list().isEmpty());
    EXPECT_TRUE(t->scans().scan_flips(scan).isEmpty());
    EXPECT_TRUE(t->scans().items_history().isEmpty());
    EXPECT_TRUE(t->scans().last_scan_flips().isEmpty());
    EXPECT_TRUE(t->scans().known_names().isEmpty());
    EXPECT_FALSE(t->scans().market_price(QStringLiteral("T4_BAG")));
    EXPECT_NO_THROW(t->scans().finish_scan(scan, 3));
    EXPECT_NO_THROW(t->scans().purge_old_prices(0));
    EXPECT_NO_THROW(t->scans().add_flip(scan, flip("T5_BAG", 5, 1.0)));
    t.reopen();
    // One flip and the price are still there after reopening, so neither the purge nor the second
    // add_flip touched the data.
    EXPECT_EQ(t->raw().query(QStringLiteral("SELECT * FROM flips")).size(), 1);
    EXPECT_TRUE(t->scans().market_price(QStringLiteral("T4_BAG")));
}

// The dashboard's records are filled column by column; every column gets a value of its own
// here so that two fields swapped or one read from the wrong column shows.
TEST(ScanStore, DashboardRecordsCarryEachColumnIntoItsField)
{
    TempDatabase t;
    // With nothing stored, each query has a defined empty answer: no scan, the span (0, 0), an
    // empty city and an empty list.
    EXPECT_FALSE(t->scans().latest_scan().has_value());
    EXPECT_EQ(t->scans().flip_id_span(), qMakePair(qint64(0), qint64(0)));
    EXPECT_EQ(t->scans().best_flip_city(), QString());
    EXPECT_TRUE(t->scans().latest_flips(25).isEmpty());

    // The newer scan leaves finished, found and outcome null. It must still be returned as the
    // latest, with the nulls kept and no values borrowed from the older scan.
    t->raw().execute(QStringLiteral("INSERT INTO scans (started, finished, found, outcome) VALUES"
                                    " ('2024-05-20T10:00:00', '2024-05-20T10:05:00', 3, 'ok'),"
                                    " ('2024-05-20T11:00:00', NULL, NULL, NULL)"));
    const auto insert = QStringLiteral("INSERT INTO flips (id, ts, item_id, name, quality, city, buy, bm_net, profit,"
                                       " roi) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The ids are 7, 9, 8 while the times rise, so sorting by id and sorting by time give
    // different results.
    t->raw().execute(insert, {7, "2024-05-20T10:01:00", "T4_BAG", "Сумка", 1, "Lymhurst", 100, 300, 200, 2.5});
    t->raw().execute(insert, {9, "2024-05-20T10:02:00", "T5_CAPE", "Плащ", 3, "Martlock", 11, 22, 33, 44.5});
    t->raw().execute(insert, {8, "2024-05-20T10:03:00", "T6_BOW", "Лук", 2, "Martlock", 1, 2, 1, 0.5});

    const std::optional<korvane::ScanSummary> scan = t->scans().latest_scan();
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->started.toString(), QStringLiteral("2024-05-20T11:00:00")) << "the newest record";
    EXPECT_TRUE(scan->finished.isNull());
    EXPECT_TRUE(scan->found.isNull());
    EXPECT_TRUE(scan->outcome.isNull());

    // The span is the smallest and the largest id, not the first and last inserted.
    EXPECT_EQ(t->scans().flip_id_span(), qMakePair(qint64(7), qint64(9)));
    // The city is chosen by total profit. Martlock has two flips but only 34 in all, so counting
    // flips would pick the wrong city.
    EXPECT_EQ(t->scans().best_flip_city(), QStringLiteral("Lymhurst")) << "200 against 33 + 1";

    // A limit of 2 out of three flips returns ids 9 and 8 and drops 7.
    const QList<korvane::FlipFind> finds = t->scans().latest_flips(2);
    ASSERT_EQ(finds.size(), 2);
    EXPECT_EQ(finds.at(1).item_id, QStringLiteral("T6_BOW")) << "newest id first, not newest time";
    const korvane::FlipFind& f = finds.at(0);
    // Both sides are compared as text, so the number types of the fields do not matter, only their
    // values.
    const struct {
        const char* field;
        QVariant got;
        QVariant want;
    } cells[] = {
        {"item_id", f.item_id, QStringLiteral("T5_CAPE")},
        {"name", f.name, QStringLiteral("Плащ")},
        {"quality", f.quality, 3},
        {"city", f.city, QStringLiteral("Martlock")},
        {"buy", f.buy, 11},
        {"bm_net", f.bm_net, 22},
        {"profit", f.profit, 33},
        {"roi", f.roi, 44.5},
        {"ts", f.ts, QStringLiteral("2024-05-20T10:02:00")},
    };
    for (const auto& c : cells)
        EXPECT_EQ(c.got.toString(), c.want.toString()) << c.field;
}

// item_names lists every item, even one without a name, with each language in its own field.
TEST(ScanStore, ItemNamesKeepEachLanguageInItsOwnField)
{
    TempDatabase t;
    t->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    t->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Bag"));
    t->names().save_name(QStringLiteral("T5_CAPE"), QStringLiteral("EN-US"), QStringLiteral("Cape"));
    t->raw().execute(QStringLiteral("INSERT INTO items (item_id) VALUES ('T6_BOW')"));

    QHash<QString, QPair<QString, QString>> names;
    for (const korvane::ItemNames& n : t->names().item_names())
        names.insert(n.item_id, {n.name_ru, n.name_en});
    EXPECT_EQ(names.value(QStringLiteral("T4_BAG")), qMakePair(QStringLiteral("Сумка"), QStringLiteral("Bag")));
    // A missing Russian name stays empty here, unlike in known_names, which falls back to the
    // English one.
    EXPECT_EQ(names.value(QStringLiteral("T5_CAPE")), qMakePair(QString(), QStringLiteral("Cape")));
    EXPECT_TRUE(names.contains(QStringLiteral("T6_BOW")));
    // T4_BAG has two stored names but counts once, which with T5_CAPE makes two.
    EXPECT_EQ(t->names().stored_names(true).size(), 2) << "an item without a name is left out";
}
