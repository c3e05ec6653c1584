#pragma once

#include "base/applog.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QThread>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace korvane {

// What a background worker offers its owner: run() does the whole job on the worker's thread
// and returns when it is over (it may run event loops of its own meanwhile); stop() may be
// called from any thread, returns at once and only raises the worker's atomic stop flag, so
// that run() winds down and returns soon.
template <typename Worker>
concept OwnedWorker = std::derived_from<Worker, QObject> && requires(Worker& w)
{
    w.run();
    w.stop();
};

// Owns one background worker at a time and the thread it runs on. Lives on the thread that
// created it (normally the GUI thread) and is used only from there.
//
// - start() refuses while a run is in place; running() is true from start() until idle.
// - The worker's signals reach the caller through forward(), queued onto the context object.
// - The thread ends when run() returns. Only then, on the owner's thread, are the worker and
//   the thread deleted and the idle handler called: a stop() from the owner's thread can never
//   meet a worker half torn down on its own thread.
// - Destruction stops the worker and waits for its thread; the idle handler is not called then.
template <typename Worker>
requires OwnedWorker<Worker>
class WorkerOwner final {
    Q_DISABLE_COPY_MOVE(WorkerOwner)
public:
    // `context` receives the forwarded signals; it must outlive the runs (it normally holds
    // the owner as a member). `thread_name` names the worker's thread in debuggers and logs.
    explicit WorkerOwner(QObject* context, QString thread_name = QStringLiteral("Worker"))
        : m_context(context)
        , m_thread_name(std::move(thread_name))
    {
    }
    ~WorkerOwner();

    bool running() const { return m_thread != nullptr; }
    // Narrower: the worker's thread exists and has not ended yet.
    bool thread_running() const { return m_thread && m_thread->isRunning(); }
    // Blocks until the worker's thread has ended or `deadline` passes, on the thread's own
    // condition; true when it has ended or none runs. The worker is still disposed of (and the
    // idle handler called) later, from the owner's event loop.
    bool wait(QDeadlineTimer deadline) const { return !m_thread || m_thread->wait(deadline); }
    // The worker of the run in place, or null. For reading its settings; never delete it.
    Worker* worker() const { return m_worker; }
    QObject* context() const { return m_context; }

    // Called on the owner's thread once a run's thread has ended and its worker is deleted.
    void set_idle_handler(std::function<void()> handler) { m_on_idle = std::move(handler); }

    // Moves the worker to a new thread, lets `wire` connect its signals (see forward) while
    // nothing runs yet, then starts it. False, leaving `worker` to be deleted, while a run is
    // in place.
    bool start(std::unique_ptr<Worker> worker, const std::function<void(Worker*)>& wire = {});

    // Raises the worker's stop flag; does nothing when no run is in place.
    void stop()
    {
        if (m_worker)
            m_worker->stop();
    }

    // Connects a signal of `worker` to `handler`, queued onto the context object's thread.
    // An empty std::function stays unconnected.
    template <typename Signal, typename Handler> void forward(Worker* worker, Signal signal, Handler handler) const
    {
        if constexpr (requires { static_cast<bool>(handler); }) {
            if (!static_cast<bool>(handler))
                return;
        }
        QObject::connect(worker, signal, m_context, std::move(handler), Qt::QueuedConnection);
    }

private:
    void _dispose();

    QObject* m_context;
    QString m_thread_name;
    std::function<void()> m_on_idle;
    Worker* m_worker = nullptr;
    QThread* m_thread = nullptr;
    // Receives the thread's finished signal; destroyed with the owner, so a signal still
    // queued then is dropped instead of reaching a destroyed owner.
    std::unique_ptr<QObject> m_anchor = std::make_unique<QObject>();
};

template <typename Worker>
requires OwnedWorker<Worker> WorkerOwner<Worker>::~WorkerOwner()
{
    if (!m_thread)
        return;
    m_worker->stop();
    m_thread->wait();
    delete m_worker;
    delete m_thread;
}

template <typename Worker>
requires OwnedWorker<Worker>
bool WorkerOwner<Worker>::start(std::unique_ptr<Worker> worker, const std::function<void(Worker*)>& wire)
{
    if (m_thread || !worker)
        return false;
    Worker* w = worker.get();
    QThread* thread = QThread::create([this, w] {
        try {
            w->run();
        } catch (...) {
            log_exc(QStringLiteral("Фоновая задача прервана"));
        }
    });
    thread->setObjectName(m_thread_name);
    w->moveToThread(thread);
    if (wire)
        wire(w);
    QObject::connect(
        thread, &QThread::finished, m_anchor.get(), [this] { _dispose(); }, Qt::QueuedConnection);
    m_worker = worker.release();
    m_thread = thread;
    thread->start();
    return true;
}

template <typename Worker>
requires OwnedWorker<Worker>
void WorkerOwner<Worker>::_dispose()
{
    if (!m_thread)
        return;
    // finished is emitted just before the thread ends; a running QThread must not be deleted.
    m_thread->wait();
    delete m_worker;
    m_worker = nullptr;
    delete m_thread;
    m_thread = nullptr;
    if (m_on_idle)
        m_on_idle();
}

} // namespace korvane
