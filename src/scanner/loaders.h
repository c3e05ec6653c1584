#pragma once

#include "reference/data.h"
#include "scanner/http_fetch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace korvane {

class Database;

// Where the loaders find the game's services and how long they wait; tests point the
// addresses at fakes and shrink the waits.
struct LoaderServices {
    QString item_info_url = ITEM_INFO_BASE;
    QString icon_url = ICON_BASE;
    HttpTiming timing;
};

// Completes the cached names (both languages) and icons of the live tables' items.
// Runs once on a thread its caller created; the caller disposes of thread and worker.
class RealtimeEnricher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RealtimeEnricher)
public:
    static constexpr int IN_FLIGHT = 8;

    RealtimeEnricher(Database* db, QStringList item_ids, QString lang = QStringLiteral("RU-RU"),
                     LoaderServices services = {}, QObject* parent = nullptr);
    void run();
    // From any thread: run() gives up soon after, dropping the requests in flight; what is
    // stored already stays. finished is emitted all the same.
    void stop() { m_stop = true; }

signals:
    void finished();

private:
    void _load();
    void _one(const QString& id, const std::function<void()>& done);
    void _icon(const QString& id, const std::function<void()>& done);

    Database* m_db;
    QStringList m_ids;
    QString m_lang;
    LoaderServices m_services;
    HttpFetcher* m_fetcher = nullptr;
    std::atomic<bool> m_stop{false};
};

// Fetches the Russian and English names of a list of base ids once, for the deal
// journal's name completion.
class NameLoader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NameLoader)
public:
    static constexpr int IN_FLIGHT = 8;
    static constexpr int PROGRESS_EVERY = 20;

    NameLoader(Database* db, QStringList item_ids, LoaderServices services = {}, QObject* parent = nullptr);
    void run();
    // From any thread: run() gives up soon after, dropping the requests in flight; the names
    // stored already stay. finished is emitted all the same.
    void stop() { m_stop = true; }

signals:
    void progress(int done, int total);
    void finished(int loaded);

private:
    void _load();
    void _try(const QString& id, int attempt, const std::function<void()>& done);

    Database* m_db;
    QStringList m_ids;
    LoaderServices m_services;
    HttpFetcher* m_fetcher = nullptr;
    int m_done = 0;
    int m_loaded = 0;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane
