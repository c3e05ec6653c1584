/*
 * Downloads item names and icons and stores them through the database's name cache, for two
 * separate workers. Either run() builds a fetcher and a task pool on the calling thread, queues
 * one task per id and blocks in the pool's event loop until the tasks are done, one throws or the
 * stop flag is seen. Answers come back as callbacks that go through the pool's guard, and a task
 * ends only by calling its done. m_fetcher and t_pool are set only for the duration of run_load,
 * so the request methods must not be called outside it.
 */
#include "scanner/loaders.h"

#include "base/applog.h"
#include "scanner/item_info.h"
#include "storage/database.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

namespace korvane {

namespace {

// Tasks of one load on the calling thread's fresh event loop, at most `limit` at work.
// A task that throws ends the whole load; run() hands the failure on.
class TaskPool final {
    // Queued calls and the done callbacks hold this object's address, so it must stay where it was
    // built.
    Q_DISABLE_COPY_MOVE(TaskPool)
public:
    using Task = std::function<void(const std::function<void()>& done)>;

    explicit TaskPool(int limit)
        : m_limit(limit)
    {
    }

    void add(Task task) { m_waiting.append(std::move(task)); }

    // Runs `step` as part of a task; a failure in it ends the load.
    void guard(const std::function<void()>& step)
    {
        // Once a step has failed, later ones are skipped, so the first exception is the one run()
        // rethrows.
        if (m_error)
            return;
        try {
            step();
        } catch (...) {
            // The exception is parked here because it must not travel through Qt's event loop;
            // run() throws it again after exec() has returned.
            m_error = std::current_exception();
            m_loop.quit();
        }
    }

    // With `stop`, the load is given up soon after it is raised, requests in flight and all.
    void run(const std::atomic<bool>* stop = nullptr)
    {
        m_open = int(m_waiting.size());
        // With no tasks nothing would ever call quit(), and exec() would not return.
        if (m_open == 0)
            return;
        // Queued so that the first pump runs inside exec(). Tasks that finish at once would
        // otherwise call quit() before the loop has started, and that quit would be lost.
        QMetaObject::invokeMethod(
            &m_loop, [this] { _pump(); }, Qt::QueuedConnection);
        QTimer watch;
        if (stop) {
            QObject::connect(&watch, &QTimer::timeout, &m_loop, [this, stop] {
                // Polling an atomic lets stop() be called from another thread without touching
                // this loop; the flag is noticed about 20 ms later.
                if (stop->load())
                    m_loop.quit();
            });
            watch.start(STOP_POLL_MS);
        }
        m_loop.exec();
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    // Fills the free places. With 20 tasks that wait for answers and a limit of 8, the first pass
    // starts 8, and each later done queues a pass that starts one more.
    void _pump()
    {
        while (!m_error && m_running < m_limit && !m_waiting.isEmpty()) {
            Task task = m_waiting.takeFirst();
            ++m_running;
            // Shared by all copies of this task's done, so a second call cannot lower the counters
            // twice and end the loop early.
            auto finished = std::make_shared<bool>(false);
            guard([&] {
                task([this, finished] {
                    if (*finished)
                        return;
                    *finished = true;
                    --m_running;
                    if (--m_open == 0)
                        m_loop.quit();
                    else
                        QMetaObject::invokeMethod(
                            &m_loop, [this] { _pump(); }, Qt::QueuedConnection);
                });
            });
        }
    }

    static constexpr int STOP_POLL_MS = 20;

    int m_limit;
    int m_running = 0;
    // Tasks not yet done, waiting ones included, whereas m_running counts only the started ones.
    // The loop ends when this reaches zero.
    int m_open = 0;
    QList<Task> m_waiting;
    QEventLoop m_loop;
    std::exception_ptr m_error;
};

const QString RU = QStringLiteral("RU-RU");
const QString EN = QStringLiteral("EN-US");

// The pool lives only while run() does; its address travels in the task callbacks.
thread_local TaskPool* t_pool = nullptr;

// Runs a load's tasks with `slot` pointing at its fetcher, and clears pool and fetcher
// however the load ends. The fetcher, destroyed after the pool, drops what is still in
// flight after a stop without calling back.
void run_load(TaskPool& pool, HttpFetcher& fetcher, HttpFetcher*& slot, const std::atomic<bool>* stop = nullptr)
{
    // A destructor does the clearing because pool.run() may rethrow a task's failure.
    struct Clear {
        HttpFetcher*& slot;
        ~Clear()
        {
            t_pool = nullptr;
            slot = nullptr;
        }
    } clear{slot};
    slot = &fetcher;
    t_pool = &pool;
    pool.run(stop);
}

} // namespace

// ---- RealtimeEnricher

RealtimeEnricher::RealtimeEnricher(Database* db, QStringList item_ids, QString lang, LoaderServices services,
                                   QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_ids(std::move(item_ids))
    , m_lang(std::move(lang))
    , m_services(std::move(services))
{
}

void RealtimeEnricher::run()
{
    try {
        _load();
    } catch (...) {
        // The failure stops here, so finished is emitted after a broken load too.
        log_exc(QStringLiteral("Загрузка названий и иконок прервана"));
    }
    emit finished();
}

void RealtimeEnricher::_load()
{
    HttpFetcher fetcher;
    fetcher.set_timing(m_services.timing);
    TaskPool pool(IN_FLIGHT);
    for (const QString& id : std::as_const(m_ids))
        pool.add([this, id](const std::function<void()>& done) { _one(id, done); });
    run_load(pool, fetcher, m_fetcher, &m_stop);
}

// Handles the name first, then the icon, within one pool place. Only the name in m_lang decides
// whether to ask the service, but an answer stores both languages.
void RealtimeEnricher::_one(const QString& id, const std::function<void()>& done)
{
    if (!m_db || m_db->names().get_name(id, m_lang)) {
        _icon(id, done);
        return;
    }
    const LeveledId leveled = split_level(id);
    const QString suffix = leveled.suffix;
    const QUrl url =
        service_url(m_services.item_info_url, QString(ITEM_INFO_URL).replace(QLatin1String("{}"), leveled.base));
    TaskPool* pool = t_pool;
    m_fetcher->send(url, m_services.timing.bytes_timeout_ms, [this, pool, id, suffix, done](const HttpResponse& r) {
        pool->guard([&] {
            if (r.status == 200 && r.error.isEmpty()) {
                QJsonParseError err{};
                const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
                if (err.error == QJsonParseError::NoError && doc.isObject()) {
                    const QJsonObject map = localized_names(doc.object());
                    for (const QString& lang : {RU, EN}) {
                        const QString name = localized_name(map, lang);
                        // The name is stored under the full id: with the suffix " @2", "Bag" is
                        // saved as "Bag @2".
                        if (!name.isEmpty())
                            m_db->names().save_name(id, lang, name + suffix);
                    }
                }
            }
            // Reached after a failed or unreadable answer as well, so a missing name does not cost
            // the item its icon.
            _icon(id, done);
        });
    });
}

void RealtimeEnricher::_icon(const QString& id, const std::function<void()>& done)
{
    if (!m_db || m_db->names().get_icon(id)) {
        done();
        return;
    }
    // The icon is requested by the full id, unlike the name, which is requested by the base id.
    const QUrl url = service_url(m_services.icon_url, QString(ICON_URL).replace(QLatin1String("{}"), id));
    TaskPool* pool = t_pool;
    m_fetcher->send(url, m_services.timing.bytes_timeout_ms, [this, pool, id, done](const HttpResponse& r) {
        pool->guard([&] {
            if (r.status == 200 && r.error.isEmpty() && !r.body.isEmpty())
                m_db->names().save_icon(id, r.body);
            // Called whatever the answer was; without it the task would stay open and hold its
            // place in the pool.
            done();
        });
    });
}

// ---- NameLoader

NameLoader::NameLoader(Database* db, QStringList item_ids, LoaderServices services, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_ids(std::move(item_ids))
    , m_services(std::move(services))
{
}

void NameLoader::run()
{
    try {
        _load();
    } catch (...) {
        log_exc(QStringLiteral("Загрузка данных каталога прервана"));
    }
    // Carries the count reached so far, even when the load was stopped or failed.
    emit finished(m_loaded);
}

void NameLoader::_load()
{
    HttpFetcher fetcher;
    fetcher.set_timing(m_services.timing);
    TaskPool pool(IN_FLIGHT);
    const int total = int(m_ids.size());
    for (const QString& id : std::as_const(m_ids)) {
        pool.add([this, id, total](const std::function<void()>& done) {
            _try(id, 1, [this, total, done] {
                done(); // out of the semaphore before counting
                // Counts ended ids, with or without a name. For 45 ids progress is emitted at 20,
                // 40 and 45. For the last id done() has already called quit(), but exec() returns
                // only after this callback.
                ++m_done;
                if (m_done % PROGRESS_EVERY == 0 || m_done == total)
                    emit progress(m_done, total);
            });
        });
    }
    // At exit the services may not answer for many seconds: the requests in flight are
    // dropped like the enricher's, so that the thread ends before its page does.
    run_load(pool, fetcher, m_fetcher, &m_stop);
}

// Attempts count from 1. Two 500 answers in a row lead to a call with attempt 3, which ends the
// task without a request; a raised stop flag ends it the same way.
void NameLoader::_try(const QString& id, int attempt, const std::function<void()>& done)
{
    constexpr int TRIES = 2;
    if (attempt > TRIES || m_stop) {
        done();
        return;
    }
    const QUrl url = service_url(m_services.item_info_url, QString(ITEM_INFO_URL).replace(QLatin1String("{}"), id));
    TaskPool* pool = t_pool;
    m_fetcher->send(url, m_services.timing.bytes_timeout_ms, [this, pool, id, attempt, done](const HttpResponse& r) {
        pool->guard([&] {
            if (r.status == 200) {
                QJsonParseError err{};
                const QJsonDocument doc = QJsonDocument::fromJson(r.body, &err);
                // An unreadable 200 answer ends the whole load through guard, whereas the enricher
                // just moves on to the icon.
                if (err.error != QJsonParseError::NoError || !r.error.isEmpty())
                    throw std::runtime_error("item information answer is not JSON: " + id.toStdString());
                // Valid JSON that is not an object gives an empty object here, so the id ends
                // without a name and is not counted as loaded.
                const QJsonObject map = localized_names(doc.object());
                bool any = false;
                for (const QString& lang : {RU, EN}) {
                    const QString name = localized_name(map, lang);
                    if (!name.isEmpty() && m_db) {
                        m_db->names().save_name(id, lang, name);
                        any = true;
                    }
                }
                // An id counts once, whether one language or both were stored.
                if (any)
                    ++m_loaded;
                done();
            } else if (r.status == 404) {
                // A 404 is taken as final and is not retried.
                done();
            } else if (r.status != 0) {
                _try(id, attempt + 1, done);
            } else {
                // Without an HTTP status the retry waits first, and the task keeps its place in
                // the pool meanwhile; other error statuses are retried at once.
                m_fetcher->after(500, [this, id, attempt, done] { _try(id, attempt + 1, done); });
            }
        });
    });
}

} // namespace korvane
