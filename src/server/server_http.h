#pragma once

#include "server/server_core.h"
#include "server/worker_pool.h"

#include <stdexcept>

struct MHD_Daemon;
struct MHD_Connection;

// The data server's HTTP side on libmicrohttpd: HTTP/1.1 with keep-alive, a pool of
// request threads, time-outs for idle and slow connections, limits on connections, on the
// request head and on the body. Every request is answered by ServerCore.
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

private:
    bool _answer(MHD_Connection* c, const char* url, const char* method, struct Pending* p);
    // Answers and queues the answer; false when it could not be queued.
    bool _reply(MHD_Connection* c, const Request& r, bool close);

    ServerCore& m_core;
    ServerOptions m_options;
    WorkerPool m_reads; // reads, apart from the request threads that answer posts
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
};

} // namespace korvane::server
