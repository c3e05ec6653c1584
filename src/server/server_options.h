#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// The data server's command line.
namespace korvane::server {

class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerOptions {
    QString listen_host = QStringLiteral("127.0.0.1");
    int listen_port = 8090;                           // 0: any free port (tests)
    QString db = QStringLiteral("korvane-server.db"); // a file, or postgresql://…
    QString key;                                      // empty: no access key
    int confirmations = 1;
    int order_ttl_hours = 24; // an order not seen for this long is forgotten
    int gold_days = 30;
    int threads = 4;
    int max_connections = 1024;
    int per_address_connections = 64; // 0: no limit; none by default behind a trusted proxy
    int timeout_sec = 15;             // idle or slow connections are closed after this
    qint64 max_body_bytes = 256 * 1024;
    qint64 max_header_bytes = 16 * 1024;
    int posts_per_minute = 1200; // 0: no budget
    int reads_per_minute = 600;
    int reads_per_5_minutes = 2400;
    QStringList trusted_proxies; // addresses or subnets whose X-Forwarded-For is believed
    int flush_ms = 100;
    qint64 queue_limit = 250000;                    // orders waiting for the database before posts get 503
    qint64 queue_limit_bytes = 192LL * 1024 * 1024; // and the memory they may take
    QString generate_key_file;                      // --generate-key: write a fresh key there and stop
    bool help = false;
};

// Throws OptionsError with a text for the user. The key may come from --key, from
// --key-file (first line), or from the environment variable KORVANE_SERVER_KEY, so that
// it need not stand in the process list; from one of them only. `environment_key` is
// the variable's value (null when it is not set).
ServerOptions parse_options(const QStringList& args, const QString& environment_key);
ServerOptions parse_options(const QStringList& args);

inline constexpr int MIN_KEY_LENGTH = 16;
// A key of MIN_KEY_LENGTH or more of A-Z, a-z, 0-9, '-', '_', '.' and '~': characters that
// stand in an address as they are. An empty text when it is one, else why not.
QString key_problem(const QString& key);
// 32 random characters of A-Z, a-z, 0-9, '-' and '_'.
QString random_key();
// Writes a fresh key to `path`, readable by its owner only; an existing file is left alone.
// Throws OptionsError.
QString write_new_key(const QString& path);
QString options_help();

// "HOST:PORT", "[v6]:PORT" or ":PORT"; throws OptionsError.
void parse_listen(const QString& text, QString* host, int* port);

} // namespace korvane::server
