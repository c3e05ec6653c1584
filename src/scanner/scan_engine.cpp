#include "scanner/scan_engine.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "scanner/flip_eval.h"
#include "scanner/item_info.h"
#include "storage/database.h"

#ifdef KORVANE_HAVE_SIMDJSON
#include "scanner/answer_json.h"
#endif

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

namespace {

QString whole(double v)
{
    return QString::number(qint64(std::nearbyint(v)));
}

// The entries of a prices answer whose parse was deferred; nullopt when it is not a JSON array.
std::optional<QList<PriceEntry>> price_entries_of(JsonResult& r)
{
    if (!r.doc.isNull())
        return r.doc.isArray() ? std::optional(price_entries_from_json(r.doc.array())) : std::nullopt;
    std::optional<QList<PriceEntry>> entries = price_entries_from_text(r.body);
    r.body.clear();
    return entries;
}

} // namespace

// ---- pure parts

std::optional<qint64> Volumes::lookup(const QString& item_id, int quality) const
{
    auto it = by_quality.constFind({item_id, quality});
    if (it != by_quality.constEnd())
        return *it;
    auto all = all_qualities.constFind(item_id);
    if (all != all_qualities.constEnd())
        return *all;
    return std::nullopt;
}

namespace {

// One history row of `id`: its quality (QJsonValue::toInteger's reading, -1 for none) and
// the item counts of its daily points.
class HistoryRow final {
public:
    HistoryRow(qint64 quality, qsizetype points)
        : m_quality(quality)
        , m_points(points)
    {
    }
    bool wanted() const { return m_points > 0 && m_quality >= 0 && m_quality <= 1000; }
    void add(qint64 count) { m_sane = m_sane && !__builtin_add_overflow(m_sum, count, &m_sum); }
    void into(Volumes& out, const QString& id) const
    {
        if (!m_sane || m_sum <= 0)
            return;
        const qint64 volume = m_sum / qint64(m_points);
        qint64& best = out.by_quality[{id, int(m_quality)}];
        best = std::max(best, volume);
        qint64& total = out.all_qualities[id];
        if (__builtin_add_overflow(total, volume, &total))
            total = std::numeric_limits<qint64>::max();
    }

private:
    qint64 m_quality;
    qsizetype m_points;
    qint64 m_sum = 0;
    bool m_sane = true;
};

#ifdef KORVANE_HAVE_SIMDJSON
// volumes_from_history over simdjson's tree; nullopt when Qt's reader must decide.
std::optional<Volumes> volumes_through_simdjson(QByteArray& body)
{
    simdjson::dom::element doc;
    const AnswerParse parsed = parse_answer(body, doc);
    if (parsed == AnswerParse::AskQt)
        return std::nullopt;
    Volumes out;
    simdjson::dom::array rows;
    if (parsed != AnswerParse::Parsed || doc.get_array().get(rows))
        return out;
    for (const simdjson::dom::element v : rows) {
        simdjson::dom::object e;
        if (v.get_object().get(e))
            continue;
        // A member named twice counts with its last value, as in a QJsonObject.
        std::optional<simdjson::dom::element> id, data, quality;
        for (const simdjson::dom::key_value_pair field : e) {
            if (field.key == "item_id")
                id = field.value;
            else if (field.key == "data")
                data = field.value;
            else if (field.key == "quality")
                quality = field.value;
        }
        std::string_view id_text;
        simdjson::dom::array points;
        if (!id || id->get_string().get(id_text) || !data || data->get_array().get(points))
            continue;
        HistoryRow row(!quality || quality->is_null() ? 1 : exact_integer(*quality).value_or(-1),
                       qsizetype(points.size()));
        if (!row.wanted())
            continue;
        for (const simdjson::dom::element p : points) {
            std::optional<simdjson::dom::element> count;
            simdjson::dom::object point;
            if (!p.get_object().get(point))
                for (const simdjson::dom::key_value_pair field : point)
                    if (field.key == "item_count")
                        count = field.value;
            row.add(count ? exact_integer(*count).value_or(0) : 0);
        }
        row.into(out, QString::fromUtf8(id_text.data(), qsizetype(id_text.size())));
    }
    return out;
}
#endif

} // namespace

Volumes volumes_from_history(const QJsonArray& history)
{
    Volumes out;
    for (const QJsonValue& v : history) {
        if (!v.isObject())
            continue;
        const QJsonObject e = v.toObject();
        const QJsonValue id_value = e.value(QLatin1String("item_id"));
        const QJsonValue data_value = e.value(QLatin1String("data"));
        if (!id_value.isString() || !data_value.isArray())
            continue;
        const QJsonArray data = data_value.toArray();
        const QJsonValue q = e.value(QLatin1String("quality"));
        HistoryRow row(q.isUndefined() || q.isNull() ? 1 : q.toInteger(-1), data.size());
        if (!row.wanted())
            continue;
        for (const QJsonValue& p : data)
            row.add(p.toObject().value(QLatin1String("item_count")).toInteger(0));
        row.into(out, id_value.toString());
    }
    return out;
}

Volumes volumes_from_history_text(QByteArray& body)
{
#ifdef KORVANE_HAVE_SIMDJSON
    if (std::optional<Volumes> out = volumes_through_simdjson(body))
        return std::move(*out);
#endif
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && doc.isArray() ? volumes_from_history(doc.array()) : Volumes{};
}

QStringList scan_item_ids(const ScanConfig& config)
{
    QStringList ids;
    ids.reserve(config.tiers.size() * config.base_items.size() * config.enchants.size());
    for (const QString& tier : config.tiers)
        for (const QString& base : config.base_items)
            for (const QString& ench : config.enchants)
                ids.append(tier + QLatin1Char('_') + base + ench);
    return ids;
}

qint64 max_buy_for(qint64 bm, double min_profit)
{
    // The minimum is cut to whole silver before it is taken off, as the live tables do, so
    // the scanner and the live scanner name the same price for the same flip.
    const double cut = std::isnan(min_profit) ? 0.0 : std::trunc(min_profit);
    constexpr double BEYOND = 4.0e18; // safely inside qint64 on both sides
    if (cut >= BEYOND)
        return 0;
    if (cut <= -BEYOND)
        return std::numeric_limits<qint64>::max();
    qint64 room = 0;
    if (__builtin_sub_overflow(bm, qint64(cut), &room))
        return cut < 0 ? std::numeric_limits<qint64>::max() : 0;
    return std::max<qint64>(0, room);
}

// ---- worker

struct ScanWorker::Batch {
    QStringList ids;
    QList<PriceEntry> entries;
    std::vector<QList<PriceEntry>> by_index; // the entries of ids[i], in the order they came
    FlipList kept;
    Volumes volumes;
    qsizetype next = 0; // next flip of `kept` to complete
    bool in_semaphore = false;
    bool ended = false;
};

// Writes the price rows of the scan's batches on a thread of its own, one batch after the
// other in the order they came, and tells the worker which batches' rows are in the cache.
// A whole-catalog scan writes a quarter of a million rows: on the worker's thread they
// would hold up the reading of the next answers for most of a second.
class ScanWorker::PriceCacheWriter final {
    Q_DISABLE_COPY_MOVE(PriceCacheWriter)
public:
    using Written = std::pair<std::shared_ptr<Batch>, bool>; // the batch, and whether its rows are in

    // `tell` runs on the writer's thread after each write; it only posts to the worker.
    PriceCacheWriter(Database* db, std::function<void()> tell)
        : m_db(db)
        , m_tell(std::move(tell))
        , m_thread([this] { _run(); })
    {
    }
    ~PriceCacheWriter() { finish(); }

    void add(QList<PriceRow> rows, std::shared_ptr<Batch> b)
    {
        {
            std::lock_guard lk(m_lock);
            m_queue.push_back({std::move(rows), std::move(b)});
        }
        m_wake.notify_one();
    }
    // The batches written since the last call, in order.
    std::deque<Written> take_written()
    {
        std::lock_guard lk(m_lock);
        return std::exchange(m_written, {});
    }
    // Writes what is queued, then ends the thread; returns when it has ended.
    void finish()
    {
        {
            std::lock_guard lk(m_lock);
            m_done = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    struct Job {
        QList<PriceRow> rows;
        std::shared_ptr<Batch> batch;
    };

    static constexpr size_t JOINT_BATCHES = 4; // a batch's rows take a few milliseconds to write

    static bool _write(Database* db, const QList<PriceRow>& rows)
    {
        try {
            db->scans().save_prices(rows);
            return true;
        } catch (...) {
            return false; // the batch ends quietly, as any failure inside a batch does
        }
    }

    void _run()
    {
        for (;;) {
            std::deque<Job> jobs;
            {
                std::unique_lock lk(m_lock);
                m_wake.wait(lk, [this] { return m_done || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                while (!m_queue.empty() && jobs.size() < JOINT_BATCHES) {
                    jobs.push_back(std::move(m_queue.front()));
                    m_queue.pop_front();
                }
            }
            // Batches that queued up while the last write ran go in one transaction: each
            // commit writes the pages it touched anew, and the index pages are mostly the
            // same ones. A few at most, since the store's lock is held throughout and the
            // GUI thread reads meanwhile. Should that write fail, each batch is written on
            // its own again, so a failure still costs only the batch it belongs to.
            std::vector<bool> written(jobs.size(), true);
            bool together = jobs.size() > 1;
            if (together) {
                QList<PriceRow> all;
                qsizetype size = 0;
                for (const Job& j : jobs)
                    size += j.rows.size();
                all.reserve(size);
                for (const Job& j : jobs)
                    all.append(j.rows);
                together = _write(m_db, all);
            }
            if (!together)
                for (size_t i = 0; i < jobs.size(); ++i)
                    written[i] = _write(m_db, jobs[i].rows);
            {
                std::lock_guard lk(m_lock);
                for (size_t i = 0; i < jobs.size(); ++i)
                    m_written.emplace_back(std::move(jobs[i].batch), written[i]);
            }
            m_tell();
        }
    }

    Database* m_db;
    std::function<void()> m_tell;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::deque<Written> m_written;
    bool m_done = false;
    std::thread m_thread; // last: it starts once the rest is in place
};

ScanWorker::ScanWorker(ScanConfig config, Database* db, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_db(db)
{
    register_flip_metatypes();
}

ScanWorker::~ScanWorker() = default;

void ScanWorker::stop()
{
    m_stop = true;
    if (m_loop.load())
        QMetaObject::invokeMethod(this, &ScanWorker::_cancel, Qt::QueuedConnection);
}

void ScanWorker::_cancel()
{
    if (m_fetcher)
        m_fetcher->cancel_all();
    m_waiting.clear();
    if (QEventLoop* loop = m_loop.load())
        loop->quit();
}

void ScanWorker::_log(const QString& text)
{
    emit log(text);
}

double ScanWorker::_elapsed() const
{
    return double(m_config.clock.monotonic_ns() - m_start_ns) / 1e9;
}

void ScanWorker::run()
{
    m_start_ns = m_config.clock.monotonic_ns();
    try {
        _scan();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        log_exc(QStringLiteral("Сканирование прервано"));
        _log(i18n::tr("КРИТИЧЕСКАЯ ОШИБКА: %1", "CRITICAL ERROR: %1").arg(error));
        emit api_error(error);
        if (m_stop)
            emit stopped();
        else
            emit failed(error);
    } catch (...) {
        log_exc(QStringLiteral("Сканирование прервано"));
        const QString error = QStringLiteral("unknown error");
        _log(i18n::tr("КРИТИЧЕСКАЯ ОШИБКА: %1", "CRITICAL ERROR: %1").arg(error));
        emit api_error(error);
        if (m_stop)
            emit stopped();
        else
            emit failed(error);
    }
}

void ScanWorker::_scan()
{
    QStringList ids = scan_item_ids(m_config);
    if (m_config.favorites_only) {
        const QStringList favs = m_db ? m_db->favorites().all() : QStringList();
        const QSet<QString> fav_set(favs.begin(), favs.end());
        ids.removeIf([&](const QString& id) { return !fav_set.contains(id); });
    }
    if (ids.isEmpty()) {
        _log(i18n::tr("Нет предметов по выбранным фильтрам", "No items match the selected filters"));
        emit finished(0);
        return;
    }
    m_total = int(ids.size());
    const int requests = (m_total + BATCH_SIZE - 1) / BATCH_SIZE;
    _log(i18n::tr("Старт сканирования: %1 предметов, %2 запросов", "Scan started: %1 items, %2 requests")
             .arg(m_total)
             .arg(requests));

    m_done = m_found = m_errors = m_answered = 0;
    m_start_ns = m_config.clock.monotonic_ns();
    HttpFetcher fetcher;
    m_fetcher = &fetcher;
    HttpTiming timing = m_config.timing;
    timing.clock = m_config.clock;
    fetcher.set_timing(timing);
    fetcher.set_log([this](const QString& line) { _log(line); });
    fetcher.set_stop_check([this] { return m_stop.load(); });
    if (m_config.pacing) {
        m_budget = std::make_unique<RateBudget>(m_config.rate_windows, m_config.rate_margin_ms, m_config.clock);
        fetcher.pace_host(QUrl(m_config.server_url), m_budget.get());
    }

    for (qsizetype i = 0; i < ids.size(); i += BATCH_SIZE) {
        auto b = std::make_shared<Batch>();
        b->ids = ids.mid(i, BATCH_SIZE);
        m_waiting.append(b);
    }
    m_open_batches = int(m_waiting.size());

    QEventLoop loop;
    m_loop = &loop;
    // Batches start from inside the loop so that a stop posted meanwhile is seen.
    QMetaObject::invokeMethod(this, &ScanWorker::_pump, Qt::QueuedConnection);
    if (m_stop)
        QMetaObject::invokeMethod(this, &ScanWorker::_cancel, Qt::QueuedConnection);
    if (m_db)
        m_writer = std::make_unique<PriceCacheWriter>(
            m_db, [this] { QMetaObject::invokeMethod(this, &ScanWorker::_take_written, Qt::QueuedConnection); });
    loop.exec();
    m_loop = nullptr;
    fetcher.cancel_all();
    m_fetcher = nullptr;
    m_waiting.clear();
    // Rows already handed over are written before the end is told; answers to batches
    // that were stopped meanwhile stay unprocessed in the queue of this object's thread.
    if (m_writer) {
        m_writer->finish();
        m_writer.reset();
    }

    const double elapsed = _elapsed();
    if (m_stop) {
        _log(i18n::tr("Остановлено. Найдено %1 за %2с", "Stopped. Found %1 in %2s").arg(m_found).arg(whole(elapsed)));
        emit stopped();
        return;
    }
    if (m_answered == 0) {
        // An empty market and an unreachable one look alike in the counts; only the second
        // has not one answer behind it.
        const QString error = fetcher.last_error().isEmpty() ? QStringLiteral("—") : fetcher.last_error();
        const QString text = i18n::tr("Сервис цен недоступен: %1", "Price service unreachable: %1").arg(error);
        _log(text);
        emit status(text);
        emit failed(error);
        return;
    }
    _log(i18n::tr("Готово. Найдено %1 за %2с (%3 предм/с)", "Done. Found %1 in %2s (%3 items/s)")
             .arg(m_found)
             .arg(whole(elapsed), whole(m_total / std::max(elapsed, 0.001))));
    emit progress(1.0);
    emit finished(m_found);
}

void ScanWorker::_pump()
{
    while (m_in_semaphore < CONCURRENCY && !m_waiting.isEmpty()) {
        auto b = m_waiting.takeFirst();
        b->in_semaphore = true;
        ++m_in_semaphore;
        _guard(b, [this, b] { _start_batch(b); });
    }
}

void ScanWorker::_guard(const std::shared_ptr<Batch>& b, const std::function<void()>& step)
{
    if (b->ended)
        return;
    try {
        step();
    } catch (...) {
        // A bad answer or a store failure costs this batch only.
        _end_batch(b);
    }
}

void ScanWorker::_release(const std::shared_ptr<Batch>& b)
{
    if (!b->in_semaphore)
        return;
    b->in_semaphore = false;
    --m_in_semaphore;
    // At once, before this batch evaluates: the next request is on the wire meanwhile.
    _pump();
}

void ScanWorker::_end_batch(const std::shared_ptr<Batch>& b)
{
    if (b->ended)
        return;
    b->ended = true;
    _release(b);
    b->entries.clear();
    b->kept.clear();
    if (--m_open_batches <= 0) {
        if (QEventLoop* loop = m_loop.load())
            loop->quit();
    }
}

void ScanWorker::_start_batch(const std::shared_ptr<Batch>& b)
{
    if (m_stop) {
        _end_batch(b);
        return;
    }
    const QString items = b->ids.join(QLatin1Char(','));
    const QString path = QString(PRICES_URL).replace(QLatin1String("{items}"), items);
    // Answers are parsed after the slot is handed on, so that the next request is on the
    // wire while this batch reads its answer.
    m_fetcher->get_json(
        service_url(m_config.server_url, path), RETRIES,
        [this, b, path](const JsonResult& r) {
            _guard(b, [&] {
                if (r.status == JsonResult::Status::Stopped) {
                    _end_batch(b);
                    return;
                }
                if (r.status != JsonResult::Status::Failed)
                    ++m_answered;
                if (r.status == JsonResult::Status::Failed) {
                    ++m_errors;
                    if (m_errors >= 5)
                        emit api_error(i18n::tr("API не отвечает", "API not responding"));
                }
                auto publics = std::make_shared<JsonResult>(r);
                if (!m_config.data_server_url || m_config.data_server_url->trimmed().isEmpty()) {
                    _release(b);
                    _prices_done(b, *publics, nullptr);
                    return;
                }
                // The data server gets one attempt; whatever goes wrong there adds nothing.
                m_fetcher->get_json(
                    service_url(*m_config.data_server_url, path), 1,
                    [this, b, publics](const JsonResult& extra) {
                        _guard(b, [&] {
                            if (extra.status == JsonResult::Status::Stopped) {
                                _end_batch(b);
                                return;
                            }
                            if (extra.status != JsonResult::Status::Failed)
                                ++m_answered;
                            JsonResult mine = extra;
                            _release(b);
                            _prices_done(b, *publics, &mine);
                        });
                    },
                    true);
            });
        },
        true);
}

void ScanWorker::_prices_done(const std::shared_ptr<Batch>& b, JsonResult publics, JsonResult* extra)
{
    if (publics.status == JsonResult::Status::Ok) {
        std::optional<QList<PriceEntry>> entries = price_entries_of(publics);
        if (!entries) {
            _end_batch(b); // a bad answer costs this batch, quietly
            return;
        }
        b->entries = std::move(*entries);
    } else if (publics.status != JsonResult::Status::Failed) {
        _end_batch(b);
        return;
    }
    if (extra && extra->status == JsonResult::Status::Ok) {
        if (std::optional<QList<PriceEntry>> entries = price_entries_of(*extra))
            b->entries += *entries;
    }
    _evaluate(b);
}

void ScanWorker::_evaluate(const std::shared_ptr<Batch>& b)
{
    // The entries by id of the batch, in the order they came. An answer lists each id's rows
    // together, so the previous row's id is tried first, and entries are moved, not copied.
    QHash<QString, qsizetype> index_of;
    index_of.reserve(b->ids.size());
    for (const QString& id : std::as_const(b->ids))
        index_of.insert(id, index_of.size());
    std::vector<QList<PriceEntry>>& by_index = b->by_index;
    by_index.assign(size_t(b->ids.size()), {});
    QList<PriceRow> cache_rows;
    cache_rows.reserve(b->entries.size());
    QString last_id;
    qsizetype last_index = -1;
    for (PriceEntry& e : b->entries) {
        if (last_index == -1 || e.item_id != last_id) {
            const auto it = index_of.constFind(e.item_id);
            last_index = it == index_of.constEnd() ? -2 : *it;
            last_id = e.item_id;
        }
        if (last_index < 0)
            continue;
        if (e.sell_price_min != 0 || e.buy_price_max != 0)
            cache_rows.append({e.item_id, e.quality, e.city, e.sell_price_min, e.buy_price_max});
        by_index[size_t(last_index)].append(std::move(e));
    }
    b->entries.clear();
    if (!m_writer) {
        _find(b);
        return;
    }
    // In order, so the data server's row for a key, written later, is the one kept. The
    // batch goes on once its rows are in the cache; a failed write ends it quietly.
    m_writer->add(std::move(cache_rows), b);
}

void ScanWorker::_take_written()
{
    if (!m_writer)
        return;
    for (auto& [b, written] : m_writer->take_written())
        _guard(b, [&] {
            if (written)
                _find(b);
            else
                _end_batch(b);
        });
}

void ScanWorker::_find(const std::shared_ptr<Batch>& b)
{
    const QDateTime now = m_config.clock.utc();
    const std::vector<QList<PriceEntry>> by_index = std::move(b->by_index);
    b->by_index.clear();
    for (qsizetype i = 0; i < b->ids.size(); ++i) {
        const QString& id = b->ids[i];
        if (m_stop) {
            _end_batch(b);
            return;
        }
        const QList<PriceEntry>& entries = by_index[size_t(i)];
        if (entries.isEmpty())
            continue;
        const FlipList flips =
            find_flips(entries, m_config.qualities, m_config.max_age, m_config.tax, m_config.buy_cities, now);
        for (Flip f : flips) {
            if (double(f.profit) < m_config.min_profit || f.pct < m_config.min_roi)
                continue;
            if (m_config.max_price != 0 && f.buy > m_config.max_price)
                continue;
            f.max_buy = max_buy_for(f.bm, m_config.min_profit);
            f.item_id = id;
            b->kept.append(std::move(f));
        }
    }
    if (b->kept.isEmpty()) {
        _count_done(b);
        return;
    }
    if (m_config.min_volume <= 0) {
        _after_volumes(b);
        return;
    }
    QStringList distinct;
    for (const Flip& f : std::as_const(b->kept))
        if (!distinct.contains(f.item_id))
            distinct.append(f.item_id);
    std::sort(distinct.begin(), distinct.end());
    const QString path = QString(HISTORY_URL).replace(QLatin1String("{items}"), distinct.join(QLatin1Char(',')));
    m_fetcher->get_json(
        service_url(m_config.server_url, path), 1,
        [this, b](const JsonResult& r) {
            _guard(b, [&] {
                if (r.status == JsonResult::Status::Stopped) {
                    _end_batch(b);
                    return;
                }
                if (r.ok() && !r.doc.isNull())
                    b->volumes = r.doc.isArray() ? volumes_from_history(r.doc.array()) : Volumes{};
                else if (r.ok()) {
                    QByteArray body = r.body;
                    b->volumes = volumes_from_history_text(body);
                }
                _after_volumes(b);
            });
        },
        true);
}

void ScanWorker::_after_volumes(const std::shared_ptr<Batch>& b)
{
    b->next = 0;
    _next_flip(b);
}

void ScanWorker::_next_flip(const std::shared_ptr<Batch>& b)
{
    while (b->next < b->kept.size()) {
        if (m_stop) {
            _end_batch(b);
            return;
        }
        Flip& f = b->kept[b->next];
        const qint64 volume = m_config.min_volume > 0 ? b->volumes.lookup(f.item_id, f.quality).value_or(0) : 0;
        if (m_config.min_volume > 0 && volume < m_config.min_volume) {
            ++b->next;
            continue;
        }
        f.volume = volume;
        const ItemIdParts parts = split_item_id(f.item_id);
        f.tier = parts.tier;
        f.ench = parts.ench;

        if (auto cached = m_db ? m_db->names().get_name(f.item_id, m_config.lang) : std::nullopt) {
            _with_name(b, *cached);
            return;
        }
        const LeveledId leveled = split_level(f.item_id);
        const QString base_id = leveled.base;
        const QString suffix = leveled.suffix;
        const QString item_id = f.item_id;
        const QString path = QString(ITEM_INFO_URL).replace(QLatin1String("{}"), base_id);
        m_fetcher->get_json(service_url(m_config.item_info_url, path), RETRIES,
                            [this, b, item_id, base_id, suffix](const JsonResult& r) {
                                _guard(b, [&] {
                                    if (r.status == JsonResult::Status::Stopped) {
                                        _end_batch(b);
                                        return;
                                    }
                                    if (!r.ok()) { // no name to be had: the id, not cached
                                        _with_name(b, item_id);
                                        return;
                                    }
                                    const QJsonObject map = localized_names(r.doc.object());
                                    for (const QString& lang : {QStringLiteral("RU-RU"), QStringLiteral("EN-US")}) {
                                        const QString n = localized_name(map, lang);
                                        if (!n.isEmpty() && m_db)
                                            m_db->names().save_name(item_id, lang, n + suffix);
                                    }
                                    QString n = localized_name(map, m_config.lang);
                                    if (n.isEmpty())
                                        n = localized_name(map, QStringLiteral("EN-US"));
                                    if (n.isEmpty())
                                        n = base_id;
                                    _with_name(b, n + suffix);
                                });
                            });
        return;
    }
    _count_done(b);
}

void ScanWorker::_with_name(const std::shared_ptr<Batch>& b, const QString& name)
{
    Flip& f = b->kept[b->next];
    f.name = name;
    if (m_db && m_db->names().get_icon(f.item_id)) {
        _emit_flip(b);
        return;
    }
    const QString item_id = f.item_id;
    const QString path = QString(ICON_URL).replace(QLatin1String("{}"), item_id);
    m_fetcher->get_bytes(service_url(m_config.icon_url, path),
                         [this, b, item_id](const std::optional<QByteArray>& png) {
                             _guard(b, [&] {
                                 if (png && !png->isEmpty() && m_db)
                                     m_db->names().save_icon(item_id, *png);
                                 _emit_flip(b);
                             });
                         });
}

void ScanWorker::_emit_flip(const std::shared_ptr<Batch>& b)
{
    if (m_stop) {
        _end_batch(b);
        return;
    }
    ++m_found;
    emit row_found(b->kept[b->next]);
    ++b->next;
    _next_flip(b);
}

void ScanWorker::_count_done(const std::shared_ptr<Batch>& b)
{
    m_done += int(b->ids.size());
    emit progress(double(m_done) / double(m_total));
    emit speed(double(m_done) / std::max(_elapsed(), 0.001));
    emit status(i18n::tr("Просканировано %1 из %2", "Scanned %1 of %2").arg(m_done).arg(m_total));
    _end_batch(b);
}

// ---- controller

ScanController::ScanController(Database* db, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_owner(this, QStringLiteral("ScanWorker"))
{
    register_flip_metatypes();
    qRegisterMetaType<ScanConfig>();
    m_owner.set_idle_handler([this] { emit idle(); });
}

ScanController::~ScanController() = default;

bool ScanController::running() const
{
    return m_owner.thread_running();
}

bool ScanController::start(const ScanConfig& config, const ScanHandlers& h)
{
    if (m_owner.running())
        return false;
    return m_owner.start(std::make_unique<ScanWorker>(config, m_db), [&](ScanWorker* w) {
        m_owner.forward(w, &ScanWorker::row_found, h.row_found);
        m_owner.forward(w, &ScanWorker::progress, h.progress);
        m_owner.forward(w, &ScanWorker::speed, h.speed);
        m_owner.forward(w, &ScanWorker::status, h.status);
        m_owner.forward(w, &ScanWorker::log, h.log);
        m_owner.forward(w, &ScanWorker::finished, h.finished);
        m_owner.forward(w, &ScanWorker::stopped, h.stopped);
        m_owner.forward(w, &ScanWorker::api_error, h.api_error);
        m_owner.forward(w, &ScanWorker::failed, h.failed);
    });
}

void ScanController::stop()
{
    m_owner.stop();
}

} // namespace korvane
