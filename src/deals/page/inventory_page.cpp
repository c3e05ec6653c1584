#include "deals/page/inventory_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/page/deal_dialogs.h"
#include "deals/page/deal_models.h"
#include "reference/data.h"
#include "storage/database.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

const QString ALL = QStringLiteral("Все");
const QString DASH = QStringLiteral("—");
constexpr int DEAL_ID_ROLE = Qt::UserRole + 1;

// A missing price sorts as text against the amounts, centred like them.
QTableWidgetItem* dash_item()
{
    auto* item = new QTableWidgetItem(DASH);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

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

    m_table = make_table(inv_headers(), ITEM);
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

    reload();
}

QString InventoryPage::_character_choice() const
{
    return m_character_filter->currentIndex() <= 0 ? ALL : m_character_filter->currentText();
}

void InventoryPage::reload()
{
    try {
        const QString chosen = _character_choice();
        const QSignalBlocker block(m_character_filter);
        m_character_filter->clear();
        m_character_filter->addItem(i18n::tr("Все", "All"));
        m_character_filter->addItems(m_db.deals().deal_characters());
        const int index = chosen == ALL ? 0 : m_character_filter->findText(chosen);
        m_character_filter->setCurrentIndex(index > 0 ? index : 0);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: обновление"));
    }
    reload_table();
}

// What one reload shows, kept until the last chunk of rows is in the table.
struct InventoryPage::Fill {
    QList<Deal> deals;
    QHash<qint64, SellSignal> best_signal;
    QHash<QString, qint64> prices;
    QHash<QString, QByteArray> icon_bytes;
    IconCache icons{[this](const QString& id) -> std::optional<QByteArray> {
        if (const auto it = icon_bytes.constFind(id); it != icon_bytes.cend())
            return *it;
        return std::nullopt;
    }};
    int next_row = 0;
};

void InventoryPage::reload_table()
{
    auto fill = std::make_shared<Fill>();
    fill->deals = m_db.deals().unsold_deals(_character_choice());
    const QList<Deal>& deals = fill->deals;
    try {
        const QVariant hours = m_db.settings().get(QStringLiteral("max_age_h"), 12);
        const QList<SellSignal> found =
            sell_signals(m_db, deals, (m_clock ? *m_clock : m_db.clock()).utc(), qint64(hours.toDouble() * 60));
        for (const SellSignal& s : found)
            if (!fill->best_signal.contains(s.deal_id))
                fill->best_signal.insert(s.deal_id, s);
        if (!found.isEmpty())
            emit sell_signals_found(found);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: сигналы продажи"));
    }

    // One read of the prices and icons of every held item, each icon decoded once: a bag
    // of thousands of lots holds far fewer distinct items.
    QStringList item_ids;
    item_ids.reserve(deals.size());
    for (const Deal& d : deals)
        if (d.item_id && !d.item_id->isEmpty())
            item_ids << *d.item_id;
    try {
        fill->prices = m_db.scans().market_prices(item_ids);
        fill->icon_bytes = m_db.names().get_icons(item_ids);
    } catch (...) {
        log_exc(QStringLiteral("Инвентарь: рыночные цены"));
    }

    double at_cost = 0;
    double listed = 0;
    double market = 0;
    bool any_market = false;
    for (const Deal& d : deals) {
        const double qty = double(d.qty.value_or(0));
        at_cost += d.buy_price.value_or(0) * qty;
        if (d.list_price)
            listed += *d.list_price * qty;
        const auto price = fill->prices.constFind(d.item_id.value_or(QString()));
        if (price != fill->prices.cend()) {
            market += double(*price) * qty;
            any_market = true;
        }
    }
    m_cards[0]->set_value(fmt_silver(at_cost), QString::fromLatin1(GOLD));
    m_cards[1]->set_value(listed == 0 ? DASH : fmt_silver(listed));
    m_cards[2]->set_value(any_market ? fmt_silver(market) : DASH);

    m_table->setSortingEnabled(false);
    m_table->setRowCount(0);
    m_table->setRowCount(int(deals.size()));
    m_fill = fill;
    _fill_rows(fill);
}

void InventoryPage::_fill_rows(const std::shared_ptr<Fill>& fill)
{
    if (m_fill != fill)
        return; // a newer reload took over
    const QList<Deal>& deals = fill->deals;
    const int end = int(std::min<qsizetype>(deals.size(), fill->next_row + FILL_CHUNK_ROWS));
    for (int r = fill->next_row; r < end; ++r) {
        const Deal& d = deals.at(r);
        const QString item_id = d.item_id.value_or(QString());
        const double qty = double(d.qty.value_or(0));
        const double buy = d.buy_price.value_or(0);

        auto* icon = new QTableWidgetItem;
        if (const QVariant pixmap = fill->icons.icon(item_id); !pixmap.isNull())
            icon->setData(Qt::DecorationRole, pixmap);
        m_table->setItem(r, ICON, icon);

        auto* name = new QTableWidgetItem(d.name.value_or(QString()));
        name->setData(DEAL_ID_ROLE, d.id);
        if (const auto it = fill->best_signal.constFind(d.id); it != fill->best_signal.cend()) {
            name->setText(QStringLiteral("💰 ") + name->text());
            name->setForeground(QColor(QString::fromLatin1(GREEN)));
            name->setToolTip(i18n::tr("Можно продать: Чёрный рынок берёт по %1 за шт. (после налога), закупка %2",
                                      "Can sell: the Black Market takes it at %1 each (after tax), cost %2")
                                 .arg(fmt_silver(it->net), fmt_silver(it->unit_cost)));
        }
        m_table->setItem(r, ITEM, name);
        m_table->setItem(r, CHARACTER, new QTableWidgetItem(d.character.value_or(QString())));
        auto* status = new QTableWidgetItem(status_text(d.status.value_or(QString())));
        status->setTextAlignment(Qt::AlignCenter);
        m_table->setItem(r, STATUS, status);
        m_table->setItem(r, QTY, new NumericItem(d.qty.value_or(0)));
        m_table->setItem(r, BUY, new NumericItem(buy, fmt_silver(buy)));
        if (d.list_price) {
            const double list_price = *d.list_price;
            m_table->setItem(r, LISTED, new NumericItem(list_price, fmt_silver(list_price)));
        } else {
            m_table->setItem(r, LISTED, dash_item());
        }
        if (const auto price = fill->prices.constFind(item_id); price != fill->prices.cend())
            m_table->setItem(r, MARKET, new NumericItem(*price, fmt_silver(*price)));
        else
            m_table->setItem(r, MARKET, dash_item());
        m_table->setItem(r, VALUE, new NumericItem(buy * qty, fmt_silver(buy * qty)));
    }
    fill->next_row = end;
    if (end < deals.size()) {
        QTimer::singleShot(0, this, [this, fill] { _fill_rows(fill); });
        return;
    }
    m_fill.reset();
    m_table->setSortingEnabled(true);
}

void InventoryPage::check_sell_signals()
{
    const QDateTime now = (m_clock ? *m_clock : m_db.clock()).utc();
    m_check.start(std::make_unique<SellSignalCheck>(&m_db, now), [this](SellSignalCheck* check) {
        m_check.forward(check, &SellSignalCheck::found,
                        [this](const QList<SellSignal>& found) { emit sell_signals_found(found); });
    });
}

void InventoryPage::open_menu_at(const QPoint& pos)
{
    const int row = m_table->rowAt(pos.y());
    if (row < 0 || !m_table->item(row, ITEM))
        return;
    m_table->selectRow(row);
    const qint64 id = m_table->item(row, ITEM)->data(DEAL_ID_ROLE).toLongLong();
    deal_context_menu(this, m_table, pos, m_db, id, [this] { reload(); });
}

} // namespace korvane
