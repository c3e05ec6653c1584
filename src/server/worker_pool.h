#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korvane::server {

// Threads started once and kept: a read hands its parts, or the HTTP side its read
// requests, to threads already waiting. Starting threads for every read costs more than a
// part takes on a busy machine, and the read would wait for the slowest start.
class WorkerPool final {
    Q_DISABLE_COPY_MOVE(WorkerPool)
public:
    explicit WorkerPool(int threads);
    ~WorkerPool(); // runs what was handed over and not yet taken

    // Runs job(0) … job(n - 1) and returns when all have ended. The calling thread takes
    // parts too, so the work goes on when every worker is busy. `job` must not throw.
    void run(size_t n, const std::function<void(size_t)>& job);
    // Runs `task` on a worker and returns at once; after stop() on the calling thread.
    // `task` must not throw.
    void post(std::function<void()> task);
    // Waits until every task handed over has ended; later ones run on their callers.
    void stop();

private:
    struct Batch;
    void _loop();
    // The next part of the first batch with one left, or the next task; false when none.
    bool _claim(Batch** batch, size_t* part, std::function<void()>* task);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Batch*> m_batches;
    std::deque<std::function<void()>> m_tasks;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace korvane::server
