// How long the Inventory page keeps the GUI thread busy over 5 000 unsold deals: a reload,
// and a click on a column header that sorts them. Side by side with the table it had before,
// one item per cell filled a thousand rows per turn of the event loop (kept here as it was,
// over the same reads), so both figures come from one run on one machine.
// The item table is measured hidden while it fills: shown, in a table of 5 000 rows every
// item it took re-measured the columns that size to their contents (seen once: more than
// three minutes for the first 2 200 rows). Its figures are thus the best it ever did.
// Target: no stall above 50 ms.
#include "gui_probe.h"
#include "seed_data.h"

#include "base/i18n.h"
#include "deals/deal_predictions.h"
#include "deals/page/deal_dialogs.h"
#include "deals/page/deal_models.h"
#include "deals/page/inventory_page.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

using namespace korvane;

namespace {

// Measures how long a reload and a column sort hold up the event loop, for a table built of one
// item per cell (ItemTable) and for InventoryPage, both over one temporary database. The first
// call of seeded() fills that database and all four benchmarks then share it. ItemTable reads
// everything in one go and fills its rows in chunks driven by the event loop, so whoever reloads
// it has to keep the loop turning until filling() is false. Each benchmark keeps the figures of
// its worst iteration and passes them to report().
constexpr double TARGET_MS = 50;
constexpr int DEALS = 5000;

// The directory is declared before the database because the database path is made from it, and
// because members are destroyed in reverse: the database goes first, then the directory that holds
// its file.
struct Seeded {
    QTemporaryDir dir;
    std::unique_ptr<Database> db;
    Seeded()
        : db(std::make_unique<Database>(dir.filePath(QStringLiteral("korvane.db"))))
    {
        // Has to run before the query below, which draws the item ids of the deals from the prices
        // table. With no ids there, pick(0) would ask for the range 0 to -1, which the
        // distribution does not allow.
        bench::seed_program_data(*db, {2, 200, 0, 0, 5, 0});
        QStringList items;
        for (const Row& r : db->raw().query(QStringLiteral("SELECT DISTINCT item_id FROM prices ORDER BY item_id")))
            items << r[0].toString();
        // A fixed seed, so that repeated runs with the same standard library measure the same
        // deals.
        std::mt19937 rng(11);
        // Returns 0 to n - 1 with both ends included; n must be at least 1.
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        const QStringList characters{QStringLiteral("Основной"), QStringLiteral("Вася"), QStringLiteral("Торговец")};
        QList<QVariantList> rows;
        for (int i = 0; i < DEALS; ++i) {
            const QString& item = items[pick(int(items.size()))];
            const double buy = 1000 + pick(200000);
            // About one deal in three is listed. Such a deal asks 1.3 times its buy price (10 000
            // becomes 13 000); the others store a null list price, which the table shows as a
            // dash.
            const bool listed = pick(3) == 0;
            // The nine values follow the column order of the INSERT below; a change to one list
            // has to be made in the other too.
            rows.append({characters[pick(3)], item, QStringLiteral("Предмет %1").arg(item), 1 + pick(20), buy,
                         QStringLiteral("Martlock"), QStringLiteral("2026-12-01T10:00:00"),
                         listed ? QVariant(buy * 1.3) : QVariant(),
                         listed ? QStringLiteral("listed") : QStringLiteral("bought")});
        }
        db->raw().executemany(
            QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts,"
                           " list_price, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            rows);
    }
};

Database& seeded()
{
    // Built on first use and kept until the process exits. The benchmarks call this while setting
    // up, before any probe is watching, so the seeding does not count in their figures.
    static Seeded s;
    return *s.db;
}

// The table as it was: the same reads, then nine items per row, a thousand rows per turn of
// the event loop, sorted once the last chunk is in.
class ItemTable {
public:
    // With 5 000 deals this makes five chunks: the first inside reload() and four from the event
    // loop.
    static constexpr int CHUNK = 1000;

    explicit ItemTable(Database& db)
        : m_db(db)
        , m_table(make_table(inv_headers(), InventoryPage::ITEM))
    {
    }
    AlignedTable* table() const { return m_table.get(); }
    // True while rows are still to come. Right after reload() of 5 000 deals m_next is 1 000, so
    // this holds; with 1 000 deals or fewer the first chunk takes them all and it is already
    // false.
    bool filling() const { return m_next < m_deals.size(); }

    // All reads and the first chunk happen within this call and so fall into one turn of the event
    // loop. The later chunks use the copies kept in the members and make no further reads.
    void reload()
    {
        m_deals = m_db.deals().unsold_deals();
        m_best.clear();
        // A deal may come with several signals; the first one met is kept, so the order in which
        // sell_signals returns them decides which one the row shows.
        for (const SellSignal& s : sell_signals(m_db, m_deals, m_db.clock().utc(), 12 * 60))
            if (!m_best.contains(s.deal_id))
                m_best.insert(s.deal_id, s);
        QStringList ids;
        // Deals with no item id are left out of the price and icon lookups; their rows get a dash
        // for the market price.
        for (const Deal& d : m_deals)
            if (d.item_id && !d.item_id->isEmpty())
                ids << *d.item_id;
        m_prices = m_db.scans().market_prices(ids);
        m_bytes = m_db.names().get_icons(ids);
        m_icons.clear();
        // Sorting must be off while the cells are set. QTableWidget otherwise moves a row as soon
        // as its sort column changes, and the next setItem for the same index would land in
        // another deal's row.
        m_table->setSortingEnabled(false);
        // Going through zero deletes the items of the previous fill; setting the new count alone
        // would keep the old cells in the rows that remain.
        m_table->setRowCount(0);
        m_table->setRowCount(int(m_deals.size()));
        m_next = 0;
        // Outdates a chunk still queued by an earlier reload. Without it two chains of chunks
        // would advance the same m_next.
        ++m_generation;
        _fill(m_generation);
    }

private:
    static QTableWidgetItem* dash()
    {
        auto* item = new QTableWidgetItem(QStringLiteral("—"));
        item->setTextAlignment(Qt::AlignCenter);
        return item;
    }

    void _fill(int generation)
    {
        if (generation != m_generation)
            return;
        // The last chunk may be shorter: with 2 300 deals the chunks end at 1 000, 2 000 and 2
        // 300.
        const int end = int(std::min<qsizetype>(m_deals.size(), m_next + CHUNK));
        for (int r = int(m_next); r < end; ++r) {
            const Deal& d = m_deals.at(r);
            const QString item_id = d.item_id.value_or(QString());
            const double qty = double(d.qty.value_or(0));
            const double buy = d.buy_price.value_or(0);
            auto* icon = new QTableWidgetItem;
            if (const QVariant pixmap = m_icons.icon(item_id); !pixmap.isNull())
                icon->setData(Qt::DecorationRole, pixmap);
            m_table->setItem(r, InventoryPage::ICON, icon);
            auto* name = new QTableWidgetItem(d.name.value_or(QString()));
            // The deal id travels with the name item, so it stays with its row after a sort, when
            // the row number no longer matches the index in m_deals.
            name->setData(Qt::UserRole + 1, d.id);
            if (const auto it = m_best.constFind(d.id); it != m_best.cend()) {
                name->setText(QStringLiteral("💰 ") + name->text());
                name->setForeground(QColor(QString::fromLatin1(GREEN)));
                name->setToolTip(i18n::tr("Можно продать: Чёрный рынок берёт по %1 за шт. (после налога), закупка %2",
                                          "Can sell: the Black Market takes it at %1 each (after tax), cost %2")
                                     .arg(fmt_silver(it->net), fmt_silver(it->unit_cost)));
            }
            m_table->setItem(r, InventoryPage::ITEM, name);
            m_table->setItem(r, InventoryPage::CHARACTER, new QTableWidgetItem(d.character.value_or(QString())));
            auto* status = new QTableWidgetItem(status_text(d.status.value_or(QString())));
            status->setTextAlignment(Qt::AlignCenter);
            m_table->setItem(r, InventoryPage::STATUS, status);
            m_table->setItem(r, InventoryPage::QTY, new NumericItem(d.qty.value_or(0)));
            m_table->setItem(r, InventoryPage::BUY, new NumericItem(buy, fmt_silver(buy)));
            if (d.list_price)
                m_table->setItem(r, InventoryPage::LISTED, new NumericItem(*d.list_price, fmt_silver(*d.list_price)));
            else
                m_table->setItem(r, InventoryPage::LISTED, dash());
            if (const auto price = m_prices.constFind(item_id); price != m_prices.cend())
                m_table->setItem(r, InventoryPage::MARKET, new NumericItem(*price, fmt_silver(*price)));
            else
                m_table->setItem(r, InventoryPage::MARKET, dash());
            m_table->setItem(r, InventoryPage::VALUE, new NumericItem(buy * qty, fmt_silver(buy * qty)));
        }
        m_next = end;
        if (m_next < m_deals.size()) {
            // A zero timer lets pending events run between two chunks. The table is the context
            // object, so a shot still queued when the table is destroyed is dropped and does not
            // reach a dead `this`.
            QTimer::singleShot(0, m_table.get(), [this, generation] { _fill(generation); });
            return;
        }
        // Switching sorting back on sorts at once by the header's current column, so the turn of
        // the last chunk also pays for sorting all the rows.
        m_table->setSortingEnabled(true);
    }

    Database& m_db;
    std::unique_ptr<AlignedTable> m_table;
    QList<Deal> m_deals;
    qsizetype m_next = 0;
    int m_generation = 0;
    QHash<qint64, SellSignal> m_best;
    QHash<QString, qint64> m_prices;
    QHash<QString, QByteArray> m_bytes;
    // Finds the bytes in what reload() fetched for all ids together, so icons drawn during the
    // fill cost no database read. An id without bytes gives nullopt.
    IconCache m_icons{[this](const QString& id) -> std::optional<QByteArray> {
        if (const auto it = m_bytes.constFind(id); it != m_bytes.cend())
            return *it;
        return std::nullopt;
    }};
};

// Runs `action` from the event loop while the probe watches, until `busy` says the rows are
// all in and a few more turns have passed (the repaint), and returns the figures.
void report(benchmark::State& state, const char* what, const bench::GuiProbe::Figures& f)
{
    state.counters["longest_ms"] = f.longest_ms;
    state.SetLabel(bench::GuiProbe::describe(f, TARGET_MS).toStdString());
    std::printf("%s: %s\n", what, qPrintable(bench::GuiProbe::describe(f, TARGET_MS)));
}

template <typename Keep> void keep_worst(bench::GuiProbe::Figures& worst, const Keep& one)
{
    // Stalls of 40, 55 and 48 ms leave the figures of the second iteration. A tie goes to the
    // later one, so a first iteration that equals the starting value still replaces the empty
    // figures.
    if (one.longest_ms >= worst.longest_ms)
        worst = one;
}

void BM_InventoryReload_ItemsBefore(benchmark::State& state)
{
    ItemTable before(seeded());
    before.table()->resize(1200, 700);
    bench::GuiProbe::Figures f;
    for (auto _ : state) {
        // The previous iteration left the table shown, so it is hidden again before each fill.
        before.table()->hide();
        keep_worst(f, bench::GuiProbe::watch([&] { before.reload(); },
                                             [&] {
                                                 if (!before.filling())
                                                     before.table()->show(); // the last chunk is in: sort and paint
                                                 return before.filling();
                                             }));
    }
    report(state, "inventory reload, items (before)", f);
}

void BM_InventoryReload_Model(benchmark::State& state)
{
    // The page is built and shown once, outside the watch, and stays visible while it reloads,
    // unlike the item table.
    InventoryPage page(seeded());
    page.resize(1200, 800);
    page.show();
    bench::GuiProbe::Figures f;
    for (auto _ : state)
        keep_worst(f, bench::GuiProbe::watch([&] { page.reload(); }));
    report(state, "inventory reload, model", f);
}

void BM_InventorySort_ItemsBefore(benchmark::State& state)
{
    ItemTable before(seeded());
    before.table()->resize(1200, 700);
    before.reload();
    // The chunks arrive by timer, so the event loop has to be turned by hand here. Sorting earlier
    // would measure a partly filled table.
    while (before.filling())
        QCoreApplication::processEvents();
    before.table()->show();
    int column = InventoryPage::QTY;
    bench::GuiProbe::Figures f;
    for (auto _ : state) {
        // Moves on before sorting, so each iteration sorts by another column than the one before;
        // after VALUE it starts again at QTY. This relies on QTY coming before VALUE in the column
        // enum.
        column = column == InventoryPage::VALUE ? InventoryPage::QTY : column + 1;
        keep_worst(f, bench::GuiProbe::watch([&] { before.table()->sortByColumn(column, Qt::DescendingOrder); }));
    }
    report(state, "inventory sort, items (before)", f);
}

void BM_InventorySort_Model(benchmark::State& state)
{
    InventoryPage page(seeded());
    page.resize(1200, 800);
    page.show();
    int column = InventoryPage::QTY;
    bench::GuiProbe::Figures f;
    for (auto _ : state) {
        // The same walk through the columns as for the item table, so that the two sort figures
        // can be compared.
        column = column == InventoryPage::VALUE ? InventoryPage::QTY : column + 1;
        keep_worst(f, bench::GuiProbe::watch([&] { page.table()->sortByColumn(column, Qt::DescendingOrder); }));
    }
    report(state, "inventory sort, model", f);
}

} // namespace

// The iteration count is fixed because an iteration is a whole user action with turns of the event
// loop around it; the library would otherwise choose the count by elapsed time.
BENCHMARK(BM_InventoryReload_ItemsBefore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InventoryReload_Model)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InventorySort_ItemsBefore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InventorySort_Model)->Unit(benchmark::kMillisecond)->Iterations(5);
