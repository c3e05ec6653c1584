// The data server's pure parts: its command line, what counts as plausible, the sender
// tags, request budgets and the client address behind proxies.
#include "server/order_check.h"
#include "server/order_store.h"
#include "server/request_budget.h"
#include "server/server_core.h"
#include "server/server_options.h"
#include "server/worker_pool.h"

#include "capture_client_fixtures.h"
#include "server_util.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::server;

// An empty command line shows the defaults, one long line shows that each value lands in its
// field, and each bad line must throw OptionsError rather than fall back to a default.
TEST(ServerOptions, ReadsEveryOptionAndRefusesBadOnes)
{
    const ServerOptions d = parse_options({});
    EXPECT_EQ(d.listen_host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(d.listen_port, 8090);
    EXPECT_EQ(d.db, QStringLiteral("korvane-server.db"));
    EXPECT_EQ(d.confirmations, 1);

    // Both ways of giving a value are used here: as the next argument, and after "=" as in --key.
    // The brackets around the IPv6 host separate its colons from the one before the port, and they
    // are not part of the host that comes out.
    const ServerOptions o =
        parse_options({"--listen", "[::]:9000", "--db", "postgresql://u@h/db", "--key=s3cret-0123456789",
                       "--confirmations", "2", "--trusted-proxy", "10.0.0.0/8,::1", "--posts-per-minute", "0"});
    EXPECT_EQ(o.listen_host, QStringLiteral("::"));
    EXPECT_EQ(o.listen_port, 9000);
    EXPECT_TRUE(is_postgres_address(o.db));
    EXPECT_EQ(o.key, QStringLiteral("s3cret-0123456789"));
    EXPECT_EQ(o.confirmations, 2);
    EXPECT_EQ(o.trusted_proxies, (QStringList{"10.0.0.0/8", "::1"}));
    // Zero is a valid value for this option, while --confirmations refuses it below.
    EXPECT_EQ(o.posts_per_minute, 0);
    EXPECT_EQ(o.per_address_connections, 0); // the proxy would otherwise be every client at once
    // The zero above is only the default behind a proxy: a number given on the command line
    // stands, here 8, even with a trusted proxy. Without a proxy the default is 64.
    EXPECT_EQ(parse_options({"--trusted-proxy", "::1", "--per-address-connections", "8"}).per_address_connections, 8);
    EXPECT_EQ(d.per_address_connections, 64);
    EXPECT_TRUE(parse_options({"--help"}).help);
    EXPECT_TRUE(options_help().contains(QLatin1String("--confirmations")));

    // Each line breaks one option: a listen address without a port, a port above 65535, a number
    // out of range, a missing value, a slash in the key, a host name where an address is needed, a
    // word for a number, an unknown option, and a blank database.
    const QList<QStringList> bad{{"--listen", "nowhere"},
                                 {"--listen", "127.0.0.1:70000"},
                                 {"--confirmations", "0"},
                                 {"--confirmations"},
                                 {"--key", "a/b"},
                                 {"--trusted-proxy", "proxy.example"},
                                 {"--threads", "x"},
                                 {"--what"},
                                 {"--db", " "}};
    for (const QStringList& args : bad)
        EXPECT_THROW(parse_options(args), OptionsError) << args.join(u' ').toStdString();
}

// Where the key comes from: one source at a time, and never a key too short to guess at.
TEST(ServerOptions, TheKeyComesFromOneSourceAndIsLongEnough)
{
    QTemporaryDir dir;
    // Writes a small file and returns its path. The QFile closes when the lambda returns, so the
    // text is on disk before parse_options() reads it.
    const auto file = [&](const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    };
    // The key is the first line alone: the line break and the comment line after it must not end
    // up in it.
    const QString good = file("good", "guild-key-0123456789\n# a comment line\n");
    const QString empty = file("empty", "");
    const QString blank = file("blank", "  \n");
    const QString shorter = file("short", "ab\n");
    const QString env_key = QStringLiteral("env-key-abcdefghijk");
    struct Case {
        const char* what;
        QStringList args;
        QString environment; // null: not set
        QString key;         // empty: refused
    };
    // Each row gives arguments and an environment, and either the key that must come out or an
    // empty one for a refusal. Two sources together are refused in either order, even when they
    // hold the same key. A key file without a usable key is an error too, and does not fall back
    // to the environment. Fifteen characters are too few, while the 19 of env_key are taken.
    const QList<Case> cases{
        {"no key at all", {}, QString(), QString()},
        {"--key", {"--key", "guild-key-0123456789"}, QString(), QStringLiteral("guild-key-0123456789")},
        {"--key-file", {"--key-file", good}, QString(), QStringLiteral("guild-key-0123456789")},
        {"the environment", {}, env_key, env_key},
        {"an empty key file", {"--key-file", empty}, QString(), QString()},
        {"a blank key file", {"--key-file", blank}, QString(), QString()},
        {"an empty key file beside the environment", {"--key-file", empty}, env_key, QString()},
        {"a short key file", {"--key-file", shorter}, QString(), QString()},
        {"a short key", {"--key", "ab"}, QString(), QString()},
        {"15 characters", {"--key", "abcdefghijklmno"}, QString(), QString()},
        {"a key with a space", {"--key", "guild key 0123456789"}, QString(), QString()},
        {"a key with '%'", {"--key", "guild%20key-0123456789"}, QString(), QString()},
        {"--key and --key-file", {"--key", "guild-key-0123456789", "--key-file", good}, QString(), QString()},
        {"--key-file and --key", {"--key-file", good, "--key", "guild-key-0123456789"}, QString(), QString()},
        {"--key and the environment", {"--key", "guild-key-0123456789"}, env_key, QString()},
        {"--key-file and the environment", {"--key-file", good}, env_key, QString()},
        {"an empty environment", {}, QStringLiteral(""), QString()},
        {"a missing key file", {"--key-file", dir.filePath(QStringLiteral("none"))}, QString(), QString()},
        {"--generate-key with a key",
         {"--generate-key", dir.filePath(QStringLiteral("new")), "--key-file", good},
         QString(),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty expected key means a refusal, with one exception: no arguments and a null
        // environment. That row goes on to the comparison below and must parse to an empty key. An
        // environment that is set but empty is not null, so it counts as a refused source, not as
        // a missing one.
        const bool refused = c.key.isEmpty() && !(c.args.isEmpty() && c.environment.isNull());
        if (refused) {
            EXPECT_THROW(parse_options(c.args, c.environment), OptionsError);
            // The row is finished here; the comparison below would call parse_options() again
            // outside EXPECT_THROW, and its exception would end the test.
            continue;
        }
        EXPECT_EQ(parse_options(c.args, c.environment).key, c.key);
    }

    // A generated key: URL-safe, long, readable by its owner only, never written over.
    const QString made = dir.filePath(QStringLiteral("made.key"));
    // The returned key must be the same one that is in the file; reading the file back through
    // --key-file below proves it.
    const QString key = write_new_key(made);
    EXPECT_TRUE(key_problem(key).isEmpty()) << key.toStdString();
    EXPECT_EQ(key.size(), 32);
    // The mask leaves only the group and other bits, none of which may be set. The owner's own
    // bits are not looked at.
    EXPECT_EQ(QFileInfo(made).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_EQ(parse_options({"--key-file", made}, QString()).key, key);
    EXPECT_NE(random_key(), key);
    // A second call on the same path must throw, and the read after it shows that the first key is
    // still in the file. Overwriting it would cut off everyone who already uses that key.
    EXPECT_THROW(write_new_key(made), OptionsError);
    EXPECT_EQ(parse_options({"--key-file", made}, QString()).key, key);
}

// One good row passes first. Every case then spoils a single field of a copy of it, so the reason
// that comes back can only be due to that field.
TEST(ServerPlausibility, OrdersOutsideTheGameAreRefusedByReason)
{
    LiveOrderRow good;
    good.order_id = 15083190320;
    good.item_id = QStringLiteral("T5_2H_BOW@2");
    good.location_id = QStringLiteral("0007");
    good.quality = 1;
    good.enchantment = 2;
    // Prices are in ten-thousandths of a silver: 24398720000 is 2439872 silver. That is why 9999
    // in the cases below is just under one silver and is refused.
    good.price_silver = 24398720000;
    good.amount = 1;
    good.auction_type = QStringLiteral("offer");
    good.expires = QStringLiteral("2026-07-22T18:01:45.98371");
    good.received = QStringLiteral("2026-05-01T12:00:00");
    IncomingOrder out;
    // An accepted row also fills the output: the city is looked up from the location id, and the
    // expiry loses its fraction, so 45.98371 seconds become 45 and are not rounded up to 46.
    ASSERT_FALSE(check_order(good, &out).has_value());
    EXPECT_EQ(out.city, QStringLiteral("Thetford"));
    EXPECT_EQ(out.expires_at, QStringLiteral("2026-07-22T18:01:45"));

    struct Case {
        const char* name;
        std::function<void(LiveOrderRow&)> spoil;
        Reject why;
    };
    // The limits are tried just past their edge where there is one: tier 9, level 5, quality 6,
    // one more than a million. The location case is a suffixed id of a known market, which must
    // not pass on its first four digits.
    const QList<Case> cases{
        {"no id", [](LiveOrderRow& r) { r.order_id = 0; }, Reject::order_id},
        {"lower case", [](LiveOrderRow& r) { r.item_id = QStringLiteral("t5_2h_bow"); }, Reject::item_id},
        {"tier 9", [](LiveOrderRow& r) { r.item_id = QStringLiteral("T9_BAG"); }, Reject::item_id},
        {"level 5", [](LiveOrderRow& r) { r.item_id = QStringLiteral("T4_BAG@5"); }, Reject::item_id},
        {"markup", [](LiveOrderRow& r) { r.item_id = QStringLiteral("T4_<b>"); }, Reject::item_id},
        {"no location", [](LiveOrderRow& r) { r.location_id.clear(); }, Reject::location},
        {"another market", [](LiveOrderRow& r) { r.location_id = QStringLiteral("3003-HellDen"); }, Reject::location},
        {"quality 6", [](LiveOrderRow& r) { r.quality = 6; }, Reject::quality},
        {"auction type", [](LiveOrderRow& r) { r.auction_type = QStringLiteral("bid"); }, Reject::auction_type},
        {"below a silver", [](LiveOrderRow& r) { r.price_silver = 9999; }, Reject::price},
        {"beyond any price", [](LiveOrderRow& r) { r.price_silver = 1000000000000000000; }, Reject::price},
        {"negative amount", [](LiveOrderRow& r) { r.amount = -1; }, Reject::amount},
        {"a million and one", [](LiveOrderRow& r) { r.amount = 1000001; }, Reject::amount},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the damage of one does not carry over to the next.
        LiveOrderRow row = good;
        c.spoil(row);
        EXPECT_EQ(check_order(row, &out), std::optional<Reject>(c.why)) << c.name;
    }
    // Ids that must pass, one of them with a suffix: "3013-Auction2" is a market while
    // "3003-HellDen" above is not, so a suffix is neither ignored nor refused as such.
    for (const char* ok : {"3003", "3013-Auction2", "4301", "5003"}) {
        LiveOrderRow row = good;
        row.location_id = QString::fromLatin1(ok);
        EXPECT_FALSE(check_order(row, &out).has_value()) << ok;
    }

    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    const qint64 t = dotnet_ticks(now);
    // A tick is 100 nanoseconds, counted from the start of year 1, so the Unix epoch is already a
    // large number. One second is 10000000 ticks, the factor used in the lines below.
    EXPECT_EQ(dotnet_ticks(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), 621355968000000000LL);
    // The last argument is the greatest age in days. An hour ago passes with 30, 31 days ago is
    // too old, two days ahead is too far in the future, and a price of zero is refused at any
    // time.
    EXPECT_TRUE(plausible_gold({t - 3600LL * 10000000, 45120000}, now, 30));
    EXPECT_FALSE(plausible_gold({t - 31LL * 86400 * 10000000, 45120000}, now, 30));
    EXPECT_FALSE(plausible_gold({t + 2LL * 86400 * 10000000, 45120000}, now, 30));
    EXPECT_FALSE(plausible_gold({t, 0}, now, 30));
}

// A tag is made in two steps: the secret and the client key give a sender hash, then that hash and
// an order id give the tag. The same sender and order must always give the same tag, or one sender
// could count as several for one order.
TEST(ServerSenders, TagsTellSendersApartPerOrderWithoutTheAddress)
{
    const QByteArray secret = "k1";
    const quint64 a = sender_hash(secret, client_key(QHostAddress(QStringLiteral("198.51.100.1"))));
    const quint64 b = sender_hash(secret, client_key(QHostAddress(QStringLiteral("198.51.100.2"))));
    EXPECT_EQ(reporter_tag(a, 7), reporter_tag(a, 7));
    EXPECT_NE(reporter_tag(a, 7), reporter_tag(b, 7));
    EXPECT_NE(reporter_tag(a, 7), reporter_tag(a, 8)); // not followed from one order to the next
    EXPECT_EQ(reporter_tag(a, 7).size(), 5);
    // The same address under another secret gives another hash, so hashes made with different
    // secrets cannot be matched.
    EXPECT_NE(sender_hash("k2", client_key(QHostAddress(QStringLiteral("198.51.100.1")))), a);
    // One IPv6 household is one client; an IPv4-mapped address is its IPv4 address.
    EXPECT_EQ(client_key(QHostAddress(QStringLiteral("2001:db8:1:2::1"))),
              client_key(QHostAddress(QStringLiteral("2001:db8:1:2:ffff::9"))));
    // These two differ in the fourth group, inside the first 64 bits, so they are different
    // clients. The pair above differs only after those bits.
    EXPECT_NE(client_key(QHostAddress(QStringLiteral("2001:db8:1:2::1"))),
              client_key(QHostAddress(QStringLiteral("2001:db8:1:3::1"))));
    EXPECT_EQ(client_key(QHostAddress(QStringLiteral("::ffff:198.51.100.1"))),
              client_key(QHostAddress(QStringLiteral("198.51.100.1"))));
}

TEST(ServerBudget, FixedWindowsPerClientWithTheTightestReported)
{
    // Each pair is a limit and a window in seconds: 3 in one minute and 5 in five minutes. A take
    // must fit in both.
    RequestBudget budget({{3, 60}, {5, 300}});
    // 300 is a multiple of 60, so a multiple of 300 starts a minute as well. This is what makes t0
    // + 60 and t0 + 300 the exact reset times expected below.
    const qint64 t0 = 1800000000 - 1800000000 % 300; // the start of both windows
    for (int i = 0; i < 3; ++i) {
        const BudgetAnswer a = budget.take("a", t0 + i);
        EXPECT_TRUE(a.allowed);
        EXPECT_EQ(a.limit, 3);
        // The minute has the least room, so it is the one reported: 2, 1, then 0 left, while the
        // five-minute window would still have 2.
        EXPECT_EQ(a.remaining, 2 - i);
        EXPECT_EQ(a.reset, t0 + 60);
    }
    const BudgetAnswer refused = budget.take("a", t0 + 10);
    EXPECT_FALSE(refused.allowed);
    EXPECT_EQ(refused.remaining, 0);
    EXPECT_TRUE(budget.take("b", t0 + 10).allowed); // another client is not touched
    // A new minute has room, until the five-minute window is used up.
    EXPECT_TRUE(budget.take("a", t0 + 60).allowed);
    // This is the fifth take of the five-minute window: three in the first minute and two in this
    // one. The refused take at t0 + 10 was not charged, or this one would have been the sixth and
    // refused.
    EXPECT_TRUE(budget.take("a", t0 + 61).allowed);
    // The minute has had only two takes and would allow this one. The refusal comes from the
    // longer window, so its limit and its reset are the ones reported.
    const BudgetAnswer five = budget.take("a", t0 + 62);
    EXPECT_FALSE(five.allowed);
    EXPECT_EQ(five.limit, 5);
    EXPECT_EQ(five.reset, t0 + 300);

    // A limit of zero switches the window off, and a budget with no other window lets everything
    // through.
    RequestBudget none({{0, 60}});
    EXPECT_FALSE(none.active());
    EXPECT_TRUE(none.take("a", t0).allowed);

    // The second argument bounds the table to 4 clients. Fifty different ones each get their first
    // take, so a full table does not turn newcomers away.
    RequestBudget small({{1, 60}}, 4);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(small.take(QByteArray::number(i), t0).allowed); // the table never outgrows its bound
}

TEST(ServerClientAddress, ForwardedForCountsOnlyBehindTrustedProxies)
{
    auto store = open_store(QStringLiteral(":memory:"));
    ServerOptions o = korvane::test::test_options();
    o.trusted_proxies = {QStringLiteral("10.0.0.0/8"), QStringLiteral("192.0.2.1")};
    ServerCore core(o, *store);
    // Gives the address the core would charge for a connection from peer with this forwarded
    // header. The result is a std::string so that a failed comparison prints readable text.
    const auto client = [&](const char* peer, const char* xff) {
        return core.client_address(QHostAddress(QString::fromLatin1(peer)), QByteArray(xff)).toString().toStdString();
    };
    EXPECT_EQ(client("203.0.113.9", "1.2.3.4"), "203.0.113.9"); // not a proxy: its header is ignored
    EXPECT_EQ(client("10.1.1.1", "1.2.3.4"), "1.2.3.4");
    EXPECT_EQ(client("10.1.1.1", "6.6.6.6, 1.2.3.4, 192.0.2.1"),
              "1.2.3.4"); // a planted entry to the left is not believed
    EXPECT_EQ(client("10.1.1.1", "garbage, 1.2.3.4"), "1.2.3.4");
    // With no forwarded address, the proxy's own address is all there is to go by.
    EXPECT_EQ(client("10.1.1.1", ""), "10.1.1.1");
    EXPECT_EQ(client("::ffff:10.1.1.1", "1.2.3.4"), "1.2.3.4");
}

TEST(ServerStoreRounds, NoOrderIdTwiceInOneRound)
{
    QList<IncomingOrder> orders(5);
    // Id 1 comes three times, so three rounds are needed. The first holds the orders at 0, 1 and
    // 4; the repeats at 2 and 3 get a round each.
    const qint64 ids[] = {1, 2, 1, 1, 3};
    for (int i = 0; i < 5; ++i) {
        orders[i].row.order_id = ids[i];
        // The amount is the position in the input, which shows below which of the equal ids landed
        // in which round.
        orders[i].row.amount = i;
    }
    const auto rounds = ingest_rounds(orders);
    ASSERT_EQ(rounds.size(), 3);
    ASSERT_EQ(rounds[0].size(), 3);
    // The three orders with id 1 come out as 0, 2, 3, in the order they arrived. If the rounds are
    // written in turn, the latest one is written last.
    EXPECT_EQ(rounds[0][0]->row.amount, 0);
    EXPECT_EQ(rounds[1][0]->row.amount, 2);
    EXPECT_EQ(rounds[2][0]->row.amount, 3);
}

namespace {

// A store that fails the next few writes, as a database that went away for a moment.
class FlakyStore final : public korvane::test::StoreWrapper {
public:
    using StoreWrapper::StoreWrapper;
    void ingest(const QList<IncomingOrder>& orders, const QList<GoldPair>& gold) override
    {
        // The throw comes before the wrapped store is called, so a failed write leaves nothing
        // behind, not even part of the batch.
        if (fail_next > 0) {
            --fail_next;
            throw StoreError("database gone");
        }
        StoreWrapper::ingest(orders, gold);
    }

    // How many of the coming writes fail; each failure takes one off, and at zero the writes go
    // through again.
    int fail_next = 0;
};

} // namespace

// The core is not started here, so the test itself decides when a write is tried, by calling
// flush().
TEST(ServerWriter, AFailedWriteKeepsTheAcceptedOrdersForTheNextOne)
{
    QTemporaryDir dir;
    FlakyStore store(open_store(dir.filePath(QStringLiteral("s.db"))));
    korvane::test::ServerClock clock;
    ServerCore core(korvane::test::test_options(), store, clock.fn());
    const auto post = [&](qint64 first_id) {
        return core
            .handle(korvane::test::core_request("POST", QStringLiteral("/marketorders.ingest"),
                                                korvane::test::client_orders_packet(50, first_id)))
            .status;
    };
    ASSERT_EQ(post(1), 200);
    // Both flushes that follow fail: the first with 50 orders waiting, the second with 100. The
    // third finds the store working again and writes all 100, so nothing is lost or written twice.
    store.fail_next = 2;
    core.flush();
    ASSERT_EQ(post(51), 200); // taken while the database is away
    core.flush();
    EXPECT_EQ(store.order_count(), 0);
    EXPECT_EQ(core.queued(), 100);
    core.flush();
    EXPECT_EQ(store.order_count(), 100);
    EXPECT_EQ(core.queued(), 0);
    // The counter goes by failed attempts, two here, and not by orders, although the first 50 were
    // in both.
    EXPECT_TRUE(core.metrics().render(0, QStringLiteral("sqlite")).contains("korvane_server_write_failures_total 2"));
}

// The parts of one read: each run once, all ended when run() returns, also while every
// worker is taken by other reads or none is left.
TEST(ServerWorkerPool, EveryPartRunsOnceAndHasEndedWhenRunReturns)
{
    struct Case {
        const char* name;
        int threads;
        size_t parts;
        int busy_callers; // other reads running at the same time
    };
    // The last row is the crowded one: six other callers and the test thread each ask for 4 parts
    // at once, up to 28 parts for 2 workers. A caller that only waited for a free worker could be
    // held up there.
    const Case cases[] = {
        {"no workers: the caller runs them", 0, 4, 0},
        {"one part", 3, 1, 0},
        {"more parts than workers", 3, 40, 0},
        {"workers taken by other reads", 2, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(c.threads);
        // Runs one read and returns how many of its parts did not run exactly once, so zero is the
        // right result.
        const auto read = [&pool](size_t parts) {
            // The counters live on this stack frame while other threads add to them, so run() may
            // not return before the last part has ended.
            std::vector<std::atomic<int>> runs(parts);
            pool.run(parts, [&](size_t k) {
                // The pause makes parts overlap, and gives a run() that returns too early time to
                // be caught with a counter still at zero.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[k];
            });
            int wrong = 0;
            for (const std::atomic<int>& r : runs)
                wrong += r.load() != 1;
            return wrong;
        };
        std::atomic<int> wrong{0};
        std::vector<std::thread> others;
        for (int i = 0; i < c.busy_callers; ++i)
            others.emplace_back([&] {
                for (int n = 0; n < 20; ++n)
                    wrong += read(c.parts);
            });
        // The test thread reads at the same time as the others, so with six of them 140 reads go
        // through one pool.
        for (int n = 0; n < 20; ++n)
            wrong += read(c.parts);
        // Joined before the total is compared and before the pool they use goes out of scope.
        for (std::thread& t : others)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// Tasks handed over are all run before stop() returns, and later ones on their callers, so
// no suspended request is left without its answer.
TEST(ServerWorkerPool, StopRunsWhatWasHandedOverAndLaterTasksOnTheirCaller)
{
    WorkerPool pool(2);
    std::atomic<int> ran{0};
    // Fifty tasks of at least half a millisecond take two workers 12.5 ms or more, far longer than
    // handing them over, so stop() normally finds many still waiting.
    for (int i = 0; i < 50; ++i)
        pool.post([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            ++ran;
        });
    pool.stop();
    EXPECT_EQ(ran.load(), 50);
    const std::thread::id caller = std::this_thread::get_id();
    // A plain variable is enough: after stop() the task runs inside post() on this thread, so it
    // is set before post() returns.
    std::thread::id where;
    pool.post([&] { where = std::this_thread::get_id(); });
    EXPECT_EQ(where, caller);
}

// libpq's messages come in several lines; each stays one record, so that every line of
// the log starts with its time.
TEST(ServerLog, ATextOfSeveralLinesIsOneRecord)
{
    QStringList got;
    set_server_log_sink([&](const QString& line) { got.append(line); });
    server_log(QStringLiteral("postgresql connect: connection to server failed\nFATAL:  role \"x\" does not "
                              "exist\r\nDETAIL:  none\n"));
    // The sink refers to the local list, so it has to be taken out before the test returns; a
    // later log line would otherwise write to a list that is gone.
    set_server_log_sink({});
    ASSERT_EQ(got.size(), 1);
    // Each line break becomes " | ", with "\r\n" counted as one, and the break at the end adds
    // nothing. Spaces inside a line stay, such as the two after "FATAL:".
    EXPECT_EQ(got[0], QStringLiteral("postgresql connect: connection to server failed | FATAL:  role \"x\" does not "
                                     "exist | DETAIL:  none"));
}
