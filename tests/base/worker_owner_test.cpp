#include "base/worker_owner.h"

#include "event_wait.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace korvane;
using korvane::test::wait_until;

namespace {

// Counts what happened to the workers of one test, from any thread.
struct Trace {
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    std::atomic<int> deleted_off_owner_thread{0};
    std::atomic<int> runs_returned{0};
};

enum class Job {
    returns_at_once, // the thread ends on its own, racing the owner's stop()
    until_stopped,   // blocks until the stop flag is raised
    throws,
};

class TestWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestWorker)
public:
    TestWorker(Trace& trace, Job job)
        : m_trace(trace)
        , m_job(job)
        , m_owner_thread(QThread::currentThread())
    {
        ++m_trace.created;
    }
    ~TestWorker() override
    {
        if (QThread::currentThread() != m_owner_thread)
            ++m_trace.deleted_off_owner_thread;
        ++m_trace.deleted;
    }

    void run()
    {
        emit step(1);
        if (m_job == Job::throws)
            throw std::runtime_error("worker failed");
        if (m_job == Job::until_stopped)
            m_stop.wait(false);
        m_ran_to = 2; // written on the worker's thread, read on the owner's after the end
        emit step(m_ran_to);
        ++m_trace.runs_returned;
    }
    void stop()
    {
        m_stop = true;
        m_stop.notify_all();
    }
    int ran_to() const { return m_ran_to; }

signals:
    void step(int n);

private:
    Trace& m_trace;
    Job m_job;
    QThread* m_owner_thread;
    std::atomic<bool> m_stop{false};
    int m_ran_to = 0;
};

class WorkerOwnerTest : public ::testing::Test {
protected:
    std::unique_ptr<TestWorker> worker(Job job) { return std::make_unique<TestWorker>(trace, job); }

    QObject context;
    Trace trace;
};

} // namespace

TEST_F(WorkerOwnerTest, ARunForwardsItsSignalsToTheContextAndEndsIdle)
{
    WorkerOwner<TestWorker> owner(&context, QStringLiteral("TestWorker"));
    int idle = 0;
    QList<int> steps;
    bool steps_on_context_thread = true;
    int ran_to_before_start = -1;
    owner.set_idle_handler([&] {
        ++idle;
        EXPECT_FALSE(owner.running());
        EXPECT_EQ(owner.worker(), nullptr);
        EXPECT_EQ(trace.deleted, trace.created) << "the worker is gone before idle";
    });
    ASSERT_TRUE(owner.start(worker(Job::until_stopped), [&](TestWorker* w) {
        owner.forward(w, &TestWorker::step, [&](int n) {
            steps.append(n);
            steps_on_context_thread = steps_on_context_thread && QThread::currentThread() == context.thread();
        });
        // A read from the owner's thread while nothing runs.
        ran_to_before_start = w->ran_to();
    }));
    EXPECT_TRUE(owner.running());
    EXPECT_EQ(owner.worker()->thread()->objectName(), QStringLiteral("TestWorker"));
    EXPECT_FALSE(owner.start(worker(Job::returns_at_once))) << "one run at a time";
    ASSERT_TRUE(wait_until([&] { return steps.size() == 1; }));
    EXPECT_TRUE(owner.running()) << "still blocked in run()";

    owner.stop();
    ASSERT_TRUE(wait_until([&] { return idle == 1; }));
    EXPECT_EQ(steps, (QList<int>{1, 2}));
    EXPECT_TRUE(steps_on_context_thread);
    EXPECT_EQ(ran_to_before_start, 0);
    EXPECT_EQ(trace.created, 2);
    EXPECT_EQ(trace.deleted, 2) << "the refused worker is deleted as well";
    EXPECT_EQ(trace.deleted_off_owner_thread, 0);

    owner.stop(); // no run in place: nothing happens
    ASSERT_TRUE(owner.start(worker(Job::returns_at_once))) << "free again after idle";
    ASSERT_TRUE(wait_until([&] { return idle == 2; }));
}

TEST_F(WorkerOwnerTest, StopFromTheOwnersThreadWhileTheThreadEndsManyTimes)
{
    // The worker returns at once, so the stops land before, during and after the end of its
    // thread and while the disposal is queued; none may reach a deleted worker.
    WorkerOwner<TestWorker> owner(&context);
    int idle = 0;
    owner.set_idle_handler([&] { ++idle; });
    constexpr int RUNS = 200;
    for (int i = 0; i < RUNS; ++i) {
        ASSERT_TRUE(owner.start(worker(Job::returns_at_once)));
        // A burst of stops racing the end, then sleep until the queued disposal arrives.
        for (int stops = 0; owner.running(); ++stops) {
            owner.stop();
            if (stops % 4 == 3)
                QCoreApplication::processEvents(stops < 200 ? QEventLoop::AllEvents : QEventLoop::WaitForMoreEvents);
        }
        ASSERT_EQ(idle, i + 1);
    }
    EXPECT_EQ(trace.runs_returned, RUNS);
    EXPECT_EQ(trace.deleted, RUNS);
    EXPECT_EQ(trace.deleted_off_owner_thread, 0);
}

TEST_F(WorkerOwnerTest, DestroyedWhileRunningOrWhileTheDisposalIsQueued)
{
    struct Case {
        const char* name;
        Job job;
        bool wait_for_return; // the thread has ended, its disposal is still queued
    } cases[] = {
        {"blocked in run()", Job::until_stopped, false},
        {"just started", Job::returns_at_once, false},
        {"ended, disposal queued", Job::returns_at_once, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        trace.created = trace.deleted = trace.runs_returned = 0;
        int idle = 0;
        int steps = 0;
        {
            WorkerOwner<TestWorker> owner(&context);
            owner.set_idle_handler([&] { ++idle; });
            ASSERT_TRUE(owner.start(
                worker(c.job), [&](TestWorker* w) { owner.forward(w, &TestWorker::step, [&](int) { ++steps; }); }));
            if (c.wait_for_return)
                while (trace.runs_returned == 0)
                    QThread::yieldCurrentThread();
        }
        EXPECT_EQ(trace.runs_returned, 1) << "destruction stopped the worker and waited for it";
        EXPECT_EQ(trace.deleted, 1);
        QCoreApplication::processEvents(); // signals still queued reach the context; no idle
        EXPECT_EQ(idle, 0);
        EXPECT_LE(steps, 2);
    }
}

TEST_F(WorkerOwnerTest, AThrowingRunIsLoggedAndTheOwnerStaysUsable)
{
    korvane::test::TempProgramDir dir;
    WorkerOwner<TestWorker> owner(&context);
    int idle = 0;
    owner.set_idle_handler([&] { ++idle; });
    ASSERT_TRUE(owner.start(worker(Job::throws)));
    ASSERT_TRUE(wait_until([&] { return idle == 1; }));
    QFile log(dir.file(QStringLiteral("korvane.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Фоновая задача прервана")));
    ASSERT_TRUE(owner.start(worker(Job::returns_at_once)));
    ASSERT_TRUE(wait_until([&] { return idle == 2; }));
    EXPECT_EQ(trace.runs_returned, 1);
}

#include "worker_owner_test.moc"
