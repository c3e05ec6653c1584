/*
 * Checks how upload targets for the collector are derived and then turned into a command line.
 * share_targets combines a port, a local flag, consent and a server address into a public target
 * list and a private target. One overload takes those values directly, the other reads consent and
 * address from the settings in the database. The resulting ShareTargets go to client_arguments as
 * separate arguments and to runas_parameters as one quoted string, so the address filter
 * usable_server_url is tested here too.
 */
#include "live/client_launcher.h"
#include "live/share_rule.h"

#include "temp_database.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// This is what port 8080 produces, so the calls compared with LOCAL have to pass 8080.
const QString LOCAL = QStringLiteral("http://127.0.0.1:8080");
const QString SERVER = QStringLiteral("https://data.example.org:8443/base");

// server is the raw setting, blanks included. An empty private_target is what include_local false
// should give.
struct ShareCase {
    const char* name;
    bool consent;
    QString server;
    bool include_local;
    QString public_targets;
    QString private_target;
};

TEST(ShareRule, TargetsFollowConsentServerAndLocal)
{
    // Without consent or a usable server the public list falls back to the local address, even
    // when include_local is false: "lite consent off" expects LOCAL as public target and an empty
    // private one.
    const QList<ShareCase> cases{
        {"shared", true, SERVER, true, LOCAL + u',' + SERVER, LOCAL},
        {"consent off", false, SERVER, true, LOCAL, LOCAL},
        {"no server", true, QString(), true, LOCAL, LOCAL},
        {"blank server", true, QStringLiteral("   "), true, LOCAL, LOCAL},
        {"server trimmed", true, QStringLiteral("  ") + SERVER + QStringLiteral("\t"), true, LOCAL + u',' + SERVER, LOCAL},
        {"lite shares only", true, SERVER, false, SERVER, QString()},
        {"lite consent off", false, SERVER, false, LOCAL, QString()},
        {"lite no server", true, QString(), false, LOCAL, QString()},
    };
    for (const ShareCase& c : cases) {
        const ShareTargets t = share_targets(8080, c.include_local, c.consent, c.server);
        EXPECT_EQ(t.public_targets, c.public_targets) << c.name;
        EXPECT_EQ(t.private_target, c.private_target) << c.name;
    }
    // The Lite edition's port 0: nothing listens there, which is the point.
    EXPECT_EQ(share_targets(0, false, false, SERVER).public_targets, QStringLiteral("http://127.0.0.1:0"));
}

// A setting that is not a plain http(s) address never reaches a command line: it could
// otherwise add targets (a comma) or, in the elevated client's quoted parameter text,
// whole options of its own.
TEST(ShareRule, ServerAddressMustBeHttpUrl)
{
    for (const char* good : {"http://10.0.0.5:8080", "https://data.example.org/", "HTTP://Host.example/x?y=1"})
        EXPECT_EQ(usable_server_url(QString::fromUtf8(good)), QString::fromUtf8(good)) << good;
    // The list covers a missing scheme, foreign schemes, an empty host, a comma, a quote, a
    // backslash, a space and a control character.
    for (const char* bad : {"data.example.org", "ftp://data.example.org", "file:///etc/passwd", "http://",
                            "-p http://evil", "http://a.example,http://b.example", "http://a.example\" -d \"x",
                            "http://a.example/\\", "http://a.example/ b", "http://a.example/\x01", "javascript:alert(1)"}) {
        EXPECT_EQ(usable_server_url(QString::fromUtf8(bad)), QString()) << bad;
        // A rejected address counts as no server, so consent being on still leaves the local
        // target alone.
        EXPECT_EQ(share_targets(8080, true, true, QString::fromUtf8(bad)).public_targets, LOCAL) << bad;
    }
}

TEST(ShareRule, ReadsSettings)
{
    test::TempDatabase db;
    // Defaults: consent on, but no data server configured.
    EXPECT_EQ(share_targets(db.db(), 8080, true), (ShareTargets{LOCAL, LOCAL}));

    db->set_setting(QStringLiteral("data_server_url"), QStringLiteral("  http://10.1.2.3:9000  "));
    EXPECT_EQ(share_targets(db.db(), 8080, true), (ShareTargets{LOCAL + QStringLiteral(",http://10.1.2.3:9000"), LOCAL}));

    // The server address from the step above is still stored, so its absence from the result comes
    // from consent.
    db->set_setting(QStringLiteral("share_consent"), false);
    EXPECT_EQ(share_targets(db.db(), 8080, false), (ShareTargets{LOCAL, QString()}));
}

TEST(ClientCommandLine, ArgumentsAndElevatedParameterText)
{
    const ShareTargets both{LOCAL + u',' + SERVER, LOCAL};
    EXPECT_EQ(client_arguments(both), (QStringList{QStringLiteral("-i"), both.public_targets, QStringLiteral("-p"), LOCAL}));
    EXPECT_EQ(runas_parameters(both), QStringLiteral("-i \"") + both.public_targets + QStringLiteral("\" -p \"") + LOCAL + u'"');

    // An empty private target must drop the -p option itself, not pass it with an empty value.
    const ShareTargets lite{SERVER, QString()};
    EXPECT_EQ(client_arguments(lite), (QStringList{QStringLiteral("-i"), SERVER}));
    EXPECT_EQ(runas_parameters(lite), QStringLiteral("-i \"") + SERVER + u'"');
}

} // namespace
} // namespace korvane
