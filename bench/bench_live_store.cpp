// Live order store: a 50 000-row batch against a bare prepared-statement insert loop into
// the same schema, receiver-shaped batches into a growing store, and the status figures
// over half a million stored orders.
#include "base/app_info.h"
#include "storage/database.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace korvane;

namespace {

// Shared by all three benchmarks, both as the batch size and as the row count in their rate
// arithmetic.
constexpr int BATCH = 50000;

// Rows depend only on their index, so every run stores the same mix. Tier and quality both follow
// i % 5 and move together, and the @ suffix equals the enchantment. For i = 9 that gives
// T8_2H_BOW@1, quality 5, location 4002, type request. Ids run from first_id without gaps, so
// callers must keep their ranges apart if they want distinct orders.
QList<LiveOrderRow> make_orders(int count, qint64 first_id, const QString& received)
{
    static const char* const LOCATIONS[] = {"3003", "0007", "3013-Auction2", "1002", "4002", "3008", "5003"};
    QList<LiveOrderRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        LiveOrderRow r;
        r.order_id = first_id + i;
        r.item_id = QStringLiteral("T%1_2H_BOW@%2").arg(4 + i % 5).arg(i % 4);
        r.location_id = QString::fromLatin1(LOCATIONS[i % 7]);
        r.quality = 1 + i % 5;
        r.enchantment = i % 4;
        r.price_silver = 24398720000 - i;
        r.amount = 1 + i % 40;
        r.auction_type = i % 3 ? QStringLiteral("offer") : QStringLiteral("request");
        r.expires = QStringLiteral("2026-07-22T18:01:45.98371");
        r.received = received;
        rows << r;
    }
    return rows;
}

// UTC text to the second, with no zone suffix; the fixed-width fields make string order equal time
// order.
QString utc_now()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// A finished step returns SQLITE_DONE and a row SQLITE_ROW, so both count as success beside
// SQLITE_OK. Any other code aborts the whole program, since a half-failed insert loop would give a
// meaningless rate.
void must(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// The floor any store of these rows has to pay: the same rows converted to UTF-8 and
// stepped through one prepared plain INSERT inside one transaction.
double bare_insert_seconds(sqlite3* db, const QList<LiveOrderRow>& rows)
{
    // Emptying the table comes before the clock starts, so every round inserts into an empty table
    // and the delete is not charged to the floor.
    must(sqlite3_exec(db, "DELETE FROM live_orders", nullptr, nullptr, nullptr), db);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* st = nullptr;
    // Parameter 10 appears twice, so a single bind of the receipt time fills both first_seen and
    // last_seen. Preparing the statement is inside the timed span.
    must(
        sqlite3_prepare_v2(db,
                           "INSERT INTO live_orders(order_id, item_id, location_id, quality, enchantment, price_silver,"
                           " amount, auction_type, expires, first_seen, last_seen)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)",
                           -1, &st, nullptr),
        db);
    // IMMEDIATE takes the write lock here instead of at the first insert, and one transaction
    // means one commit for the whole batch instead of one per row.
    must(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (const LiveOrderRow& r : rows) {
        // SQLITE_STATIC makes SQLite keep the pointers without copying the text, so these arrays
        // must stay alive until the step is done. Moving them into a narrower scope or binding
        // temporaries would leave the statement reading freed memory.
        const QByteArray item = r.item_id.toUtf8(), location = r.location_id.toUtf8(),
                         auction = r.auction_type.toUtf8(), expires = r.expires.toUtf8(),
                         received = r.received.toUtf8();
        sqlite3_bind_int64(st, 1, r.order_id);
        sqlite3_bind_text(st, 2, item.constData(), int(item.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 3, location.constData(), int(location.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 4, r.quality);
        sqlite3_bind_int64(st, 5, r.enchantment);
        sqlite3_bind_int64(st, 6, r.price_silver);
        sqlite3_bind_int64(st, 7, r.amount);
        sqlite3_bind_text(st, 8, auction.constData(), int(auction.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 9, expires.constData(), int(expires.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 10, received.constData(), int(received.size()), SQLITE_STATIC);
        must(sqlite3_step(st), db);
        // Reset lets the statement run again but keeps its old bindings; the next round must
        // therefore rebind all ten parameters before it steps.
        sqlite3_reset(st);
    }
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IngestOrdersVsBareInsert(benchmark::State& state)
{
    // Declared before the store so that it is destroyed after it: the database files are closed by
    // the time the folder is removed.
    QTemporaryDir dir;
    set_program_dir(dir.path());
    Database store(QDir(dir.path()).filePath(QStringLiteral("korvane.db")));
    const QString bare_path = QDir(dir.path()).filePath(QStringLiteral("bare.db"));
    {
        Database schema_only(bare_path);
    } // the very same schema, made by the store itself
    sqlite3* bare = nullptr;
    must(sqlite3_open(bare_path.toUtf8().constData(), &bare), bare);
    // The synchronous setting belongs to the connection, not to the file, so this raw handle has
    // to set it for itself whatever the store used.
    must(sqlite3_exec(bare, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), bare);

    // Both sides get this same list, so they differ only in how they write it. The cast matters:
    // shifting a plain int by 33 is undefined, and ids from 8 589 934 592 up need 64 bits.
    const QList<LiveOrderRow> rows = make_orders(BATCH, qint64(1) << 33, utc_now());
    double store_total = 0, bare_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.live().clear_live();
        state.ResumeTiming();
        // A clock of its own, because the rate needs the seconds of the ingest alone, apart from
        // the time the library reports.
        const auto start = std::chrono::steady_clock::now();
        store.live().ingest_orders(rows);
        const double store_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // The bare loop runs while the library's timer is paused, so the reported milliseconds
        // cover the store only. Taking turns within one iteration exposes both sides to much the
        // same machine load.
        bare_total += bare_insert_seconds(bare, rows);
        store_total += store_s;
        state.ResumeTiming();
    }
    sqlite3_close(bare);

    // With 10 iterations n is 500 000 rows. If the store took 5 s in total and the bare loop 4 s,
    // the rates are 100 000 and 125 000 rows/s and the store stands at 80 %.
    const double n = double(state.iterations()) * BATCH;
    const double store_rate = n / store_total, bare_rate = n / bare_total;
    state.counters["store_rows_per_s"] = store_rate;
    state.counters["bare_rows_per_s"] = bare_rate;
    state.counters["store_pct_of_bare"] = 100.0 * store_rate / bare_rate;
    std::printf(
        "ingest_orders: %.0f rows/s, bare insert loop: %.0f rows/s, store at %.1f %% of bare (target >= 70 %%)\n",
        store_rate, bare_rate, 100.0 * store_rate / bare_rate);
}
BENCHMARK(BM_IngestOrdersVsBareInsert)->Unit(benchmark::kMillisecond)->Iterations(10);

// Batches the way the receiver hands them over: packets of 50 consecutive order ids, each
// from one of 32 posters with an id range of its own, in arrival order; texts shared within a
// packet as the packet reader shares them, one receipt time per packet. The store grows by
// every batch, as it does while a player browses markets for an hour.
QList<LiveOrderRow> receiver_batch(int batch_no, qint64 rows_per_batch)
{
    constexpr int POSTERS = 32, PER_PACKET = 50;
    static const char* const LOCATIONS[] = {"3003", "0007", "3013-Auction2", "1002", "4002", "3008", "5003"};
    const QDateTime base = QDateTime::currentDateTimeUtc().addSecs(-3600);
    QList<LiveOrderRow> rows;
    rows.reserve(rows_per_batch);
    // Adds whole packets until the batch is full: 50 000 rows are 1000 packets. rows_per_batch
    // must be a multiple of PER_PACKET; with 120 this would make three packets while the next
    // batch starts at number 2, repeating ids.
    for (qint64 p = 0; qint64(rows.size()) < rows_per_batch; ++p) {
        const qint64 packet_no = qint64(batch_no) * (rows_per_batch / PER_PACKET) + p;
        // Posters take turns, and k counts the packets one poster has already sent. Batch 3, p = 5
        // is packet 3005, so poster 29 with k = 93. Each poster owns 10 000 000 packets, or 500
        // 000 000 ids, so the ranges cannot meet while k stays below that.
        const qint64 poster = packet_no % POSTERS, k = packet_no / POSTERS;
        const qint64 first = (qint64(1) << 33) + (poster * 10'000'000 + k) * PER_PACKET;
        // Integer division moves the offset on by one second every 2000 packets, that is every 100
        // 000 rows.
        const QString received = base.addSecs(packet_no / 2000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        const QString location = QString::fromLatin1(LOCATIONS[packet_no % 7]);
        const QString offer = QStringLiteral("offer"), request = QStringLiteral("request");
        // Built once per packet; assigning a QString to a row shares its buffer, so 50 rows hold
        // five item texts instead of 50 copies.
        QString items[5];
        for (int t = 0; t < 5; ++t)
            items[t] = QStringLiteral("T%1_2H_BOW@%2").arg(4 + t).arg(packet_no % 4);
        for (int i = 0; i < PER_PACKET; ++i) {
            LiveOrderRow r;
            r.order_id = first + i;
            r.item_id = items[i % 5];
            r.location_id = location;
            r.quality = 1 + i % 5;
            r.enchantment = packet_no % 4;
            r.price_silver = 24398720000 - i;
            r.amount = 1 + i % 40;
            r.auction_type = i % 3 ? offer : request;
            // The only text built per row. The minute is padded to two digits, so i = 7 gives
            // 18:07:45, and 50 rows keep it below 60.
            r.expires = QStringLiteral("2026-07-22T18:%1:45.98371").arg(i, 2, 10, QLatin1Char('0'));
            r.received = received;
            rows << r;
        }
    }
    return rows;
}

void BM_IngestReceiverBatches(benchmark::State& state)
{
    const bool followed = state.range(0) != 0;
    constexpr int BATCHES = 24;
    // All 24 batches are built before the loop, so making 1 200 000 rows is not timed and each
    // iteration replays the same ones.
    std::vector<QList<LiveOrderRow>> batches;
    for (int b = 0; b < BATCHES; ++b)
        batches.push_back(receiver_batch(b, BATCH));
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder and store for each iteration; replaying the batches into the old store
        // would meet ids it already holds instead of growing it.
        QTemporaryDir dir;
        set_program_dir(dir.path());
        Database store(QDir(dir.path()).filePath(QStringLiteral("korvane.db")));
        // With the live page open its reads have started the record of every row written.
        if (followed)
            store.live().live_orders_since(QString());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& batch : batches)
            store.live().ingest_orders(batch);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double rate = double(state.iterations()) * BATCHES * BATCH / total;
    state.counters["rows_per_s"] = rate;
    std::printf("ingest_orders, receiver-shaped batches into a store growing to %d rows%s: %.0f rows/s\n",
                BATCHES * BATCH, followed ? ", written rows recorded for the live copy" : "", rate);
}
BENCHMARK(BM_IngestReceiverBatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LiveStats500k(benchmark::State& state)
{
    QTemporaryDir dir;
    set_program_dir(dir.path());
    Database store(QDir(dir.path()).filePath(QStringLiteral("korvane.db")));
    const QString now = utc_now();
    // Each batch starts where the last one ended, so the ten add up to 500 000 distinct ids.
    // Filling happens once, outside the timed loop.
    for (int b = 0; b < 10; ++b)
        store.live().ingest_orders(make_orders(BATCH, (qint64(1) << 33) + qint64(b) * BATCH, now));
    store.live().ingest_gold({{639117216000000000, 45120000}});
    store.live().bump_stat(QStringLiteral("marketorders.ingest"), now, 5000);

    // Declared outside the loop so the counters below can show the last result, which tells
    // whether the figures were really taken over the full store.
    LiveStats stats;
    for (auto _ : state) {
        stats = store.live().live_stats();
        benchmark::DoNotOptimize(stats);
    }
    state.counters["orders"] = double(stats.orders);
    state.counters["bm_buy_orders"] = double(stats.bm_buy_orders);
    state.SetLabel("target < 5 ms");
}
BENCHMARK(BM_LiveStats500k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
