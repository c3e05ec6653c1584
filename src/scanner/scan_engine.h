#pragma once

#include "base/worker_owner.h"
#include "records/flip.h"
#include "reference/data.h"
#include "scanner/http_fetch.h"
#include "scanner/rate_budget.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;

namespace korvane {

class Database;
struct PriceEntry;

inline constexpr int BATCH_SIZE = 40;
inline constexpr int CONCURRENCY = 6;
inline constexpr int RETRIES = 3;

// What the scanner page hands the engine for one scan; kept unchanged for the whole scan.
struct ScanConfig {
    QStringList base_items;
    QStringList tiers;
    QStringList enchants; // "" for none, "@1" … "@4"
    QList<int> qualities;
    QStringList buy_cities;
    double min_profit = 0;
    double min_roi = 0;
    qint64 min_volume = 0; // 0: no volume lookup
    qint64 max_price = 0;  // 0: no limit
    bool favorites_only = false;
    qint64 max_age = 0; // minutes
    double tax = TAX_PREMIUM;
    QString fee_text; // which fee `tax` is, for the profit column's tool tip
    QString lang = QStringLiteral("RU-RU");
    QString server_url;
    std::optional<QString> data_server_url;

    // Base addresses of the game's services and the pacing of the market-price host;
    // tests and benchmarks point them at fakes and shorten the windows.
    QString item_info_url = ITEM_INFO_BASE;
    QString icon_url = ICON_BASE;
    bool pacing = true;
    QList<RateBudget::Window> rate_windows = RateBudget::price_api_windows();
    qint64 rate_margin_ms = 250;
    HttpTiming timing; // its clock is replaced by `clock`
    // The scan's one clock: the age of prices, the pacing and the elapsed time. A test that
    // stops it must leave pacing off or move it on.
    Clock clock;
};

// The daily Black Market volumes of one history answer.
struct Volumes {
    QHash<QPair<QString, int>, qint64> by_quality;
    QHash<QString, qint64> all_qualities;
    std::optional<qint64> lookup(const QString& item_id, int quality) const;
};
Volumes volumes_from_history(const QJsonArray& history);
// The same from the answer's text, as the scan reads it (no volumes when it is not a JSON
// array); `body` may get room appended to its capacity, its bytes stay as they are.
Volumes volumes_from_history_text(QByteArray& body);

// The ids of one scan: tiers outermost, then base items in catalog order, enchantments innermost.
QStringList scan_item_ids(const ScanConfig& config);

// bm less the minimum profit cut to whole silver (toward zero); never below 0.
qint64 max_buy_for(qint64 bm, double min_profit);

// One market scan on a worker thread (see ScanController).
class ScanWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScanWorker)
public:
    ScanWorker(ScanConfig config, Database* db, QObject* parent = nullptr);
    ~ScanWorker() override;

    // The thread's entry: performs the whole scan and returns when it is over.
    void run();
    // Any thread; returns at once.
    void stop();

signals:
    void row_found(const korvane::Flip& flip);
    void progress(double fraction);
    void speed(double items_per_second);
    void status(const QString& text);
    void log(const QString& text);
    void finished(int found);
    // Nothing could be read: no request got an answer, or the scan broke off. Not a finish.
    void failed(const QString& error);
    void stopped();
    void api_error(const QString& text);

private:
    struct Batch;
    void _scan();
    void _pump();
    void _start_batch(const std::shared_ptr<Batch>& b);
    void _prices_done(const std::shared_ptr<Batch>& b, JsonResult publics, JsonResult* extra);
    void _evaluate(const std::shared_ptr<Batch>& b);
    void _find(const std::shared_ptr<Batch>& b);
    void _take_written();
    void _after_volumes(const std::shared_ptr<Batch>& b);
    void _next_flip(const std::shared_ptr<Batch>& b);
    void _with_name(const std::shared_ptr<Batch>& b, const QString& name);
    void _emit_flip(const std::shared_ptr<Batch>& b);
    void _count_done(const std::shared_ptr<Batch>& b);
    void _end_batch(const std::shared_ptr<Batch>& b);
    void _release(const std::shared_ptr<Batch>& b);
    void _cancel();
    // Runs one step of a batch; any failure in it ends the batch quietly.
    void _guard(const std::shared_ptr<Batch>& b, const std::function<void()>& step);
    void _log(const QString& text);
    double _elapsed() const;

    ScanConfig m_config;
    Database* m_db;
    std::atomic<bool> m_stop{false};
    std::atomic<QEventLoop*> m_loop{nullptr};
    HttpFetcher* m_fetcher = nullptr;
    std::unique_ptr<RateBudget> m_budget;
    class PriceCacheWriter;
    std::unique_ptr<PriceCacheWriter> m_writer;
    QList<std::shared_ptr<Batch>> m_waiting;
    int m_in_semaphore = 0;
    int m_open_batches = 0;
    int m_done = 0;
    int m_found = 0;
    int m_errors = 0;
    int m_answered = 0; // price requests (ours or the data server's) that got an answer of any kind
    int m_total = 0;
    qint64 m_start_ns = 0;
};

// Handlers of the page for the worker's signals; empty ones are not connected.
struct ScanHandlers {
    std::function<void(const Flip&)> row_found;
    std::function<void(double)> progress;
    std::function<void(double)> speed;
    std::function<void(const QString&)> status;
    std::function<void(const QString&)> log;
    std::function<void(int)> finished;
    std::function<void()> stopped;
    std::function<void(const QString&)> api_error;
    std::function<void(const QString&)> failed;
};

// Lives on the GUI thread: one thread and worker per scan (a WorkerOwner), disposed of when
// the thread ends.
class ScanController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScanController)
public:
    explicit ScanController(Database* db, QObject* parent = nullptr);
    ~ScanController() override;

    // True while the scan's thread runs; start() works again once idle has come.
    bool running() const;
    // False, doing nothing, while a scan runs. Handlers run on this object's thread.
    bool start(const ScanConfig& config, const ScanHandlers& handlers);
    void stop();

signals:
    void idle(); // the thread has ended, worker and thread are deleted, start() works again

private:
    Database* m_db;
    WorkerOwner<ScanWorker> m_owner;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::ScanConfig)
