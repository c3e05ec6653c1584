/*
 * Gathers figures from the deal journal, the settings and the stored scans into twelve cards and a
 * table of recent finds. The constructor builds the widgets and then calls reload(), which reads
 * everything again and writes it into the existing cards, found by their position in m_cards.
 * Saving the silver amount stores the setting and runs the same reload(), so the capital card
 * follows at once. The sum behind the best route is kept between reloads and redone only when the
 * span of stored flip ids changes.
 */
#include "insight/page/dashboard_page.h"

#include "base/i18n.h"
#include "insight/page_figures.h"
#include "reference/data.h"
#include "scanner/scan_results.h"
#include "storage/database.h"
#include "storage/setting_values.h"
#include "ui/dialogs.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace korvane {

namespace {

// Positions in m_cards, so the order must match the cards array in the constructor. TODAY, WEEK
// and MONTH must also stay next to each other, because reload() reaches them as TODAY + i.
enum CardIndex { CAPITAL, TODAY, WEEK, MONTH, TURNOVER, ROI, BEST_ITEM, BEST_ROUTE, FOUND, API, DATABASE, LAST_SCAN };

QString gold()
{
    return QString::fromLatin1(GOLD);
}

// Zero counts as a gain here and is shown in green.
QString sign_colour(double v)
{
    return QString::fromLatin1(v >= 0 ? GREEN : RED);
}

} // namespace

DashboardPage::DashboardPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    QPushButton* refresh = add_refresh_header(layout, QStringLiteral("Dashboard"), this);

    const QString green = QString::fromLatin1(GREEN);
    const struct {
        QString title;
        QString value;
        QString colour;
    } cards[] = {
        {i18n::tr("Общий капитал", "Total capital"), QStringLiteral("0"), gold()},
        {i18n::tr("Прибыль сегодня", "Profit today"), QStringLiteral("0"), green},
        {i18n::tr("Прибыль за неделю", "Profit this week"), QStringLiteral("0"), green},
        {i18n::tr("Прибыль за месяц", "Profit this month"), QStringLiteral("0"), green},
        {i18n::tr("Оборот (потрачено + прибыль)", "Turnover (spent + profit)"), QStringLiteral("0"), {}},
        {QStringLiteral("ROI"), QStringLiteral("0%"), {}},
        {i18n::tr("Лучший предмет", "Best item"), QStringLiteral("—"), {}},
        {i18n::tr("Лучший маршрут", "Best route"), QStringLiteral("—"), {}},
        {i18n::tr("Найдено в последнем скане", "Found in last scan"), QStringLiteral("0"), {}},
        {i18n::tr("Статус API", "API status"), QStringLiteral("—"), {}},
        {i18n::tr("База данных", "Database"), QStringLiteral("—"), {}},
        {i18n::tr("Последний скан", "Last scan"), QStringLiteral("—"), {}},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    // The grid cell comes from the number of cards added so far, so the card has to be placed
    // before it is appended: with 5 cards present the next one goes to row 1, column 1.
    for (const auto& c : cards) {
        auto* card = new Card(c.title, c.value, c.colour, this);
        card->value_label()->setTextFormat(Qt::PlainText); // item names come from outside
        grid->addWidget(card, int(m_cards.size()) / 4, int(m_cards.size()) % 4);
        m_cards << card;
    }
    // Names and phrases are no figures: at 1366 pixels "Лук старейшины @3" and "Проверяется при
    // скане" were cut; they take a second line instead.
    for (int text_card : {BEST_ITEM, BEST_ROUTE, API})
        m_cards[text_card]->value_label()->setWordWrap(true);
    // The cards and the silver field fold away: on a laptop screen they left the table 5 rows.
    auto* fold = new FoldPanel(&m_db, QStringLiteral("dashboard"),
                               i18n::tr("Карточки и серебро на счёте", "Cards and silver on account"), this);
    layout->addWidget(fold);
    fold->content_layout()->addLayout(grid);

    auto* silver_row = new QHBoxLayout;
    m_silver = new QLineEdit(this);
    m_silver->setFixedWidth(160);
    auto* save = new QPushButton(i18n::tr("Сохранить", "Save"), this);
    silver_row->addWidget(
        new QLabel(i18n::tr("Серебро на счёте (для расчёта капитала):", "Silver on account (for capital):"), this));
    silver_row->addWidget(m_silver);
    silver_row->addWidget(save);
    silver_row->addStretch(1);
    fold->content_layout()->addLayout(silver_row);

    layout->addWidget(h1_label(i18n::tr("Последние находки сканера", "Latest scanner finds"), this));
    m_finds = make_table({QString(), i18n::tr("Предмет", "Item"), i18n::tr("Кач.", "Qual."), i18n::tr("Город", "City"),
                          i18n::tr("Цена", "Price"), i18n::tr("ЧР", "BM"), i18n::tr("Прибыль", "Profit"),
                          QStringLiteral("ROI %"), i18n::tr("Когда", "When")},
                         1, 230, this);
    keep_fill_order(m_finds);
    attach_copy_menu(m_finds, 1);
    layout->addWidget(m_finds, 1);

    connect(refresh, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("Дашборд: не удалось обновить"), [this] { reload(); }); });
    // The button and the Enter key share one handler, so both go through the same range checks.
    connect(save, &QPushButton::clicked, this, &DashboardPage::_save_silver);
    connect(m_silver, &QLineEdit::returnPressed, this, &DashboardPage::_save_silver);
    reload();
}

// Rereads all figures, and also overwrites the silver field with the stored amount, so text typed
// there but not saved is lost on a refresh.
void DashboardPage::reload()
{
    const DealStats stats = m_db.deals().deal_stats();
    const double silver = settings::read_number(m_db, QStringLiteral("silver"), 0);
    // Capital is the silver on account plus what unsold deals cost to buy, not what they may sell
    // for. With 1000 silver and 3 unsold items bought at 200, it is 1600. A missing price or
    // quantity counts as 0.
    double unsold = 0;
    for (const Deal& deal : stats.inventory)
        unsold += deal.buy_price.value_or(0) * double(deal.qty.value_or(0));
    // A silver figure past the range of whole numbers (typed by hand into the file) is shown as it is.
    m_silver->setText(std::fabs(silver) < 9.0e18 ? QString::number(qint64(std::nearbyint(silver)))
                                                 : QString::number(silver, 'f', 0));
    m_cards[CAPITAL]->set_value(fmt_silver(silver + unsold), gold());

    const int periods[] = {1, 7, 30};
    // The periods line up with the three profit cards: i = 0 puts the 1-day profit into TODAY, i =
    // 2 the 30-day profit into MONTH.
    for (int i = 0; i < 3; ++i) {
        const double p = profit_by_period(stats.sold, periods[i], m_db.clock().local());
        m_cards[TODAY + i]->set_value(fmt_silver(p), sign_colour(p));
    }
    m_cards[TURNOVER]->set_value(fmt_silver(stats.totals.turnover));
    m_cards[ROI]->set_value(one_decimal(stats.totals.roi) + QLatin1Char('%'));
    // Picks the single most profitable sold deal; profits are not summed per item. Of equal
    // profits the first one stays, and a loss can win when there is nothing better. The pointer
    // refers into stats, which lives until the end of this method.
    const SoldRecord* best = nullptr;
    for (const SoldRecord& r : stats.sold)
        if (!best || r.profit > best->profit)
            best = &r;
    m_cards[BEST_ITEM]->set_value(best ? best->name : QStringLiteral("—"));

    m_cards[BEST_ROUTE]->set_value(_best_route());

    // Without a stored scan both cards keep the text they already have, which at first is "0" and
    // a dash.
    if (const std::optional<ScanSummary> scan = m_db.scans().latest_scan()) {
        m_cards[FOUND]->set_value(scan_found_text(scan->found, scan->outcome));
        const QVariant when = scan->finished.isNull() ? scan->started : scan->finished;
        // Keeps date, hours and minutes: 2024-05-01T12:34:56 becomes 2024-05-01 12:34. A scan with
        // no finish time shows its start instead.
        m_cards[LAST_SCAN]->set_value(when.toString().left(16).replace(QLatin1Char('T'), QLatin1Char(' ')));
    }
    m_cards[API]->set_value(i18n::tr("Проверяется при скане", "Checked on scan"));
    // This line is reached only when the reads above returned without throwing, and that is all
    // the status stands for.
    m_cards[DATABASE]->set_value(QStringLiteral("✅ OK"), QString::fromLatin1(GREEN));
    _fill_finds();
}

QString DashboardPage::_best_route()
{
    // Summing every stored flip by city reads the whole table (most of a reload over a long
    // history). Flips are only ever added (higher ids) or purged (oldest ids first), so the
    // first and last id tell whether the sum can have changed since the last reload.
    const QPair<qint64, qint64> ids = m_db.scans().flip_id_span();
    // The id span was read before the sum, so flips stored between the two calls give a different
    // span on the next reload and force a new sum. An empty city is remembered as well and shown
    // as a dash.
    if (!m_route || m_route->first != ids)
        m_route = qMakePair(ids, m_db.scans().best_flip_city());
    return m_route->second.isEmpty() ? QStringLiteral("—") : m_route->second + QStringLiteral(" → ЧР");
}

// Rebuilds the table from up to 25 stored flips. The column numbers used here follow the header
// list given to make_table() in the constructor.
void DashboardPage::_fill_finds()
{
    const QList<FlipFind> finds = m_db.scans().latest_flips(25);
    // With sorting on, setting a cell in the sorted column can move its row at once, and the
    // remaining cells of that flip would land in another row. Sorting therefore stays off until
    // the last cell is set.
    m_finds->setSortingEnabled(false);
    m_finds->setRowCount(0);
    m_finds->setRowCount(int(finds.size()));
    for (int r = 0; r < finds.size(); ++r) {
        const FlipFind& f = finds[r];
        m_finds->setItem(r, 0, icon_item(m_db, f.item_id));
        m_finds->setItem(r, 1, new QTableWidgetItem(f.name));
        m_finds->setItem(r, 2, new NumericItem(f.quality, f.quality.toString()));
        m_finds->setItem(r, 3, new QTableWidgetItem(f.city));
        m_finds->setItem(r, 4, new NumericItem(f.buy, fmt_silver(f.buy)));
        m_finds->setItem(r, 5, new NumericItem(f.bm_net, fmt_silver(f.bm_net)));
        auto* profit = new NumericItem(f.profit, fmt_silver(f.profit));
        profit->setForeground(Qt::green);
        m_finds->setItem(r, 6, profit);
        // The stored value may be missing; the cell's number and its text both come from the same
        // cleaned value, so they cannot disagree.
        const double roi = number_or_zero(f.roi);
        m_finds->setItem(r, 7, new NumericItem(roi, one_decimal(roi)));
        // Drops the year and the seconds to keep the column narrow: 2024-05-01T12:34:56 becomes
        // 05-01 12:34. The replacement works on a copy, so the find itself is unchanged.
        m_finds->setItem(r, 8,
                         new QTableWidgetItem(QString(f.ts).replace(QLatin1Char('T'), QLatin1Char(' ')).mid(5, 11)));
    }
    m_finds->setSortingEnabled(true);
}

// Checks the typed amount in two steps, each with its own message. Rejected input is neither
// stored nor cleared, so the user can correct it in the field.
void DashboardPage::_save_silver()
{
    const auto silver = parse_silver(m_silver->text());
    if (!silver) {
        dialogs::warning(this, i18n::tr("Капитал", "Capital"), i18n::tr("Введите число", "Enter a number"));
        return;
    }
    // No account holds less than nothing, and a trillion is far past any in the game: either
    // is a slip of the keyboard, and 1e30 would show a 40-digit capital.
    constexpr double MAX_SILVER = 1e12;
    // Written as a negated range check so that a NaN, for which every comparison is false, is
    // rejected too; testing for below 0 or above the limit would let it through.
    if (!(*silver >= 0 && *silver <= MAX_SILVER)) {
        dialogs::warning(this, i18n::tr("Капитал", "Capital"),
                         i18n::tr("Серебро — от 0 до 1 000 000 000 000", "Silver is 0 to 1 000 000 000 000"));
        return;
    }
    // The setting is written first because reload() reads it back from the database for both the
    // field and the capital card.
    guarded(QStringLiteral("Дашборд: не удалось сохранить серебро"), [&] {
        m_db.settings().set(QStringLiteral("silver"), *silver);
        reload();
    });
}

} // namespace korvane
