/*
 * Shows the unsold deals of one character or of all, with three sums above the table. reload
 * rebuilds the character list and then calls reload_table, which reads the deals, finds their sell
 * signals, prices and icons, fills the cards and hands the snapshot to the model. Changing the
 * filter runs only the second step. Apart from that, a timer starts a background look for sell
 * signals, and both routes report through sell_signals_found.
 */
#include "deals/page/inventory_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/page/deal_dialogs.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/table_view.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The value passed to the store for "no filter". It stays the same in either interface language,
// while the combo box entry is translated.
const QString ALL = QStringLiteral("Все");
const QString DASH = QStringLiteral("—");

} // namespace

InventoryPage::InventoryPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* root = new QVBoxLayout(this);
    auto* title = new QLabel(i18n::tr("Инвентарь (непроданные сделки)", "Inventory (unsold deals)"));
    title->setProperty("class", QStringLiteral("h1"));
    root->addWidget(title);

    auto* cards = new QHBoxLayout;
    m_cards = {
        new Card(i18n::tr("Стоимость инвентаря (по закупке)", "Inventory value (at cost)"), QStringLiteral("0"),
                 QString::fromLatin1(GOLD)),
        new Card(i18n::tr("Выставлено на продажу (сумма)", "Listed for sale (total)"), QStringLiteral("0")),
        new Card(i18n::tr("Рыночная оценка", "Market estimate"), DASH),
    };
    for (Card* card : m_cards)
        cards->addWidget(card);
    root->addLayout(cards);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(i18n::tr("Персонаж:", "Character:")));
    m_character_filter = new QComboBox;
    bar->addWidget(m_character_filter);
    bar->addStretch(1);
    auto* refresh = new QPushButton(i18n::tr("⟳ Обновить", "⟳ Refresh"));
    bar->addWidget(refresh);
    root->addLayout(bar);
    connect(refresh, &QPushButton::clicked, this, &InventoryPage::reload);
    connect(m_character_filter, &QComboBox::currentIndexChanged, this, &InventoryPage::reload_table);

    m_lots = new InventoryModel(this);
    m_sorted = new InventorySortProxy(m_lots, this);
    m_table = make_table_view(m_sorted, ITEM, 230, this);
    // Widths from the first hundred rows, as the journal's tables: measuring a thousand rows
    // at every reload and sort held the window for a fifth of a second.
    m_table->horizontalHeader()->setResizeContentsPrecision(100);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(m_table, 1);
    connect(m_table, &QWidget::customContextMenuRequested, this, &InventoryPage::open_menu_at);

    auto* hint =
        new QLabel(i18n::tr("ПКМ по предмету — выставить на продажу, продать, изменить, удалить. Рыночная цена "
                            "подставляется из кэша сканера.",
                            "Right-click an item to list, sell, edit or delete. Market price is taken from "
                            "the scanner cache."));
    hint->setProperty("class", QStringLiteral("dim"));
    hint->setWordWrap(true);
    root->addWidget(hint);

    // Runs once per process, however many pages are built. Qt needs these types registered to
    // carry them as arguments of a queued signal between threads.
    static const bool registered = [] {
        qRegisterMetaType<SellSignal>();
        qRegisterMetaType<QList<SellSignal>>();
        return true;
    }();
    Q_UNUSED(registered);
    // Live orders arrive while the page sits unseen; a held position may become sellable then.
    m_signal_timer = new QTimer(this);
    m_signal_timer->setInterval(SIGNAL_CHECK_MS);
    connect(m_signal_timer, &QTimer::timeout, this, &InventoryPage::check_sell_signals);
    m_signal_timer->start();

    // Comes last because it fills the cards, the filter and the model, all of which must exist by
    // now.
    reload();
}

QString InventoryPage::_character_choice() const
{
    // The first entry means everyone and is recognised by position, not by its translated text. An
    // empty box has index -1 and also counts as everyone.
    return m_character_filter->currentIndex() <= 0 ? ALL : m_character_filter->currentText();
}

void InventoryPage::reload()
{
    try {
        // Must be read before clear(), which loses the selection.
        const QString chosen = _character_choice();
        // Without the blocker, clearing and refilling the box would fire currentIndexChanged and
        // run reload_table on a half-built list. It ends with the try block, and the single
        // explicit call below does the refresh.
        const QSignalBlocker block(m_character_filter);
        m_character_filter->clear();
        m_character_filter->addItem(i18n::tr("Все", "All"));
        m_character_filter->addItems(m_db.deals().deal_characters());
        const int index = chosen == ALL ? 0 : m_character_filter->findText(chosen);
        // A character no longer in the list gives -1 from findText and falls back to the first
        // entry, so the table then shows everyone.
        m_character_filter->setCurrentIndex(index > 0 ? index : 0);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: обновление"));
    }
    reload_table();
}

void InventoryPage::reload_table()
{
    const QList<Deal> deals = m_db.deals().unsold_deals(_character_choice());
    InventoryModel::Contents shown;
    shown.lots.reserve(deals.size());
    for (const Deal& d : deals)
        shown.lots.append(inventory_lot(d));
    // Signals and prices are fetched in separate try blocks, so a failure in either is logged and
    // the lots still appear, without their marks or with dashes for prices.
    try {
        const QVariant hours = m_db.settings().get(QStringLiteral("max_age_h"), 12);
        // The setting is in hours and the limit is passed in minutes: the default 12 becomes 720,
        // and 1.5 becomes 90 because the product is taken before the cut to a whole number.
        const QList<SellSignal> found =
            sell_signals(m_db, deals, (m_clock ? *m_clock : m_db.clock()).utc(), qint64(hours.toDouble() * 60));
        for (const SellSignal& s : found)
            if (!shown.best_signal.contains(s.deal_id))
                shown.best_signal.insert(s.deal_id, s);
        if (!found.isEmpty())
            emit sell_signals_found(found);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: сигналы продажи"));
    }

    // One read of the prices and icons of every held item, each icon decoded once: a bag
    // of thousands of lots holds far fewer distinct items.
    QStringList item_ids;
    item_ids.reserve(shown.lots.size());
    for (const InventoryLot& lot : shown.lots)
        if (!lot.item_id.isEmpty())
            item_ids << lot.item_id;
    item_ids.removeDuplicates();
    try {
        shown.prices = m_db.scans().market_prices(item_ids);
        // Read after the prices, so if this call throws, the prices already stored are still
        // shown.
        shown.icon_bytes = m_db.names().get_icons(item_ids);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: рыночные цены"));
    }

    // For 3 pieces bought at 1000, listed at 1500 and priced at 1200 on the market, the lot adds
    // 3000, 4500 and 3600. A lot without an asking or market price is left out of that sum, so the
    // market estimate may cover fewer lots than the cost.
    double at_cost = 0;
    double listed = 0;
    double market = 0;
    bool any_market = false;
    for (const InventoryLot& lot : shown.lots) {
        at_cost += lot.buy * lot.qty_value;
        if (lot.list_price)
            listed += *lot.list_price * lot.qty_value;
        const auto price = shown.prices.constFind(lot.item_id);
        if (price != shown.prices.cend()) {
            market += double(*price) * lot.qty_value;
            any_market = true;
        }
    }
    m_cards[0]->set_value(fmt_silver(at_cost), QString::fromLatin1(GOLD));
    m_cards[1]->set_value(listed == 0 ? DASH : fmt_silver(listed));
    // The flag, not the sum, decides on the dash, so known prices that add up to 0 still show as
    // an amount.
    m_cards[2]->set_value(any_market ? fmt_silver(market) : DASH);

    // The proxy sorts the new lots by the column the player chose, if any.
    m_lots->set_contents(std::move(shown));
}

void InventoryPage::check_sell_signals()
{
    // The time is taken once, here, and handed to the check, so one look measures every order
    // against the same moment.
    const QDateTime now = (m_clock ? *m_clock : m_db.clock()).utc();
    m_check.start(std::make_unique<SellSignalCheck>(&m_db, now), [this](SellSignalCheck* check) {
        m_check.forward(check, &SellSignalCheck::found,
                        [this](const QList<SellSignal>& found) { emit sell_signals_found(found); });
    });
}

void InventoryPage::open_menu_at(const QPoint& pos)
{
    const int row = m_table->rowAt(pos.y());
    // rowAt gives -1 below the last row, where there is no deal to act on.
    if (row < 0)
        return;
    m_table->selectRow(row);
    // The clicked row is a row as sorted, so the id is read through the proxy; the same number
    // used on the model directly could name another deal.
    const qint64 id = m_sorted->index(row, ITEM).data(InventoryModel::DEAL_ID_ROLE).toLongLong();
    deal_context_menu(this, m_table, pos, m_db, id, [this] { reload(); });
}

} // namespace korvane
