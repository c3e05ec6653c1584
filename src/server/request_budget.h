#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <mutex>
#include <vector>

// Per-client request budgets in fixed windows, as the public market-price service keeps
// them. Only in memory: client addresses are never written anywhere.
namespace korvane::server {

struct BudgetAnswer {
    bool allowed = true;
    int limit = 0; // of the window reported
    int remaining = 0;
    qint64 reset = 0; // Unix seconds when that window starts again
};

class RequestBudget final {
    Q_DISABLE_COPY_MOVE(RequestBudget)
public:
    struct Window {
        int limit; // requests per window; 0 leaves the window out
        int seconds;
    };
    // No window with a limit: every request is allowed and nothing is kept.
    explicit RequestBudget(const QList<Window>& windows, qsizetype max_clients = 200000);

    bool active() const { return !m_windows.empty(); }
    // Counts the request when every window still has room; the answer reports the window
    // that refused it, or else the one with the least room left.
    BudgetAnswer take(const QByteArray& client, qint64 now_sec);

private:
    struct Used {
        qint64 start = 0;
        int count = 0;
    };
    void _forget_old(qint64 now_sec);

    std::vector<Window> m_windows;
    qsizetype m_max_clients;
    std::mutex m_lock;
    QHash<QByteArray, std::vector<Used>> m_clients;
};

} // namespace korvane::server
