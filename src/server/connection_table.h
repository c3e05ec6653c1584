#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// The server's open connections as it sees them: which are waiting for a request and since
// when, which are being answered. The HTTP library closes only idle connections, after an
// idle time that every byte starts again; this closes a connection whose request has not
// arrived in full within the deadline, and at a connection cap it makes the connection that
// has waited longest give way to a new one, so connections a client leaves open never
// keep the next client out.
namespace korvane::server {

class ConnectionTable final {
    Q_DISABLE_COPY_MOVE(ConnectionTable)
public:
    struct Entry;
    // `per_address` 0: no cap per address.
    ConnectionTable(int max_total, int per_address, int deadline_ms);
    ~ConnectionTable();

    void start(); // the thread that ends connections past their deadline
    void stop();

    // A connection just accepted, from the client key `address`. At a cap, the connection
    // waiting longest (of the address at its cap) is ended; when every one is being answered,
    // the new one is ended instead.
    Entry* opened(int fd, const QByteArray& address);
    // The library is about to close the socket: the entry is gone after this.
    void closed(Entry* e);
    // The whole request has arrived; the answer takes what time it takes.
    void answering(Entry* e);
    // Answered: the next request must arrive in full within the deadline.
    void waiting(Entry* e);

    qint64 ended_at_caps() const;
    qint64 ended_past_deadline() const;

private:
    using Time = std::chrono::steady_clock::time_point;
    void _end(Entry* e);
    Entry* _oldest_waiting(const QByteArray* address, const Entry* besides);
    void _watch();

    const int m_max_total;
    const int m_per_address;
    const std::chrono::milliseconds m_deadline;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::list<Entry> m_entries;
    std::unordered_map<std::string, int> m_per_address_open; // entries not ended, by address
    int m_open = 0;
    qint64 m_ended_at_caps = 0;
    qint64 m_ended_past_deadline = 0;
    bool m_stop = false;
    std::thread m_watcher;
};

} // namespace korvane::server
