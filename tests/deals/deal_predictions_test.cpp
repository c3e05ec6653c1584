/*
 * Tests how a flip's expected profit is kept beside its deal, and how that record is used.
 * Predictions are saved per deal id, read back after a reopen, and compared with realised profit
 * on the trades page. Sell signals match held lots against stored Black Market buy orders by item,
 * quality, age and net price, and take_new_signals then lets each one through once. The later
 * tests run the same search from InventoryPage, which does its explicit checks in the background,
 * and from MainWindow, which turns new signals into tray balloons. Seams and dialog runners are
 * global, so the tests put them back.
 */
#include "deal_fixture.h"
#include "event_wait.h"

#include "app/main_window.h"
#include "deals/deal_predictions.h"
#include "deals/page/buy_dialog.h"
#include "deals/page/inventory_page.h"
#include "deals/page/trades_page.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/card.h"
#include "ui/widgets.h"

#include <QLabel>
#include <QSpinBox>

#include <memory>

#include <gtest/gtest.h>

using namespace korvane;
using korvane::test::DEAL_NOW;
using korvane::test::Journal;

namespace {

// Builds a flip whose three prices agree: the purchase price is derived as bm less profit, so
// flip_of(12000, 3000) costs 9000. Callers keep this equal to the deal's own price, as in 1100
// less 165 for a lot bought at 935.
Flip flip_of(qint64 bm, qint64 profit, int quality = 2)
{
    Flip f;
    f.item_id = QStringLiteral("T6_2H_BOW@2");
    f.quality = quality;
    f.bm = bm;
    f.profit = profit;
    f.buy = bm - profit;
    return f;
}

// A fixed moment in UTC, from which the order ages below are counted. The searches that use it
// also pass a limit of 12 * 60 minutes, so an order seen 13 hours earlier is too old.
const QDateTime NOW_UTC(QDate(2026, 12, 15), QTime(11, 0, 0), Qt::UTC);

// Builds a buy order for the one bow these tests trade in. The default location is the one the
// signal search accepts as the Black Market; a case below passes another to be refused.
LiveOrderRow bm_request(qint64 order_id, qint64 silver, int quality, const QDateTime& seen,
                        const QString& location = QStringLiteral("3003"))
{
    LiveOrderRow r;
    r.order_id = order_id;
    r.item_id = QStringLiteral("T6_2H_BOW@2");
    r.location_id = location;
    r.quality = quality;
    // Stored order prices are in ten-thousandths of a silver, so 1000 silver is held as 10000000.
    r.price_silver = silver * 10000;
    r.amount = 1;
    r.auction_type = QStringLiteral("request");
    r.expires = QStringLiteral("2027-01-01T00:00:00");
    // The text carries no zone, so the moment passed in has to be UTC already.
    r.received = seen.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return r;
}

} // namespace

TEST(DealPredictions, KeptBesideTheDealAcrossARestart)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 9000, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), id, flip_of(12000, 3000));
    // Reopening the database shows that the prediction was written to storage and not just held in
    // memory.
    j.t.reopen();
    const auto p = deal_prediction(j.db(), id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bm_net, 12000);
    EXPECT_EQ(p->unit_profit, 3000);
    EXPECT_EQ(p->quality, 2);
    // The bulk lookup maps a deal id to the profit per unit, not to the profit of the whole lot.
    EXPECT_EQ(deal_predictions(j.db()), (QHash<qint64, double>{{id, 3000}}));
    EXPECT_EQ(j.db().raw().query(QStringLiteral("SELECT * FROM deals")).first().size(), 14)
        << "the deals table keeps its columns";

    j.db().deals().delete_deal(id);
    EXPECT_TRUE(deal_predictions(j.db()).isEmpty()) << "a deleted deal's prediction is not read";
}

// The card divides the realised profit by the predicted profit, both summed over whole lots that
// have a prediction and are sold. Here that is 1072 + 56 = 1128 against 500 * 2 + 200 = 1200, or
// 94 %. The other two deals each lack one half of the comparison and stay out of both sums and out
// of the count of 2.
TEST(DealPredictions, AccuracyCardSetsRealisedAgainstPredictedOverSoldDeals)
{
    Journal j;
    const struct {
        double buy;
        qint64 qty;
        std::optional<qint64> predicted_unit;
        std::optional<double> sold_at; // instantly, 4 % tax; absent: still held
    } deals[] = {
        {1000, 2, 500, 1600}, // predicted 1000, realised 3200 − 128 − 2000 = 1072
        {1000, 1, 200, 1100}, // predicted 200, realised 1100 − 44 − 1000 = 56
        {1000, 1, {}, 5000},  // no prediction: not counted
        {1000, 1, 900, {}},   // not sold: not counted
    };
    for (const auto& d : deals) {
        const qint64 id = j.add(QStringLiteral("x"), d.buy, d.qty);
        // The flip's bm is the purchase price plus the predicted profit, so flip_of derives the
        // deal's own purchase price again.
        if (d.predicted_unit)
            save_prediction(j.db(), id, flip_of(d.buy + *d.predicted_unit, *d.predicted_unit));
        // The deal was never listed, so it counts as an instant sale and is taxed at 4 % instead
        // of the 6.5 % of a sell order.
        if (d.sold_at)
            j.db().deals().set_sold(id, *d.sold_at);
    }
    TradesPage page(j.db());
    EXPECT_EQ(page.cards().last()->value_label()->text(), QStringLiteral("94% из 2")) << "1128 of 1200";
    // Ids in a fresh journal start at 1, so this is the first deal. Its tooltip gives totals for
    // the lot: a predicted 500 for each of two is shown as 1 000.
    const int row = page.table_model()->row_of(1);
    EXPECT_EQ(page.table_model()->index(row, DealTableModel::PROFIT).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Прогноз: 1 000, факт: 1 072"));

    Journal empty;
    TradesPage none(empty.db());
    // With no sold deal that has a prediction there is nothing to divide by, and the card shows a
    // dash.
    EXPECT_EQ(none.cards().last()->value_label()->text(), QStringLiteral("—"));
}

// An order signals when its price less the 6.5 % sell order tax is at least the lot's purchase
// price. 1000 leaves exactly 935 and passes; 999 leaves 934.065 and does not. The last three
// orders offer 2000, far above the cost, so each can be refused only for the one thing its label
// names.
TEST(SellSignal, AnOrderAtCostSignalsOnceAndOneBelowNever)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), id, flip_of(1100, 165, 2));
    const struct {
        const char* label;
        LiveOrderRow order;
        bool signals_it;
    } cases[] = {
        {"1000 less 6.5 % is exactly the cost", bm_request(1, 1000, 2, NOW_UTC.addSecs(-600)), true},
        {"999 less 6.5 % is 934, below the cost", bm_request(2, 999, 2, NOW_UTC.addSecs(-600)), false},
        {"older than the age limit", bm_request(3, 2000, 2, NOW_UTC.addSecs(-13 * 3600)), false},
        {"another quality than the one bought", bm_request(4, 2000, 3, NOW_UTC.addSecs(-60)), false},
        {"a city's buy order, not the Black Market's",
         bm_request(5, 2000, 2, NOW_UTC.addSecs(-60), QStringLiteral("7")), false},
    };
    for (const auto& c : cases)
        j.db().live().ingest_orders({c.order});

    // The last argument is the greatest age of an order in minutes, here 12 hours.
    const QList<SellSignal> found = sell_signals(j.db(), j.db().deals().deal_stats().inventory, NOW_UTC, 12 * 60);
    QList<qint64> orders;
    for (const SellSignal& s : found)
        orders << s.order_id;
    for (const auto& c : cases)
        EXPECT_EQ(orders.contains(c.order.order_id), c.signals_it) << c.label;
    // The loop above looks only for the listed order ids; this also rules out a second signal for
    // the same order.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].net, 935);

    // The page reports what it finds on every refresh; the announcement happens once.
    InventoryPage page(j.db());
    // The orders are dated around NOW_UTC, so the page needs the same clock, set before the
    // reload, or their age would be measured from the real time.
    page.set_clock(manual_clock(NOW_UTC).second);
    QList<QList<SellSignal>> reports;
    QObject::connect(&page, &InventoryPage::sell_signals_found, &page,
                     [&reports](const QList<SellSignal>& s) { reports << s; });
    page.reload();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(
        page.table()->model()->index(0, InventoryPage::ITEM).data().toString().startsWith(QStringLiteral("💰 ")));
    // take_new_signals returns the signals not handed out before and records them in the database.
    // That is why the second report, though it holds the same signal, yields nothing, and why
    // reopening does not bring it back.
    EXPECT_EQ(take_new_signals(j.db(), reports.last()).size(), 1);
    page.reload();
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(take_new_signals(j.db(), reports.last()).isEmpty());
    j.t.reopen();
    EXPECT_TRUE(take_new_signals(j.db(), found).isEmpty()) << "not again after a restart";
}

TEST(SellSignal, TheBlackMarketSaleWayDecidesTheNet)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), id, flip_of(1100, 165, 2));
    j.db().live().ingest_orders({bm_request(1, 999, 2, NOW_UTC.addSecs(-600))});
    // By a sell order 999 leaves 934, below the cost; sold into the order at once, 959.
    EXPECT_TRUE(sell_signals(j.db(), j.db().deals().deal_stats().inventory, NOW_UTC, 12 * 60).isEmpty());
    // The setting is read at each search, so the same order and lot give another answer at once:
    // 999 less 4 % is 959.04, reported as 959 and above the cost of 935.
    j.db().settings().set(BM_SALE_WAY_KEY, QStringLiteral("instant"));
    const QList<SellSignal> found = sell_signals(j.db(), j.db().deals().deal_stats().inventory, NOW_UTC, 12 * 60);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].net, 959);
}

// The quality saved with a prediction decides which orders a lot may take. The lot of quality 2 is
// matched to the order at 1000 even though the quality 3 order pays 1200. The third lot has no
// prediction, so there is no quality to compare.
TEST(SellSignal, EachLotOfOneItemIsMatchedByTheQualityItWasBoughtAt)
{
    Journal j;
    const qint64 at_2 = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    const qint64 at_3 = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    const qint64 by_hand = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), at_2, flip_of(1100, 165, 2));
    save_prediction(j.db(), at_3, flip_of(1100, 165, 3));
    j.db().live().ingest_orders(
        {bm_request(1, 1000, 2, NOW_UTC.addSecs(-60)), bm_request(2, 1200, 3, NOW_UTC.addSecs(-60))});

    // The expected list is ordered, so the test also fixes the sequence: lots in the order they
    // were bought and, within a lot, the higher price first.
    QList<QPair<qint64, qint64>> found; // deal, order
    for (const SellSignal& s : sell_signals(j.db(), j.db().deals().deal_stats().inventory, NOW_UTC, 12 * 60))
        found.append({s.deal_id, s.order_id});
    // A lot bought by hand names no quality and takes every order, the best first.
    EXPECT_EQ(found, (QList<QPair<qint64, qint64>>{{at_2, 1}, {at_3, 2}, {by_hand, 2}, {by_hand, 1}}));
}

// The dialog is replaced by a function that sets a quantity and accepts, so record_purchase runs
// to its end without a user. Two units are bought, yet the stored numbers stay the flip's own
// 12000 and 2500, because a prediction is kept per unit.
TEST(DealPredictions, APurchaseFromTheBuyDialogKeepsTheFlipsPrediction)
{
    Journal j;
    set_buy_dialog_runner([](BuyDialog& d) {
        d.quantity_box()->setValue(2);
        return int(QDialog::Accepted);
    });
    Flip flip = flip_of(12000, 2500, 3);
    flip.city = QStringLiteral("Lymhurst");
    flip.name = QStringLiteral("Лук мастера");
    ASSERT_TRUE(record_purchase(nullptr, j.db(), flip, QStringLiteral("из сканера")));
    set_buy_dialog_runner({});
    j.t.reopen();
    const qint64 id = j.db().deals().journal().last().id;
    const auto p = deal_prediction(j.db(), id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->bm_net, 12000);
    EXPECT_EQ(p->unit_profit, 2500);
    EXPECT_EQ(p->quality, 3);
}

TEST(SellSignal, TheMainWindowAnnouncesEachPositionAndOrderOnce)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), id, flip_of(1100, 165, 2));
    // The page inside the window is given no manual clock, so the orders have to be dated from the
    // real time to be fresh enough.
    const QDateTime now_utc = QDateTime::currentDateTimeUtc();
    j.db().live().ingest_orders({bm_request(10, 1000, 2, now_utc.addSecs(-60))});

    // Declared outside the window's block because the balloon seam holds a reference to it for as
    // long as the window lives.
    QStringList balloons;
    auto& seams = MainWindow::seams();
    seams.tray_available = [] { return true; };
    seams.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
    seams.balloon = [&balloons](const QString& t, const QString& x, int) { balloons << t + QStringLiteral(" | ") + x; };
    {
        PageEntry inventory{QStringLiteral("inventory"),
                            QStringLiteral("x"),
                            QStringLiteral("Инвентарь"),
                            QStringLiteral("Inventory"),
                            false,
                            0,
                            make_page<InventoryPage>};
        MainWindow window(j.db(), {inventory});
        auto* page = window.page_as<InventoryPage>(QStringLiteral("inventory"));
        // A check ends through the event loop, so the test has to let events run until the page
        // reports that it is idle. Reading the balloons earlier could miss one.
        const auto checked = [page] { return test::wait_until([page] { return !page->checking_sell_signals(); }); };
        // Nothing has asked for a check yet: opening the window with this page is enough to start
        // the first one.
        ASSERT_TRUE(checked());
        ASSERT_EQ(balloons.size(), 1);
        EXPECT_EQ(balloons[0], QStringLiteral("🎒 Инвентарь | Можно продать: Лук — Чёрный рынок берёт по 935 за шт. "
                                              "(закупка 935)"));
        // Both ways to look again are used here, the reload and the explicit check, and neither
        // may repeat the balloon.
        page->reload();
        page->check_sell_signals();
        ASSERT_TRUE(checked());
        EXPECT_EQ(balloons.size(), 1) << "the same order is not announced again";

        // The lot is the same and only the order id is new. What is remembered is the pair of deal
        // and order, so this one is announced.
        j.db().live().ingest_orders({bm_request(11, 1200, 2, now_utc)});
        page->check_sell_signals();
        ASSERT_TRUE(checked());
        EXPECT_EQ(balloons.size(), 2) << "a new order is";
    }
    MainWindow::seams() = {};
}

// The look runs on a thread of its own. A page that goes while one runs must neither wait for
// long nor hand on what was found, and nothing found is marked as announced on the way: a
// later look still reports it.
TEST(SellSignal, APageThatGoesWhileItLooksLosesNoSignal)
{
    Journal j;
    const qint64 id = j.add(QStringLiteral("Лук"), 935, 1, QStringLiteral("T6_2H_BOW@2"));
    save_prediction(j.db(), id, flip_of(1100, 165, 2));
    j.db().live().ingest_orders({bm_request(1, 1000, 2, NOW_UTC.addSecs(-60))});

    // The receiver lives longer than the pages, so a report sent while a page is being destroyed
    // is still counted.
    QObject outlives;
    int reports_after_going = 0;
    // Where the background look stands when the page goes depends on timing, so the round is
    // repeated to meet different moments.
    for (int round = 0; round < 20; ++round) {
        auto page = std::make_unique<InventoryPage>(j.db());
        page->set_clock(manual_clock(NOW_UTC).second);
        QObject::connect(page.get(), &InventoryPage::sell_signals_found, &outlives,
                         [&reports_after_going](const QList<SellSignal>&) { ++reports_after_going; });
        page->check_sell_signals();
        // No events have run since the start, so the page must still count as checking, even if
        // the search itself is already done.
        EXPECT_TRUE(page->checking_sell_signals());
        page->check_sell_signals(); // while the first look runs: no second one
        page.reset();
    }
    // The condition never holds, so this simply runs the event loop for the whole wait.
    test::wait_until([] { return false; }, 50); // anything still queued would arrive now
    EXPECT_EQ(reports_after_going, 0);

    InventoryPage page(j.db());
    page.set_clock(manual_clock(NOW_UTC).second);
    QList<SellSignal> found;
    QObject::connect(&page, &InventoryPage::sell_signals_found, &page,
                     [&found](const QList<SellSignal>& s) { found = s; });
    page.check_sell_signals();
    ASSERT_TRUE(test::wait_until([&page] { return !page.checking_sell_signals(); }));
    // A page left alive finds the signal under the same conditions, so the zero above means that
    // reports were dropped and not that there was nothing to report.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(take_new_signals(j.db(), found).size(), 1) << "not announced before";
}
