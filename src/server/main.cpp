// korvane-server: the data server a group of players runs to share the market orders
// their capture clients see.
#include "server/order_store.h"
#include "server/server_core.h"
#include "server/server_http.h"
#include "server/server_options.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <sys/resource.h>

using namespace korvane::server;

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken by sigwait below; every thread started from here on
    // inherits the mask, so none of them is interrupted by the signal.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // SQLite's allocation statistics take a process-wide lock on every allocation, which
    // the writer and the readers would contend for; nothing here reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    ServerOptions options;
    try {
        options = parse_options(args);
    } catch (const OptionsError& e) {
        std::fprintf(stderr, "korvane-server: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(options_help().toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.generate_key_file.isEmpty()) {
        try {
            const QString key = write_new_key(options.generate_key_file);
            // Shown once, to the operator who hands it to the members; never logged.
            std::printf("A new key is in %s (readable by you only).\n"
                        "Start the server with:  korvane-server --key-file %s ...\n"
                        "Members enter the data server address in Korvane's settings as\n"
                        "  https://YOUR-HOST/%s\n"
                        "(YOUR-HOST: the name of the TLS proxy in front of the server).\n",
                        options.generate_key_file.toLocal8Bit().constData(),
                        options.generate_key_file.toLocal8Bit().constData(), key.toLatin1().constData());
        } catch (const OptionsError& e) {
            std::fprintf(stderr, "korvane-server: %s\n", e.what());
            return 2;
        }
        return 0;
    }

    // Connections over the caps are taken before one gives way, and each reader and writer
    // of the store holds files too: a soft limit of 1024 would refuse them silently.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t want = rlim_t(options.max_connections) * 2 + 256;
        if (files.rlim_cur < want) {
            files.rlim_cur = files.rlim_max == RLIM_INFINITY ? want : std::min(want, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
        }
    }

    // The PostgreSQL address may hold a password: it is never repeated in the log.
    const QString where = is_postgres_address(options.db) ? QStringLiteral("PostgreSQL") : options.db;
    try {
        // A read may use several reader connections at once; each request thread keeps its own.
        const std::unique_ptr<OrderStore> store = open_store(options.db, options.threads * 4, options.confirmations);
        ServerCore core(options, *store);
        core.start();
        HttpFrontend http(core, options);
        http.start();
        const QString host =
            options.listen_host.contains(u':') ? u'[' + options.listen_host + u']' : options.listen_host;
        server_log(
            QStringLiteral("korvane-server ready on http://%1:%2 (%3 %4, confirmations %5%6)")
                .arg(host)
                .arg(http.port())
                .arg(store->engine(), where)
                .arg(options.confirmations)
                .arg(options.key.isEmpty() ? QStringLiteral(", no access key") : QStringLiteral(", access key set")));
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server_log(
            QStringLiteral("stopping on %1").arg(sig == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        http.stop();
        core.stop();
        server_log(QStringLiteral("stopped; %1 orders written in this run").arg(core.metrics().stored_orders()));
    } catch (const std::exception& e) {
        server_log(QStringLiteral("cannot run: %1").arg(QString::fromUtf8(e.what()).trimmed()));
        return 1;
    }
    return 0;
}
