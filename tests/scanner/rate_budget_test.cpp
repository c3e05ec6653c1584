/*
 * Checks the request budget's waiting times on a manual clock, so expected delays are exact and
 * nothing sleeps. Tests record requests with take(), shift them with sent_at() or block_until(),
 * then read the remaining wait from delay_ms(). The last two tests need no clock: they check the
 * static time bound and the window constants.
 */
#include "scanner/rate_budget.h"

#include <gtest/gtest.h>

using korvane::RateBudget;

namespace {

struct FakeClock {
    std::shared_ptr<korvane::ManualClock> source = std::make_shared<korvane::ManualClock>();
    korvane::Clock fn() const { return korvane::Clock(source); }
    // Takes an absolute time and advances by the difference: at(1000) after at(999) steps 1 ms.
    // The budget sees it because copies of the clock share `source`.
    void at(qint64 ms) { source->advance_ms(ms - fn().monotonic_ms()); }
};

} // namespace

TEST(RateBudget, WaitsUntilTheOldestCountedRequestLeavesTheWindow)
{
    FakeClock clock;
    RateBudget budget({{3, 1000}}, 0, clock.fn());
    EXPECT_EQ(budget.delay_ms(), 0);
    budget.take();
    clock.at(400);
    budget.take();
    budget.take();
    EXPECT_EQ(budget.delay_ms(), 600); // the first left at 0
    clock.at(999);
    EXPECT_EQ(budget.delay_ms(), 1);
    clock.at(1000);
    EXPECT_EQ(budget.delay_ms(), 0);
    budget.take();
    EXPECT_EQ(budget.delay_ms(), 400); // now the one of 400 is the oldest of three
}

TEST(RateBudget, TheLongerWindowHoldsWhenTheShortOneIsFree)
{
    FakeClock clock;
    RateBudget budget({{2, 100}, {3, 1000}}, 10, clock.fn());
    budget.take();
    budget.take();
    EXPECT_EQ(budget.delay_ms(), 110);
    clock.at(110);
    budget.take();
    // The short window is free again at 110, but three requests fill the long one until 1000 plus
    // the margin of 10.
    EXPECT_EQ(budget.delay_ms(), 1010 - 110);
}

TEST(RateBudget, LateSendingAndThrottleAnswersPushTheNextSlotBack)
{
    FakeClock clock;
    RateBudget budget({{1, 100}}, 0, clock.fn());
    const qint64 h = budget.take();
    budget.sent_at(h, 50); // it really left at 50
    EXPECT_EQ(budget.delay_ms(), 150);
    budget.sent_at(h, 20); // an earlier moment never moves it back
    EXPECT_EQ(budget.delay_ms(), 150);
    clock.at(150);
    EXPECT_EQ(budget.delay_ms(), 0);
    budget.block_until(700);
    // block_until() takes a moment, not a duration: 700 - 150 = 550.
    EXPECT_EQ(budget.delay_ms(), 550);
}

TEST(RateBudget, WindowsThatLetNothingThroughAreIgnored)
{
    RateBudget budget({{0, 1000}, {5, 0}}, 0, FakeClock().fn());
    for (int i = 0; i < 10; ++i)
        budget.take();
    EXPECT_EQ(budget.delay_ms(), 0);
}

TEST(RateBudget, ScheduleBoundOfAWholeCatalogScan)
{
    const QList<RateBudget::Window> windows{{180, 3000}, {300, 15000}};
    struct Case {
        int n;
        qint64 bound;
    };
    // 481 is 300 + 181: the 301st waits 15000, and the 181st after that pause another 3000.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{180, 0}, Case{181, 3000}, Case{300, 3000}, Case{301, 15000},
                          Case{316, 15000}, Case{481, 18000}}) {
        EXPECT_EQ(RateBudget::schedule_bound_ms(c.n, windows, 0), c.bound) << c.n;
    }
    EXPECT_EQ(RateBudget::schedule_bound_ms(301, windows, 50), 15050);
}

TEST(RateBudget, PriceServiceWindowsComeFromTheReferenceConstants)
{
    const auto w = RateBudget::price_api_windows();
    ASSERT_EQ(w.size(), 2);
    EXPECT_EQ(w[0].limit, 180);
    EXPECT_EQ(w[0].window_ms, 60000);
    EXPECT_EQ(w[1].limit, 300);
    EXPECT_EQ(w[1].window_ms, 300000);
}
