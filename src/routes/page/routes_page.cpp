/*
 * Runs the trade route page: it collects filters and carrier settings, has a worker compute routes
 * from the price cache, and turns chosen routes into a purchase list, journal entries or an Excel
 * file. Control goes from a changed field to _compute, then through read_config to the worker, and
 * back through _on_computed into the model and its sorting proxy. One computation runs at a time;
 * a request during it is kept in m_pending and served when the worker is idle. Budget, handling
 * time and trip table live in members that change only after their input was accepted, while the
 * other fields are read from the widgets at each start. The purchase plan and the routes it came
 * from are kept together until the next one is built.
 */
#include "routes/page/routes_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/page/buy_dialog.h"
#include "insight/page/history_dialogs.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/weights.h"
#include "routes/page/routes_model.h"
#include "storage/database.h"
#include "storage/setting_values.h"
#include "storage/xlsx_export.h"
#include "ui/dialogs.h"
#include "ui/flow_layout.h"
#include "ui/page_tools.h"
#include "ui/widgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Goes into the journal with purchases made from this page. It is a fixed text outside i18n::tr,
// so stored deals carry the same words in both languages.
const QString COMMENT = QStringLiteral("из маршрутов");
const QString BUDGET_KEY = QStringLiteral("route_budget");
const QString HANDLING_KEY = QStringLiteral("route_handling_min");
constexpr double MAX_BUDGET = 1e13; // more silver than the game's economy holds: a typing error

QLineEdit* field(const QString& text, int width, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setFixedWidth(width);
    return edit;
}

// Starts hidden; the method that checks the input beside it sets the text and shows or hides it.
QLabel* error_label(QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setStyleSheet(QStringLiteral("color: #ff6b6b;"));
    l->setVisible(false);
    return l;
}

// Blanks out, a comma as the point, as the planner reads its fields; absent when not a number.
std::optional<double> typed_amount(const QString& text)
{
    QString t = text;
    // Both kinds of blank are removed, the plain one and the no-break one that number formatting
    // or pasted text may bring: "1 000,5" becomes "1000.5".
    t.remove(QLatin1Char(' ')).remove(QChar(0x00A0)).replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (t.isEmpty() || !ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// For the filter fields, which show no error: empty or unreadable text quietly becomes the
// fallback. Budget and handling time are checked by their own methods instead.
double field_number(const QLineEdit* edit, double fallback)
{
    return typed_amount(edit->text()).value_or(fallback);
}

// Puts the caption, the control and an optional error label into one box, so that the flow layout
// moves them to the next line together. Control and extra change parent here: they are created
// under the panel and end up owned by the box.
QWidget* labelled(const QString& label, QWidget* control, QWidget* parent, QWidget* extra = nullptr)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(dim_label(label, box));
    control->setParent(box);
    row->addWidget(control);
    if (extra) {
        extra->setParent(box);
        row->addWidget(extra);
    }
    return box;
}

QToolButton* market_picker(const QString& title, bool with_black_market, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    for (const QString& m : ROUTE_MARKETS()) {
        if (m == BLACK_MARKET && !with_black_market)
            continue;
        QAction* a = menu->addAction(m);
        a->setCheckable(true);
        a->setChecked(true);
        // picked_markets reads the market from this data, not from the visible text of the action.
        a->setData(m);
    }
    button->setMenu(menu);
    button->setMinimumWidth(130);
    // Captures button and menu as plain pointers. That holds because the menu is a child of the
    // button and the button is the connection's context, so the connection ends with them.
    const auto relabel = [button, menu, title] {
        int on = 0;
        for (const QAction* a : menu->actions())
            on += a->isChecked() ? 1 : 0;
        const QString count = on == menu->actions().size() ? i18n::tr("все", "all") : QString::number(on);
        button->setText(title + QStringLiteral(": ") + count);
    };
    // triggered comes from a user's click and not from setChecked(), so code that changes the
    // ticks itself has to call relabel too. The first label is set by the call below for the same
    // reason.
    QObject::connect(menu, &QMenu::triggered, button, relabel);
    relabel();
    return button;
}

// Every market when all are ticked; a set that matches nothing when none is.
QSet<QString> picked_markets(const QToolButton* button)
{
    // An empty set means no restriction to the filter. With three of seven markets ticked the set
    // holds those three; with all ticked it is empty; with none ticked it must not be empty, or it
    // would let everything through, hence the "-" that names no market.
    QSet<QString> out;
    const QList<QAction*> actions = button->menu()->actions();
    for (const QAction* a : actions)
        if (a->isChecked())
            out.insert(a->data().toString());
    if (out.size() == actions.size())
        return {};
    if (out.isEmpty())
        out.insert(QStringLiteral("-"));
    return out;
}

// Reshapes a route into the type that record_purchase takes. The bm fields receive the route's
// sale whatever market it is in, gross and after the fee. max_buy equals the net sale, the price
// at which a purchase breaks even: with a net of 9 600, paying 9 600 leaves nothing.
Flip flip_of(const Route& r)
{
    Flip f;
    f.item_id = r.item_id;
    f.name = r.name.isEmpty() ? r.item_id : r.name;
    f.quality = r.quality;
    f.city = r.buy_market;
    f.buy = r.buy;
    f.bm_gross = r.sell_price;
    f.bm = r.sell_net;
    f.max_buy = r.sell_net;
    f.profit = r.profit;
    f.pct = r.roi;
    f.age = std::max(r.buy_age, r.sell_age);
    f.volume = r.volume;
    f.tier = r.tier;
    f.ench = int(r.ench);
    return f;
}

QString minutes_text(qint64 m)
{
    return i18n::tr("%1 мин", "%1 min").arg(m);
}

} // namespace

// The order matters. The stored values are read first because the builders put them into fields
// and the trips table; the builders come before the connections because they create the widgets;
// and connecting last keeps the initial values from starting computations. No computation starts
// here: the route table stays empty until reload() or a user's action.
RoutesPage::RoutesPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    // The route types have to be known to Qt's meta-type system before a worker's signal can carry
    // them between threads.
    register_route_metatypes();
    m_trips = read_trip_table(m_db);
    m_budget = settings::read_number(m_db, BUDGET_KEY, 1'000'000);
    // Written as a negation so that a stored NaN, for which each comparison is false, also falls
    // back to a million.
    if (!(m_budget > 0) || m_budget > MAX_BUDGET)
        m_budget = 1'000'000;
    m_handling = int(settings::read_whole(m_db, HANDLING_KEY, 5, 1, MAX_TRIP_MINUTES));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(8);
    layout->addWidget(h1_label(i18n::tr("🗺 Торговые маршруты", "🗺 Trade routes"), this));
    auto* hint = dim_label(i18n::tr("Где купить и где продать всё, что есть в кэше цен сканера: с учётом веса, слотов, "
                                    "бюджета, дороги и опасности пути. Сортировка — по серебру в час.",
                                    "Where to buy and where to sell everything in the scanner's price cache, with "
                                    "weight, slots, budget, the way and its danger. Sorted by silver per hour."),
                           this);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto* filters = new QFrame(this);
    filters->setProperty("class", QStringLiteral("card"));
    _build_filters(filters);
    layout->addWidget(filters);
    auto* carrier = new QFrame(this);
    carrier->setProperty("class", QStringLiteral("card"));
    _build_carrier(carrier);
    layout->addWidget(carrier);

    auto* status_row = new QHBoxLayout;
    m_c.status = dim_label(QString(), this);
    m_c.status->setWordWrap(true);
    m_c.open_scanner = new QPushButton(i18n::tr("📡 Открыть Сканер", "📡 Open the Scanner"), this);
    m_c.open_scanner->setVisible(false);
    status_row->addWidget(m_c.status, 1);
    status_row->addWidget(m_c.open_scanner);
    layout->addLayout(status_row);

    m_c.tabs = new QTabWidget(this);
    // build_purchase switches to the purchase list by its index 1, so the order of these tabs is
    // part of the code's logic.
    m_c.tabs->addTab(_build_routes_tab(), i18n::tr("Маршруты", "Routes"));
    m_c.tabs->addTab(_build_plan_tab(), i18n::tr("Закупка", "Purchase list"));
    m_c.tabs->addTab(_build_trips_tab(), i18n::tr("Рейсы", "Trips"));
    layout->addWidget(m_c.tabs, 1);

    connect(m_c.open_scanner, &QPushButton::clicked, this, &RoutesPage::open_scanner_requested);
    connect(m_c.compute, &QPushButton::clicked, this, &RoutesPage::_compute);
    connect(m_c.excel, &QPushButton::clicked, this, &RoutesPage::export_excel);
    connect(m_c.build, &QPushButton::clicked, this, &RoutesPage::build_purchase);
    connect(m_c.record, &QPushButton::clicked, this, &RoutesPage::record_deals);
    connect(m_c.save_trips, &QPushButton::clicked, this, &RoutesPage::save_trips);
    connect(m_c.budget, &QLineEdit::editingFinished, this, &RoutesPage::_apply_budget);
    connect(m_c.handling, &QLineEdit::editingFinished, this, &RoutesPage::_apply_handling);
    connect(m_c.profile, &QComboBox::currentTextChanged, this, &RoutesPage::_load_profile);

    // Serves the request that _compute put aside. The flag is cleared before the call and not
    // after it, because _compute sets it again when the worker can't start, and that request must
    // not be lost.
    m_worker.set_idle_handler([this] {
        if (m_pending) {
            m_pending = false;
            _compute();
        }
    });
    _load_profiles();
}

RoutesPage::~RoutesPage() = default;

// The first entry of each combo box means no restriction, and read_config recognises it in
// different ways: the category by ALL_KEY, the tier by index 0, the enchantment by -1 and the
// quality by 0. A change to these entries or their data has to be matched there.
void RoutesPage::_build_filters(QWidget* panel)
{
    auto* flow = new FlowLayout(panel, 10);
    flow->setContentsMargins(12, 10, 12, 10);
    m_c.category = new QComboBox(panel);
    m_c.category->addItem(i18n::tr("Все", "All"), ALL_KEY);
    for (const QString& key : category_keys())
        m_c.category->addItem(cat_label(key), key);
    m_c.tier = new QComboBox(panel);
    m_c.tier->addItem(i18n::tr("Все", "All"));
    m_c.tier->addItems(TIERS_ALL());
    m_c.enchant = new QComboBox(panel);
    // The marker is -1 because 0 is a real choice here, "@0".
    m_c.enchant->addItem(i18n::tr("Все", "All"), -1);
    for (int e = 0; e <= 4; ++e)
        m_c.enchant->addItem(QStringLiteral("@%1").arg(e), e);
    m_c.quality = new QComboBox(panel);
    m_c.quality->addItem(i18n::tr("Все", "All"), 0);
    for (auto it = QUALITIES().cbegin(); it != QUALITIES().cend(); ++it)
        m_c.quality->addItem(quality_label(it.key()), it.key());
    // No Black Market among the places to buy, as _fill_trips leaves out the ways that start
    // there.
    m_c.buy_markets = market_picker(i18n::tr("Покупка", "Buy"), false, panel);
    m_c.sell_markets = market_picker(i18n::tr("Продажа", "Sell"), true, panel);
    m_c.min_profit = field(QStringLiteral("1000"), 80, panel);
    m_c.min_roi = field(QStringLiteral("5"), 60, panel);
    m_c.max_age = field(QString::number(settings::read_whole(m_db, QStringLiteral("max_age_h"), 12)), 50, panel);
    m_c.safe_only = new QCheckBox(i18n::tr("Только безопасные", "Safe only"), panel);
    m_c.safe_only->setToolTip(
        i18n::tr("Скрыть пути через красную и чёрную зоны", "Hide ways through red and black zones"));
    flow->addWidget(labelled(i18n::tr("Категория", "Category"), m_c.category, panel));
    flow->addWidget(labelled(QStringLiteral("Tier"), m_c.tier, panel));
    flow->addWidget(labelled(QStringLiteral("Ench"), m_c.enchant, panel));
    flow->addWidget(labelled(i18n::tr("Кач.", "Qual."), m_c.quality, panel));
    flow->addWidget(m_c.buy_markets);
    flow->addWidget(m_c.sell_markets);
    flow->addWidget(labelled(i18n::tr("Мин. прибыль", "Min. profit"), m_c.min_profit, panel));
    flow->addWidget(labelled(i18n::tr("Мин. ROI %", "Min. ROI %"), m_c.min_roi, panel));
    flow->addWidget(labelled(i18n::tr("Макс. возраст, ч", "Max. age, h"), m_c.max_age, panel));
    flow->addWidget(m_c.safe_only);
}

// Creates the carrier's fields with starting values; _load_profile overwrites weight, slots and
// premium once a profile is picked. The combo boxes for the sale and the strategy carry
// language-independent keys as data, which is what read_config and build_purchase pass on.
void RoutesPage::_build_carrier(QWidget* panel)
{
    auto* flow = new FlowLayout(panel, 10, true);
    flow->setContentsMargins(12, 10, 12, 10);
    m_c.profile = new QComboBox(panel);
    m_c.profile->setMinimumWidth(120);
    m_c.profile->setToolTip(
        i18n::tr("Профиль планировщика: вес, слоты и премиум", "The planner's profile: weight, slots and premium"));
    m_c.capacity = new QDoubleSpinBox(panel);
    m_c.capacity->setRange(0, 100000);
    m_c.capacity->setDecimals(0);
    m_c.capacity->setValue(BASE_CARRY_DEFAULT);
    m_c.slot_count = new QSpinBox(panel);
    m_c.slot_count->setRange(0, 999);
    m_c.slot_count->setValue(48);
    m_c.premium = new QCheckBox(i18n::tr("Премиум", "Premium"), panel);
    m_c.premium->setChecked(settings::read_switch(m_db, QStringLiteral("premium"), true));
    // Needs m_budget already read and checked. _apply_budget later parses this same text, so the
    // format of fmt_silver has to stay readable for typed_amount.
    m_c.budget = field(fmt_silver(m_budget), 110, panel);
    m_c.budget_error = error_label(panel);
    m_c.handling = field(QString::number(m_handling), 50, panel);
    m_c.handling->setToolTip(i18n::tr("Покупка, продажа и банк за один круг, минут",
                                      "Buying, selling and the bank in one round trip, minutes"));
    m_c.handling_error = error_label(panel);
    m_c.city_sale = new QComboBox(panel);
    m_c.city_sale->addItem(i18n::tr("Сразу в заказ на покупку", "Instantly into a buy order"),
                           sale_way_key(SaleWay::instant));
    m_c.city_sale->addItem(i18n::tr("Ордером на продажу", "By a sell order"), sale_way_key(SaleWay::sell_order));
    m_c.city_sale->setToolTip(i18n::tr("Как продавать в городах; на Чёрном рынке — как в настройках",
                                       "How to sell in the cities; at the Black Market as the settings say"));
    m_c.strategy = new QComboBox(panel);
    for (const auto& [label, key] : strategies())
        m_c.strategy->addItem(label, key);
    m_c.compute = new QPushButton(i18n::tr("🔄 Рассчитать", "🔄 Compute"), panel);
    m_c.compute->setObjectName(QStringLiteral("primary"));
    m_c.excel = new QPushButton(i18n::tr("📤 Excel", "📤 Excel"), panel);
    flow->addWidget(labelled(i18n::tr("Профиль", "Profile"), m_c.profile, panel));
    flow->addWidget(labelled(i18n::tr("Груз, кг", "Load, kg"), m_c.capacity, panel));
    flow->addWidget(labelled(i18n::tr("Слоты", "Slots"), m_c.slot_count, panel));
    flow->addWidget(m_c.premium);
    flow->addWidget(labelled(i18n::tr("Бюджет", "Budget"), m_c.budget, panel, m_c.budget_error));
    flow->addWidget(labelled(i18n::tr("На сделки, мин", "Handling, min"), m_c.handling, panel, m_c.handling_error));
    flow->addWidget(labelled(i18n::tr("В городах", "In cities"), m_c.city_sale, panel));
    flow->addWidget(labelled(i18n::tr("Стратегия", "Strategy"), m_c.strategy, panel));
    flow->addWidget(m_c.excel);
    flow->addWidget(m_c.compute);
}

QWidget* RoutesPage::_build_routes_tab()
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    // The view reads the proxy and the proxy reads the model, so rows in the table are proxy rows.
    // They have to go through _route_at before they mean a route.
    m_model = new RoutesModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    // Without this role the proxy would compare the displayed texts, and "900" would come after "1
    // 000".
    m_proxy->setSortRole(RoutesModel::SORT_ROLE);
    m_c.table = new QTableView(splitter);
    m_c.table->setModel(m_proxy);
    m_c.table->setSortingEnabled(true);
    m_c.table->sortByColumn(RoutesModel::COL_SILVER_HOUR, Qt::DescendingOrder);
    m_c.table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_c.table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_c.table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_c.table->setAlternatingRowColors(true);
    m_c.table->verticalHeader()->setVisible(false);
    m_c.table->verticalHeader()->setDefaultSectionSize(26);
    m_c.table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_c.table->horizontalHeader()->setDefaultSectionSize(86);
    // Widths from the first rows: every row of a column is alike, and measuring thousands of
    // them at each fill would keep the event loop waiting.
    m_c.table->horizontalHeader()->setResizeContentsPrecision(40);
    // No title narrower than its column, nor under the sort arrow: "💰 Серебро/час" lost its ends
    // at 86 px.
    QHeaderView* header = m_c.table->horizontalHeader();
    const int arrow = header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header);
    // Takes the larger of the default width and what the title needs with its arrow: a title of 80
    // px with a 16 px arrow gets 96, a title of 50 px stays at 86. The model has its columns even
    // without rows, so this works before the first fill.
    for (int c = 0; c < header->count(); ++c)
        m_c.table->setColumnWidth(c, std::max(header->defaultSectionSize(), header->sectionSizeHint(c) + arrow));
    m_c.table->setColumnWidth(RoutesModel::COL_ITEM, 230);
    m_c.table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_c.table, &QTableView::customContextMenuRequested, this, &RoutesPage::_row_menu);
    // The selection model is created by setModel, so this connection has to come after it; setting
    // another model later would leave it attached to the old one.
    connect(m_c.table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &RoutesPage::_show_detail);

    auto* panel = new QFrame(splitter);
    panel->setProperty("class", QStringLiteral("card"));
    auto* v = new QVBoxLayout(panel);
    m_c.detail = new QLabel(i18n::tr("Выбери маршрут в таблице.", "Select a route in the table."), panel);
    m_c.detail->setWordWrap(true);
    // The text is always read as HTML, so names and labels put into it have to be escaped, as
    // _show_detail does.
    m_c.detail->setTextFormat(Qt::RichText);
    m_c.detail->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_c.detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long item name wraps over lines; on a small screen the panel scrolls instead of cutting.
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_c.detail);
    v->addWidget(scroll, 1);
    m_c.build = new QPushButton(i18n::tr("🧺 Собрать закупку", "🧺 Build purchase list"), panel);
    m_c.build->setToolTip(i18n::tr("Из выделенных маршрутов под бюджет, слоты и вес (Ctrl+A — из всех показанных)",
                                   "From the selected routes within budget, slots and weight (Ctrl+A: all shown)"));
    v->addWidget(m_c.build);
    splitter->addWidget(m_c.table);
    splitter->addWidget(panel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({1000, 290});
    return splitter;
}

QWidget* RoutesPage::_build_plan_tab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 6, 0, 0);
    m_c.plan_table =
        make_table({i18n::tr("Предмет", "Item"), i18n::tr("Кач.", "Qual."), i18n::tr("Купить в", "Buy in"),
                    i18n::tr("Продать в", "Sell in"), i18n::tr("Кол-во", "Qty"), i18n::tr("Цена", "Price"),
                    i18n::tr("Стоимость", "Cost"), i18n::tr("Вес", "Weight"), i18n::tr("Прибыль", "Profit")},
                   0, 260, page);
    keep_fill_order(m_c.plan_table);
    v->addWidget(m_c.plan_table, 1);
    auto* row = new QHBoxLayout;
    m_c.plan_totals = new QLabel(
        i18n::tr("Собери закупку на вкладке «Маршруты».", "Build a purchase list on the \"Routes\" tab."), page);
    m_c.plan_totals->setWordWrap(true);
    m_c.record = new QPushButton(i18n::tr("📒 Записать в сделки", "📒 Record as deals"), page);
    // Disabled until _show_plan finds rows in a plan, and again after record_deals has written
    // them.
    m_c.record->setEnabled(false);
    row->addWidget(m_c.plan_totals, 1);
    row->addWidget(m_c.record);
    v->addLayout(row);
    return page;
}

QWidget* RoutesPage::_build_trips_tab()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 6, 0, 0);
    v->addWidget(dim_label(i18n::tr("Минуты пути в одну сторону и опасность для каждой пары рынков. Поправь один раз "
                                    "под свою игру и сохрани.",
                                    "One-way minutes and danger for every pair of markets. Correct them once for your "
                                    "game and save."),
                           page));
    m_c.trips = make_table({i18n::tr("Откуда", "From"), i18n::tr("Куда", "To"), i18n::tr("Минут", "Minutes"),
                            i18n::tr("Опасность", "Danger")},
                           std::nullopt, 230, page);
    keep_fill_order(m_c.trips);
    v->addWidget(m_c.trips, 1);
    auto* row = new QHBoxLayout;
    m_c.save_trips = new QPushButton(i18n::tr("💾 Сохранить рейсы", "💾 Save trips"), page);
    m_c.save_trips->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_c.trips_error = error_label(page);
    m_c.trips_error->setWordWrap(true);
    row->addWidget(m_c.save_trips);
    row->addWidget(m_c.trips_error, 1);
    v->addLayout(row);
    // Fills the table from m_trips, so it needs both the table created above and the trip table
    // read at the start of the constructor.
    _fill_trips();
    return page;
}

// Rebuilds the table from m_trips, one row per direction: A to B and B to A are separate rows with
// their own minutes and danger. Pairs for which leg() has no value are left out. save_trips reads
// the rows back by the same column numbers.
void RoutesPage::_fill_trips()
{
    QTableWidget* t = m_c.trips;
    // With sorting on, a row could move as soon as its first cell is set, and the remaining cells
    // would land in another row.
    t->setSortingEnabled(false);
    t->setRowCount(0);
    for (const QString& from : ROUTE_MARKETS())
        for (const QString& to : ROUTE_MARKETS()) {
            const auto leg = m_trips.leg(from, to);
            if (!leg || from == BLACK_MARKET)
                continue; // nothing is bought at the Black Market
            const int r = t->rowCount();
            t->insertRow(r);
            auto* a = new QTableWidgetItem(from);
            // The two names identify the way when save_trips stores the row, so they must not be
            // edited; only the minutes can be typed.
            a->setFlags(a->flags() & ~Qt::ItemIsEditable);
            auto* b = new QTableWidgetItem(to);
            b->setFlags(b->flags() & ~Qt::ItemIsEditable);
            t->setItem(r, 0, a);
            t->setItem(r, 1, b);
            t->setItem(r, 2, new QTableWidgetItem(QString::number(leg->minutes)));
            auto* danger = new QComboBox(t);
            for (Danger d : {Danger::safe, Danger::yellow, Danger::red, Danger::black})
                danger->addItem(danger_label(d), danger_key(d));
            // The box keeps the key as data and the label as text, so both this selection and the
            // saving work in either language.
            danger->setCurrentIndex(danger->findData(danger_key(leg->danger)));
            t->setCellWidget(r, 3, danger);
        }
    t->setEditTriggers(QAbstractItemView::AllEditTriggers);
}

// Saves the whole table or nothing. Each row is checked and the good ones go into a copy; with two
// bad rows out of forty, both are listed and marked, and neither the database nor m_trips changes.
// Only after the copy is stored does it replace m_trips, so a computation never uses trips that
// failed to be saved.
void RoutesPage::save_trips()
{
    // Starts from the current table and not from an empty one, so the ways that are not shown,
    // those from the Black Market, keep their values.
    TripTable next = m_trips;
    QStringList bad;
    QTableWidget* t = m_c.trips;
    for (int r = 0; r < t->rowCount(); ++r) {
        QTableWidgetItem* minutes = t->item(r, 2);
        const auto m = read_trip_minutes(minutes ? minutes->text() : QString());
        // Repainted on every attempt: an empty brush removes the mark of a cell corrected since
        // the last one.
        if (minutes)
            minutes->setBackground(m ? QBrush() : QBrush(QColor(120, 30, 30)));
        const auto* danger = qobject_cast<QComboBox*>(t->cellWidget(r, 3));
        const auto d = danger ? danger_from_key(danger->currentData().toString()) : std::nullopt;
        // A missing minutes cell or danger box counts as bad input too, which keeps the
        // dereferences below valid.
        if (!m || !d) {
            bad << QStringLiteral("%1 → %2: «%3»")
                       .arg(t->item(r, 0)->text(), t->item(r, 1)->text(), minutes ? minutes->text() : QString());
            continue;
        }
        next.set_leg(t->item(r, 0)->text(), t->item(r, 1)->text(), {*m, *d});
    }
    if (!bad.isEmpty()) {
        m_c.trips_error->setText(i18n::tr("Не сохранено: минуты — целое число от 0 до %1. ",
                                          "Not saved: minutes are a whole number from 0 to %1. ")
                                     .arg(MAX_TRIP_MINUTES) +
                                 bad.join(QStringLiteral(", ")));
        m_c.trips_error->setVisible(true);
        return;
    }
    const bool ok =
        guarded(QStringLiteral("Маршруты: не удалось сохранить рейсы"), [&] { store_trip_table(m_db, next); });
    if (!ok) {
        m_c.trips_error->setText(
            i18n::tr("Не удалось сохранить (подробности в журнале).", "Could not save (details in the log)."));
        m_c.trips_error->setVisible(true);
        return;
    }
    m_trips = next;
    m_c.trips_error->setVisible(false);
    // The minutes and the danger enter the silver per hour and the filter for safe ways, so the
    // shown routes are out of date now.
    _compute();
}

// Runs when the budget field is left or Enter is pressed. A bad value leaves the typed text in
// place and m_budget as it was, and computations use m_budget, not the text: after typing "abc"
// over 1 000 000 the page goes on with 1 000 000 and says so.
void RoutesPage::_apply_budget()
{
    const auto v = typed_amount(m_c.budget->text());
    if (!v || *v <= 0 || *v > MAX_BUDGET) {
        m_c.budget_error->setText(
            i18n::tr("бюджет — число больше 0; оставлен %1", "budget is a number above 0; kept %1")
                .arg(fmt_silver(m_budget)));
        m_c.budget_error->setVisible(true);
        return;
    }
    m_c.budget_error->setVisible(false);
    // editingFinished also comes when the field is merely left, so an unchanged value must not
    // start a computation.
    if (*v == m_budget)
        return;
    m_budget = *v;
    // The result is not checked: if storing fails, the new budget still applies for as long as the
    // page lives.
    guarded(QStringLiteral("Маршруты: не удалось сохранить бюджет"),
            [&] { m_db.settings().set(BUDGET_KEY, m_budget); });
    _compute();
}

// Same scheme as _apply_budget, but for whole minutes from 1 up to MAX_TRIP_MINUTES. The number
// reaches both the route computation, through read_config, and the purchase plan, which takes
// m_handling directly.
void RoutesPage::_apply_handling()
{
    const auto v = read_handling_minutes(m_c.handling->text());
    if (!v) {
        m_c.handling_error->setText(
            i18n::tr("минуты — целое от 1 до %1; оставлено %2", "minutes are a whole number from 1 to %1; kept %2")
                .arg(MAX_TRIP_MINUTES)
                .arg(m_handling));
        m_c.handling_error->setVisible(true);
        return;
    }
    m_c.handling_error->setVisible(false);
    if (*v == m_handling)
        return;
    m_handling = *v;
    guarded(QStringLiteral("Маршруты: не удалось сохранить время на сделки"),
            [&] { m_db.settings().set(HANDLING_KEY, qint64(m_handling)); });
    _compute();
}

// Refills the list and keeps the chosen name if it still exists; otherwise the dash at index 0 is
// chosen, which stands for no profile.
void RoutesPage::_load_profiles()
{
    const QString current = m_c.profile->currentText();
    // clear() and the first addItem change the current text, and each change would call
    // _load_profile and start a computation. Since the signals stay off until the end, a reload
    // also leaves weight, slots and premium as the user last set them by hand.
    m_c.profile->blockSignals(true);
    m_c.profile->clear();
    m_c.profile->addItem(QStringLiteral("—"));
    guarded(QStringLiteral("Маршруты: не удалось прочитать профили"), [&] {
        for (const Profile& p : m_db.profiles().all())
            m_c.profile->addItem(p.name);
    });
    const int i = m_c.profile->findText(current);
    m_c.profile->setCurrentIndex(i < 0 ? 0 : i);
    m_c.profile->blockSignals(false);
}

// Copies a profile into the carrier's fields; absent numbers become 0 and the spin boxes clamp the
// rest to their ranges. The fields stay editable afterwards, and read_config takes the fields, not
// the profile.
void RoutesPage::_load_profile()
{
    const QString name = m_c.profile->currentText();
    if (name.isEmpty() || name == QLatin1String("—"))
        return;
    guarded(QStringLiteral("Маршруты: не удалось загрузить профиль"), [&] {
        const auto p = m_db.profiles().get(name);
        // Leaves the lambda only: the computation below still runs, with the fields unchanged.
        if (!p)
            return;
        m_c.capacity->setValue(p->max_weight.value_or(0));
        m_c.slot_count->setValue(int(p->slot_count.value_or(0)));
        m_c.premium->setChecked(p->premium.value_or(0) != 0);
    });
    _compute();
}

// Takes a snapshot of the page's settings. It reads widgets, so it has to run on the interface's
// thread; the worker gets the finished copy and is not affected by later edits. Sets in the filter
// that stay empty mean no restriction.
RouteConfig RoutesPage::read_config() const
{
    RouteConfig c;
    c.now = m_db.clock().local();
    RouteFilter& f = c.filter;
    const QString category = m_c.category->currentData().toString();
    if (category != ALL_KEY) {
        const QStringList bases = base_items_for(category);
        f.base_items = QSet<QString>(bases.cbegin(), bases.cend());
    }
    // Index 0 is the translated "All", which must not be taken for a tier's name.
    if (m_c.tier->currentIndex() > 0)
        f.tiers = {m_c.tier->currentText()};
    if (const int e = m_c.enchant->currentData().toInt(); e >= 0)
        f.enchants = {e};
    if (const int q = m_c.quality->currentData().toInt(); q > 0)
        f.qualities = {q};
    f.buy_markets = picked_markets(m_c.buy_markets);
    f.sell_markets = picked_markets(m_c.sell_markets);
    // Zero or a negative entry is raised to 1, so the filter asks for at least one silver of
    // profit. The minimum ROI has no such floor, and a negative one is passed on as typed.
    f.min_profit = std::max(1.0, field_number(m_c.min_profit, 1));
    f.min_roi = field_number(m_c.min_roi, 0);
    // The field is in hours, the filter in minutes: "1,5" gives 90, a negative number 0, and
    // unreadable text the fallback of 12 hours, 720.
    f.max_age_min = qint64(std::max(0.0, field_number(m_c.max_age, 12)) * 60);
    f.safe_only = m_c.safe_only->isChecked();
    c.carrier.capacity = m_c.capacity->value();
    c.carrier.slot_limit = m_c.slot_count->value();
    c.carrier.premium = m_c.premium->isChecked();
    c.carrier.budget = m_budget;
    c.trips = m_trips;
    c.handling_min = m_handling;
    c.city_sale = sale_way_from_text(m_c.city_sale->currentData().toString());
    // Cities take the way chosen on this page, the Black Market the one from the general settings,
    // read afresh at each call.
    c.bm_sale = settings::read_bm_sale_way(m_db);
    c.max_routes = MAX_SHOWN;
    return c;
}

bool RoutesPage::computing() const
{
    return m_worker.running();
}

// Profiles first, so that the list is current before the settings are read for the computation.
void RoutesPage::reload()
{
    _load_profiles();
    _compute();
}

// Starts a computation with the settings as they are now. If one is running, it is told to stop
// and the request is remembered; the idle handler then calls this method again. Since m_pending is
// a flag and not a queue, five changes during one run lead to a single further run, which reads
// the latest settings.
void RoutesPage::_compute()
{
    if (m_worker.running()) {
        m_pending = true; // the settings changed under a computation: one more follows it
        m_worker.stop();
        return;
    }
    m_c.status->setText(i18n::tr("⏳ Считаю маршруты…", "⏳ Computing routes…"));
    // The settings are read here, before the worker starts. The callback gets the new worker and
    // ties its result to _on_computed.
    const bool started = m_worker.start(
        std::make_unique<RoutesWorker>(&m_db, read_config(), i18n::names_locale()), [this](RoutesWorker* w) {
            m_worker.forward(w, &RoutesWorker::computed, [this](const RoutesResult& r) { _on_computed(r); });
        });
    // A refused start is treated like a busy worker: the request waits for the idle handler.
    if (!started)
        m_pending = true;
}

// Shows a finished result. found is the number of routes that matched, which can be larger than
// the number delivered, since read_config caps the list at MAX_SHOWN.
void RoutesPage::_on_computed(const RoutesResult& result)
{
    m_found = result.found;
    m_model->set_routes(result.routes);
    // Widths are measured only when there are rows, so an empty result keeps the previous ones.
    // The item column goes back to 230 because long names would otherwise take the table's width.
    if (m_model->rowCount() > 0) {
        m_c.table->resizeColumnsToContents();
        m_c.table->setColumnWidth(RoutesModel::COL_ITEM, 230);
    }
    m_c.open_scanner->setVisible(result.cache_rows == 0);
    // An empty cache also means zero routes, so it is tested first: loosening the filters would
    // not help there, a scan does.
    if (result.cache_rows == 0)
        m_c.status->setText(i18n::tr("Кэш цен пуст: его заполняет сканирование. Запусти скан, и маршруты появятся.",
                                     "The price cache is empty: a scan fills it. Run a scan and the routes appear."));
    else if (m_found == 0)
        m_c.status->setText(i18n::tr("Маршрутов нет: ослабь фильтры или обнови цены сканом.",
                                     "No routes: loosen the filters or refresh the prices with a scan."));
    else if (m_found > MAX_SHOWN)
        m_c.status->setText(i18n::tr("Маршрутов: %1 (в таблице лучшие %2 по серебру в час)",
                                     "Routes: %1 (the table holds the best %2 by silver per hour)")
                                .arg(m_found)
                                .arg(MAX_SHOWN));
    else
        m_c.status->setText(i18n::tr("Маршрутов: %1", "Routes: %1").arg(m_found));
    // set_routes has reset the model and with it the current row, so selecting the top row counts
    // as a change and brings up its details through _show_detail. Without rows no such signal
    // comes, and the old details have to be replaced here.
    if (m_proxy->rowCount() > 0)
        m_c.table->selectRow(0);
    else
        m_c.detail->setText(i18n::tr("Выбери маршрут в таблице.", "Select a route in the table."));
    emit computed();
}

// Maps a table row to its route through the proxy. A row of -1 or past the end gives an invalid
// index and finally null. The pointer leads into the model's list and is valid until the next
// set_routes, so whoever keeps a route longer has to copy it.
const Route* RoutesPage::_route_at(int proxy_row) const
{
    const QModelIndex source = m_proxy->mapToSource(m_proxy->index(proxy_row, 0));
    return m_model->route(source.row());
}

// Builds the detail panel's HTML for the current row. Without a current row the old text stays;
// _on_computed puts the prompt back when the table is empty.
void RoutesPage::_show_detail()
{
    const Route* r = _route_at(m_c.table->currentIndex().row());
    if (!r)
        return;
    const QString name = (r->name.isEmpty() ? r->item_id : r->name).toHtmlEscaped();
    QString why = route_limit_label(r->limit);
    QString h = QStringLiteral("<h3>%1 · %2</h3>").arg(name, quality_label(r->quality).toHtmlEscaped());
    h += QStringLiteral("<p><b>%1</b> → <b>%2</b></p>").arg(r->buy_market, r->sell_market);
    h += i18n::tr("<p>Покупка: %1 (цена %2 мин назад)</p>", "<p>Buy: %1 (price %2 min old)</p>")
             .arg(fmt_silver(r->buy))
             .arg(r->buy_age);
    h += i18n::tr("<p>Продажа: %1 (цена %2 мин назад)<br>%3</p>", "<p>Sell: %1 (price %2 min old)<br>%3</p>")
             .arg(fmt_silver(r->sell_price))
             .arg(r->sell_age)
             .arg(sale_text(*r).toHtmlEscaped());
    h += i18n::tr("<p>Другой способ: %1</p>", "<p>The other way: %1</p>").arg(other_sale_text(*r).toHtmlEscaped());
    // This paragraph is left open on purpose: the optional volume line goes into it, and the line
    // about the trip's profit closes it. The time paragraph below is closed in the same way by the
    // line about danger.
    h += i18n::tr("<p>За рейс: %1 шт. (предел — %2), вес %3 кг<br>", "<p>Per trip: %1 units (limit: %2), %3 kg<br>")
             .arg(r->units)
             .arg(why.toHtmlEscaped(), one_decimal(r->weight * double(r->units)));
    if (r->volume)
        h += i18n::tr("Выкуп ЧР: %1 шт/сутки<br>", "BM volume: %1 units/day<br>").arg(*r->volume);
    h += i18n::tr("Прибыль за рейс: %1; рейсов на закупку: %2</p>",
                  "Profit per trip: %1; trips for the purchase: %2</p>")
             .arg(fmt_silver(r->profit_per_trip))
             .arg(r->trips);
    h += i18n::tr("<p>Время: туда %1 + обратно %1 + сделки %2 = %3<br>",
                  "<p>Time: there %1 + back %1 + handling %2 = %3<br>")
             .arg(minutes_text(r->minutes), minutes_text(r->cycle_min - 2 * r->minutes), minutes_text(r->cycle_min));
    h += i18n::tr("Путь: %1</p>", "Way: %1</p>").arg(danger_label(r->danger).toHtmlEscaped());
    h += i18n::tr("<p><b>Серебро в час: %1</b></p>", "<p><b>Silver per hour: %1</b></p>")
             .arg(fmt_silver(r->silver_per_hour));
    m_c.detail->setText(h);
}

void RoutesPage::_row_menu(const QPoint& pos)
{
    const QModelIndex at = m_c.table->indexAt(pos);
    const Route* found = at.isValid() ? _route_at(at.row()) : nullptr;
    if (!found)
        return;
    const Route r = *found; // the table may be refilled while the menu is open
    const QString name = r.name.isEmpty() ? r.item_id : r.name;
    QMenu menu(this);
    QAction* copy = menu.addAction(
        i18n::tr(QStringLiteral("📋 Копировать «%1»").arg(name), QStringLiteral("📋 Copy \"%1\"").arg(name)));
    QAction* favorite = menu.addAction(i18n::tr("⭐ В избранное", "⭐ Add to favorites"));
    QAction* buy = menu.addAction(i18n::tr(QStringLiteral("🛒 Купил «%1»…").arg(name),
                                           QStringLiteral("🛒 Bought \"%1\"…").arg(name)));
    QAction* history = menu.addAction(i18n::tr("📜 История предмета", "📜 Item history"));
    // Closing the menu without a choice gives a result equal to none of the actions, and nothing
    // happens. The position is relative to the viewport, not to the table with its headers, and is
    // converted accordingly.
    QAction* chosen = run_menu(menu, m_c.table->viewport()->mapToGlobal(pos));
    if (chosen == copy)
        QApplication::clipboard()->setText(name);
    else if (chosen == favorite)
        guarded(QStringLiteral("Маршруты: не удалось добавить в избранное"), [&] { m_db.favorites().add(r.item_id); });
    else if (chosen == buy)
        _buy(r);
    else if (chosen == history)
        _history(r);
}

void RoutesPage::_buy(const Route& r)
{
    const QString hint = QStringLiteral("%1 → %2").arg(r.buy_market, r.sell_market);
    // An empty result means that no purchase was recorded, so neither the status line nor the
    // signal follows.
    const auto p = record_purchase(this, m_db, flip_of(r), COMMENT, hint);
    if (!p)
        return;
    m_c.status->setText(i18n::tr(QStringLiteral("🛒 В журнал: %1 ×%2 по %3 (%4)"),
                                 QStringLiteral("🛒 To journal: %1 ×%2 at %3 (%4)"))
                            .arg(r.name.isEmpty() ? r.item_id : r.name)
                            .arg(p->quantity)
                            .arg(fmt_silver(p->price), r.buy_market));
    // Tells the listeners that the journal has a new purchase; record_deals sends the same signal
    // once for a whole list.
    emit purchase_added();
}

void RoutesPage::_history(const Route& r)
{
    // The guard covers both the creation and the run of the dialog, so a failure while reading the
    // history is logged under this message.
    guarded(QStringLiteral("Маршруты: не удалось открыть историю"), [&] {
        ItemHistoryDialog dialog(m_db, r.item_id, r.name.isEmpty() ? r.item_id : r.name, this);
        run_modal(dialog);
    });
}

// Plans a purchase from the selected rows, or from all routes in the model when none is selected.
// The routes are copied, so a later computation can refill the table without touching the plan.
// The carrier's limits are read now, so a weight or slot count changed since the last computation
// already applies to the plan.
void RoutesPage::build_purchase()
{
    QList<Route> chosen;
    const QModelIndexList rows = m_c.table->selectionModel()->selectedRows();
    for (const QModelIndex& i : rows)
        if (const Route* r = _route_at(i.row()))
            chosen.append(*r);
    if (rows.isEmpty())
        chosen = m_model->routes();
    const RouteConfig cfg = read_config();
    m_plan = plan_routes(chosen, cfg.carrier, m_c.strategy->currentData().toString(), m_handling);
    // _show_plan needs the routes beside the plan, because it takes the selling market from them.
    m_plan_routes = chosen;
    _show_plan();
    m_c.tabs->setCurrentIndex(1);
}

// Writes m_plan into the table and sums it up below. The selling market is looked up by item id
// among the planned routes, and the cell stays empty if no route of that item has units.
void RoutesPage::_show_plan()
{
    QHash<QString, const Route*> best;
    for (const Route& r : m_plan_routes) {
        // A reference to the map's slot, created as null on first sight of the item, so the
        // assignment below changes the map. Of two routes for one item with a unit profit of 300
        // and 450, the second wins; on a tie the earlier stays. The pointers lead into
        // m_plan_routes, which must not change while this method runs.
        const Route*& b = best[r.item_id];
        if (r.units > 0 && (!b || r.profit > b->profit))
            b = &r;
    }
    QTableWidget* t = m_c.plan_table;
    // Off while filling, for the same reason as in _fill_trips, and on again once each row is
    // complete.
    t->setSortingEnabled(false);
    t->setRowCount(0);
    for (const PlanRow& row : m_plan.plan.rows) {
        const int i = t->rowCount();
        t->insertRow(i);
        const Route* r = best.value(row.item_id);
        t->setItem(i, 0, new QTableWidgetItem(row.name));
        // A row without a quality holds 0 as its number and shows the label of quality 1.
        t->setItem(i, 1, new NumericItem(row.quality.value_or(0), quality_label(row.quality.value_or(1))));
        t->setItem(i, 2, centred(row.city));
        t->setItem(i, 3, centred(r ? r->sell_market : QString()));
        t->setItem(i, 4, new NumericItem(row.qty));
        // The cells hold the raw number beside the formatted text, so that the columns can be
        // ordered by amount.
        t->setItem(i, 5, new NumericItem(row.buy, fmt_silver(row.buy)));
        t->setItem(i, 6, new NumericItem(row.cost, fmt_silver(row.cost)));
        t->setItem(i, 7, new NumericItem(row.weight_total, one_decimal(row.weight_total)));
        auto* profit = new NumericItem(row.profit_total, fmt_silver(row.profit_total));
        profit->setForeground(QColor(Qt::green));
        t->setItem(i, 8, profit);
    }
    t->setSortingEnabled(true);
    const PlanSummary& s = m_plan.plan.summary;
    QString totals = i18n::tr("Потрачено: %1 · Вес: %2 кг · Ожидаемая прибыль: %3 · Время: %4 · Серебро/час: %5",
                              "Spent: %1 · Weight: %2 kg · Expected profit: %3 · Time: %4 · Silver/hour: %5")
                         .arg(fmt_silver(s.spent), one_decimal(s.weight_used), fmt_silver(s.profit),
                              minutes_text(m_plan.minutes), fmt_silver(m_plan.silver_per_hour));
    for (const QString& w : m_plan.plan.warnings)
        totals += QStringLiteral("\n⚠ ") + w;
    m_c.plan_totals->setText(totals);
    m_c.record->setEnabled(!m_plan.plan.rows.isEmpty());
}

// Writes each row of the plan to the journal as a deal of its own and then closes the list to
// further recording.
void RoutesPage::record_deals()
{
    if (m_plan.plan.rows.isEmpty())
        return;
    // Lives outside the guarded block, so the count survives a failure: if the third of five rows
    // throws, the loop ends there and the page reports 2 recorded deals next to the error.
    int written = 0;
    const bool ok = guarded(QStringLiteral("Маршруты: не удалось записать сделки"), [&] {
        for (const PlanRow& row : m_plan.plan.rows) {
            if (m_db.deals().add_deal(QStringLiteral("Основной"), row.item_id, row.name, row.qty, double(row.buy),
                                      row.city, COMMENT) > 0)
                ++written;
        }
    });
    if (!ok)
        dialogs::critical(this, i18n::tr("Сделки", "Deals"),
                          i18n::tr("Записаны не все сделки (подробности в журнале).",
                                   "Not every deal was recorded (details in the log)."));
    m_c.plan_totals->setText(m_c.plan_totals->text() + QLatin1Char('\n') +
                             i18n::tr("📒 Записано сделок: %1", "📒 Deals recorded: %1").arg(written));
    // Also switched off after a partial failure, since a second press would write the first rows
    // again. Building a new purchase list enables it.
    m_c.record->setEnabled(false); // one purchase list is one purchase
    if (written > 0)
        emit purchase_added();
}

// Exports the routes that the table holds, sorted as on screen. The rows are read after the file
// dialog has closed, so they match what the table shows at that point. Giving no path ends the
// export without a message.
void RoutesPage::export_excel()
{
    const QString title = i18n::tr("Экспорт", "Export");
    const QList<Route>& routes = m_model->routes();
    if (routes.isEmpty()) {
        dialogs::information(this, title, i18n::tr("Таблица пуста", "Table is empty"));
        return;
    }
    // The time is written with dashes, because a colon isn't allowed in Windows file names.
    const QString proposed =
        QStringLiteral("KorvaneRoutes_%1.xlsx").arg(m_db.clock().local().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    const QString path = dialogs::save_file_name(this, title, proposed, QStringLiteral("Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    XlsxSheet sheet;
    sheet.name = i18n::tr("Маршруты", "Routes");
    sheet.header = RoutesModel::headers();
    // In the order the table shows them.
    for (int p = 0; p < m_proxy->rowCount(); ++p) {
        const Route* r = _route_at(p);
        if (!r)
            continue;
        QList<XlsxCell> cells;
        for (int c = 0; c < RoutesModel::COLUMN_COUNT; ++c) {
            const QVariant v = RoutesModel::sort_value(*r, c);
            // Decides whether a cell is a number or text. Quality, limit and danger have whole
            // numbers as sort values, but a reader needs their labels, so they are named here; the
            // markets are strings and drop out by type. A buy price of 12345 is thus written as a
            // number that a spreadsheet can add up, not as formatted text.
            const bool number = c != RoutesModel::COL_ITEM && c != RoutesModel::COL_QUALITY &&
                                c != RoutesModel::COL_LIMIT && c != RoutesModel::COL_DANGER &&
                                v.typeId() != QMetaType::QString;
            if (number)
                cells.append(v.toDouble());
            else
                cells.append(RoutesModel::text(*r, c));
        }
        sheet.rows.append(cells);
    }
    std::optional<QString> error;
    try {
        // Failures arrive in two ways, as a returned message or as an exception. Both end up in
        // error, so that the log line and the dialog below serve either case; an empty error means
        // the file was written.
        error = write_xlsx(path, {sheet});
    } catch (const std::exception& e) {
        log_exc(QStringLiteral("Маршруты: сбой экспорта в Excel"));
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        log_warn(QStringLiteral("Маршруты: экспорт в Excel не удался: %s"), *error);
        dialogs::critical(this, title, i18n::tr("Ошибка: %1", "Error: %1").arg(*error));
        return;
    }
    dialogs::information(this, title, i18n::tr("Сохранено:", "Saved:") + QLatin1Char('\n') + path);
}

} // namespace korvane
