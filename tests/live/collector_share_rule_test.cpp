#include "live/client_launcher.h"
#include "live/share_rule.h"

#include "temp_database.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// This is what port 8080 produces, so the calls compared with LOCAL have to pass 8080.
const QString LOCAL = QStringLiteral("http://127.0.0.1:8080");
const QString SERVER = QStringLiteral("https://data.example.org:8443/base");

const QString POW = QStringLiteral("https+pow://albion-online-data.com");

// Every combination of sharing with the data server, a usable server address, contributing
// to the project, the edition and the collector kind. The receiver is never a public target,
// so each market page reaches it once; the library never gets the proof-of-work address.
TEST(ShareRule, ArgumentTableOverEveryCombination)
{
    for (const bool consent : {false, true})
        for (const bool has_server : {false, true})
            for (const bool contribute : {false, true})
                for (const bool full : {false, true})
                    for (const bool pow : {false, true}) {
                        QStringList expected_public;
                        if (consent && has_server)
                            expected_public << SERVER;
                        if (contribute && pow)
                            expected_public << POW;
                        const ShareTargets t =
                            share_targets(8080, full, consent, has_server ? SERVER : QString(), contribute, pow);
                        const std::string name = std::string(consent ? "consent " : "") +
                                                 (has_server ? "server " : "") + (contribute ? "contribute " : "") +
                                                 (full ? "full " : "lite ") + (pow ? "client" : "library");
                        EXPECT_EQ(t.public_targets, expected_public.join(u',')) << name;
                        EXPECT_EQ(t.private_target, full ? LOCAL : QString()) << name;
                        EXPECT_FALSE(t.public_targets.contains(QLatin1String("127.0.0.1"))) << name;
                        EXPECT_FALSE(t.public_targets.contains(QLatin1String("noop"))) << name;
                    }
    // A blank or padded setting is no server, or the server itself.
    EXPECT_EQ(share_targets(8080, true, true, QStringLiteral("   "), false).public_targets, QString());
    EXPECT_EQ(
        share_targets(8080, true, true, QStringLiteral("  ") + SERVER + QStringLiteral("\t"), true).public_targets,
        SERVER + u',' + POW);
}

// A setting that is not a plain http(s) address never reaches a command line: it could
// otherwise add targets (a comma) or, in the elevated client's quoted parameter text,
// whole options of its own.
TEST(ShareRule, ServerAddressMustBeHttpUrl)
{
    for (const char* good : {"http://10.0.0.5:8080", "https://data.example.org/", "HTTP://Host.example/x?y=1"})
        EXPECT_EQ(usable_server_url(QString::fromUtf8(good)), QString::fromUtf8(good)) << good;
    for (const char* bad :
         {"data.example.org", "ftp://data.example.org", "file:///etc/passwd", "http://", "-p http://evil",
          "http://a.example,http://b.example", "http://a.example\" -d \"x", "http://a.example/\\",
          "http://a.example/ b", "http://a.example/\x01", "javascript:alert(1)"}) {
        EXPECT_EQ(usable_server_url(QString::fromUtf8(bad)), QString()) << bad;
        EXPECT_EQ(share_targets(8080, true, true, QString::fromUtf8(bad), false).public_targets, QString()) << bad;
    }
}

TEST(ShareRule, ReadsSettings)
{
    test::TempDatabase db;
    // Defaults: consent on but no data server configured, contributing to the project on.
    EXPECT_EQ(share_targets(db.db(), 8080, true), (ShareTargets{POW, LOCAL}));
    EXPECT_EQ(share_targets(db.db(), 8080, true, false), (ShareTargets{QString(), LOCAL}));

    db->settings().set(QStringLiteral("data_server_url"), QStringLiteral("  http://10.1.2.3:9000  "));
    EXPECT_EQ(share_targets(db.db(), 8080, true), (ShareTargets{QStringLiteral("http://10.1.2.3:9000,") + POW, LOCAL}));

    db->settings().set(QStringLiteral("share_consent"), false);
    db->settings().set(QStringLiteral("share_community"), false);
    EXPECT_EQ(share_targets(db.db(), 8080, false), (ShareTargets{QString(), QString()}));
}

TEST(ClientCommandLine, ArgumentsAndElevatedParameterText)
{
    const ShareTargets both{LOCAL + u',' + SERVER, LOCAL};
    EXPECT_EQ(client_arguments(both),
              (QStringList{QStringLiteral("-i"), both.public_targets, QStringLiteral("-p"), LOCAL}));
    EXPECT_EQ(runas_parameters(both),
              QStringLiteral("-i \"") + both.public_targets + QStringLiteral("\" -p \"") + LOCAL + u'"');

    const ShareTargets lite{SERVER, QString()};
    EXPECT_EQ(client_arguments(lite), (QStringList{QStringLiteral("-i"), SERVER}));
    EXPECT_EQ(runas_parameters(lite), QStringLiteral("-i \"") + SERVER + u'"');

    // No public target: the list is there, empty, for the client to skip.
    const ShareTargets alone{QString(), LOCAL};
    EXPECT_EQ(client_arguments(alone), (QStringList{QStringLiteral("-i"), QString(), QStringLiteral("-p"), LOCAL}));
    EXPECT_EQ(runas_parameters(alone), QStringLiteral("-i \"\" -p \"") + LOCAL + u'"');
}

} // namespace
} // namespace korvane
