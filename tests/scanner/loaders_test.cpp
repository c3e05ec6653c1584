/*
 * Runs the two catalogue loaders against fake info and icon services and a temporary database. The
 * helpers create a worker, collect its signals on the test thread and run it on a thread of its
 * own until it reports the end; the tests then look at the stored rows, the requests made and the
 * log file. A worker must emit finished even after a failure, because that signal is what stops
 * its thread.
 */
#include "scanner/loaders.h"
#include "storage/raw_sql.h"

#include "event_wait.h"
#include "fake_game_services.h"
#include "temp_database.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

class LoadersTest : public ::testing::Test {
protected:
    LoadersTest()
    {
        services.item_info_url = info.base_url();
        services.icon_url = render.base_url();
        services.timing.pause_scale = 0.01;
        services.timing.bytes_timeout_ms = 300;
    }

    // The callers' pattern: a thread of its own, run on start, quit on finished.
    template <typename Worker, typename Finished> void run_on_thread(Worker* worker, Finished finished)
    {
        // The QThread object belongs to the test thread, so quit and the ended flag are delivered
        // through that thread's event loop, which wait_until has to keep running. The worker's run
        // executes on the new thread, because the worker is moved there before the start.
        QThread thread;
        worker->moveToThread(&thread);
        bool ended = false;
        QObject::connect(&thread, &QThread::started, worker, &Worker::run);
        QObject::connect(worker, finished, &thread, &QThread::quit);
        QObject::connect(&thread, &QThread::finished, &thread, [&] { ended = true; });
        thread.start();
        ASSERT_TRUE(wait_until([&] { return ended; }, 10000));
        // QThread::finished comes shortly before the thread is really over, so it is joined before
        // the worker is deleted and the QThread goes out of scope.
        thread.wait();
        delete worker;
    }

    // finished is a list so that a second emission would fail the comparison with a one-element
    // list.
    struct NameRun {
        QList<QPair<int, int>> progress;
        QList<int> finished;
    };
    NameRun load_names(const QStringList& ids)
    {
        NameRun out;
        auto* loader = new NameLoader(&db.db(), ids, services);
        QObject::connect(loader, &NameLoader::progress, &info_context, [&](int d, int t) {
            out.progress.append({d, t});
        });
        QObject::connect(loader, &NameLoader::finished, &info_context, [&](int n) { out.finished.append(n); });
        run_on_thread(loader, &NameLoader::finished);
        // Both signals are queued to the same receiver in order, so once finished is in, the
        // progress list is complete.
        wait_until([&] { return !out.finished.isEmpty(); }, 1000);
        return out;
    }

    void enrich(const QStringList& ids, const QString& lang = QStringLiteral("RU-RU"))
    {
        auto* enricher = new RealtimeEnricher(&db.db(), ids, lang, services);
        bool finished = false;
        QObject::connect(enricher, &RealtimeEnricher::finished, &info_context, [&] { finished = true; });
        run_on_thread(enricher, &RealtimeEnricher::finished);
        EXPECT_TRUE(wait_until([&] { return finished; }, 1000));
    }

    TempDatabase db;
    FakeGameinfoService info;
    FakeRenderService render;
    LoaderServices services;
    QObject info_context; // receives the workers' signals on the test thread
};

} // namespace

TEST_F(LoadersTest, EnricherStoresBothNamesWithTheLevelAndTheIcon)
{
    info.set_names(QStringLiteral("T6_2H_BOW"), {{QStringLiteral("RU-RU"), QStringLiteral("Лук мастера")},
                                                 {QStringLiteral("EN-US"), QStringLiteral("Master's Bow")}});
    render.set_icon(QStringLiteral("T6_2H_BOW@2"));
    // One info request serves both languages. It asks for the id without @2, and the level is
    // added back to the stored names, while the icon is requested and stored under the full id.
    enrich({QStringLiteral("T6_2H_BOW@2")});
    EXPECT_EQ(db->names().get_name(QStringLiteral("T6_2H_BOW@2"), QStringLiteral("RU-RU")),
              QStringLiteral("Лук мастера @2"));
    EXPECT_EQ(db->names().get_name(QStringLiteral("T6_2H_BOW@2"), QStringLiteral("EN-US")),
              QStringLiteral("Master's Bow @2"));
    EXPECT_EQ(db->names().get_icon(QStringLiteral("T6_2H_BOW@2")), tiny_png());
    ASSERT_EQ(info.http().request_count(), 1);
    EXPECT_EQ(info.http().requests()[0].path, QStringLiteral("/api/gameinfo/items/T6_2H_BOW/data"));
    ASSERT_EQ(render.http().request_count(), 1);
    EXPECT_EQ(render.http().requests()[0].path, QStringLiteral("/v1/item/T6_2H_BOW@2.png"));
}

TEST_F(LoadersTest, EnricherAsksOnlyForWhatIsMissingAndSwallowsFailures)
{
    db->names().save_name(QStringLiteral("T4_BAG"), QStringLiteral("EN-US"), QStringLiteral("Bag"));
    db->names().save_icon(QStringLiteral("T5_BAG"), tiny_png());
    // T4_BAG has a name but no icon, T5_BAG the reverse, and T6_BAG has neither. The two name
    // requests get one bad body and one 500; whichever takes which, neither is repeated and T6_BAG
    // stays without a name.
    info.http().script({HttpReply::json("{not json"), HttpReply::status_only(500)});
    enrich({QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG"), QStringLiteral("T6_BAG")}, QStringLiteral("EN-US"));
    QStringList info_paths, icon_paths;
    for (const auto& r : info.http().requests())
        info_paths.append(r.path);
    for (const auto& r : render.http().requests())
        icon_paths.append(r.path);
    // The order of arrival is not part of the test.
    std::sort(info_paths.begin(), info_paths.end());
    std::sort(icon_paths.begin(), icon_paths.end());
    EXPECT_EQ(info_paths, (QStringList{"/api/gameinfo/items/T5_BAG/data", "/api/gameinfo/items/T6_BAG/data"}));
    EXPECT_EQ(icon_paths, (QStringList{"/v1/item/T4_BAG.png", "/v1/item/T6_BAG.png"}));
    EXPECT_FALSE(db->names().get_name(QStringLiteral("T6_BAG"), QStringLiteral("EN-US")).has_value());
}

TEST_F(LoadersTest, NameLoaderReportsEveryTwentyAndAtTheEnd)
{
    info.set_answer_all(true);
    QStringList ids;
    for (int i = 0; i < 45; ++i)
        ids.append(QStringLiteral("T4_ITEM%1").arg(i));
    const NameRun run = load_names(ids);
    // 45 ids give a report after 20 and after 40, then a last one for the remaining 5.
    EXPECT_EQ(run.progress, (QList<QPair<int, int>>{{20, 45}, {40, 45}, {45, 45}}));
    EXPECT_EQ(run.finished, QList<int>{45});
    EXPECT_EQ(db->names().get_name(QStringLiteral("T4_ITEM7"), QStringLiteral("RU-RU")),
              QStringLiteral("Предмет T4_ITEM7"));
    EXPECT_EQ(db->names().get_name(QStringLiteral("T4_ITEM7"), QStringLiteral("EN-US")),
              QStringLiteral("Item T4_ITEM7"));
}

TEST_F(LoadersTest, NameLoaderTriesTwiceExceptOn404)
{
    info.set_names(QStringLiteral("T4_BAG"), {{QStringLiteral("EN-US"), QStringLiteral("Bag")}});
    struct Case {
        const char* name;
        QList<HttpReply> script;
        int loaded;
        int requests;
    };
    // progress counts ids dealt with and finished counts names loaded, so an unknown id still
    // reports 1 of 1 but ends with 0. The third case expects two requests although the second has
    // already stored the name: unlike the enricher, this loader asks again for a name it has.
    const QList<Case> cases{
        {"unknown id", {HttpReply::status_only(404)}, 0, 1},
        {"time-out, then the name", {HttpReply::never()}, 1, 2},
        {"server error, then the name", {HttpReply::status_only(500)}, 1, 2},
        {"two server errors", {HttpReply::status_only(500), HttpReply::status_only(503)}, 0, 2},
        {"answer without names", {HttpReply::json("{\"uniqueName\":\"T4_BAG\"}")}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        info.http().clear_requests();
        info.http().clear_script();
        info.http().script(c.script);
        const NameRun run = load_names({QStringLiteral("T4_BAG")});
        EXPECT_EQ(run.finished, QList<int>{c.loaded});
        EXPECT_EQ(run.progress, (QList<QPair<int, int>>{{1, 1}}));
        EXPECT_EQ(info.http().request_count(), c.requests);
    }
}

TEST_F(LoadersTest, EmptyListsFinishAtOnce)
{
    // With nothing to do the worker still has to emit finished, or the helper would wait in vain
    // for the thread to end.
    const NameRun run = load_names({});
    EXPECT_EQ(run.finished, QList<int>{0});
    EXPECT_TRUE(run.progress.isEmpty());
    enrich({});
    EXPECT_EQ(info.http().request_count() + render.http().request_count(), 0);
}

TEST_F(LoadersTest, NameLoaderEndsOnAnUnreadableAnswerAndLogsIt)
{
    info.set_names(QStringLiteral("T4_BAG"), {{QStringLiteral("EN-US"), QStringLiteral("Bag")}});
    // The path is a prefix, so T5_BAG gets the unreadable body and T4_BAG its normal answer.
    // Unlike valid JSON without names, such a body is logged as breaking off the load.
    info.http().script({HttpReply::json("<html>")}, QStringLiteral("/api/gameinfo/items/T5_"));
    const NameRun run = load_names({QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG")});
    ASSERT_EQ(run.finished.size(), 1);
    EXPECT_LE(run.finished[0], 1); // whatever was stored before the failure
    QFile log(db.dir().file(QStringLiteral("korvane.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Загрузка данных каталога прервана")));
}

TEST_F(LoadersTest, AStoreFailureEndsEitherLoadAndIsLogged)
{
    info.set_answer_all(true);
    // The trigger makes every insert into items fail, so downloads succeed but storing does not.
    // It stays in place for both loads below.
    db->raw().execute(
        QStringLiteral("CREATE TRIGGER full_disk BEFORE INSERT ON items BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    const QStringList ids{QStringLiteral("T4_BAG"), QStringLiteral("T5_BAG")};
    enrich(ids); // finishes all the same
    const NameRun run = load_names(ids);
    EXPECT_EQ(run.finished, QList<int>{0});
    QFile log(db.dir().file(QStringLiteral("korvane.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // Each loader logs its own text, so the two lines show that both failures were recorded.
    EXPECT_TRUE(text.contains(QStringLiteral("Загрузка названий и иконок прервана")));
    EXPECT_TRUE(text.contains(QStringLiteral("Загрузка данных каталога прервана")));
}
