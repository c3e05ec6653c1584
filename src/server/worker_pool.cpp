/*
 * Worker threads share two queues under one lock: batches of numbered parts from run() and single
 * tasks from post(). _loop() sleeps until _claim() finds work, then does it with the lock
 * released. run() keeps its Batch on its own stack, takes parts alongside the workers and returns
 * once every part has ended, so no worker is left with a dangling pointer. After stop() no threads
 * remain and both run their work on the caller.
 */
#include "server/worker_pool.h"

#include <algorithm>

namespace korvane::server {

struct WorkerPool::Batch {
    const std::function<void(size_t)>* job = nullptr;
    size_t parts = 0;
    size_t next = 0; // the first part nobody has taken
    size_t ended = 0;
};

WorkerPool::WorkerPool(int threads)
{
    for (int i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { _loop(); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
    m_threads.clear();
}

bool WorkerPool::_claim(Batch** batch, size_t* part, std::function<void()>* task)
{
    if (!m_batches.empty()) {
        // A queued batch has at least one part left, since whoever takes the last one removes it.
        // Batches go before tasks.
        Batch* b = m_batches.front();
        *batch = b;
        *part = b->next++;
        if (b->next == b->parts)
            m_batches.pop_front(); // nothing left to take; its caller waits for the rest
        return true;
    }
    if (!m_tasks.empty()) {
        *task = std::move(m_tasks.front());
        m_tasks.pop_front();
        return true;
    }
    return false;
}

void WorkerPool::_loop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        Batch* b = nullptr;
        size_t part = 0;
        std::function<void()> task;
        // Handed-over work is done before the pool ends, so no request is left unanswered.
        m_wake.wait(lock, [&] { return _claim(&b, &part, &task) || m_stop; });
        if (!b && !task)
            return;
        lock.unlock();
        if (b)
            (*b->job)(part);
        else
            task();
        lock.lock();
        // Several run() calls may wait on m_done, each for its own batch, so all are woken.
        if (b && ++b->ended == b->parts)
            m_done.notify_all();
    }
}

void WorkerPool::run(size_t n, const std::function<void(size_t)>& job)
{
    if (n == 0)
        return;
    Batch b;
    b.job = &job;
    b.parts = n;
    std::unique_lock lock(m_lock);
    if (n > 1 && !m_threads.empty()) {
        m_batches.push_back(&b);
        // The caller takes parts too, so n = 4 wakes at most three workers.
        for (size_t i = 1; i < n; ++i)
            m_wake.notify_one();
    }
    while (b.next < b.parts) {
        const size_t part = b.next++;
        if (b.next == b.parts)
            std::erase(m_batches, &b);
        lock.unlock();
        job(part);
        lock.lock();
        ++b.ended;
    }
    // Workers hold the batch only until they count their part as ended.
    m_done.wait(lock, [&] { return b.ended == b.parts; });
}

void WorkerPool::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_stop && !m_threads.empty()) {
            m_tasks.push_back(std::move(task));
            m_wake.notify_one();
            return;
        }
    }
    // The lock is released by now, so the task may itself call post().
    task();
}

} // namespace korvane::server
