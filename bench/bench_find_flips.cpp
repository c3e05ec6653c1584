// find_flips over the price entries of the whole catalog: 252 base ids x 5 tiers x
// 5 enchantments = 6300 ids, each with 5 qualities in 8 markets (about 250 000 entries).
// Target: one pass under 50 ms on one core.
#include "reference/catalog.h"
#include "reference/data.h"
#include "scanner/flip_eval.h"

#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

using namespace korvane;

// Times find_flips over a generated price list of the whole catalog, and the conversion of the
// same entries from JSON. catalog_prices() builds the list once from a fixed seed and this fixed
// time, so the ages of the entries do not drift from one run to the next. Both benchmarks only
// read that shared list, and the one that asks first builds it before its timed loop. One round is
// a pass over all items, and the plain counters give the totals of a single pass.
const QDateTime NOW = QDateTime(QDate(2026, 8, 3), QTime(14, 0, 0), Qt::UTC);

// Markets in the order the service sorts them (by city text).
const QStringList MARKETS{QStringLiteral("Black Market"),  QStringLiteral("Brecilien"),
                          QStringLiteral("Bridgewatch"),   QStringLiteral("Caerleon"),
                          QStringLiteral("Fort Sterling"), QStringLiteral("Lymhurst"),
                          QStringLiteral("Martlock"),      QStringLiteral("Thetford")};

// The text carries no zone mark: date_ago(5) gives 2026-08-03T13:55:00.
QString date_ago(qint64 minutes)
{
    return NOW.addSecs(-minutes * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// Deterministic entries shaped like the service's rows: 5-minute date steps within the
// last day, some markets without orders (0 and the "never" date).
const QList<QList<PriceEntry>>& catalog_prices()
{
    static const QList<QList<PriceEntry>> items = [] {
        std::mt19937 rng(20260803);
        // An index into the 288 dates built below, so the upper bound must stay one less than
        // their number. The oldest date is 287 * 5 = 1435 minutes back, just inside the 24 * 60
        // passed to find_flips.
        std::uniform_int_distribution<int> step(0, 287);
        std::uniform_int_distribution<int> price(2000, 400000);
        std::uniform_int_distribution<int> percent(0, 99);
        QStringList dates;
        for (int i = 0; i < 288; ++i)
            dates << date_ago(i * 5);
        const QString never = QStringLiteral("0001-01-01T00:00:00");

        QList<QList<PriceEntry>> out;
        for (const QString& tier : TIERS_ALL()) {
            for (const QString& base : BASE_ITEMS()) {
                for (const QString& ench : ENCHANTS_ALL()) {
                    const QString id = tier + QLatin1Char('_') + base + ench;
                    QList<PriceEntry> entries;
                    entries.reserve(MARKETS.size() * 5);
                    for (const QString& city : MARKETS) {
                        for (int q = 1; q <= 5; ++q) {
                            PriceEntry e;
                            e.item_id = id;
                            e.city = city;
                            e.quality = q;
                            // The two sides are drawn independently, so an entry may have both
                            // prices, one or neither; neither comes up in about 0.2 * 0.3 = 6 % of
                            // them.
                            const bool has_sell = percent(rng) < 80;
                            const bool has_buy = percent(rng) < 70;
                            // Price and date hang on the same flag, so a zero price goes with the
                            // "never" date. A side without orders draws no numbers, which means
                            // that changing a share or the order of the draws shifts all later
                            // values and with them the flip count.
                            e.sell_price_min = has_sell ? price(rng) : 0;
                            e.sell_price_min_date = has_sell ? dates[step(rng)] : never;
                            e.buy_price_max = has_buy ? price(rng) : 0;
                            e.buy_price_max_date = has_buy ? dates[step(rng)] : never;
                            entries.append(e);
                        }
                    }
                    out.append(entries);
                }
            }
        }
        return out;
    }();
    return items;
}

void BM_find_flips_catalog(benchmark::State& state)
{
    const auto& items = catalog_prices();
    const QList<int> qualities{1, 2, 3, 4, 5};
    qint64 entries = 0;
    for (const auto& item : items)
        entries += item.size();
    qint64 flips = 0;
    for (auto _ : state) {
        // Reset in each round, otherwise the counter would grow with the number of rounds the
        // library chooses.
        flips = 0;
        for (const auto& item : items) {
            const FlipList result = find_flips(item, qualities, 24 * 60, TAX_PREMIUM, SCAN_CITIES(), NOW);
            flips += result.size();
            // Handing the pointer to the library keeps the compiler from dropping a result that is
            // otherwise only counted.
            benchmark::DoNotOptimize(result.constData());
        }
    }
    state.counters["ids"] = static_cast<double>(items.size());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["flips"] = static_cast<double>(flips);
    // The library multiplies the entries of one pass by the rounds and divides by the time taken:
    // 250 000 entries at 50 ms a pass show as 5 million per second.
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel("one pass over the catalog; target < 50 ms");
}
// Rounds are added until about two seconds are measured, some 40 of them at 50 ms each.
BENCHMARK(BM_find_flips_catalog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reading the same entries from the service's JSON (not part of the target; for scale).
void BM_price_entries_from_json_catalog(benchmark::State& state)
{
    // The library may call this function again while it looks for a round count; being static, the
    // arrays are built only the first time, and outside the timed loop.
    static const QList<QJsonArray> arrays = [] {
        QList<QJsonArray> out;
        for (const auto& item : catalog_prices()) {
            QJsonArray rows;
            for (const PriceEntry& e : item) {
                rows.append(QJsonObject{{QStringLiteral("item_id"), e.item_id},
                                        {QStringLiteral("city"), e.city},
                                        {QStringLiteral("quality"), e.quality},
                                        {QStringLiteral("sell_price_min"), e.sell_price_min},
                                        {QStringLiteral("sell_price_min_date"), e.sell_price_min_date},
                                        {QStringLiteral("buy_price_max"), e.buy_price_max},
                                        {QStringLiteral("buy_price_max_date"), e.buy_price_max_date}});
            }
            out.append(rows);
        }
        return out;
    }();
    qint64 entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const QJsonArray& rows : arrays) {
            // One array per item id, so the time includes creating and freeing a list for each id,
            // not one long list for the catalog.
            const QList<PriceEntry> parsed = price_entries_from_json(rows);
            entries += parsed.size();
            benchmark::DoNotOptimize(parsed.constData());
        }
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetLabel("JSON arrays already parsed by Qt, whole catalog");
}
BENCHMARK(BM_price_entries_from_json_catalog)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
