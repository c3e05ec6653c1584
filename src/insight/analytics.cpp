#include "insight/analytics.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <QSet>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace korvane {

namespace {

constexpr qsizetype DAY_CHARS = 10; // "yyyy-MM-dd" at the front of a stored time

const QString TS_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

[[maybe_unused]] const bool TYPES_REGISTERED = [] {
    register_analytics_types();
    return true;
}();

} // namespace

void register_analytics_types()
{
    qRegisterMetaType<ItemMetrics>();
    qRegisterMetaType<ItemMetricsMap>();
    qRegisterMetaType<Trend>();
    qRegisterMetaType<AppearanceWindow>();
}

QString stars(double score)
{
    double steps = std::nearbyint(score / 25.0); // the default rounding mode: halves to even
    if (std::isnan(steps))
        steps = 0;
    const int n = static_cast<int>(std::clamp(1.0 + steps, 1.0, 5.0));
    QString text(5, QChar(0x2606)); // ☆
    for (int i = 0; i < n; ++i)
        text[i] = QChar(0x2605); // ★
    return text;
}

Trend trend(const History& history)
{
    // (day, roi) of every point with a time; a history comes in time order, so the days
    // are usually sorted already and the sort below is only a safeguard.
    std::vector<std::pair<QStringView, double>> points;
    points.reserve(static_cast<size_t>(history.size()));
    for (const HistoryPoint& p : history) {
        if (p.ts.isEmpty())
            continue;
        points.emplace_back(QStringView(p.ts).left(DAY_CHARS), p.roi);
    }
    const auto by_day = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(points.begin(), points.end(), by_day))
        std::stable_sort(points.begin(), points.end(), by_day);

    std::vector<double> means;
    for (size_t i = 0; i < points.size();) {
        size_t j = i;
        double sum = 0;
        while (j < points.size() && points[j].first == points[i].first)
            sum += points[j++].second;
        means.push_back(sum / static_cast<double>(j - i));
        i = j;
    }
    if (means.size() < 2)
        return {QStringLiteral("flat"), 0};

    int dir = 0; // +1 rising, -1 falling, 0 none yet
    qint64 run = 1;
    for (size_t i = means.size() - 1; i > 0; --i) {
        const double cur = means[i];
        const double prev = means[i - 1];
        const int step = cur > prev ? 1 : (cur < prev ? -1 : 0);
        if (step == 0 || (dir != 0 && step != dir))
            break;
        dir = step;
        ++run;
    }
    if (dir == 0)
        return {QStringLiteral("flat"), 0};
    return {dir > 0 ? QStringLiteral("up") : QStringLiteral("down"), run};
}

std::optional<ItemMetrics> item_metrics(const History& history, qint64 total_scans)
{
    if (history.isEmpty())
        return std::nullopt;

    const double n = static_cast<double>(history.size());
    double roi_sum = 0;
    double profit_sum = 0;
    qint64 positive = 0;
    for (const HistoryPoint& p : history) {
        roi_sum += p.roi;
        profit_sum += p.profit;
        if (p.roi > 0)
            ++positive;
    }

    ItemMetrics m;
    m.appearances = history.size();
    m.avg_roi = roi_sum / n;
    m.avg_profit = profit_sum / n;
    if (history.size() >= 2) {
        double squares = 0;
        for (const HistoryPoint& p : history)
            squares += (p.roi - m.avg_roi) * (p.roi - m.avg_roi);
        m.roi_std = std::sqrt(squares / n);
    }
    const double positive_rate = static_cast<double>(positive) / n;

    m.appearance_rate = total_scans > 0 ? std::min(1.0, n / static_cast<double>(total_scans)) : 0.0;
    const double base = std::max(1.0, std::abs(m.avg_roi));
    m.stability = std::max(0.0, 100.0 * (1.0 - std::min(1.0, m.roi_std / base)));
    m.confidence = std::min(1.0, n / 4.0);
    const double score =
        100.0 * (0.45 * m.appearance_rate + 0.35 * (m.stability / 100.0) * m.confidence + 0.2 * positive_rate);
    m.reliability = std::clamp(score, 0.0, 100.0);
    m.stars = stars(m.reliability);

    const Trend t = trend(history);
    m.trend_dir = t.dir;
    m.trend_days = t.days;
    return m;
}

AppearanceWindow appearance_window(const History& history, int days, const QDateTime& now)
{
    const QDateTime limit = now.addDays(-days);
    QSet<QStringView> found;
    for (const HistoryPoint& p : history) {
        const QDateTime when = QDateTime::fromString(p.ts, TS_FORMAT);
        if (!when.isValid() || when < limit)
            continue;
        found.insert(QStringView(p.ts).left(DAY_CHARS));
    }
    return {found.size(), days};
}

ItemMetricsMap compute_all(Database& db)
{
    if (db.is_closed())
        return {};
    const qint64 finished = db.scans().total_scans();
    if (const auto cached = db.analytics().cache(); cached && cached->finished_scans == finished)
        return cached->metrics;

    auto fresh = std::make_shared<AnalyticsCache>();
    fresh->finished_scans = finished;
    {
        // Histories go out of scope before the result is handed back, so the peak holds
        // the raw points and the metrics only once.
        const QHash<QString, History> histories = db.scans().items_history();
        fresh->metrics.reserve(histories.size());
        for (auto it = histories.cbegin(); it != histories.cend(); ++it) {
            if (auto m = item_metrics(it.value(), finished))
                fresh->metrics.insert(it.key(), std::move(*m));
        }
    }
#ifdef __GLIBC__
    // The points were tens of megabytes of small blocks; without this the heap keeps their
    // pages for good, and the program stays that much larger for the rest of its run.
    if (Database::tuning().lean_history)
        malloc_trim(0);
#endif
    db.analytics().set_cache(fresh);
    return fresh->metrics;
}

} // namespace korvane
