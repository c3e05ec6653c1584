#pragma once

#include <QString>

namespace korvane {

class Database;

// The community data project's own upload address. The capture client (from 0.1.44 on) does
// the proof of work the project asks for and picks the region itself.
inline const QString COMMUNITY_UPLOAD = QStringLiteral("https+pow://albion-online-data.com");
inline constexpr bool COMMUNITY_SHARE_DEFAULT = true; // what the client does when run alone

// Where a collector posts: the public targets joined by "," (empty when there is none) and
// the private target (empty when there is none). The client posts what it sees to every
// target of both lists, so the local receiver is only ever the private one: listed in both
// it would get each market page twice.
struct ShareTargets {
    QString public_targets;
    QString private_target;
    bool operator==(const ShareTargets&) const = default;
};

// The data server address as it may be handed to a collector: trimmed, and only an
// absolute http(s) address with a host and none of the characters that would split it
// into several targets or break out of a quoted command-line argument. Anything else
// gives the empty text (no server).
QString usable_server_url(const QString& raw);

// `include_local`: the Full edition's receiver on `port` is the private target. The data
// server is a public target under `share_consent`, the project's upload under `contribute`
// unless the collector does no proof of work (the collector library).
ShareTargets share_targets(int port, bool include_local, bool share_consent, const QString& server_url, bool contribute,
                           bool proof_of_work = true);
// Reads `share_consent`, `data_server_url` and `share_community` from the settings.
ShareTargets share_targets(Database& db, int port, bool include_local, bool proof_of_work = true);

} // namespace korvane
