#include "live/share_rule.h"

#include "base/applog.h"
#include "reference/data.h"
#include "storage/database.h"

#include <QStringList>
#include <QUrl>

namespace korvane {

QString usable_server_url(const QString& raw)
{
    const QString url = raw.trimmed();
    if (url.isEmpty())
        return {};
    // The address travels inside a comma-joined list and, for the elevated client, inside
    // a double-quoted command-line argument: a comma, a quote, a backslash or any blank or
    // control character would let the setting add targets or options of its own.
    for (const QChar c : url) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u',' || c == u'"' || c == u'\\')
            return {};
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return {};
    const QString scheme = parsed.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || parsed.host().isEmpty())
        return {};
    return url;
}

ShareTargets share_targets(int port, bool include_local, bool share_consent, const QString& server_url, bool contribute,
                           bool proof_of_work)
{
    const QString server = usable_server_url(server_url);
    QStringList targets;
    if (share_consent && !server.isEmpty())
        targets << server;
    if (contribute && proof_of_work)
        targets << COMMUNITY_UPLOAD;
    // No public target is an empty list, which the client skips; "noop" would make current
    // clients panic at the first market page.
    return {targets.join(u','), include_local ? QStringLiteral("http://127.0.0.1:%1").arg(port) : QString()};
}

ShareTargets share_targets(Database& db, int port, bool include_local, bool proof_of_work)
{
    const bool consent = db.settings().get(QStringLiteral("share_consent"), DATA_SHARE_DEFAULT).toBool();
    const bool contribute = db.settings().get(QStringLiteral("share_community"), COMMUNITY_SHARE_DEFAULT).toBool();
    const QString raw =
        db.settings().get(QStringLiteral("data_server_url"), QString::fromUtf8(DATA_SERVER_URL)).toString().trimmed();
    const QString server = usable_server_url(raw);
    if (consent && !raw.isEmpty() && server.isEmpty())
        log_warn(QStringLiteral("Адрес сервера данных не является http(s)-адресом; данные на сервер не отправляются"));
    return share_targets(port, include_local, consent, server, contribute, proof_of_work);
}

} // namespace korvane
