/*
 * Turns the command line and the key's environment variable into ServerOptions, and makes new
 * keys. parse_options() walks the arguments once, checking each value as it is taken, and then
 * applies the rules that span several options: the proxy default, a single source for the key, and
 * the key's form. Bad input ends in an OptionsError whose text names the option or the source
 * concerned, so a caller gets either a complete set of options or none. write_new_key() makes its
 * key with random_key(), in a form that key_problem() accepts and --key-file can read back.
 */
#include "server/server_options.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::server {

namespace {

// Both limits are inclusive. Empty text, trailing letters and numbers too large for an int make
// toInt fail and get the same message as a value out of range.
int int_value(const QString& name, const QString& text, int lo, int hi)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // The user's text is filled in last, so a "%1" inside it is not taken for a place of the
    // message, and it is cut to 40 characters to keep the message short.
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

// Neither output is written until both parts have passed, so a throw leaves the caller's values as
// they were.
void parse_listen(const QString& text, QString* host, int* port)
{
    // The last colon divides host from port because an IPv6 address has colons of its own:
    // "[::]:8090" gives "[::]" and "8090".
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0)
        throw OptionsError("--listen needs HOST:PORT");
    QString h = text.left(colon);
    // The brackets only mark off the address; QHostAddress takes it without them.
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    if (h.isEmpty())
        h = QStringLiteral("0.0.0.0");
    // Replaced here because QHostAddress parses addresses and looks up no names. Other host names
    // are refused by the next check.
    if (h == QLatin1String("localhost"))
        h = QStringLiteral("127.0.0.1");
    if (QHostAddress(h).isNull())
        throw OptionsError(QStringLiteral("--listen: \"%1\" is no IP address").arg(h.left(60)).toStdString());
    *port = int_value(QStringLiteral("--listen"), text.mid(colon + 1), 0, 65535);
    *host = h;
}

// Characters are checked before the length, so a short key with a space in it is reported for the
// space. An empty key passes the loop and fails on length; a caller that allows having no key must
// not ask.
QString key_problem(const QString& key)
{
    for (const QChar c : key)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'_' || c == u'.' || c == u'~'))
            return QStringLiteral("the key may hold only A-Z, a-z, 0-9, '-', '_', '.' and '~'");
    if (key.size() < MIN_KEY_LENGTH)
        return QStringLiteral("the key needs %1 characters at least, not %2").arg(MIN_KEY_LENGTH).arg(key.size());
    return {};
}

QString random_key()
{
    // Exactly 64 characters, matching bounded(64), which gives 0 to 63; the array's closing zero
    // is never picked. All of them are allowed by key_problem(), so a change here must keep to its
    // set. At 6 bits a character, 32 of them hold 192 random bits.
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString key;
    for (int i = 0; i < 32; ++i)
        key += QLatin1Char(chars[QRandomGenerator::system()->bounded(64)]);
    return key;
}

QString write_new_key(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Made with the owner's rights only from the start: no moment when others may read it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail when the path exists, so a key already in use is never
    // overwritten.
    if (fd < 0)
        throw OptionsError(QStringLiteral("--generate-key: cannot create %1 (%2)")
                               .arg(path, QString::fromLocal8Bit(std::strerror(errno)))
                               .toStdString());
    const QString key = random_key();
    // The newline ends the first line, which is what --key-file reads and trims, so the same key
    // comes back.
    const QByteArray line = key.toLatin1() + '\n';
    // A write that takes fewer bytes than the whole line counts as failed too, as it would leave a
    // cut-off key.
    const bool ok = ::write(fd, line.constData(), size_t(line.size())) == ssize_t(line.size());
    ::fchmod(fd, 0600); // whatever the umask made of it
    ::close(fd);
    if (!ok) {
        // Removes only what this call created, since an existing file has already thrown above. A
        // partial file left behind would make the next attempt fail on O_EXCL.
        QFile::remove(path);
        throw OptionsError(QStringLiteral("--generate-key: cannot write %1").arg(path).toStdString());
    }
    return key;
}

// Reads the environment and leaves the rest to the overload, which depends on its arguments alone
// and on the key file they may name. A null string stands for a variable that is not set.
ServerOptions parse_options(const QStringList& args)
{
    return parse_options(
        args, qEnvironmentVariableIsSet("KORVANE_SERVER_KEY") ? qEnvironmentVariable("KORVANE_SERVER_KEY") : QString());
}

ServerOptions parse_options(const QStringList& args, const QString& environment_key)
{
    ServerOptions o;
    // Every source of the key that was given, so that two of them are never silently one.
    QStringList key_sources;
    // Null and empty differ here: null means no key from this source, while a variable set to
    // nothing or to blanks is an error, so that a failed setup does not start a server without a
    // key.
    if (!environment_key.isNull()) {
        key_sources.append(QStringLiteral("KORVANE_SERVER_KEY"));
        o.key = environment_key.trimmed();
        if (o.key.isEmpty())
            throw OptionsError("KORVANE_SERVER_KEY is set but empty");
    }
    // Remembers that the user chose a limit, which the value cannot tell: 64 may be the default or
    // a choice.
    bool per_address_given = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString name = args[i];
        QString value;
        bool inline_value = false;
        // Splits at the first '=', so "--key=a=b" gives the value "a=b". Only names with two
        // dashes are split.
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inline_value = true;
        }
        // Stands before the value is fetched, as help takes none. Parsing goes on, so a mistake
        // elsewhere on the line still throws even when help is asked for.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        // The next argument is taken whatever it looks like, so "--key --db" makes "--db" the key.
        // This comes before the name is looked at: an unknown last argument is reported as needing
        // a value.
        if (!inline_value) {
            if (i + 1 >= args.size())
                throw OptionsError(QStringLiteral("%1 needs a value").arg(name.left(40)).toStdString());
            value = args[++i];
        }
        if (name == QLatin1String("--listen")) {
            parse_listen(value, &o.listen_host, &o.listen_port);
        } else if (name == QLatin1String("--db")) {
            if (value.trimmed().isEmpty())
                throw OptionsError("--db needs a file name or a postgresql:// address");
            o.db = value.trimmed();
        } else if (name == QLatin1String("--key")) {
            // Each use is recorded, so giving --key twice is refused below just like --key
            // together with --key-file.
            key_sources.append(name);
            o.key = value;
            if (o.key.isEmpty())
                throw OptionsError("--key is empty");
        } else if (name == QLatin1String("--key-file")) {
            key_sources.append(name);
            QFile f(value);
            if (!f.open(QIODevice::ReadOnly))
                throw OptionsError(QStringLiteral("--key-file: cannot read %1").arg(value).toStdString());
            // Trimming drops the line's end and blanks around the key. --key above is taken
            // exactly as given, so a blank there is left for key_problem() to refuse.
            o.key = QString::fromUtf8(f.readLine()).trimmed();
            if (o.key.isEmpty())
                throw OptionsError(
                    QStringLiteral("--key-file: %1 holds no key on its first line").arg(value).toStdString());
        } else if (name == QLatin1String("--generate-key")) {
            if (value.isEmpty())
                throw OptionsError("--generate-key needs a file name");
            // Only noted here; parsing creates no file, and the caller acts on the name.
            o.generate_key_file = value;
        } else if (name == QLatin1String("--confirmations")) {
            o.confirmations = int_value(name, value, 1, 16);
        } else if (name == QLatin1String("--order-hours")) {
            o.order_ttl_hours = int_value(name, value, 1, 24 * 7);
        } else if (name == QLatin1String("--gold-days")) {
            o.gold_days = int_value(name, value, 1, 3650);
        } else if (name == QLatin1String("--threads")) {
            o.threads = int_value(name, value, 1, 256);
        } else if (name == QLatin1String("--max-connections")) {
            o.max_connections = int_value(name, value, 1, 100000);
        } else if (name == QLatin1String("--per-address-connections")) {
            // Unlike the two thread and connection limits above, 0 is allowed and means no limit.
            o.per_address_connections = int_value(name, value, 0, 100000);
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
        } else if (name == QLatin1String("--queue-memory")) {
            // Given in MiB and kept in bytes. The cast comes before the multiplication because the
            // largest value, 1024 * 1024 MiB, is 2^40 bytes and would overflow an int; the default
            // of 192 is 201326592.
            o.queue_limit_bytes = qint64(int_value(name, value, 1, 1024 * 1024)) * 1024 * 1024;
        } else {
            throw OptionsError(QStringLiteral("unknown option %1 (see --help)").arg(name.left(40)).toStdString());
        }
    }
    // Behind a proxy every connection comes from the proxy's address.
    if (!o.trusted_proxies.isEmpty() && !per_address_given)
        o.per_address_connections = 0;
    // Checked after the loop, when all sources are known. Until then a later source has simply
    // replaced o.key, which does no harm since more than one ends here.
    if (key_sources.size() > 1)
        throw OptionsError(QStringLiteral("the key is given twice (%1): give it one way only")
                               .arg(key_sources.join(QStringLiteral(", ")))
                               .toStdString());
    // The environment variable counts as a source too, so it must be unset when a key is
    // generated.
    if (!o.generate_key_file.isEmpty() && !key_sources.isEmpty())
        throw OptionsError("--generate-key makes a new key: give no other key with it");
    // Skipped when no source was given, because the empty default means no access key and would
    // fail on length. Exactly one source is left at this point, so first() names the right one.
    if (!key_sources.isEmpty())
        if (const QString why = key_problem(o.key); !why.isEmpty())
            throw OptionsError(QStringLiteral("%1 (%2)").arg(why, key_sources.first()).toStdString());
    return o;
}

// The defaults in brackets are plain text, not taken from ServerOptions, so a changed default must
// be changed here as well. Units follow the options: 262144 is the 256 * 1024 bytes of
// max_body_bytes, while --queue-memory shows 192 for a field kept in bytes.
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
        "                                one of the three only; 16 characters at least, of\n"
        "                                A-Z a-z 0-9 - _ . ~\n"
        "  --generate-key FILE           write a new random key to FILE (owner-only) and stop\n"
        "  --confirmations K             an order (of any market, sell or buy) is served once K\n"
        "                                client addresses sent it with the same price, amount and\n"
        "                                expiry; a change is served once K addresses sent it, and\n"
        "                                until then the last version K addresses sent (1);\n"
        "                                addresses count as 16-bit tags per order, and two share\n"
        "                                a tag once in 65 536 times\n"
        "  --order-hours H               forget orders not seen for H hours (24)\n"
        "  --gold-days D                 keep gold prices D days (30)\n"
        "  --posts-per-minute N          posts per client address and minute, 0 = no limit (1200)\n"
        "  --reads-per-minute N          reads per client address and minute, 0 = no limit (600)\n"
        "  --reads-per-5-minutes N       reads per client address and 5 minutes, 0 = no limit (2400)\n"
        "  --trusted-proxy ADDR[/BITS]   reverse proxy whose X-Forwarded-For is believed; repeatable\n"
        "  --threads N                   request threads (4)\n"
        "  --max-connections N           open connections at most (1024); at this cap, and at the\n"
        "                                one per address, the connection waiting longest for a\n"
        "                                request gives way to the new one\n"
        "  --per-address-connections N   open connections per address, 0 = no limit\n"
        "                                (64; none by default behind a trusted proxy)\n"
        "  --timeout S                   a request must arrive in full within S seconds of the\n"
        "                                connection or of the last answer, else it is closed (15)\n"
        "  --max-body BYTES              largest request body (262144)\n"
        "  --max-header BYTES            largest request head (16384)\n"
        "  --flush-ms MS                 the writer's longest pause (100); a post waiting for its\n"
        "                                answer is written as soon as the writer is free\n"
        "  --queue-limit N               orders waiting for the database before posts get 503 (250000)\n"
        "  --queue-memory MB             memory those orders may take before posts get 503 (192)\n"
        "  --help                        this text\n"
        "\n"
        "A post is answered \"ok\" once its orders are committed to the database; a post that\n"
        "cannot be written within --timeout is answered 503.\n"
        "Stops cleanly on SIGINT or SIGTERM: what is queued is written first.\n");
}

} // namespace korvane::server
