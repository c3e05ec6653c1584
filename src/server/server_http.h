#pragma once

#include "server/connection_table.h"
#include "server/server_core.h"
#include "server/worker_pool.h"

#include <atomic>
#include <memory>
#include <stdexcept>

struct MHD_Daemon;
struct MHD_Connection;

// The data server's HTTP side on libmicrohttpd: HTTP/1.1 with keep-alive for reads, a pool
// of request threads, a deadline for each request to arrive in full, caps on connections
// at which the longest waiting gives way, limits on the request head and on the body.
// Every request is answered by ServerCore; a post is answered once its orders are written,
// its connection resting meanwhile, and then closed.
namespace korvane::server {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpFrontend final {
    Q_DISABLE_COPY_MOVE(HttpFrontend)
public:
    HttpFrontend(ServerCore& core, const ServerOptions& options);
    ~HttpFrontend();

    // Throws HttpError when the address cannot be bound.
    void start();
    // Stops accepting and waits for the requests in progress to be answered.
    void stop();
    int port() const { return m_port; }

    // The library's request callback; true to go on with the connection.
    bool _access(MHD_Connection* c, const char* url, const char* method, const char* upload, size_t* upload_size,
                 void** state);
    void _connection(MHD_Connection* c, void** socket_context, bool started);
    void _completed(MHD_Connection* c, void** state);

private:
    bool _answer(MHD_Connection* c, const char* url, const char* method, struct Pending* p);
    // Queues a reply; false when it could not be queued.
    static bool _send(MHD_Connection* c, const Reply& reply, bool close);
    // Answers and queues the answer; false when it could not be queued.
    bool _reply(MHD_Connection* c, const Request& r, bool close);
    void _post(MHD_Connection* c, const Request& r);
    static ConnectionTable::Entry* _entry(MHD_Connection* c);

    ServerCore& m_core;
    ServerOptions m_options;
    WorkerPool m_reads; // reads, apart from the request threads that answer posts
    ConnectionTable m_connections;
    std::atomic<int> m_held{0}; // posts resting until their write
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_body_bytes{0}; // bodies being received, all connections together
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
};

} // namespace korvane::server
