/*
 * Counts requests per client in fixed windows aligned to the clock and says whether one more fits.
 * take() starts a fresh count where a window has passed, then decides over all windows together,
 * so a refused request uses up nothing. The client table is shared between callers under one lock.
 */
#include "server/request_budget.h"

namespace korvane::server {

RequestBudget::RequestBudget(const QList<Window>& windows, qsizetype max_clients)
    : m_max_clients(max_clients)
{
    for (const Window& w : windows)
        if (w.limit > 0 && w.seconds > 0)
            m_windows.push_back(w);
}

void RequestBudget::_forget_old(qint64 now_sec)
{
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        bool live = false;
        // The entries of a client stand in the order of m_windows, so index i pairs a count with
        // its window.
        for (size_t i = 0; i < m_windows.size(); ++i)
            live = live || it.value()[i].start + m_windows[i].seconds > now_sec;
        it = live ? std::next(it) : m_clients.erase(it);
    }
    // A flood of distinct addresses must not grow the table without bound; starting
    // everyone afresh is the lesser harm.
    if (m_clients.size() >= m_max_clients)
        m_clients.clear();
}

BudgetAnswer RequestBudget::take(const QByteArray& client, qint64 now_sec)
{
    BudgetAnswer a;
    if (m_windows.empty())
        return a;
    std::lock_guard lock(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end()) {
        // The sweep comes before the insert, so it cannot remove the entry this call goes on to
        // use.
        if (m_clients.size() >= m_max_clients)
            _forget_old(now_sec);
        it = m_clients.insert(client, std::vector<Used>(m_windows.size()));
    }
    std::vector<Used>& used = it.value();
    int refused = -1, tightest = -1;
    for (size_t i = 0; i < m_windows.size(); ++i) {
        // With a 60-second window, second 125 belongs to the window that started at 120.
        const qint64 start = now_sec - now_sec % m_windows[i].seconds;
        if (used[i].start != start)
            used[i] = Used{start, 0};
        if (used[i].count >= m_windows[i].limit && refused < 0)
            refused = int(i);
        const int left = m_windows[i].limit - used[i].count;
        if (tightest < 0 || left < m_windows[size_t(tightest)].limit - used[size_t(tightest)].count)
            tightest = int(i);
    }
    a.allowed = refused < 0;
    if (a.allowed)
        for (Used& u : used)
            ++u.count;
    // Read after counting: limit 10 with 3 used before reports 6 remaining.
    const size_t shown = size_t(a.allowed ? tightest : refused);
    a.limit = m_windows[shown].limit;
    a.remaining = std::max(0, m_windows[shown].limit - used[shown].count);
    a.reset = used[shown].start + m_windows[shown].seconds;
    return a;
}

} // namespace korvane::server
