// Purchase planning on a scan's worth of candidates and a large raid split.
#include "planner/planning.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace korvane;

// Synthetic candidates drawn from a fixed seed feed the two planning functions, which are called
// directly with no window or database. The pool is built before the loops, and each call is timed
// on its own, so the reported mean leaves out destroying the result. The purchase benchmark plans
// from the candidates as they are; the raid benchmark first turns them into plan rows with a
// quantity. Both end in report, which compares the mean per call with the target.
QList<Candidate> make_candidates(int count)
{
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<qint64> buy(5000, 2000000);
    std::uniform_int_distribution<qint64> volume(0, 40);
    std::uniform_int_distribution<qint64> age(0, 1500);
    std::uniform_int_distribution<int> quality(1, 5);
    const double weights[] = {1.7, 2.5, 3.4, 5.1, 7.6, 11.4, 15.2, 25.6};
    std::uniform_int_distribution<int> weight(0, 7);
    QList<Candidate> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        Candidate c;
        // The index is part of the id, which makes every id unique, so a forced id names exactly
        // one candidate.
        c.item_id = QStringLiteral("T%1_ITEM_%2@%3").arg(4 + i % 5).arg(i).arg(i % 4);
        c.name = c.item_id;
        c.city = QStringLiteral("Martlock");
        // All draws share one generator, so their order matters: adding, removing or swapping one
        // changes every later candidate and makes timings hard to compare with earlier runs.
        c.quality = quality(rng);
        c.buy = buy(rng);
        // Profit is at least a tenth of the price, so no candidate loses money. Index 100 with a
        // price of 5000 gives 500 + 3 * 100 = 800, a return of 16 %.
        c.unit_profit = c.buy / 10 + (i % 97) * 100;
        c.roi = static_cast<double>(c.unit_profit) / static_cast<double>(c.buy) * 100.0;
        c.volume = volume(rng);
        c.age = age(rng);
        c.weight = weights[weight(rng)];
        out << c;
    }
    return out;
}

double elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void report(benchmark::State& state, double total_ms, const char* what, double target_ms)
{
    const double per_call = total_ms / static_cast<double>(state.iterations());
    state.counters["ms_per_call"] = per_call;
    char label[160];
    std::snprintf(label, sizeof label, "%s: %.2f ms, target < %.0f ms: %s", what, per_call, target_ms,
                  per_call < target_ms ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_plan_purchase(benchmark::State& state)
{
    const QList<Candidate> pool = make_candidates(10000);
    PlanParams params;
    params.budget = 50000000;
    params.reserve = 1000000;
    params.slot_limit = 144;
    params.max_weight = 1206;
    params.max_same = 3;
    params.strategy = QStringLiteral("score");
    // Taken by position from the pool, which must therefore hold more than 9500 candidates. The
    // two ids are T4_ITEM_9000@0 and T4_ITEM_9500@0.
    params.forced = {pool[9000].item_id, pool[9500].item_id};
    double total_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PlanResult r = plan_purchase(pool, params);
        total_ms += elapsed_ms(start);
        benchmark::DoNotOptimize(r);
    }
    report(state, total_ms, "plan_purchase, 10000 candidates", 20);
}
BENCHMARK(BM_plan_purchase)->Unit(benchmark::kMillisecond);

void BM_distribute_raid(benchmark::State& state)
{
    // 2500 rows of 4 units: 10000 units over 50 members, each limited in slots and weight.
    QList<PlanRow> plan;
    for (const Candidate& c : make_candidates(2500)) {
        PlanRow row;
        // Assigns only the Candidate part of the row through its base class; the fields PlanRow
        // adds keep their initial values until the quantity is set.
        static_cast<Candidate&>(row) = c;
        row.qty = 4;
        plan << row;
    }
    double total_ms = 0;
    qsizetype leftover = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RaidResult r = distribute_raid(plan, 50, 2000, 200);
        total_ms += elapsed_ms(start);
        // Kept outside the loop so the last run's count can be reported: a fast split that leaves
        // many units unassigned shows up in the counter.
        leftover = r.leftover.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["leftover_units"] = static_cast<double>(leftover);
    report(state, total_ms, "distribute_raid, 10000 units over 50 members", 50);
}
BENCHMARK(BM_distribute_raid)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
