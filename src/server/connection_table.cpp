/*
 * Keeps a list entry per accepted connection and shuts down sockets that wait too long for a
 * request or exceed a cap. The caller reports each change through `opened`, `answering`, `waiting`
 * and `closed`, while a watcher thread applies the deadline; one mutex guards the entries and
 * counts for both. Ending a connection only shuts its socket down and lowers the counts, and the
 * entry stays until `closed` erases it.
 */
#include "server/connection_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <string_view>

namespace korvane::server {

struct ConnectionTable::Entry {
    int fd = -1;
    std::string address;
    Time since; // waiting for a request since
    bool answering = false;
    bool ended = false; // shut down; the library closes it when it notices
    // Lets `closed` erase the entry from its bare pointer without a search; list nodes never move,
    // so both stay valid until then.
    std::list<Entry>::iterator self;
};

// A total cap or deadline below 1 becomes 1, but `per_address` is kept as given because 0 or less
// turns that cap off.
ConnectionTable::ConnectionTable(int max_total, int per_address, int deadline_ms)
    : m_max_total(std::max(1, max_total))
    , m_per_address(per_address)
    , m_deadline(std::max(1, deadline_ms))
{
}

ConnectionTable::~ConnectionTable()
{
    stop();
}

void ConnectionTable::start()
{
    std::lock_guard lock(m_lock);
    if (m_watcher.joinable())
        return;
    m_stop = false;
    m_watcher = std::thread([this] { _watch(); });
}

void ConnectionTable::stop()
{
    {
        // Set under the lock so the watcher cannot miss it between testing the flag and going to
        // sleep. The lock is released before the join, as the watcher needs it to wake and leave.
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

// Under the lock, and only while the entry exists: the library removes it before it
// closes the socket, so the descriptor is never one reused by another connection.
void ConnectionTable::_end(Entry* e)
{
    // A second call must not lower the counts again.
    if (e->ended)
        return;
    e->ended = true;
    --m_open;
    --m_per_address_open[e->address];
    ::shutdown(e->fd, SHUT_RDWR);
}

ConnectionTable::Entry* ConnectionTable::_oldest_waiting(const QByteArray* address, const Entry* besides)
{
    Entry* oldest = nullptr;
    for (Entry& e : m_entries) {
        if (e.ended || e.answering || &e == besides)
            continue;
        if (address && e.address != std::string_view(address->constData(), size_t(address->size())))
            continue;
        if (!oldest || e.since < oldest->since)
            oldest = &e;
    }
    return oldest;
}

ConnectionTable::Entry* ConnectionTable::opened(int fd, const QByteArray& address)
{
    std::lock_guard lock(m_lock);
    m_entries.emplace_back();
    Entry* e = &m_entries.back();
    e->self = std::prev(m_entries.end());
    e->fd = fd;
    e->address = address.toStdString();
    e->since = std::chrono::steady_clock::now();
    ++m_open;
    int& of_address = m_per_address_open[e->address];
    ++of_address;
    // With a cap of 2, a third connection makes the count 3, and `_end` brings it back to 2
    // through the same map element.
    if (m_per_address > 0 && of_address > m_per_address) {
        Entry* old = _oldest_waiting(&address, e);
        _end(old ? old : e);
        ++m_ended_at_caps;
    }
    // If the newcomer was just ended at the address cap, nobody else has to give way for it.
    if (!e->ended && m_open > m_max_total) {
        Entry* old = _oldest_waiting(nullptr, e);
        _end(old ? old : e);
        ++m_ended_at_caps;
    }
    return e;
}

void ConnectionTable::closed(Entry* e)
{
    if (!e)
        return;
    std::lock_guard lock(m_lock);
    // For an ended entry `_end` has already lowered both counts.
    if (!e->ended) {
        --m_open;
        --m_per_address_open[e->address];
    }
    if (m_per_address_open[e->address] <= 0)
        m_per_address_open.erase(e->address);
    // Comes last, since the steps above still read the entry's address.
    m_entries.erase(e->self);
}

void ConnectionTable::answering(Entry* e)
{
    if (!e)
        return;
    std::lock_guard lock(m_lock);
    e->answering = true;
}

void ConnectionTable::waiting(Entry* e)
{
    if (!e)
        return;
    std::lock_guard lock(m_lock);
    e->answering = false;
    e->since = std::chrono::steady_clock::now();
}

qint64 ConnectionTable::ended_at_caps() const
{
    std::lock_guard lock(m_lock);
    return m_ended_at_caps;
}

qint64 ConnectionTable::ended_past_deadline() const
{
    std::lock_guard lock(m_lock);
    return m_ended_past_deadline;
}

void ConnectionTable::_watch()
{
    // A tenth of the deadline late at most, and no busier than twenty rounds a second.
    const auto step = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(50), m_deadline / 10);
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        // The lock is free during the wait, so connections can come and go between rounds.
        m_wake.wait_for(lock, step, [this] { return m_stop; });
        const Time limit = std::chrono::steady_clock::now() - m_deadline;
        for (Entry& e : m_entries)
            if (!e.ended && !e.answering && e.since < limit) {
                _end(&e);
                ++m_ended_past_deadline;
            }
    }
}

} // namespace korvane::server
