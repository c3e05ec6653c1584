#include "live/page/realtime_page.h"

#include "event_wait.h"
#include "fake_game_services.h"
#include "live/live_session.h"
#include "nats_server.h"
#include "temp_database.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"
#include "view_table.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;

namespace {

const QString CAPE = QStringLiteral("T6_CAPE");

// One order as the feed publishes it: whole silver, the location as a number.
QByteArray feed_order(qint64 id, int location, qint64 silver, const char* type)
{
    return "{\"Id\":" + QByteArray::number(id) +
           ",\"ItemTypeId\":\"T6_CAPE\",\"ItemGroupTypeId\":\"T6_CAPE\","
           "\"LocationId\":" +
           QByteArray::number(location) +
           ",\"QualityLevel\":2,\"EnchantmentLevel\":0,"
           "\"UnitPriceSilver\":" +
           QByteArray::number(silver) + ",\"Amount\":5,\"AuctionType\":\"" + type +
           "\",\"Expires\":\"2027-01-31T18:04:11.605927\"}";
}

class FeedPage : public testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        tdb->settings().set(QStringLiteral("live_use_server"), false);
    }
    void TearDown() override
    {
        page.reset();
        session.reset();
        dialogs::reset();
        dialogs::set_headless(true);
    }

    RealtimePage& make_page(std::optional<FeedAddress> feed)
    {
        // Port 0: the receiver takes an ephemeral port when it starts.
        session = std::make_unique<LiveSession>(tdb.db(), LiveSession::Edition::Full, 0);
        session->set_feed_address(std::move(feed));
        FeedTiming quick;
        quick.first_pause = 100ms;
        quick.flush_interval = 20ms;
        session->set_feed_timing(quick);
        page = std::make_unique<RealtimePage>(*session);
        LoaderServices services;
        services.item_info_url = info.base_url();
        services.icon_url = render.base_url();
        services.timing.pause_scale = 0;
        page->set_loader_services(services);
        return *page;
    }

    QStringList column(int tab, int col) const
    {
        QStringList out;
        const ViewTable t(page->table(tab));
        for (int r = 0; r < t.rowCount(); ++r)
            out << t.item(r, col)->text();
        return out;
    }

    TempDatabase tdb;
    FakeGameinfoService info;
    FakeRenderService render;
    std::unique_ptr<LiveSession> session;
    std::unique_ptr<RealtimePage> page;
};

// Without a capture client or a receiver: the feed's orders alone make the flip.
TEST_F(FeedPage, FeedOrdersBecomeFlipsLabelledAsTheFeeds)
{
    NatsServer server;
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    RealtimePage& p = make_page(parse_feed_url(server.url()));
    EXPECT_TRUE(p.feed_box()->isChecked()) << "on by default";
    p.autostart();
    EXPECT_FALSE(p.session().receiver_running());
    ASSERT_TRUE(wait_until([&] { return p.session().feed_status().connected; }));

    NatsPublisher pub(server.port(), QStringLiteral("public"), QStringLiteral("thenewalbiondata"));
    pub.publish("marketorders.deduped", feed_order(1, 3003, 23068, "request"));
    pub.publish("marketorders.deduped", feed_order(2, 3008, 14000, "offer"));
    pub.publish("marketorders.deduped", feed_order(3, 1002, 15000, "offer")); // Lymhurst
    ASSERT_TRUE(pub.flush());
    ASSERT_TRUE(wait_until([&] { return p.session().feed_status().stored == 3; }));

    p._tick();
    p._tick(); // every second tick computes, the receiver off: the feed runs
    ASSERT_TRUE(p.calculating());
    ASSERT_TRUE(wait_until([&] { return !p.calculating(); }, 10000));
    EXPECT_EQ(column(0, 5), (QStringList{QStringLiteral("Martlock"), QStringLiteral("Lymhurst")}));
    EXPECT_EQ(column(0, 7), (QStringList{QStringLiteral("🌐 поток"), QStringLiteral("🌐 поток")}));
    EXPECT_EQ(column(0, 11), (QStringList{QStringLiteral("7 568"), QStringLiteral("6 568")}));

    p._refresh_status();
    EXPECT_TRUE(p.feed_card()->value_label()->text().startsWith(QStringLiteral("3/мин")))
        << p.feed_card()->value_label()->text().toStdString();

    // Off: disconnected at once, stored as the setting, the card says so.
    p.feed_box()->setChecked(false);
    EXPECT_EQ(tdb->settings().get(QStringLiteral("feed_enabled")), QVariant(false));
    ASSERT_TRUE(wait_until([&] { return !p.session().feed_running(); }, 2000));
    p._refresh_status();
    EXPECT_EQ(p.feed_card()->value_label()->text(), QStringLiteral("выключен"));
    p._tick();
    p._tick();
    EXPECT_FALSE(p.calculating()) << "neither the receiver nor the feed runs";
}

TEST_F(FeedPage, AnUnreachableFeedSaysNoConnectionAndTheFlipsStayLocal)
{
    QTemporaryDir none;
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    // A port nothing listens on: refused at once, and tried again and again.
    RealtimePage& p = make_page(FeedAddress{QStringLiteral("127.0.0.1"), 9, {}, {}});
    p.autostart();
    ASSERT_TRUE(wait_until([&] { return !p.session().feed_status().reason.isEmpty(); }));
    p._refresh_status();
    EXPECT_EQ(p.feed_card()->value_label()->text(), QStringLiteral("нет связи"));
    EXPECT_FALSE(p.feed_card()->toolTip().isEmpty()) << "the reason";
    EXPECT_TRUE(wait_until([&] { return p.log_text().contains(QStringLiteral("Общий поток: нет связи")); }));
}

TEST_F(FeedPage, NoClientAnywhereShowsTheLocateLineAndNoDialog)
{
    QTemporaryDir empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", empty.path().toLocal8Bit()); // no albiondata-client on PATH either
    tdb->settings().set(QStringLiteral("feed_enabled"), false);
    const QString chosen = empty.filePath(QStringLiteral("elsewhere/albiondata-client"));
    QDir().mkpath(QFileInfo(chosen).absolutePath());
    {
        QFile client(chosen); // a client that starts and ends at once
        ASSERT_TRUE(client.open(QIODevice::WriteOnly));
        client.write("#!/bin/sh\nexit 0\n");
    }
    QFile::setPermissions(chosen, QFile::permissions(chosen) | QFileDevice::ExeOwner);
    dialogs::push_file_name(chosen); // taken only by a file dialog, should one open
    RealtimePage& p = make_page(std::nullopt);
    p.autostart();
    qputenv("PATH", path);
    ASSERT_TRUE(p.session().receiver_running());
    EXPECT_FALSE(p.locate_row()->isHidden());
    EXPECT_FALSE(tdb->settings().get(QStringLiteral("client_path")).isValid()) << "a file dialog opened by itself";
    EXPECT_TRUE(dialogs::take_shown().isEmpty());
    EXPECT_EQ(p.log_text().count(QStringLiteral("albiondata-client не найден")), 1);

    p.locate_client(); // the button: now the dialog, answered with the queued name
    EXPECT_EQ(tdb->settings().get(QStringLiteral("client_path")).toString(), chosen);
    EXPECT_TRUE(p.locate_row()->isHidden());
}

} // namespace

namespace {

TEST(FeedSession, TheLiteEditionNeverConnects)
{
    TempDatabase t;
    LiveSession lite(t.db(), LiveSession::Edition::Lite);
    lite.set_feed_address(FeedAddress{QStringLiteral("127.0.0.1"), 9, {}, {}});
    EXPECT_FALSE(lite.feed_enabled());
    lite.start_feed();
    lite.set_feed_enabled(true);
    EXPECT_FALSE(lite.feed_running());
    EXPECT_FALSE(t->settings().get(QStringLiteral("feed_enabled")).isValid());
}

// The settings page's switch and region reach a running session when they are saved.
TEST(FeedSession, SavedSettingsStopStartAndMoveTheFeed)
{
    TempDatabase t;
    LiveSession s(t.db(), LiveSession::Edition::Full, 0);
    s.start_feed();
    ASSERT_TRUE(s.feed_running());
    t->settings().set(QStringLiteral("feed_enabled"), false);
    s.apply_feed_settings();
    EXPECT_FALSE(s.feed_enabled());
    EXPECT_TRUE(wait_until([&] { return !s.feed_running(); }, 2000));
    t->settings().set(QStringLiteral("feed_enabled"), true);
    s.apply_feed_settings();
    EXPECT_TRUE(s.feed_running());
    s.shutdown();
    EXPECT_FALSE(s.feed_running() && s.feed_status().connected);
}

} // namespace
