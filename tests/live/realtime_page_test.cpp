#include "live/page/realtime_page.h"
#include "storage/raw_sql.h"

#include "base/i18n.h"
#include "capture_client_fixtures.h"
#include "deals/page/buy_dialog.h"
#include "event_wait.h"
#include "fake_game_services.h"
#include "live/live_ingest_server.h"
#include "reference/data.h"
#include "reserved_port.h"
#include "temp_database.h"
#include "ui/dialogs.h"
#include "ui/flip_tabs.h"
#include "ui/fold_panel.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "view_table.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString CAPE = QStringLiteral("T6_CAPE");

QString utc_now()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// One order in the capture client's own packet form; `location` is written as it stands,
// so a quoted text gives the new clients' form and a bare number the old ones'.
QByteArray client_order(qint64 id, const QString& item, const QByteArray& location, int quality, qint64 silver,
                        qint64 amount, const char* type)
{
    return "{\"Id\":" + QByteArray::number(id) + ",\"ItemTypeId\":\"" + item.toUtf8() + "\",\"ItemGroupTypeId\":\"" +
           item.toUtf8() + "\",\"LocationId\":" + location + ",\"QualityLevel\":" + QByteArray::number(quality) +
           ",\"EnchantmentLevel\":0,\"UnitPriceSilver\":" + QByteArray::number(silver * 10000) +
           ",\"Amount\":" + QByteArray::number(amount) + ",\"AuctionType\":\"" + type +
           "\",\"Expires\":\"2026-07-22T18:01:45.98371\"}";
}

QByteArray packet(const QList<QByteArray>& orders)
{
    QByteArray out = "{\"Orders\":[";
    for (qsizetype i = 0; i < orders.size(); ++i)
        out += (i ? "," : "") + orders[i];
    return out + "]}";
}

class LivePage : public testing::Test {
protected:
    void SetUp() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        port = reserved.port();
        tdb->settings().set(QStringLiteral("live_port"), port);
    }
    void TearDown() override
    {
        set_menu_runner({});
        set_buy_dialog_runner({});
        page.reset();
        dialogs::reset();
        dialogs::set_headless(true);
    }

    RealtimePage& make_page()
    {
        page = std::make_unique<RealtimePage>(tdb.db());
        LoaderServices services;
        services.item_info_url = info.base_url();
        services.icon_url = render.base_url();
        services.timing.pause_scale = 0;
        page->set_loader_services(services);
        LiveIngestServer::Limits limits;
        limits.flush_interval = std::chrono::milliseconds(20);
        page->receiver().set_limits(limits);
        return *page;
    }

    void store(const QString& item, const QString& location, int quality, qint64 silver, qint64 amount,
               const char* type)
    {
        LiveOrderRow r;
        r.order_id = ++m_id;
        r.item_id = item;
        r.location_id = location;
        r.quality = quality;
        r.price_silver = silver * 10000;
        r.amount = amount;
        r.auction_type = QString::fromLatin1(type);
        r.received = utc_now();
        tdb->live().ingest_orders({r});
    }

    // One computation, run to its end.
    void compute()
    {
        page->recalc();
        ASSERT_TRUE(page->calculating());
        ASSERT_TRUE(wait_until([this] { return !page->calculating(); }, 10000));
    }

    int tab_of(const QString& city) const
    {
        for (int i = 0; i < page->tabs()->count(); ++i)
            if (page->tabs()->tabText(i).startsWith(city))
                return i;
        return -1;
    }

    QStringList column(int tab, int col) const
    {
        QStringList out;
        const ViewTable t(page->table(tab));
        for (int r = 0; r < t.rowCount(); ++r)
            out << t.item(r, col)->text();
        return out;
    }

    TempDatabase tdb;
    FakeGameinfoService info;
    FakeRenderService render;
    test::ReservedPort reserved;
    quint16 port = 0;
    std::unique_ptr<RealtimePage> page;
    qint64 m_id = 0;
};

// From the capture client's posts to flips in the right tabs, one purchase later.
TEST_F(LivePage, CaptureClientPacketsBecomeLiveFlips)
{
    info.set_names(QStringLiteral("T6_CAPE"), {{QStringLiteral("RU-RU"), QStringLiteral("Плащ адепта")},
                                               {QStringLiteral("EN-US"), QStringLiteral("Adept's Cape")}});
    // The scanner's cached price for a city the client never saw.
    tdb->scans().save_price(CAPE, 2, QStringLiteral("Lymhurst"), 12000, 0);

    RealtimePage& p = make_page();
    QList<Flip> announced;
    QObject::connect(&p, &RealtimePage::deal_found, &p, [&](const Flip& f) { announced << f; });
    EXPECT_EQ(p.port(), port);
    p.autostart();
    ASSERT_TRUE(p.receiver().running());
    EXPECT_EQ(p.receiver().bound_port(), port);
    EXPECT_EQ(p.receiver_card()->value_label()->text(), QStringLiteral("работает"));
    EXPECT_EQ(p.link_card()->value_label()->text(), QStringLiteral("нет связи"));
    // No data client on this machine and the file dialog cancelled: said, and the receiver stays.
    EXPECT_TRUE(p.log_text().contains(QStringLiteral("albiondata-client не найден")));

    // The Black Market buy order of the client's own packets, new and old form alike, then
    // the city offers: Thetford as text, Martlock as the old number.
    EXPECT_EQ(post_like_client(port, "/marketorders.ingest", CLIENT_MARKET_ORDERS).status, 200);
    EXPECT_EQ(post_like_client(port, "/marketorders.ingest", CLIENT_MARKET_ORDERS_OLD).status, 200);
    const QByteArray offers = packet({client_order(901, CAPE, "\"0007\"", 2, 15000, 3, "offer"),
                                      client_order(902, CAPE, "3008", 2, 14000, 2, "offer"),
                                      client_order(903, CAPE, "3008", 2, 22000, 9, "offer")});
    EXPECT_EQ(post_like_client(port, "/marketorders.ingest", offers).status, 200);
    ASSERT_TRUE(wait_until([this] { return tdb->live().live_stats().orders == 7; }));

    p._refresh_status();
    EXPECT_EQ(p.link_card()->value_label()->text(), QStringLiteral("на связи ✓"));
    // The store's counts are read off the GUI thread and shown when they arrive.
    EXPECT_TRUE(wait_until([&] { return p.bm_card()->value_label()->text() == QStringLiteral("1"); }));
    EXPECT_TRUE(p.status_text().startsWith(QStringLiteral("Приёмник работает · ордеров в базе: 7")));

    p._tick();
    EXPECT_FALSE(p.calculating()); // every second tick
    p._tick();
    ASSERT_TRUE(p.calculating());
    ASSERT_TRUE(wait_until([&] { return !p.calculating(); }, 10000));

    // 23 068 nets 21 568 at the premium tax: Lymhurst's cached 12 000, then the live offers.
    EXPECT_EQ(column(0, 5),
              (QStringList{QStringLiteral("Lymhurst"), QStringLiteral("Martlock"), QStringLiteral("Thetford")}));
    EXPECT_EQ(column(0, 7), (QStringList{QStringLiteral("💾 кэш"), QStringLiteral("📡 live"), QStringLiteral("📡 live")}));
    EXPECT_EQ(column(0, 11), (QStringList{QStringLiteral("9 568"), QStringLiteral("7 568"), QStringLiteral("6 568")}));
    EXPECT_EQ(p.found_text(), QStringLiteral("Найдено: 3"));
    ASSERT_EQ(announced.size(), 3);
    EXPECT_EQ(announced[0].city, QStringLiteral("Lymhurst"));

    // The order books behind the live rows; the cached price has none.
    const ViewTable all(p.table(0));
    EXPECT_TRUE(all.item(0, 11)->toolTip().isEmpty());
    EXPECT_EQ(all.item(1, 11)->toolTip(), QStringLiteral("до 2 шт., прибыль 15 136"));
    EXPECT_EQ(all.item(2, 11)->toolTip(), QStringLiteral("до 3 шт., прибыль 19 704"));

    // Only the shown tab is filled; a city tab fills when opened and carries its figures.
    const int thetford = tab_of(QStringLiteral("Thetford"));
    ASSERT_GT(thetford, 0);
    EXPECT_TRUE(p.tabs()->tabText(thetford).startsWith(QStringLiteral("Thetford (1 | ⌀")));
    EXPECT_TRUE(p.tabs()->tabText(thetford).endsWith(QStringLiteral(" | 44%)")));
    EXPECT_EQ(p.tabs()->tabText(tab_of(QStringLiteral("Bridgewatch"))), QStringLiteral("Bridgewatch"));
    EXPECT_EQ(p.table(thetford)->model()->rowCount(), 0);
    p.tabs()->setCurrentIndex(thetford);
    EXPECT_EQ(column(thetford, 5), QStringList{QStringLiteral("Thetford")});
    p.tabs()->setCurrentIndex(0);

    // Names arrive in the background; the row's record keeps the name it was filled with.
    ASSERT_TRUE(wait_until([&] { return !p.enriching(); }, 10000));
    EXPECT_EQ(column(0, 1).value(0), QStringLiteral("Плащ адепта"));
    EXPECT_EQ(all.item(0, 1)->data(Qt::UserRole + 1).value<Flip>().name, CAPE);

    // A purchase from the row menu: the dialog shows the depth as its hint and records the
    // name the row was filled with.
    p.resize(1400, 900);
    p.show();
    int purchases = 0;
    QObject::connect(&p, &RealtimePage::purchase_added, &p, [&] { ++purchases; });
    QString hint;
    set_menu_runner([](QMenu& menu, const QPoint&) { return menu.actions().value(0); });
    set_buy_dialog_runner([&](BuyDialog& d) {
        hint = d.hint_label()->text();
        d.character_box()->setEditText(QStringLiteral("  "));
        d.quantity_box()->setValue(3);
        return int(QDialog::Accepted);
    });
    const ViewTable table(p.table(0));
    p._context_menu(table.view(), table.visualItemRect(table.item(2, 1)).center());
    EXPECT_EQ(hint, QStringLiteral("до 3 шт., прибыль 19 704"));
    EXPECT_EQ(purchases, 1);
    const QList<Deal> deals = tdb->deals().journal();
    ASSERT_EQ(deals.size(), 1);
    EXPECT_EQ(deals[0].character.value_or(QString()), QStringLiteral("Основной"));
    EXPECT_EQ(deals[0].name.value_or(QString()), CAPE);
    EXPECT_EQ(deals[0].qty.value_or(0), 3);
    EXPECT_EQ(deals[0].buy_price.value_or(0), 15000.0);
    EXPECT_EQ(deals[0].buy_city.value_or(QString()), QStringLiteral("Thetford"));
    EXPECT_EQ(deals[0].comment.value_or(QString()), QStringLiteral("из real-time сканера"));
    EXPECT_EQ(p.status_text(), QStringLiteral("🛒 В журнал: T6_CAPE ×3 (Thetford)"));

    // Another computation, more status refreshes: the contact line stays one per run.
    p._tick();
    p._tick();
    ASSERT_TRUE(wait_until([&] { return !p.calculating(); }, 10000));
    p._refresh_status();
    EXPECT_EQ(p.log_text().count(QStringLiteral("✓ Клиент на связи — пакеты с рынка поступают в чекер")), 1);

    // A stopped and restarted receiver starts a new run without packets.
    p.toggle_receiver();
    EXPECT_EQ(p.link_card()->value_label()->text(), QStringLiteral("—"));
    p.toggle_receiver();
    EXPECT_EQ(p.link_card()->value_label()->text(), QStringLiteral("нет связи"));
    EXPECT_EQ(p.log_text().count(QStringLiteral("✓ Клиент на связи")), 1);
}

TEST_F(LivePage, PortBusyAtStartUpLeavesTheReceiverOff)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
    RealtimePage& p = make_page();
    p.autostart();
    const QList<dialogs::Shown> shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].title, QStringLiteral("Приёмник"));
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Не удалось занять порт %1: ").arg(port)));
    EXPECT_TRUE(
        shown[0].text.contains(QStringLiteral("\n\nВозможно, старый локальный сервер (korvane-local-server.exe)")));
    EXPECT_FALSE(p.receiver().running());
    EXPECT_EQ(p.receiver_card()->value_label()->text(), QStringLiteral("выключен"));
    // The page stays usable: once the port is free the button starts the receiver.
    holder.close();
    p.toggle_receiver();
    EXPECT_TRUE(p.receiver().running());
}

// The box speaks the interface's language and points at what the player can do.
TEST_F(LivePage, PortBusyIsToldInEnglishToo)
{
    i18n::set_lang(QStringLiteral("en"));
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
    make_page().autostart();
    const QList<dialogs::Shown> shown = dialogs::take_shown();
    i18n::set_lang(QStringLiteral("ru"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("Receiver"));
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Cannot take port %1: ").arg(port)));
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("Close it and start the receiver again.")));
}

TEST_F(LivePage, StartUpFollowsTheStoredSwitches)
{
    // A stored 0 means the usual port.
    tdb->settings().set(QStringLiteral("live_port"), 0);
    tdb->settings().set(QStringLiteral("live_autostart"), false);
    EXPECT_EQ(make_page().port(), 8080);
    page->autostart();
    page->reload();
    EXPECT_FALSE(page->receiver().running());

    tdb->settings().set(QStringLiteral("live_port"), port);
    tdb->settings().set(QStringLiteral("live_autostart"), true);
    tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    RealtimePage& p = make_page();
    EXPECT_FALSE(p.collector_box()->isChecked());
    // The hint does not promise a client the page will not start.
    EXPECT_TRUE(p.hint_label()->text().startsWith(
        QStringLiteral("Запустите albiondata-client сами или включите «Запускать клиент сбора». Открывайте")));
    p.reload(); // the first showing starts it when start-up did not
    ASSERT_TRUE(p.receiver().running());
    EXPECT_TRUE(p.log_text().contains(
        QStringLiteral("Автозапуск клиента выключен. Запустите albiondata-client вручную: -p \"http://127.0.0.1:%1\"")
            .arg(port)));
    p.collector_box()->setChecked(true);
    EXPECT_EQ(tdb->settings().get(QStringLiteral("client_autolaunch")), QVariant(true));
    EXPECT_TRUE(p.hint_label()->text().startsWith(QStringLiteral("Клиент сбора запускается автоматически. ")));
    i18n::set_lang(QStringLiteral("en"));
    EXPECT_TRUE(
        live_hint(false).startsWith(QStringLiteral("Start albiondata-client yourself or tick “Run collector”. ")));
    i18n::set_lang(QStringLiteral("ru"));
}

TEST_F(LivePage, FilterFieldsAndSelections)
{
    RealtimePage& p = make_page();
    struct Case {
        const char* max_price;
        const char* min_profit;
        qint64 want_max;
        double want_min;
    };
    const QList<Case> cases = {
        {"", "2500", 0, 2500},      {"1,5", "2,5", 0, 2.5},     {"10 000", " 7 ", 0, 7},
        {"15000", "abc", 15000, 0}, {" 900 ", "1e400", 900, 0},
    };
    for (const Case& c : cases) {
        p.max_price_edit()->setText(QString::fromUtf8(c.max_price));
        p.min_profit_edit()->setText(QString::fromUtf8(c.min_profit));
        const LiveConfig cfg = p._read_cfg();
        EXPECT_EQ(cfg.max_price, c.want_max) << c.max_price;
        EXPECT_DOUBLE_EQ(cfg.min_profit, c.want_min) << c.min_profit;
    }
    const LiveConfig cfg = p._read_cfg();
    EXPECT_EQ(cfg.tiers,
              (QStringList{QStringLiteral("T5"), QStringLiteral("T6"), QStringLiteral("T7"), QStringLiteral("T8")}));
    EXPECT_EQ(cfg.qualities, (QSet<int>{1, 2, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(cfg.tax, 0.065);
    EXPECT_EQ(cfg.max_age, 12 * 60);

    for (QCheckBox* b : p.quality_boxes())
        b->setChecked(false);
    p.recalc();
    EXPECT_FALSE(p.calculating());
    EXPECT_EQ(p.status_text(), QStringLiteral("Выберите тир, зачарование, качество и город"));
}

TEST_F(LivePage, SearchAndClearingReachEveryTab)
{
    tdb->names().save_name(CAPE, QStringLiteral("RU-RU"), QStringLiteral("Плащ Меченосца"));
    tdb->names().save_icon(CAPE, tiny_png());
    tdb->names().save_name(QStringLiteral("T5_BAG"), QStringLiteral("RU-RU"), QStringLiteral("Сумка"));
    tdb->names().save_icon(QStringLiteral("T5_BAG"), tiny_png());
    store(CAPE, QStringLiteral("3003"), 1, 30000, 5, "request");
    store(CAPE, QStringLiteral("0007"), 1, 10000, 1, "offer");
    store(CAPE, QStringLiteral("3008"), 1, 11000, 1, "offer");
    store(QStringLiteral("T5_BAG"), QStringLiteral("3003"), 1, 30000, 5, "request");
    store(QStringLiteral("T5_BAG"), QStringLiteral("0007"), 1, 9000, 1, "offer");

    RealtimePage& p = make_page();
    p.search_box()->setText(QStringLiteral("  МЕЧ "));
    compute();
    ASSERT_EQ(p.flip_tabs()->model()->rowCount(), 3);
    const QStringList shown = column(0, 1); // the tab shows only the matching rows
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Плащ Меченосца"), QStringLiteral("Плащ Меченосца")}));
    EXPECT_FALSE(p.enriching()); // every name and icon is stored already
    // Icons are read in the background and put into the rows already shown.
    EXPECT_TRUE(wait_until([&] {
        const FlipTableModel* rows = p.flip_tabs()->model();
        return !p.reading() && !rows->index(0, 0).data(Qt::DecorationRole).isNull() &&
               !rows->index(2, 0).data(Qt::DecorationRole).isNull();
    }));

    p.tabs()->setCurrentIndex(tab_of(QStringLiteral("Thetford")));
    int in_thetford = 0; // the rows the search hides included
    for (const Flip& f : p.flip_tabs()->model()->flips())
        in_thetford += f.city == QStringLiteral("Thetford") ? 1 : 0;
    EXPECT_EQ(in_thetford, 2);

    dialogs::push_answer(QMessageBox::Yes);
    p.clear_live();
    EXPECT_EQ(tdb->live().live_stats().orders, 0);
    EXPECT_EQ(p.found_text(), QStringLiteral("Найдено: 0"));
    EXPECT_TRUE(p.log_text().contains(QStringLiteral("Живые данные очищены")));
    for (int i = 0; i < p.tabs()->count(); ++i) {
        p.tabs()->setCurrentIndex(i);
        EXPECT_EQ(p.table(i)->model()->rowCount(), 0) << i;
        EXPECT_FALSE(p.tabs()->tabText(i).contains(u'(')) << i;
    }
}

// A computation that fails shows as an empty result, the failure goes to the program log with
// its place, and the next tick computes again.
TEST_F(LivePage, FailedComputationIsLoggedAndTheNextTickComputes)
{
    tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    store(CAPE, QStringLiteral("3003"), 1, 30000, 5, "request");
    store(CAPE, QStringLiteral("0007"), 1, 10000, 1, "offer");
    RealtimePage& p = make_page();
    p.toggle_receiver();
    ASSERT_TRUE(p.receiver().running());
    const auto tick_computes = [&] {
        p._tick();
        if (!p.calculating())
            p._tick();
        ASSERT_TRUE(p.calculating());
        ASSERT_TRUE(wait_until([&] { return !p.calculating(); }, 10000));
    };
    tick_computes();
    ASSERT_EQ(p.table(0)->model()->rowCount(), 1);

    // The live orders out of reach: every read of them fails.
    tdb->raw().execute(QStringLiteral("ALTER TABLE live_orders RENAME TO live_orders_away"));
    tick_computes();
    EXPECT_TRUE(p.rows().isEmpty());
    EXPECT_EQ(p.found_text(), QStringLiteral("Найдено: 0"));
    EXPECT_TRUE(wait_until([&] { return p.table(0)->model()->rowCount() == 0; }));
    QFile log(tdb.dir().file(QStringLiteral("korvane.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Сканер IRL: сбой расчёта живых сделок")));

    tdb->raw().execute(QStringLiteral("ALTER TABLE live_orders_away RENAME TO live_orders"));
    tick_computes();
    EXPECT_EQ(p.rows().size(), 1);
    EXPECT_EQ(p.found_text(), QStringLiteral("Найдено: 1"));
}

// Rows keep the computation's order (highest profit first) until the user sorts by a column;
// from then on every filling comes in that column's order.
TEST_F(LivePage, RowsFollowTheColumnTheUserSortedBy)
{
    const auto result = [](QList<qint64> profits) {
        FlipList out;
        for (const qint64 profit : profits) {
            Flip f;
            f.item_id = QStringLiteral("T5_BAG");
            f.name = QString::number(profit);
            f.city = QStringLiteral("Thetford");
            f.tier = QStringLiteral("T5");
            f.profit = profit;
            out << f;
        }
        return out;
    };
    RealtimePage& p = make_page();
    QTableView* table = p.table(0);
    p._fill_table(result({900, 500, 700}));
    EXPECT_EQ(column(0, 1), (QStringList{QStringLiteral("900"), QStringLiteral("500"), QStringLiteral("700")}));

    table->sortByColumn(11, Qt::AscendingOrder);
    EXPECT_EQ(column(0, 1), (QStringList{QStringLiteral("500"), QStringLiteral("700"), QStringLiteral("900")}));
    p._fill_table(result({300, 800, 100}));
    EXPECT_EQ(column(0, 1), (QStringList{QStringLiteral("100"), QStringLiteral("300"), QStringLiteral("800")}));
    EXPECT_TRUE(table->isSortingEnabled());
    EXPECT_TRUE(table->horizontalHeader()->sectionsClickable());
}

// Hundreds of flips go into the table whole; a newer result replaces the rows instead of
// adding to them, and clearing empties it.
TEST_F(LivePage, LargeResultsFillCompletelyAndOnce)
{
    const auto result = [](const QString& tag, int n) {
        FlipList out;
        for (int i = 0; i < n; ++i) {
            Flip f;
            f.item_id = QStringLiteral("T5_BAG");
            f.name = tag + QString::number(i);
            f.city = SCAN_CITIES()[i % SCAN_CITIES().size()];
            f.tier = QStringLiteral("T5");
            f.profit = 1000;
            out << f;
        }
        return out;
    };
    const int n = 317;
    RealtimePage& p = make_page();
    const auto names = [&] {
        const QStringList shown = column(0, 1);
        return QSet<QString>(shown.cbegin(), shown.cend());
    };
    p._fill_table(result(QStringLiteral("a"), n));
    p._fill_table(result(QStringLiteral("b"), n));
    ASSERT_TRUE(wait_until([&] { return p.table(0)->model()->rowCount() == n && !column(0, 1).contains(QString()); }));
    wait_until([] { return false; }, 50); // any chunk of the first result still queued
    const QSet<QString> shown = names();
    EXPECT_EQ(shown.size(), n);
    EXPECT_TRUE(shown.contains(QStringLiteral("b0")));
    EXPECT_FALSE(shown.contains(QStringLiteral("a0")));

    p._fill_table(result(QStringLiteral("c"), n));
    dialogs::push_answer(QMessageBox::Yes);
    p.clear_live();
    wait_until([] { return false; }, 50);
    EXPECT_EQ(p.table(0)->model()->rowCount(), 0);
}

} // namespace

// The page may go at any moment, also while its background reads run: each is stopped and
// waited for, and nothing it hands back reaches the page that is gone.
TEST_F(LivePage, GoesWhileItsBackgroundWorkRuns)
{
    for (const QString& id : {CAPE, QStringLiteral("T5_BAG")}) {
        tdb->names().save_name(id, QStringLiteral("RU-RU"), id);
        tdb->names().save_icon(id, tiny_png());
        store(id, QStringLiteral("3003"), 1, 30000, 5, "request");
        store(id, QStringLiteral("0007"), 1, 10000, 1, "offer");
    }
    constexpr int ROUNDS = 25;
    for (int round = 0; round < ROUNDS; ++round) {
        RealtimePage& p = make_page();
        compute();           // its rows ask for their icons
        p._refresh_status(); // and a read of the store's counts
        ASSERT_TRUE(p.reading()) << round;
        if (round % 2)
            p.shutdown();
        page.reset();
    }
    // Whatever was still queued for the pages that went must not reach them now.
    wait_until([] { return false; }, 100);
}

// A name service that never answers does not hold the page's going for the requests'
// time-out: the enrichment is given up with its requests in flight.
TEST_F(LivePage, GoesWhileAnEnrichmentWaitsForAnswers)
{
    QTcpServer silent; // takes connections and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    store(CAPE, QStringLiteral("3003"), 1, 30000, 5, "request");
    store(CAPE, QStringLiteral("0007"), 1, 10000, 1, "offer");

    RealtimePage& p = make_page();
    LoaderServices services;
    services.item_info_url = base;
    services.icon_url = base;
    services.timing.bytes_timeout_ms = 60000;
    p.set_loader_services(services);
    compute();
    ASSERT_TRUE(p.enriching());
    QElapsedTimer clock;
    clock.start();
    page.reset();
    // Real time, as the threads end: generous for a loaded machine, far below the minute the
    // requests would have waited.
    EXPECT_LT(clock.elapsed(), 5 * RealtimePage::STOP_WAIT_MS);
}

// In the page's share of a 1440-pixel window (a 1600-pixel screen), with the receiver off and
// on, every button, box and label shows its whole text inside the page.
TEST_F(LivePage, EveryTextShowsWholeInATypicalWindow)
{
    constexpr int PAGE_WIDTH = 1220; // 1440 less the navigation column
    tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    RealtimePage& p = make_page();
    // Inside the window, as there: a window of its own would grow to the page's minimum.
    QWidget window;
    window.setFixedSize(PAGE_WIDTH, 820);
    window.setStyleSheet(app_style_sheet());
    p.setParent(&window);
    p.setGeometry(window.rect());
    window.show();
    // Unfolded: the hint, cards and filters are what this looks at.
    p.fold_panel()->set_folded(false);
    for (const bool receiving : {false, true}) {
        if (receiving)
            p.toggle_receiver();
        ASSERT_EQ(p.receiver().running(), receiving);
        wait_until([] { return false; }, 50); // the layout settles
        QList<QWidget*> texts;
        for (QAbstractButton* b : p.findChildren<QAbstractButton*>())
            texts << b;
        for (QLabel* l : p.findChildren<QLabel*>())
            if (!l->wordWrap())
                texts << l;
        for (QWidget* w : texts) {
            if (!w->isVisibleTo(&p) || qobject_cast<QAbstractButton*>(w->parentWidget()))
                continue;
            const QString text = w->property("text").toString();
            const QRect in_page(w->mapTo(&p, QPoint(0, 0)), w->size());
            EXPECT_GE(w->width(), w->sizeHint().width()) << receiving << " " << text.toStdString();
            EXPECT_LE(in_page.right(), p.width()) << receiving << " " << text.toStdString();
        }
    }
    p.setParent(nullptr); // the fixture's to delete
}

// The filter boxes wrap instead of being cut, in the page's share of a 1440-pixel window and of
// the 1326-pixel one a 1366 x 768 screen gets, whatever the font makes of their texts.
TEST_F(LivePage, FilterBoxesKeepTheirWidthInANarrowWindow)
{
    tdb->settings().set(QStringLiteral("client_autolaunch"), false);
    RealtimePage& p = make_page();
    QWidget window;
    window.setStyleSheet(app_style_sheet());
    p.setParent(&window);
    window.show();
    // Unfolded: the hint, cards and filters are what this looks at.
    p.fold_panel()->set_folded(false);
    for (const int page_width : {1220, 1116}) { // the windows less the navigation column
        window.setFixedSize(page_width, 820);
        p.setGeometry(window.rect());
        wait_until([] { return false; }, 50); // the layout settles
        const QList<QCheckBox*> boxes = p.findChildren<QCheckBox*>();
        ASSERT_GE(boxes.size(), 5 + 5 + 5 + 5);
        for (const QCheckBox* b : boxes) {
            if (!b->isVisibleTo(&p))
                continue;
            const QRect in_page(b->mapTo(&p, QPoint(0, 0)), b->size());
            EXPECT_GE(b->width(), b->sizeHint().width()) << page_width << " " << b->text().toStdString();
            EXPECT_LE(in_page.right(), p.width()) << page_width << " " << b->text().toStdString();
        }
    }
    p.setParent(nullptr); // the fixture's to delete
}
