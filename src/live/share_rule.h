#pragma once

#include <QString>

namespace korvane {

class Database;

// Where a collector posts: the public targets joined by "," and the private target
// (empty when there is none).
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

ShareTargets share_targets(int port, bool include_local, bool share_consent, const QString& server_url);
// Reads `share_consent` and `data_server_url` from the settings.
ShareTargets share_targets(Database& db, int port, bool include_local);

} // namespace korvane
