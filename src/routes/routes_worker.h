#pragma once

#include "routes/routes.h"

#include <QObject>

#include <atomic>

namespace korvane {

class Database;

// What one computation hands to the page: the routes (names filled in) and how many rows
// of the price cache they came from, so that an empty cache can be told from a strict filter.
struct RoutesResult {
    QList<Route> routes; // the best config.max_routes of them
    qsizetype found = 0; // before that cut
    qsizetype cache_rows = 0;
};

// Reads the price cache and the latest Black Market volumes and computes the routes, on a
// thread of its own (a WorkerOwner's).
class RoutesWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RoutesWorker)
public:
    RoutesWorker(Database* db, RouteConfig config, QString lang, QObject* parent = nullptr);

    void run();
    void stop() { m_stop = true; }

signals:
    void computed(const korvane::RoutesResult& result);

private:
    Database* m_db;
    RouteConfig m_config;
    QString m_lang;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::RoutesResult)
