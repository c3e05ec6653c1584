/*
 * Drives ScannerPage through whole scans against fake price, item-name and icon services and a
 * temporary database, then checks what the page shows, stores, exports and puts in its row menu.
 * The fixture hooks into the page's ScanConfig so that a scan talks to the fakes and hardly
 * pauses. A typical test sets prices, starts a scan, lets the event loop run until the start
 * button is enabled again, and then reads the tables, the log and the scan history. Dialogs and
 * menus are answered by installed runners. Those hooks are shared beyond one page, so each test
 * must leave them cleared.
 */
#include "scanner/page/scanner_page.h"
#include "storage/raw_sql.h"

#include "base/i18n.h"
#include "deals/page/buy_dialog.h"
#include "event_wait.h"
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "temp_database.h"
#include "ui/dialogs.h"
#include "ui/flip_tabs.h"
#include "ui/widgets.h"
#include "view_table.h"
#include "xlsx_read.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// bm_gross 10696 with the premium tax nets exactly 10000.
constexpr qint64 BM_GROSS_10000 = 10696;

// Owns the database, the fakes and the page for one test. Tests change base_items, pause_scale or
// the fakes' answers after SetUp and before start_scan, and the scan picks the changes up.
class ScannerPageTest : public ::testing::Test {
public: // the case tables below reach the fixture through a reference
    void SetUp() override
    {
        // Headless dialogs are recorded instead of waiting for a user. Taking the list empties it,
        // so a test that expects exactly one dialog does not count one left by earlier code.
        dialogs::set_headless(true);
        dialogs::take_shown();
        // The lambda reads the fixture's fields when the page builds its configuration, not here,
        // which is why a test can still replace base_items after SetUp. It holds this, so it must
        // not outlive the fixture.
        ScannerPage::seams().adjust_config = [this](ScanConfig& c) {
            c.base_items = base_items;
            c.server_url = market.base_url();
            c.item_info_url = info.base_url();
            c.icon_url = render.base_url();
            c.pacing = false;
            c.timing.pause_scale = pause_scale;
            c.timing.json_timeout_ms = 2000;
            c.timing.bytes_timeout_ms = 2000;
        };
        // Names are registered without an enchantment suffix. T5_BAG@1 is found under the same
        // name as T5_BAG, which the search counts in the first test depend on.
        info.set_names(QStringLiteral("T5_BAG"), {{QStringLiteral("RU-RU"), QStringLiteral("Сумка знатока")},
                                                  {QStringLiteral("EN-US"), QStringLiteral("Expert's Bag")}});
        info.set_names(QStringLiteral("T6_BAG"), {{QStringLiteral("RU-RU"), QStringLiteral("Сумка мастера")},
                                                  {QStringLiteral("EN-US"), QStringLiteral("Master's Bag")}});
        render.set_answer_all(true);
        page = std::make_unique<ScannerPage>(t.db());
        page->resize(1400, 900);
        // The page starts with a minimum volume of 5, and the tests give the fakes no sales
        // volume. Without the zero the volume filter would stand between the fake prices and the
        // expected rows.
        page->min_volume_edit()->setText(QStringLiteral("0"));
        // The page is also the context object, so both connections end with it. A test that builds
        // a new page has to connect again if it wants to count signals.
        QObject::connect(page.get(), &ScannerPage::scan_done, page.get(), [this](int n) { done << n; });
        QObject::connect(page.get(), &ScannerPage::purchase_added, page.get(), [this] { ++purchases; });
    }
    void TearDown() override
    {
        // The page goes first, while the hooks, the database and the fakes it works with still
        // exist. Clearing the hooks afterwards drops the lambda that captured this fixture, so the
        // next test cannot call into a destroyed object.
        page.reset();
        ScannerPage::seams() = {};
        set_menu_runner({});
        set_buy_dialog_runner({});
        dialogs::reset();
    }

    // Makes one profitable flip: a sell price in the city and a buy price on the black market for
    // the same id and quality, with zero for the side that has no order. A city price of 3000
    // gives 10000 - 3000 = 7000 profit, or 233.3% of the price paid.
    void offer(const QString& id, int quality, qint64 city_sell, const QString& city)
    {
        market.set_price({id, city, quality, city_sell, {}, 0, {}});
        market.set_price({id, BLACK_MARKET, quality, 0, {}, BM_GROSS_10000, {}});
    }
    // Three flips: two in Martlock, one in Brecilien.
    void three_flips()
    {
        offer(QStringLiteral("T5_BAG"), 1, 5000, QStringLiteral("Martlock"));
        offer(QStringLiteral("T6_BAG"), 2, 3000, QStringLiteral("Martlock"));
        offer(QStringLiteral("T5_BAG@1"), 3, 2000, QStringLiteral("Brecilien"));
    }
    // The start button doubles as the end-of-scan signal: it stays disabled after a stop request
    // until the scan has really ended, so waiting on it is stronger than waiting for stop_scan to
    // return.
    bool idle() const { return page->start_button()->isEnabled(); }
    // A start right after the previous scan may first wait for its thread to end.
    void run_scan()
    {
        const qint64 before = page->scan_id();
        page->start_scan();
        // Both conditions are needed. The button alone could still be enabled while the start
        // waits for the old thread, and a new id alone would return in the middle of the scan. A
        // failed ASSERT leaves this helper only, not the test that called it.
        ASSERT_TRUE(wait_until([&] { return page->scan_id() != before && idle(); }, 15000));
    }
    QString log_text() const { return page->log_view()->toPlainText(); }
    // A tab shows only the rows its filter lets through.
    ViewTable table(int tab) const { return ViewTable(page->table(tab)); }
    int visible_rows(int tab) const { return table(tab).rowCount(); }
    // Every row of a tab, those the search hides included.
    int rows_in(int tab) const
    {
        int n = 0;
        // Tab 0 holds all cities and tab i holds SCAN_CITIES()[i - 1]. The test for tab 0 comes
        // first and short-circuits, so index -1 is never read.
        for (const Flip& f : page->flip_tabs()->model()->flips())
            n += tab == 0 || f.city == SCAN_CITIES()[tab - 1] ? 1 : 0;
        return n;
    }
    // A city that is not in the list gives -1 + 1 = 0, which is the tab of all cities, so a
    // misspelt name reads the wrong tab instead of failing.
    int tab_of(const QString& city) const { return int(SCAN_CITIES().indexOf(city)) + 1; }
    // Right-clicks the name cell of a row and chooses menu entry `entry`.
    void choose(int tab, int row, int entry)
    {
        // The page must be shown and the tab made current before the cell is looked up: a tab is
        // sorted once it is in view, and the click position comes from the laid-out row.
        page->show();
        const ViewTable shown = table(tab);
        page->tabs()->setCurrentIndex(tab);
        const QPoint pos = shown.visualItemRect(shown.item(row, 1)).center();
        // Stands in for the menu's own event loop and returns the action at that index: 0 records
        // a purchase, 1 copies the name, 2 adds a favourite. An index past the end yields a null
        // action, as if nothing had been chosen.
        set_menu_runner([entry](QMenu& menu, const QPoint&) { return menu.actions().value(entry); });
        emit shown->customContextMenuRequested(pos);
    }

    TempDatabase t;
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    QStringList base_items{QStringLiteral("BAG")};
    // Shrinks the scan's pauses to a thousandth, so a wait of 60 s takes about 60 ms. A test that
    // must act during a pause sets it to 1.
    double pause_scale = 0.001;
    // Declared after the database and the fakes, so it is destroyed before them even if TearDown
    // did not reset it.
    std::unique_ptr<ScannerPage> page;
    // One entry per scan_done signal, holding the count it carried; a stopped or failed scan adds
    // none.
    QList<int> done;
    int purchases = 0;
};

} // namespace

TEST_F(ScannerPageTest, AScanFillsTabsTitlesAndHistoryAndReportsDoneOnce)
{
    three_flips();
    // The padding and the capitals check that the search trims its text and ignores case. Setting
    // it before the scan checks that rows arriving later are filtered too.
    page->search_edit()->setText(QStringLiteral("  ЗНАТОКА ")); // typed before any row arrived
    run_scan();

    EXPECT_EQ(done, QList<int>{3});
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("Готово. Найдено: 3"));
    EXPECT_EQ(page->found_label()->text(), QStringLiteral("Найдено: 3"));
    EXPECT_FALSE(page->stop_button()->isEnabled());
    EXPECT_EQ(page->progress_bar()->value(), 1000);
    EXPECT_TRUE(log_text().contains(QStringLiteral("--- Скан #%1 ---").arg(page->scan_id())));

    const QTabWidget* tabs = page->tabs();
    // Titles give count, mean profit and mean return, over hidden rows as well. The profits are
    // 5000, 7000 and 8000, mean 6667, shown as 7k; the returns are 100, 233.3 and 400%, mean 244%.
    // Martlock has the first two: 6k and 167%. A city without flips keeps its bare name.
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Все города (3 | ⌀7k | 244%)"));
    EXPECT_EQ(tabs->tabText(tab_of(QStringLiteral("Martlock"))), QStringLiteral("Martlock (2 | ⌀6k | 167%)"));
    EXPECT_EQ(tabs->tabText(tab_of(QStringLiteral("Brecilien"))), QStringLiteral("Brecilien (1 | ⌀8k | 400%)"));
    EXPECT_EQ(tabs->tabText(tab_of(QStringLiteral("Lymhurst"))), QStringLiteral("Lymhurst"));
    EXPECT_EQ(rows_in(0), 3);
    EXPECT_EQ(rows_in(tab_of(QStringLiteral("Brecilien"))), 1);
    // The profit column says which fee its figures paid (premium, by a sell order by default).
    EXPECT_EQ(page->flip_tabs()->model()->headerData(10, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("Прибыль после комиссии: налог 4% + сбор 2.5% (ордером на продажу, премиум)"));

    // The search hides, in every tab, the rows whose name lacks the text in any case.
    EXPECT_EQ(visible_rows(0), 2);
    EXPECT_EQ(visible_rows(tab_of(QStringLiteral("Martlock"))), 1);
    EXPECT_EQ(visible_rows(tab_of(QStringLiteral("Brecilien"))), 1);
    page->search_edit()->clear();
    EXPECT_EQ(visible_rows(0), 3);

    // Sorted by profit, best first, once the tab is in view; the cells of the Martlock flip of T6.
    page->tabs()->setCurrentIndex(tab_of(QStringLiteral("Martlock")));
    const ViewTable martlock = table(tab_of(QStringLiteral("Martlock")));
    // Entry c - 1 belongs to column c, because column 0 holds the icon and has no text to compare.
    // The null QString marks a cell to skip; a QStringLiteral is not null, so the other entries
    // are all compared.
    const QStringList expected{QStringLiteral("Сумка мастера"),
                               QStringLiteral("T6"),
                               QStringLiteral("@0"),
                               QStringLiteral("2 Good"),
                               QStringLiteral("Martlock"),
                               QStringLiteral("3 000"),
                               QStringLiteral("10 696"),
                               QStringLiteral("10 000"),
                               QStringLiteral("7 500"),
                               QStringLiteral("7 000"),
                               QStringLiteral("233.3"),
                               QStringLiteral("0"),
                               QString(),
                               QStringLiteral("—"),
                               QStringLiteral("—")};
    for (int c = 1; c < ScannerPage::COLUMNS; ++c) {
        if (!expected[c - 1].isNull()) { // the age depends on the minute the test runs in
            EXPECT_EQ(martlock.item(0, c)->text(), expected[c - 1]) << "column " << c;
        }
    }
    EXPECT_EQ(martlock.item(0, 9)->foreground().color(), QColor(Qt::yellow));
    EXPECT_EQ(martlock.item(0, 10)->foreground().color(), QColor(Qt::green));
    EXPECT_FALSE(martlock.item(0, 0)->data(Qt::DecorationRole).isNull()); // the icon the scan cached

    const QList<ScanListEntry> scans = t->scans().scan_list();
    // Asserted, not just expected, because the next lines index the list.
    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans[0].found.value_or(0), 3);
    EXPECT_EQ(scans[0].checked.value_or(0), 4 * 5); // T5…T8 × @0…@4
    EXPECT_FALSE(scans[0].finished.isNull());
    EXPECT_EQ(t->scans().scan_flips(page->scan_id()).size(), 3);

    // The next scan shows what the history says of each item.
    run_scan();
    EXPECT_EQ(done, (QList<int>{3, 3}));
    EXPECT_EQ(table(0).rowCount(), 3); // the tables start over
    // Columns 14 and 15 held a dash after the first scan, when no earlier scan was stored. One
    // finished scan is enough history to fill them.
    const auto stars = table(0).item(0, 14);
    EXPECT_NE(stars->text(), QStringLiteral("—"));
    EXPECT_TRUE(stars->toolTip().startsWith(QStringLiteral("Надёжность ")));
    EXPECT_TRUE(table(0).item(0, 15)->text().endsWith(QLatin1Char('%')));
}

TEST_F(ScannerPageTest, ABurstOfThousandsOfRowsIsStoredAndShownBeforeTheScanIsClosed)
{
    base_items = {QStringLiteral("BAG"), QStringLiteral("CAPE")}; // 40 ids, one batch
    market.set_generator([](const QString& id) {
        QList<FakePrice> out;
        for (int q = 1; q <= 5; ++q) {
            out.append({id, BLACK_MARKET, q, 0, {}, BM_GROSS_10000, {}});
            for (const QString& city : SCAN_CITIES())
                out.append({id, city, q, 5000, {}, 0, {}});
        }
        return out;
    });
    info.set_answer_all(true);
    // Starts at -1 so that a signal that never came differs from one that came before any row was
    // stored.
    qsizetype stored_when_done = -1;
    QObject::connect(page.get(), &ScannerPage::scan_done, page.get(),
                     [&] { stored_when_done = t->scans().scan_flips(page->scan_id()).size(); });
    page->search_edit()->setText(QStringLiteral("cape")); // the generated names hold the id
    run_scan();
    // 40 ids, 5 qualities and 6 cities make 1200 rows. Each city gets 200, half of all rows are
    // capes (600), and one city shows 100 of them under the search.
    const qsizetype n = 40 * 5 * 6;
    EXPECT_EQ(done, QList<int>{int(n)});
    EXPECT_EQ(stored_when_done, n);
    EXPECT_EQ(t->scans().scan_list()[0].found.value_or(0), n);
    EXPECT_EQ(rows_in(0), n);
    for (const QString& city : SCAN_CITIES())
        EXPECT_EQ(rows_in(tab_of(city)), n / 6) << city.toStdString();
    EXPECT_EQ(page->found_label()->text(), QStringLiteral("Найдено: %1").arg(n));
    EXPECT_EQ(visible_rows(0), n / 2);
    EXPECT_EQ(visible_rows(tab_of(QStringLiteral("Thetford"))), n / 12);
}

TEST_F(ScannerPageTest, StopClosesTheRecordWithTheRowsReceivedAndAnEarlyStartWaits)
{
    // Seven batches, six at a time: the seventh is still out when the first rows are in.
    base_items = BASE_ITEMS().mid(0, 14);
    market.set_generator([](const QString& id) {
        return QList<FakePrice>{{id, QStringLiteral("Martlock"), 1, 5000, {}, 0, {}},
                                {id, BLACK_MARKET, 1, 0, {}, BM_GROSS_10000, {}}};
    });
    info.set_answer_all(true);
    // The delay holds the last batch back long enough for the stop to arrive while the scan is
    // still running.
    market.http().set_latency(300);

    page->start_scan();
    ASSERT_TRUE(wait_until([this] { return !page->rows().isEmpty(); }, 15000));
    page->stop_scan();
    EXPECT_FALSE(page->stop_button()->isEnabled());
    EXPECT_FALSE(page->start_button()->isEnabled()); // until the scan has really stopped
    ASSERT_TRUE(wait_until([this] { return idle(); }, 15000));

    EXPECT_TRUE(done.isEmpty());
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("Остановлено"));
    // Read after the scan has become idle, when the number of rows is final. The table, the
    // record's count and the stored flips must all agree with it.
    const qsizetype received = page->rows().size();
    EXPECT_EQ(table(0).rowCount(), received);
    EXPECT_EQ(t->scans().scan_list()[0].found.value_or(0), received);
    EXPECT_EQ(t->scans().scan_flips(page->scan_id()).size(), received);

    // Start again while the old thread may still be ending: the page waits, then starts.
    page->start_scan();
    // A second record shows that the waiting start really began a scan; the page's status alone
    // would not prove it.
    ASSERT_TRUE(wait_until([this] { return t->scans().scan_list().size() == 2; }, 15000));
    page->stop_scan();
    ASSERT_TRUE(wait_until([this] { return idle(); }, 15000));
    EXPECT_TRUE(done.isEmpty());
}

TEST_F(ScannerPageTest, ARestartRequestedDuringAScanStopsItFirst)
{
    base_items = BASE_ITEMS().mid(0, 14);
    info.set_answer_all(true);
    market.http().set_latency(300);
    page->start_scan();
    // The id is set before start_scan returns, so it can be kept here to recognise the second
    // scan.
    const qint64 first = page->scan_id();
    page->start_scan(); // Start again while scanning
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("Завершаю предыдущий скан…"));
    // The second start is remembered, not dropped: the page ends the running scan and then begins
    // a new one by itself, which shows as a new id.
    ASSERT_TRUE(wait_until([&] { return page->scan_id() != first; }, 15000));
    EXPECT_EQ(t->scans().scan_list().size(), 2);
    page->stop_scan();
    ASSERT_TRUE(wait_until([this] { return idle(); }, 15000));
}

TEST_F(ScannerPageTest, TroubleLeavesThePageUsableAndEveryDeliveredRowShown)
{
    // Runs the same checks over different failures. arrange prepares the fakes before the page
    // starts, and during acts on the running scan; an empty during is skipped.
    struct Case {
        const char* what;
        std::function<void(ScannerPageTest&)> arrange;
        std::function<void(ScannerPageTest&)> during; // right after Start
        QString log_part;
        qsizetype rows;
        bool done;
        const char* outcome; // of the scan's record
        QString status = {}; // the start of the status line, when it matters
    };
    const QList<Case> cases = {
        {"every batch fails",
         [](ScannerPageTest& f) {
             // Twenty error replies are queued for the price path alone, so names and icons still
             // answer normally. What the scan does not use is removed after the case.
             f.market.http().script(QList<HttpReply>(20, HttpReply::status_only(500)),
                                    QStringLiteral("/api/v2/stats/prices/"));
         },
         {},
         QStringLiteral("Сервис цен недоступен: "),
         0,
         false,
         "failed",
         QStringLiteral("Сервис цен недоступен: ")},
        {"stopped while waiting out a rate limit",
         [](ScannerPageTest& f) {
             // The reset lies 60 s ahead and the pause runs at full length, so the stop lands
             // inside the wait. At the fixture's scale the wait could be over before the stop is
             // requested.
             f.pause_scale = 1;
             const qint64 reset = QDateTime::currentSecsSinceEpoch() + 60;
             f.market.http().script({HttpReply::rate_limited(reset)}, QStringLiteral("/api/v2/stats/prices/"));
         },
         [](ScannerPageTest& f) {
             ASSERT_TRUE(wait_until([&] { return f.log_text().contains(QStringLiteral("429")); }, 15000));
             f.page->stop_scan();
         },
         QStringLiteral("429 rate limit"), 0, false, "interrupted"},
        {"the history cannot be written while rows arrive", [](ScannerPageTest& f) { f.three_flips(); },
         [](ScannerPageTest& f) { f.t->raw().execute(QStringLiteral("DROP TABLE flips")); },
         QStringLiteral("Не сохранено в историю: 3"), 3, true, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new page per case begins with an empty log and no rows, so the checks below see this
        // case alone. It also needs the zero minimum volume and the signal connection from SetUp
        // again.
        page.reset();
        page = std::make_unique<ScannerPage>(t.db());
        page->min_volume_edit()->setText(QStringLiteral("0"));
        done.clear();
        QObject::connect(page.get(), &ScannerPage::scan_done, page.get(), [this](int n) { done << n; });
        c.arrange(*this);
        page->start_scan();
        if (c.during)
            c.during(*this);
        ASSERT_TRUE(wait_until([this] { return idle(); }, 20000));
        EXPECT_TRUE(log_text().contains(c.log_part)) << log_text().toStdString();
        EXPECT_EQ(table(0).rowCount(), c.rows);
        EXPECT_EQ(done.size(), c.done ? 1 : 0);
        EXPECT_FALSE(page->stop_button()->isEnabled());
        // Looked up by the page's scan id, since records of earlier cases are still in the table.
        const auto record =
            t->raw().one(QStringLiteral("SELECT outcome, finished FROM scans WHERE id = ?"), {page->scan_id()});
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["outcome"].toString(), QLatin1String(c.outcome));
        EXPECT_FALSE((*record)["finished"].isNull());
        if (!c.status.isEmpty()) {
            EXPECT_TRUE(page->status_label()->text().startsWith(c.status))
                << page->status_label()->text().toStdString();
        }
        // Undoes what a case may have changed, so that the long pause or leftover scripted replies
        // do not reach the next one.
        pause_scale = 0.001;
        market.http().clear_script();
    }
}

TEST_F(ScannerPageTest, AnEmptyGroupWarnsAndWritesNoRecord)
{
    // One empty group is enough for the warning. The check comes before a scan record is created,
    // so the history stays empty and the page is ready for another start.
    for (QCheckBox* box : page->quality_boxes())
        box->setChecked(false);
    page->start_scan();
    const auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(shown[0].title, QStringLiteral("Фильтры"));
    EXPECT_EQ(shown[0].text, QStringLiteral("Выберите хотя бы один тир, зачарование, качество и город"));
    EXPECT_TRUE(t->scans().scan_list().isEmpty());
    EXPECT_TRUE(idle());
}

TEST_F(ScannerPageTest, ConfigurationFromFiltersAndSettings)
{
    // With the fixture's hook in place the item list and the server address would be overwritten,
    // so it is removed first. The fresh page is needed as well, because SetUp changed the minimum
    // volume.
    ScannerPage::seams() = {};
    page = std::make_unique<ScannerPage>(t.db()); // the defaults
    ScanConfig c = page->read_config();
    EXPECT_EQ(c.base_items, base_items_for());
    EXPECT_EQ(c.tiers,
              (QStringList{QStringLiteral("T5"), QStringLiteral("T6"), QStringLiteral("T7"), QStringLiteral("T8")}));
    EXPECT_EQ(c.enchants, ENCHANTS_ALL());
    EXPECT_EQ(c.qualities, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(c.buy_cities, SCAN_CITIES());
    EXPECT_EQ(c.min_profit, 2500);
    EXPECT_EQ(c.min_volume, 5);
    // Zero sets no ceiling: the other tests find flips bought at 5000 with this default.
    EXPECT_EQ(c.max_price, 0);
    // The age is kept in minutes while the setting is in hours, so a setting of 6 becomes 360
    // further down.
    EXPECT_EQ(c.max_age, 12 * 60);
    EXPECT_EQ(c.tax, TAX_PREMIUM);
    EXPECT_EQ(c.server_url, server_base(QStringLiteral("Europe")));
    EXPECT_FALSE(c.data_server_url);

    struct Case {
        const char* profit;
        const char* volume;
        double min_profit;
        qint64 min_volume;
    };
    // Profit and return accept a comma or a point and surrounding spaces; volume and maximum price
    // accept whole numbers only. Text that does not parse counts as zero: "2 500" fails on its
    // inner space, "5.5" and "7,0" are not whole, and an empty field is zero too. The fractions
    // used are exact in binary, so plain equality works.
    const Case cases[] = {
        {"2,5", "5.5", 2.5, 0},
        {"2 500", " 12 ", 0, 12},
        {"abc", "7,0", 0, 0},
        {" 1.25 ", "", 1.25, 0},
    };
    for (const Case& n : cases) {
        SCOPED_TRACE(n.profit);
        page->min_profit_edit()->setText(QString::fromUtf8(n.profit));
        page->min_roi_edit()->setText(QString::fromUtf8(n.profit));
        page->min_volume_edit()->setText(QString::fromUtf8(n.volume));
        page->max_price_edit()->setText(QString::fromUtf8(n.volume));
        c = page->read_config();
        EXPECT_EQ(c.min_profit, n.min_profit);
        EXPECT_EQ(c.min_roi, n.min_profit);
        EXPECT_EQ(c.min_volume, n.min_volume);
        EXPECT_EQ(c.max_price, n.min_volume);
    }

    const QString category = category_keys().at(1);
    // The category comes first because choosing it fills the subcategory box. That box has one
    // entry more than the category has subcategories.
    page->category_box()->setCurrentIndex(page->category_box()->findData(category));
    const QString sub = subcategory_keys(category).at(0);
    EXPECT_EQ(page->subcategory_box()->count(), subcategory_keys(category).size() + 1);
    page->subcategory_box()->setCurrentIndex(page->subcategory_box()->findData(sub));
    page->enchant_boxes()[0]->setChecked(false);
    page->enchant_boxes()[3]->setChecked(false);
    // Settings are read each time a configuration is built, so the page that is already open sees
    // these changes. The padded address must come back trimmed.
    t->settings().set(QStringLiteral("premium"), false);
    t->settings().set(QStringLiteral("server"), QStringLiteral("Asia"));
    t->settings().set(QStringLiteral("max_age_h"), 6);
    t->settings().set(QStringLiteral("data_server_url"), QStringLiteral("  http://127.0.0.1:9/  "));
    c = page->read_config();
    EXPECT_EQ(c.base_items, base_items_for(category, sub));
    EXPECT_EQ(c.enchants, (QStringList{QStringLiteral("@1"), QStringLiteral("@2"), QStringLiteral("@4")}));
    EXPECT_EQ(c.tax, TAX_NO_PREMIUM);
    EXPECT_EQ(c.server_url, server_base(QStringLiteral("Asia")));
    EXPECT_EQ(c.max_age, 360);
    EXPECT_EQ(c.data_server_url, std::optional<QString>(QStringLiteral("http://127.0.0.1:9/")));
}

TEST_F(ScannerPageTest, RowMenuRecordsAPurchaseCopiesAndAddsAFavourite)
{
    three_flips();
    run_scan();
    const int martlock = tab_of(QStringLiteral("Martlock"));
    set_buy_dialog_runner([](BuyDialog& d) {
        // An empty character is submitted on purpose: the stored deal must then carry the default
        // name.
        d.character_box()->setCurrentText(QString());
        return int(QDialog::Accepted);
    });
    // Rows are ordered by profit, so in Martlock row 0 is the T6 bag (7000) and row 1 the T5 bag
    // (5000).
    choose(martlock, 0, 0);
    const QList<Deal> deals = t->deals().journal();
    ASSERT_EQ(deals.size(), 1);
    EXPECT_EQ(deals[0].character.value_or(QString()), QStringLiteral("Основной"));
    EXPECT_EQ(deals[0].item_id.value_or(QString()), QStringLiteral("T6_BAG"));
    EXPECT_EQ(deals[0].qty.value_or(0), 1);
    EXPECT_EQ(deals[0].buy_price.value_or(0), 3000.0);
    EXPECT_EQ(deals[0].comment.value_or(QString()), QStringLiteral("из сканера"));
    EXPECT_EQ(page->status_label()->text(),
              QStringLiteral("🛒 В журнал: Сумка мастера ×1 по 3 000 (Martlock)"));
    EXPECT_EQ(purchases, 1);

    // A cancelled dialog must not emit purchase_added, so the count stays at 1.
    set_buy_dialog_runner([](BuyDialog&) { return int(QDialog::Rejected); });
    choose(martlock, 0, 0);
    EXPECT_EQ(purchases, 1);

    choose(martlock, 1, 1);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Сумка знатока"));
    choose(martlock, 1, 2);
    choose(martlock, 1, 2); // already there: unchanged
    EXPECT_EQ(t->favorites().all(), QStringList{QStringLiteral("T5_BAG")});

    bool shown = false;
    set_menu_runner([&](QMenu&, const QPoint&) {
        shown = true;
        // A null action means nothing was chosen; the runner serves only to notice whether a menu
        // is opened at all.
        return nullptr;
    });
    emit table(martlock)->customContextMenuRequested(QPoint(5, table(martlock)->viewport()->height() - 2));
    EXPECT_FALSE(shown); // below the last row
}

TEST_F(ScannerPageTest, ExportWritesEveryRowPerCityInScanCityOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan.xlsx"));
    // With no rows the export stops at a message before asking for a file name, so none is queued
    // here.
    page->export_excel(); // nothing scanned yet
    auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Таблица пуста"));

    offer(QStringLiteral("T5_BAG"), 1, 5000, QStringLiteral("Lymhurst"));
    offer(QStringLiteral("T6_BAG"), 2, 3000, QStringLiteral("Martlock"));
    offer(QStringLiteral("T5_BAG@1"), 3, 2000, QStringLiteral("Lymhurst"));
    run_scan();
    page->search_edit()->setText(QStringLiteral("мастера")); // hides two rows, which are still exported
    // Queues the answer to the next file dialog, so it has to come before the export that uses it.
    dialogs::push_file_name(path);
    page->export_excel();
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Сохранено:\n") + path);

    const auto book = read_xlsx(path);
    ASSERT_TRUE(book);
    // Lymhurst was offered first, yet Martlock precedes it: sheets follow SCAN_CITIES. Cities
    // without flips get no sheet.
    EXPECT_EQ(book->sheet_names,
              (QStringList{QStringLiteral("Все города"), QStringLiteral("Martlock"), QStringLiteral("Lymhurst")}));
    const auto& all = book->cells[0];
    // The icon column is left out, so table column 1 becomes A and column 15 becomes O, with
    // nothing in P.
    EXPECT_EQ(all.value(QStringLiteral("A1")), QVariant(QStringLiteral("Название")));
    EXPECT_EQ(all.value(QStringLiteral("F1")), QVariant(QStringLiteral("Цена покупки")));
    EXPECT_EQ(all.value(QStringLiteral("O1")), QVariant(QStringLiteral("Стабил.")));
    EXPECT_FALSE(all.contains(QStringLiteral("P1")));
    EXPECT_TRUE(all.contains(QStringLiteral("A4")) && !all.contains(QStringLiteral("A5"))); // all three rows
    const auto& lymhurst = book->cells[2];
    EXPECT_EQ(lymhurst.value(QStringLiteral("E2")), QVariant(QStringLiteral("Lymhurst")));
    // Prices are written as numbers, not as the grouped text the table shows, so a spreadsheet can
    // calculate with them.
    EXPECT_EQ(lymhurst.value(QStringLiteral("F3")).typeId(), QMetaType::Double);
    EXPECT_TRUE(lymhurst.contains(QStringLiteral("A3")) && !lymhurst.contains(QStringLiteral("A4")));

    // The folder does not exist, so the file cannot be created and the failure has to be reported
    // in a dialog.
    dialogs::push_file_name(dir.filePath(QStringLiteral("missing/scan.xlsx")));
    page->export_excel();
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Ошибка: "))) << shown[0].text.toStdString();
}
