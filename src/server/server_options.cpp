/*
 * Turns the command line and one environment variable into a ServerOptions, and holds the help
 * text. parse_options goes through the arguments once, from left to right, and checks each value
 * as it is met; the rules that involve several options or the final key come after the loop.
 * Whatever is wrong is thrown as an OptionsError with a message for the user, so a returned
 * ServerOptions has passed these checks.
 */
#include "server/server_options.h"

#include <QFile>
#include <QHostAddress>

namespace korvane::server {

namespace {

// Both ends of the range are allowed. Text that is no number, or one too big for an int, leaves ok
// false and is refused like a value out of range. Only 40 characters of the input are quoted, to
// keep the message short.
int int_value(const QString& name, const QString& text, int lo, int hi)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi)
        throw OptionsError(QStringLiteral("%1 needs a whole number from %2 to %3, not \"%4\"")
                               .arg(name)
                               .arg(lo)
                               .arg(hi)
                               .arg(text.left(40))
                               .toStdString());
    return v;
}

} // namespace

// Both parts are checked before either output is written, so host and port keep their old values
// when this throws. Names other than localhost are not looked up; the host has to be an IP
// address.
void parse_listen(const QString& text, QString* host, int* port)
{
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::]:8090"
    // splits into "[::]" and "8090", and the brackets are then taken off to leave "::".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        throw OptionsError("--listen needs HOST:PORT");
    QString h = text.left(colon);
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    // ":8090" has no host and means every IPv4 address.
    if (h.isEmpty())
        h = QStringLiteral("0.0.0.0");
    if (h == QLatin1String("localhost"))
        h = QStringLiteral("127.0.0.1");
    if (QHostAddress(h).isNull())
        throw OptionsError(QStringLiteral("--listen: \"%1\" is no IP address").arg(h.left(60)).toStdString());
    *port = int_value(QStringLiteral("--listen"), text.mid(colon + 1), 0, 65535);
    *host = h;
}

// args must begin after the program's name, as every element is read as an option or its value.
// When a single-valued option is repeated, the last one wins; --trusted-proxy adds to its list
// instead.
ServerOptions parse_options(const QStringList& args)
{
    ServerOptions o;
    // Read first, so that --key or --key-file on the command line replaces it.
    o.key = qEnvironmentVariable("KORVANE_SERVER_KEY");
    bool per_address_given = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inline_value = false;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inline_value = true;
        }
        // Handled before a value is looked for, because help takes none. The loop goes on, so a
        // mistake in a later argument still throws.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        if (!inline_value) {
            if (i + 1 >= args.size())
                throw OptionsError(QStringLiteral("%1 needs a value").arg(name.left(40)).toStdString());
            // The next argument is taken whatever it looks like, even with leading dashes, and the
            // increment keeps it from being read as an option.
            value = args[++i];
        }
        if (name == QLatin1String("--listen")) {
            parse_listen(value, &o.listen_host, &o.listen_port);
        } else if (name == QLatin1String("--db")) {
            if (value.trimmed().isEmpty())
                throw OptionsError("--db needs a file name or a postgresql:// address");
            o.db = value.trimmed();
        } else if (name == QLatin1String("--key")) {
            o.key = value;
        } else if (name == QLatin1String("--key-file")) {
            QFile f(value);
            if (!f.open(QIODevice::ReadOnly))
                throw OptionsError(QStringLiteral("--key-file: cannot read %1").arg(value).toStdString());
            // Trimming removes the line end, which would otherwise become part of the key; a value
            // given with --key is used exactly as typed.
            o.key = QString::fromUtf8(f.readLine()).trimmed();
        } else if (name == QLatin1String("--confirmations")) {
            o.confirmations = int_value(name, value, 1, 16);
        } else if (name == QLatin1String("--order-hours")) {
            // The longest time is 168 hours, one week.
            o.order_ttl_hours = int_value(name, value, 1, 24 * 7);
        } else if (name == QLatin1String("--gold-days")) {
            o.gold_days = int_value(name, value, 1, 3650);
        } else if (name == QLatin1String("--threads")) {
            o.threads = int_value(name, value, 1, 256);
        } else if (name == QLatin1String("--max-connections")) {
            o.max_connections = int_value(name, value, 1, 100000);
        } else if (name == QLatin1String("--per-address-connections")) {
            // Zero is allowed here and for the budgets below, where it means no limit.
            o.per_address_connections = int_value(name, value, 0, 100000);
            // Remembers that the user chose the number, which the value alone can't show when it
            // equals the default.
            per_address_given = true;
        } else if (name == QLatin1String("--timeout")) {
            o.timeout_sec = int_value(name, value, 1, 3600);
        } else if (name == QLatin1String("--max-body")) {
            o.max_body_bytes = int_value(name, value, 1024, 64 * 1024 * 1024);
        } else if (name == QLatin1String("--max-header")) {
            o.max_header_bytes = int_value(name, value, 2048, 1024 * 1024);
        } else if (name == QLatin1String("--posts-per-minute")) {
            o.posts_per_minute = int_value(name, value, 0, 10000000);
        } else if (name == QLatin1String("--reads-per-minute")) {
            o.reads_per_minute = int_value(name, value, 0, 10000000);
        } else if (name == QLatin1String("--reads-per-5-minutes")) {
            o.reads_per_5_minutes = int_value(name, value, 0, 10000000);
        } else if (name == QLatin1String("--trusted-proxy")) {
            for (const QString& p : value.split(u',', Qt::SkipEmptyParts)) {
                const QString t = p.trimmed();
                if (QHostAddress(t).isNull() && QHostAddress::parseSubnet(t).first.isNull())
                    throw OptionsError(QStringLiteral("--trusted-proxy: \"%1\" is no address or subnet")
                                           .arg(t.left(60))
                                           .toStdString());
                o.trusted_proxies.append(t);
            }
        } else if (name == QLatin1String("--flush-ms")) {
            o.flush_ms = int_value(name, value, 1, 10000);
        } else if (name == QLatin1String("--queue-limit")) {
            o.queue_limit = int_value(name, value, 100, 100000000);
        } else {
            throw OptionsError(QStringLiteral("unknown option %1 (see --help)").arg(name.left(40)).toStdString());
        }
    }
    // Behind a proxy every connection comes from the proxy's address.
    if (!o.trusted_proxies.isEmpty() && !per_address_given)
        o.per_address_connections = 0;
    // The key is a path segment: "/" would split it, "?" and "#" would end the path, and "%" would
    // start an escape that is decoded before the path is compared. Checked here, the rule covers a
    // key from the environment or a file too.
    if (o.key.contains(u'/') || o.key.contains(u'?') || o.key.contains(u'#') || o.key.contains(u'%'))
        throw OptionsError("the key must not contain '/', '?', '#' or '%'");
    return o;
}

// The defaults in parentheses are plain text, not taken from ServerOptions, so a changed default
// has to be changed here as well.
QString options_help()
{
    return QStringLiteral(
        "korvane-server: gathers the market orders that Korvane users share and serves them back.\n"
        "\n"
        "  --listen HOST:PORT            address to listen on (127.0.0.1:8090; [::]:8090 for IPv6)\n"
        "  --db FILE | postgresql://...  SQLite file (korvane-server.db) or a PostgreSQL address\n"
        "  --key KEY                     access key, the first path segment of every address\n"
        "  --key-file FILE               read the key from the first line of FILE\n"
        "                                (or set KORVANE_SERVER_KEY; keeps it out of the process list)\n"
        "  --confirmations K             distinct senders before a Black Market buy order is served (1)\n"
        "  --order-hours H               forget orders not seen for H hours (24)\n"
        "  --gold-days D                 keep gold prices D days (30)\n"
        "  --posts-per-minute N          posts per client address and minute, 0 = no limit (1200)\n"
        "  --reads-per-minute N          reads per client address and minute, 0 = no limit (600)\n"
        "  --reads-per-5-minutes N       reads per client address and 5 minutes, 0 = no limit (2400)\n"
        "  --trusted-proxy ADDR[/BITS]   reverse proxy whose X-Forwarded-For is believed; repeatable\n"
        "  --threads N                   request threads (4)\n"
        "  --max-connections N           open connections at most (1024)\n"
        "  --per-address-connections N   open connections per address, 0 = no limit\n"
        "                                (64; none by default behind a trusted proxy)\n"
        "  --timeout S                   close idle or slow connections after S seconds (15)\n"
        "  --max-body BYTES              largest request body (262144)\n"
        "  --max-header BYTES            largest request head (16384)\n"
        "  --flush-ms MS                 gather posted orders for MS before each write (100)\n"
        "  --queue-limit N               orders waiting for the database before posts get 503 (250000)\n"
        "  --help                        this text\n"
        "\n"
        "Stops cleanly on SIGINT or SIGTERM: every order already answered with \"ok\" is written first.\n");
}

} // namespace korvane::server
