/*
 * Drives the routes page through its own controls against a temporary database of saved prices. A
 * computation finishes asynchronously: a test changes a control, waits for the computed signal and
 * then reads the rows through the sort proxy, in the order the user sees. Dialogs run headless,
 * and menus and the buy dialog are answered by hooks. The expected figures follow from the prices
 * in Fixture, less 4% of the sale with premium or 8% without. Changing a price there therefore
 * changes numbers in many of the tests.
 */
#include "routes/page/routes_page.h"

#include "deals/page/buy_dialog.h"
#include "deals/page/deal_models.h"
#include "deals/page/trades_page.h"
#include "routes/page/routes_model.h"
#include "storage/database.h"
#include "temp_database.h"
#include "ui/dialogs.h"
#include "ui/table_tools.h"
#include "xlsx_read.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString ML = QStringLiteral("Martlock");
const QString TH = QStringLiteral("Thetford");
const QString LY = QStringLiteral("Lymhurst");
const QString BAG = QStringLiteral("T4_BAG");
// The only T6 item, so the tier filter can single out its route.
const QString SWORD = QStringLiteral("T6_MAIN_SWORD");

// Waits for the computation that is under way (or the next one) to be shown.
bool wait_computed(RoutesPage& page)
{
    // Listening starts here, so the call has to follow the trigger before events are processed
    // again; a signal emitted earlier is missed and the wait then lasts the full 20 seconds.
    QEventLoop loop;
    bool done = false;
    const auto c = QObject::connect(&page, &RoutesPage::computed, &loop, [&] {
        done = true;
        loop.quit();
    });
    // The loop is the timer's context, so a timer that is still pending when the function returns
    // goes away with the loop and does not fire on a dead object.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    // The idle handler may start one more run; let it end too.
    for (int i = 0; i < 200 && page.computing(); ++i) {
        // Up to 200 pauses of 10 ms, about two seconds. The return value reports only whether the
        // signal came, not whether this second wait ended in time.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return done;
}

// A failed ASSERT leaves only this helper. The calling test is marked as failed but carries on
// with whatever rows the page still shows.
void recompute(RoutesPage& page)
{
    page.controls().compute->click();
    ASSERT_TRUE(wait_computed(page));
}

// Each test builds its own instance, so no prices or settings carry over. The page is declared
// after the database and is therefore destroyed before it, which matters because it works on that
// database.
struct Fixture {
    TempDatabase tdb;
    std::unique_ptr<RoutesPage> page;

    Fixture()
    {
        dialogs::reset();
        dialogs::set_headless(true);
        // Bag: Martlock 1000 -> Thetford buys 2000, Lymhurst 1900, the Black Market 2500.
        tdb->scans().save_price(BAG, 1, ML, 1000, 0);
        // The last two arguments are the price to buy at and the price the market pays; 0 means
        // there is none on that side. Goods can thus be bought only in Martlock, which fixes the
        // direction of each route.
        tdb->scans().save_price(BAG, 1, TH, 0, 2000);
        tdb->scans().save_price(BAG, 1, LY, 0, 1900);
        tdb->scans().save_price(BAG, 1, BLACK_MARKET, 0, 2500);
        // Sword: Martlock 5000 -> Thetford buys 8000.
        tdb->scans().save_price(SWORD, 1, ML, 5000, 0);
        tdb->scans().save_price(SWORD, 1, TH, 0, 8000);
        tdb->names().save_name(BAG, QStringLiteral("RU-RU"), QStringLiteral("Сумка адепта"));
        page = std::make_unique<RoutesPage>(tdb.db());
        page->resize(1400, 800);
        // Set before reload() so that the first run uses them. Thresholds this low keep all four
        // routes in the table, and 1000 kg leaves the slots or the budget as the limit.
        page->controls().min_profit->setText(QStringLiteral("1"));
        page->controls().min_roi->setText(QStringLiteral("0"));
        page->controls().capacity->setValue(1000);
        page->reload();
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value and does
        // not compile in a constructor.
        EXPECT_TRUE(wait_computed(*page));
    }
    ~Fixture() { dialogs::set_headless(false); }

    QStringList shown(int column) const
    {
        QStringList out;
        // Reads the proxy and not the model, so the rows come in sorted order.
        for (int r = 0; r < page->proxy()->rowCount(); ++r)
            out << page->proxy()->index(r, column).data().toString();
        return out;
    }
};

TEST(RoutesPage, SortedBySilverPerHourAndFiltered)
{
    Fixture f;
    RoutesPage& p = *f.page;
    // Three routes for the bag (Thetford, Lymhurst, Black Market) and one for the sword.
    ASSERT_EQ(p.proxy()->rowCount(), 4);
    EXPECT_EQ(p.controls().table->horizontalHeader()->sortIndicatorSection(), RoutesModel::COL_SILVER_HOUR);
    EXPECT_EQ(p.controls().table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    double last = 1e300;
    for (int r = 0; r < p.proxy()->rowCount(); ++r) {
        // SORT_ROLE gives the bare number; the displayed text has grouping spaces and would not
        // convert.
        const double v = p.proxy()->index(r, RoutesModel::COL_SILVER_HOUR).data(RoutesModel::SORT_ROLE).toDouble();
        EXPECT_LE(v, last);
        last = v;
    }
    // A click on another column and back keeps numbers sorted as numbers.
    p.controls().table->sortByColumn(RoutesModel::COL_PROFIT, Qt::DescendingOrder);
    // The sword: 8000 * 0.96 - 5000 = 2680 a unit. Compared as text, "2 680" could lose to "920",
    // so this also shows that the sort is numeric.
    EXPECT_EQ(f.shown(RoutesModel::COL_PROFIT).first(), QStringLiteral("2 680"));
    p.controls().table->sortByColumn(RoutesModel::COL_SILVER_HOUR, Qt::DescendingOrder);

    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<void()> reset;
        QStringList sells;
    };
    QAction* thetford = nullptr;
    // Menu entries are found by their data, which holds the market name, and not by the text
    // shown.
    for (QAction* a : p.controls().sell_markets->menu()->actions())
        if (a->data().toString() == TH)
            thetford = a;
    // Must be fatal: the lambdas below dereference this pointer.
    ASSERT_TRUE(thetford);
    const Case cases[] = {
        {"safe only",
         [&] { p.controls().safe_only->setChecked(true); },
         [&] { p.controls().safe_only->setChecked(false); },
         {TH, TH, LY}},
        {"sell markets", [&] { thetford->setChecked(false); }, [&] { thetford->setChecked(true); }, {BLACK_MARKET, LY}},
        {"tier",
         [&] { p.controls().tier->setCurrentText(QStringLiteral("T6")); },
         [&] { p.controls().tier->setCurrentIndex(0); },
         {TH}},
        {"min profit",
         [&] { p.controls().min_profit->setText(QStringLiteral("1000")); },
         [&] { p.controls().min_profit->setText(QStringLiteral("1")); },
         {BLACK_MARKET, TH}},
    };
    // With a minimum of 1000, the bag routes to Thetford (920) and Lymhurst (1900 * 0.96 - 1000 =
    // 824) drop out, which leaves the Black Market and the sword.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        recompute(p);
        QStringList sells = f.shown(RoutesModel::COL_SELL_MARKET);
        QStringList want = c.sells;
        // Only the set of markets counts here, repeats included; the order was checked above.
        sells.sort();
        want.sort();
        EXPECT_EQ(sells, want);
        // No run is waited for here. The next case's recompute() covers both this reset and its
        // own filter, so a filter left on would spoil the rows after it.
        c.reset();
    }
}

TEST(RoutesPage, DetailPanelAndTheProfitToolTip)
{
    Fixture f;
    RoutesPage& p = *f.page;
    // The bag to Thetford: 2000 * 0.96 = 1920, 920 a unit, 48 slots a trip (the weight allows 294).
    int row = -1;
    // Searched by item and market, since the row number depends on the current sort order.
    for (int r = 0; r < p.proxy()->rowCount(); ++r)
        if (p.proxy()->index(r, RoutesModel::COL_ITEM).data().toString() == QStringLiteral("Сумка адепта") &&
            p.proxy()->index(r, RoutesModel::COL_SELL_MARKET).data().toString() == TH)
            row = r;
    ASSERT_GE(row, 0);
    // Making the row current is what fills the detail panel.
    p.controls().table->setCurrentIndex(p.proxy()->index(row, 0));
    const QString detail = p.controls().detail->text();
    // The trip takes 2 * 12 + 5 = 29 minutes, and 48 units earn 48 * 920 = 44 160 silver. That
    // makes 44 160 * 60 / 29 = 91 365.5 an hour, shown as 91 366.
    for (const char* part :
         {"Martlock", "Thetford", "1 000", "2 000", "920", "48", "слоты", "12 мин", "29 мин", "Серебро в час: 91 366"})
        EXPECT_TRUE(detail.contains(QString::fromUtf8(part))) << part << "\n" << detail.toStdString();
    const QString tip = p.proxy()->index(row, RoutesModel::COL_PROFIT).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("4%"))) << tip.toStdString();
    // Thetford was saved with 0 as its selling price, so the tip has nothing to base a sell order
    // on and says that there is no price.
    EXPECT_TRUE(tip.contains(QStringLiteral("ордером на продажу: нет цены"))) << tip.toStdString();
}

TEST(RoutesPage, PurchaseListRecordsDealsThatMyDealsShows)
{
    Fixture f;
    RoutesPage& p = *f.page;
    p.controls().budget->setText(QStringLiteral("23 000"));
    // setText does not emit editingFinished, and the budget is taken over only on that signal. The
    // grouping space in "23 000" is accepted.
    emit p.controls().budget->editingFinished();
    ASSERT_TRUE(wait_computed(p));
    // One route: the selected first one. With 23 000 silver the bag to the Black Market earns
    // most an hour (23 bags of 1337 in 21 minutes).
    p.build_purchase();
    ASSERT_EQ(p.plan().plan.rows.size(), 1);
    EXPECT_EQ(p.plan().plan.rows[0].item_id, BAG);
    EXPECT_EQ(p.plan().plan.rows[0].qty, 23);
    // 8 minutes each way and 5 minutes of handling.
    EXPECT_EQ(p.plan().minutes, 2 * 8 + 5);

    p.controls().table->selectAll();
    p.build_purchase();
    const PlanResult& plan = p.plan().plan;
    // All four routes are selected and share one budget. Swords take 4 * 5000 = 20 000, a fifth no
    // longer fits, and the remaining 3000 buy 3 bags, which uses up exactly 23 000.
    ASSERT_EQ(plan.rows.size(), 2);
    EXPECT_EQ(plan.rows[0].item_id, SWORD);
    EXPECT_EQ(plan.rows[0].qty, 4);
    EXPECT_EQ(plan.rows[1].item_id, BAG);
    EXPECT_EQ(plan.rows[1].qty, 3);
    EXPECT_EQ(p.controls().plan_table->rowCount(), 2);
    EXPECT_TRUE(p.controls().plan_totals->text().contains(QStringLiteral("23 000")));
    ASSERT_TRUE(p.controls().record->isEnabled());

    int added = 0;
    QObject::connect(&p, &RoutesPage::purchase_added, [&] { ++added; });
    p.controls().record->click();
    // One signal for the whole list, although two deals are written.
    EXPECT_EQ(added, 1);
    // Disabled after recording, so a second click cannot enter the same purchases again.
    EXPECT_FALSE(p.controls().record->isEnabled());
    const QList<Deal> deals = f.tdb->deals().journal();
    ASSERT_EQ(deals.size(), 2);
    for (const Deal& d : deals) {
        EXPECT_EQ(d.comment.value_or(QString()), QStringLiteral("из маршрутов"));
        EXPECT_EQ(d.buy_city.value_or(QString()), ML);
        EXPECT_EQ(d.status.value_or(QString()), QStringLiteral("bought"));
    }
    // A separate page on the same database, so the deals have to come from storage and not from
    // the routes page.
    TradesPage journal(f.tdb.db());
    journal.reload();
    EXPECT_EQ(journal.table_model()->rowCount(), 2);
}

TEST(RoutesPage, RowMenuRecordsAPurchaseThroughTheBuyDialog)
{
    Fixture f;
    RoutesPage& p = *f.page;
    // Stands in for the modal dialog, which would otherwise wait for a user: it changes the
    // quantity and accepts. Both hooks have to be in place before the menu is requested.
    set_buy_dialog_runner([](BuyDialog& d) {
        d.quantity_box()->setValue(7);
        return int(QDialog::Accepted);
    });
    set_menu_runner([](QMenu& menu, const QPoint&) { return menu.actions().value(2); }); // "Bought …"
    int added = 0;
    QObject::connect(&p, &RoutesPage::purchase_added, [&] { ++added; });
    // The request carries a position and no row, so the point has to fall inside the first visible
    // row.
    const QPoint at = p.controls().table->visualRect(p.proxy()->index(0, 0)).center();
    emit p.controls().table->customContextMenuRequested(at);
    // The hooks outlive this test. They are cleared before the assertions, because a fatal one
    // would return and leave them set for later tests.
    set_menu_runner({});
    set_buy_dialog_runner({});
    EXPECT_EQ(added, 1);
    const QList<Deal> deals = f.tdb->deals().journal();
    ASSERT_EQ(deals.size(), 1);
    EXPECT_EQ(deals[0].qty.value_or(0), 7);
    EXPECT_EQ(deals[0].comment.value_or(QString()), QStringLiteral("из маршрутов"));
}

TEST(RoutesPage, ExportReadsBackAsTheTableShowsIt)
{
    Fixture f;
    RoutesPage& p = *f.page;
    const QString path = f.tdb.dir().file(QStringLiteral("routes.xlsx"));
    // Queued beforehand as the answer to the file dialog that export_excel() opens.
    dialogs::push_file_name(path);
    p.export_excel();
    const auto book = read_xlsx(path);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->cells.size(), 1);
    const auto& cells = book->cells[0];
    EXPECT_EQ(cells.value(QStringLiteral("A1")).toString(), RoutesModel::headers().first());
    // Column 0 becomes A, 1 becomes B and so on.
    const auto column = [](int c) { return QString(QChar(u'A' + c)); }; // fewer than 26 columns
    EXPECT_EQ(cells.value(column(RoutesModel::COL_SILVER_HOUR) + QStringLiteral("1")).toString(),
              RoutesModel::headers()[RoutesModel::COL_SILVER_HOUR]);
    for (int r = 0; r < p.proxy()->rowCount(); ++r) {
        // The header takes sheet row 1 and sheets count from 1, so table row 0 is sheet row 2.
        const QString n = QString::number(r + 2);
        EXPECT_EQ(cells.value(QStringLiteral("A") + n).toString(),
                  p.proxy()->index(r, RoutesModel::COL_ITEM).data().toString());
        // These cells have to hold numbers. A text such as "2 680" would read as 0 and fail the
        // comparison.
        for (int c : {int(RoutesModel::COL_PROFIT), int(RoutesModel::COL_SILVER_HOUR), int(RoutesModel::COL_UNITS)})
            EXPECT_DOUBLE_EQ(cells.value(column(c) + n).toDouble(),
                             p.proxy()->index(r, c).data(RoutesModel::SORT_ROLE).toDouble());
        EXPECT_EQ(cells.value(column(RoutesModel::COL_SELL_MARKET) + n).toString(),
                  p.proxy()->index(r, RoutesModel::COL_SELL_MARKET).data().toString());
    }
    // The row after the last one must be missing: with 4 routes the data ends in row 5, so there
    // is no A6.
    EXPECT_FALSE(cells.contains(QStringLiteral("A") + QString::number(p.proxy()->rowCount() + 2)));
}

TEST(RoutesPage, TripTableRoundTripAndBadFields)
{
    Fixture f;
    RoutesPage& p = *f.page;
    QTableWidget* trips = p.controls().trips;
    int row = -1;
    // Columns 0 and 1 hold the two ends of the leg, 2 the minutes and 3 a combo box with the
    // danger level.
    for (int r = 0; r < trips->rowCount(); ++r)
        if (trips->item(r, 0)->text() == ML && trips->item(r, 1)->text() == TH)
            row = r;
    ASSERT_GE(row, 0);
    EXPECT_EQ(trips->item(row, 2)->text(), QStringLiteral("12"));

    // A bad value: a message beside the button, nothing stored.
    for (const char* bad : {"", "abc", "-4", "1441"}) {
        SCOPED_TRACE(bad);
        trips->item(row, 2)->setText(QString::fromLatin1(bad));
        p.save_trips();
        EXPECT_FALSE(p.controls().trips_error->isHidden());
        // An invalid QVariant means that the key was never written, so a refused save leaves no
        // partial table behind.
        EXPECT_FALSE(f.tdb->settings().get(ROUTE_TRIPS_KEY).isValid());
    }
    trips->item(row, 2)->setText(QStringLiteral("7"));
    auto* danger = qobject_cast<QComboBox*>(trips->cellWidget(row, 3));
    // Chosen by its data, which does not depend on the label shown.
    danger->setCurrentIndex(danger->findData(QStringLiteral("safe")));
    p.save_trips();
    // A successful save starts a new computation, which has to end before the database is reopened
    // below.
    ASSERT_TRUE(wait_computed(p));
    EXPECT_TRUE(p.controls().trips_error->isHidden());
    EXPECT_EQ(read_trip_table(f.tdb.db()).leg(ML, TH), (TripLeg{7, Danger::safe}));

    f.tdb.reopen();
    // No reload() here: the constructor alone has to fill the trip table from storage. The row
    // number is reused, so both pages must list the legs in the same order.
    RoutesPage again(f.tdb.db());
    QTableWidget* t2 = again.controls().trips;
    EXPECT_EQ(t2->item(row, 2)->text(), QStringLiteral("7"));
    EXPECT_EQ(qobject_cast<QComboBox*>(t2->cellWidget(row, 3))->currentData().toString(), QStringLiteral("safe"));
}

TEST(RoutesPage, BudgetAndHandlingRefuseBadValuesAndKeepTheLastGoodOne)
{
    Fixture f;
    RoutesPage& p = *f.page;
    struct Case {
        QLineEdit* edit;
        QLabel* error;
        const char* key;
    };
    const Case fields[] = {
        {p.controls().budget, p.controls().budget_error, "route_budget"},
        {p.controls().handling, p.controls().handling_error, "route_handling_min"},
    };
    for (const Case& c : fields) {
        // Spaces may group digits, but commas are refused, and so is exponent notation. Zero is
        // too small for both fields, and 1441 minutes, one more than a day, is too much handling.
        for (const char* bad : {"", "0", "-5", "abc", "1,000,000", "1e20", "1441"}) {
            SCOPED_TRACE(std::string(c.key) + " " + bad);
            if (QString::fromLatin1(c.key) == QLatin1String("route_budget") && QLatin1String(bad) == "1441")
                continue; // a budget of 1441 silver is fine
            c.edit->setText(QString::fromLatin1(bad));
            emit c.edit->editingFinished();
            EXPECT_FALSE(c.error->isHidden());
            EXPECT_FALSE(f.tdb->settings().get(QString::fromLatin1(c.key)).isValid());
        }
    }
    // Nothing valid was entered, so the defaults are still in force: a budget of 1 000 000 and 5
    // minutes of handling.
    EXPECT_EQ(p.read_config().carrier.budget, 1'000'000);
    EXPECT_EQ(p.read_config().handling_min, 5);

    p.controls().handling->setText(QStringLiteral("10"));
    emit p.controls().handling->editingFinished();
    ASSERT_TRUE(wait_computed(p));
    EXPECT_TRUE(p.controls().handling_error->isHidden());
    EXPECT_EQ(f.tdb->settings().get(QStringLiteral("route_handling_min")).toLongLong(), 10);
    EXPECT_EQ(p.read_config().handling_min, 10);
}

TEST(RoutesPage, AProfileSetsCapacitySlotsAndTheFee)
{
    Fixture f;
    RoutesPage& p = *f.page;
    f.tdb->profiles().save(QStringLiteral("Вепрь"), false, 10, QStringLiteral("Оседланный вепрь T5"), 34.0,
                           QStringLiteral("Lymhurst"));
    // The new profile was written behind the page's back and appears in the combo box only after a
    // reload.
    p.reload();
    ASSERT_TRUE(wait_computed(p));
    // Selecting a profile starts a run by itself, with no click on the compute button.
    p.controls().profile->setCurrentText(QStringLiteral("Вепрь"));
    ASSERT_TRUE(wait_computed(p));
    EXPECT_EQ(p.controls().capacity->value(), 34.0);
    EXPECT_EQ(p.controls().slot_count->value(), 10);
    EXPECT_FALSE(p.controls().premium->isChecked());
    const RouteConfig cfg = p.read_config();
    EXPECT_FALSE(cfg.carrier.premium);
    // Without premium the bag to Thetford keeps 2000 * 0.92 = 1840: 840 a unit, 10 bags (34 kg) a trip.
    bool seen = false;
    for (const Route& r : p.model()->routes())
        if (r.item_id == BAG && r.sell_market == TH) {
            // Without this flag the test would pass if the route were missing altogether.
            seen = true;
            EXPECT_EQ(r.profit, 840);
            // A bag weighs 3.4 kg, so 34 kg carry 10, and the 10 slots allow the same number.
            // Either limit gives this result.
            EXPECT_EQ(r.units, 10);
        }
    EXPECT_TRUE(seen);
}

TEST(RoutesPage, AnEmptyCacheOffersTheScannerAndAZeroCapacityCarriesNothing)
{
    // Built by hand because Fixture saves prices, and this test has to start without them.
    TempDatabase tdb;
    dialogs::reset();
    dialogs::set_headless(true);
    RoutesPage page(tdb.db());
    page.reload();
    ASSERT_TRUE(wait_computed(page));
    EXPECT_EQ(page.proxy()->rowCount(), 0);
    // With no prices there is nothing to compute, so the page shows the button that leads to the
    // scanner. It disappears below once prices exist.
    EXPECT_FALSE(page.controls().open_scanner->isHidden());
    EXPECT_TRUE(page.controls().status->text().contains(QStringLiteral("скан")));
    int asked = 0;
    QObject::connect(&page, &RoutesPage::open_scanner_requested, [&] { ++asked; });
    page.controls().open_scanner->click();
    EXPECT_EQ(asked, 1);

    tdb->scans().save_price(BAG, 1, ML, 1000, 0);
    tdb->scans().save_price(BAG, 1, TH, 0, 2000);
    page.controls().capacity->setValue(0);
    page.controls().min_profit->setText(QStringLiteral("1"));
    recompute(page);
    EXPECT_TRUE(page.controls().open_scanner->isHidden());
    // The route is still listed at zero capacity, with 0 units and a limit label that gives the
    // reason, so the table does not look as if there were no trade at all.
    ASSERT_EQ(page.proxy()->rowCount(), 1);
    EXPECT_EQ(page.proxy()->index(0, RoutesModel::COL_UNITS).data().toString(), QStringLiteral("0"));
    EXPECT_EQ(page.proxy()->index(0, RoutesModel::COL_LIMIT).data().toString(),
              route_limit_label(RouteLimit::capacity_zero));
}

} // namespace
