/*
 * Runs a live session against a temporary database and checks that its work does not hang on the
 * page that shows it. A page starts the receiver and drives the ticks, then is destroyed while the
 * same session goes on taking posts and computing. The other tests pin down that shutdown is final
 * and that the Lite edition runs with no receiver object.
 */
#include "live/live_session.h"

#include "capture_client_fixtures.h"
#include "event_wait.h"
#include "live/live_ingest_server.h"
#include "live/page/realtime_page.h"
#include "temp_database.h"
#include "ui/card.h"
#include "ui/dialogs.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

class LiveSessionTest : public testing::Test {
protected:
    // The session is already constructed here, so only what it reads later sees these settings.
    // The limits go in before a test starts the receiver.
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);
        tdb->settings().set(QStringLiteral("live_use_server"), false);
        LiveIngestServer::Limits limits;
        limits.flush_interval = std::chrono::milliseconds(20);
        session.receiver()->set_limits(limits);
        connect_count();
    }
    void connect_count()
    {
        QObject::connect(&session, &LiveSession::computed, &session, [this](const LiveCalcResult&) { ++computed; });
    }

    // Declared before the session, which takes its database, so it is also destroyed after it.
    TempDatabase tdb;
    LiveSession session{tdb.db(), LiveSession::Edition::Full, 0};
    int computed = 0;
};

// The page is a view: closing or rebuilding it must not stop what the capture client posts
// from being received, stored and computed.
TEST_F(LiveSessionTest, CaptureAndComputationGoOnWithoutThePage)
{
    {
        RealtimePage page(session);
        page.autostart();
        ASSERT_TRUE(session.receiver_running());
        page._tick();
        // Two turns give one computation, hence the count of 1.
        page._tick(); // every second turn computes, with the page's filters
        ASSERT_TRUE(wait_until([&] { return computed == 1 && !session.computing(); }, 10000));
    }
    EXPECT_TRUE(session.receiver_running());
    EXPECT_EQ(post_like_client(quint16(session.port()), "/marketorders.ingest", CLIENT_MARKET_ORDERS).status, 200);
    // Polled, since a 200 reply alone does not show that the orders are stored.
    ASSERT_TRUE(wait_until([&] { return tdb->live().live_stats().orders > 0; }));

    // No page exists now, so the test drives the session directly.
    session.tick();
    session.tick(); // the last filters the page gave
    ASSERT_TRUE(wait_until([&] { return computed == 2 && !session.computing(); }, 10000));

    RealtimePage again(session);
    again.reload();
    EXPECT_EQ(again.receiver_card()->value_label()->text(), QStringLiteral("работает"));
    EXPECT_EQ(again.port(), session.port());
}

TEST_F(LiveSessionTest, ShutdownStopsTheReceiverOnceAndRefusesNewWork)
{
    session.start_receiver();
    ASSERT_TRUE(session.receiver_running());
    session.shutdown();
    EXPECT_FALSE(session.receiver_running());
    // A repeated shutdown must be harmless, and a later start must leave the receiver stopped.
    session.shutdown();
    session.start_receiver();
    EXPECT_FALSE(session.receiver_running());
    EXPECT_FALSE(session.compute(LiveConfig{}));
}

TEST(LiveSessionLite, HasNoReceiverAndNoCollectorUntilAsked)
{
    TempDatabase tdb;
    LiveSession lite(tdb.db(), LiveSession::Edition::Lite);
    // With a null receiver, the calls below must still work without one.
    EXPECT_EQ(lite.receiver(), nullptr);
    EXPECT_EQ(lite.collector(), nullptr);
    EXPECT_FALSE(lite.receiver_running());
    lite.start_receiver(); // nothing to start
    EXPECT_FALSE(lite.receiver_running());
}

} // namespace
