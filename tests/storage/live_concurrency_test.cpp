// The flush thread writes while the live computation and the status cards read and the
// exit sequence closes the database: nobody may crash, see half a batch, or get data after
// the close.
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "temp_dir.h"

#include <QDateTime>
#include <QHash>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

namespace korvane {
namespace {

constexpr int BATCH_ROWS = 120;

QList<LiveOrderRow> batch(int number, const QString& received)
{
    QList<LiveOrderRow> rows;
    for (int i = 0; i < BATCH_ROWS; ++i) {
        LiveOrderRow r;
        r.order_id = (qint64(1) << 32) + qint64(number) * BATCH_ROWS + i;
        r.item_id = QStringLiteral("T4_BATCH_%1").arg(number); // marks the batch a row belongs to
        r.location_id = i % 2 ? QStringLiteral("3003") : QStringLiteral("0007");
        r.quality = 1;
        r.price_silver = 24398720000;
        r.amount = 1;
        r.auction_type = QStringLiteral("request");
        r.expires = QStringLiteral("2026-07-22T18:01:45.98371");
        r.received = received;
        rows << r;
    }
    return rows;
}

TEST(LiveConcurrency, IngestReadAndCloseRaceWithoutHalfBatches)
{
    test::TempProgramDir dir;
    Database db(dir.file(QStringLiteral("korvane.db")));
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QString since =
        QDateTime::currentDateTimeUtc().addSecs(-3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));

    std::atomic<int> written{0};
    std::atomic<bool> closed{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::exception_ptr writer_error;

    std::thread writer([&] {
        try {
            for (int n = 0; n < 2000 && !closed.load(); ++n) {
                db.live().ingest_orders(batch(n, now));
                written.fetch_add(1);
            }
            // Whatever the flush thread still hands over after the close is dropped quietly.
            db.live().ingest_orders(batch(100000, now));
            db.live().bump_stat(QStringLiteral("marketorders.ingest"), now, 1);
        } catch (...) {
            writer_error = std::current_exception();
        }
    });

    std::thread reader([&] {
        while (!closed.load()) {
            const LiveStats stats = db.live().live_stats();
            if (stats.orders % BATCH_ROWS != 0 || stats.bm_buy_orders * 2 != stats.orders)
                failures.fetch_add(1);
            QHash<QString, int> per_batch;
            for (const Row& r : db.live().all_live_orders(since))
                ++per_batch[r["item_id"].toString()];
            for (int seen : std::as_const(per_batch))
                if (seen != BATCH_ROWS)
                    failures.fetch_add(1);
            reads.fetch_add(1);
        }
    });

    std::thread closer([&] {
        // Close mid-stream: once some batches and some reads have gone through.
        while (written.load() < 30 || reads.load() < 5)
            std::this_thread::yield();
        db.close();
        closed.store(true);
    });

    closer.join();
    writer.join();
    reader.join();

    ASSERT_FALSE(writer_error) << "the flush thread got an error";
    EXPECT_EQ(failures.load(), 0) << "a reader saw part of a batch";
    EXPECT_TRUE(db.is_closed());
    EXPECT_TRUE(db.live().all_live_orders(since).isEmpty());
    EXPECT_EQ(db.live().live_stats().orders, 0);

    // What reached the file is whole batches only, and nothing from after the close.
    Database reopened(dir.file(QStringLiteral("korvane.db")));
    const qint64 stored = reopened.live().live_stats().orders;
    EXPECT_EQ(stored % BATCH_ROWS, 0);
    EXPECT_GE(stored, qint64(30) * BATCH_ROWS);
    EXPECT_TRUE(
        reopened.raw().query(QStringLiteral("SELECT 1 FROM live_orders WHERE item_id = 'T4_BATCH_100000'")).isEmpty());
    EXPECT_TRUE(reopened.live().live_stats().topics.isEmpty());
}

// The live computation's reads keep a copy brought up to date by what was written since,
// read in parts between the flush thread's batches: once the writing stops, the copy holds
// exactly what the table holds.
TEST(LiveConcurrency, CompactReadsCatchUpWithTheFlushThread)
{
    test::TempProgramDir dir;
    Database db(dir.file(QStringLiteral("korvane.db")));
    db.live().set_read_part_rows(50);
    const QString since =
        QDateTime::currentDateTimeUtc().addSecs(-3600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const auto received = [](int n) {
        return QDateTime::currentDateTimeUtc().addSecs(-(n % 7)).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    };
    const auto items = [](const QList<QPair<QString, QString>>& rows) {
        QHash<QString, int> count;
        for (const auto& [item, seen] : rows)
            ++count[item + u'|' + seen];
        return count;
    };

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // New batches, and earlier ones again with a new receipt time (the same order ids).
        for (int n = 0; n < 150; ++n)
            db.live().ingest_orders(batch(n % 3 ? n : n / 2, received(n)));
        db.raw().execute(QStringLiteral("DELETE FROM live_orders WHERE order_id % 11 = 0"));
        done = true;
    });
    int reads = 0;
    while (!done.load() || reads == 0) {
        EXPECT_LE(db.live().live_orders_since(since).rows.size(), 150 * BATCH_ROWS);
        ++reads;
    }
    writer.join();

    QList<QPair<QString, QString>> plain, compact;
    for (const Row& r : db.live().all_live_orders(since))
        plain.append({r["item_id"].toString(), r["last_seen"].toString()});
    const LiveOrdersRead read = db.live().live_orders_since(since);
    for (const LiveOrderView& v : read.rows)
        compact.append({read.text(v.item_id), read.text(v.last_seen)});
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_EQ(compact.size(), plain.size());
    EXPECT_EQ(items(compact), items(plain));
}

} // namespace
} // namespace korvane
