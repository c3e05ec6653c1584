/*
 * Turns the finds of the last scan into a purchase plan. calculate() reads the form, filters the
 * flips into m_pool, leaves out what m_excluded holds, plans the rest and fills the table and the
 * cards, plus the raid tree when its tab is open. The context menu of both views changes
 * m_excluded and m_forced and calls calculate() again, so these sets steer later plans until they
 * are reset. Profiles store and restore only the character's part of the form, such as slots,
 * weight, mount and buy city. _build() must run before anything else that touches m_ui.
 */
#include "planner/page/planner_page.h"

#include "base/i18n.h"
#include "planner/planner_model.h"
#include "reference/data.h"
#include "reference/weights.h"
#include "storage/database.h"
#include "ui/dialogs.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// The name column carries the item id under Qt::UserRole: _show_plan() stores it and the context
// menu reads it back. Sorting moves a cell together with its row, so the id still fits the row
// clicked, which a row number into the plan would not.
constexpr int ITEM_COL = 1;
// The text that means no profile. reload() puts it at index 0, _load_profile() ignores it and
// _save_profile() offers an empty name in its place.
const QString NO_PROFILE = QStringLiteral("—");
// What best_candidates reads of a flip.
const QStringList CANDIDATE_COLUMNS{QStringLiteral("item_id"), QStringLiteral("name"),   QStringLiteral("city"),
                                    QStringLiteral("quality"), QStringLiteral("buy"),    QStringLiteral("profit"),
                                    QStringLiteral("roi"),     QStringLiteral("volume"), QStringLiteral("age_min")};

// A free text field: nothing is checked while typing, calculate() parses the text and reports a
// bad amount. The fixed width makes minimum and maximum both 110, which is how place() in _build()
// recognises such a field.
QLineEdit* amount_edit(const QString& value, QWidget* parent)
{
    auto* edit = new QLineEdit(value, parent);
    edit->setFixedWidth(110);
    return edit;
}

// Mount and bag entries show what they add; the key is the entry's data.
void fill_carry_combo(QComboBox* combo, const QList<QPair<QString, double>>& table)
{
    for (const auto& [key, kg] : table) {
        const QString text = kg > 0 ? i18n::tr("{mount} (+{kg} кг)", "{mount} (+{kg} kg)")
                                          .replace(QLatin1String("{mount}"), carry_label(key))
                                          .replace(QLatin1String("{kg}"), fmt_fixed(kg, 0))
                                    : carry_label(key);
        // The key goes in as data beside a text that depends on the language. carry_capacity()
        // gets the key and _load_profile() searches by it, so a stored mount or bag is found
        // whichever language is shown.
        combo->addItem(text, key);
    }
}

// A profile's name is the player's own and may be of any length: it must not push the row's
// buttons out of the window; the open list still shows it whole.
QComboBox* narrow_combo(QWidget* parent, int chars)
{
    auto* combo = new QComboBox(parent);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(chars);
    return combo;
}

} // namespace

PlannerPage::PlannerPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    // The order is fixed: reload() fills a list that _build() creates. It also blocks that list's
    // signals, so opening the page loads no profile and the form keeps its defaults.
    _build();
    reload();
}

void PlannerPage::_build()
{
    auto* root = new QVBoxLayout(this);

    root->addWidget(h1_label(
        i18n::tr("🧮 Планировщик закупок (Smart Buy Planner)", "🧮 Smart Buy Planner"), this));
    auto* hint =
        dim_label(i18n::tr("Подбирает оптимальную закупку из находок ПОСЛЕДНЕГО скана под бюджет, слоты и вес. "
                           "Сначала запусти сканирование.",
                           "Builds the optimal purchase from the LAST scan results within your budget, slots "
                           "and weight. Run a scan first."),
                  this);
    hint->setWordWrap(true);
    // The hint, the form and the cards fold away: on a laptop screen they left the table 5 rows.
    auto* fold = new FoldPanel(&m_db, QStringLiteral("planner"),
                               i18n::tr("Параметры и итоги закупки", "Purchase settings and totals"), this);
    root->addWidget(fold);
    fold->content_layout()->addWidget(hint);

    auto* panel = new QFrame(this);
    panel->setProperty("class", QStringLiteral("card"));
    auto* panel_column = new QVBoxLayout(panel);
    // The profile row stands above the grid: a list with two buttons beside it takes more than
    // a grid column can have at the usual window width.
    auto* profile_row = new QHBoxLayout;
    panel_column->addLayout(profile_row);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6); // the four columns fit a 1600 px screen beside the navigation
    panel_column->addLayout(grid);
    fold->content_layout()->addWidget(panel);

    Controls& ui = m_ui;
    ui.profile = narrow_combo(panel, 16);
    ui.save = new QPushButton(i18n::tr("Сохранить", "Save"), panel);
    ui.save->setToolTip(i18n::tr("Сохранить текущие параметры как профиль", "Save current settings as a profile"));
    ui.remove = new QPushButton(i18n::tr("Удалить", "Delete"), panel);
    ui.remove->setToolTip(i18n::tr("Удалить выбранный профиль", "Delete the selected profile"));
    profile_row->addWidget(dim_label(i18n::tr("Профиль", "Profile"), panel));
    profile_row->addWidget(ui.profile);
    profile_row->addWidget(ui.save);
    profile_row->addWidget(ui.remove);
    profile_row->addStretch(1);

    // The choices of the first column show each of their entries whole once chosen.
    const auto wide_combo = [panel] {
        auto* combo = new QComboBox(panel);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return combo;
    };
    ui.budget = amount_edit(QStringLiteral("1000000"), panel);
    ui.reserve = amount_edit(QStringLiteral("0"), panel);
    ui.strategy = wide_combo();
    // calculate() passes on the key held as data, not the label.
    for (const auto& [label, key] : strategies())
        ui.strategy->addItem(label, key);

    ui.mount = wide_combo();
    fill_carry_combo(ui.mount, MOUNTS());
    ui.bag = wide_combo();
    fill_carry_combo(ui.bag, BAGS());
    ui.base = new QDoubleSpinBox(panel);
    ui.base->setDecimals(0);
    ui.base->setRange(0, 10000);
    ui.base->setValue(BASE_CARRY_DEFAULT);
    ui.base->setToolTip(
        i18n::tr("Вместимость персонажа без маунта и сумки", "Character capacity without mount and bag"));
    ui.max_weight = new QDoubleSpinBox(panel);
    ui.max_weight->setDecimals(0);
    ui.max_weight->setRange(0, 100000);
    ui.max_weight->setValue(BASE_CARRY_DEFAULT);
    ui.max_weight->setToolTip(
        i18n::tr("Итог: база + маунт + сумка. Значения маунтов/сумок приблизительные — можно поправить вручную. "
                 "0 — без ограничения по весу",
                 "Total: base + mount + bag. Mount/bag values are approximate — you can adjust them manually. "
                 "0 — no weight limit"));

    ui.buy_city = wide_combo();
    // Must stay at index 0: calculate() filters by city only for an index above 0, whatever
    // language this text is in.
    ui.buy_city->addItem(i18n::tr("Все города", "All cities"));
    ui.buy_city->addItems(SCAN_CITIES());
    ui.buy_city->setToolTip(
        i18n::tr("Закупка планируется только в выбранном городе", "Purchase is planned only in the selected city"));
    ui.slot_count = new QSpinBox(panel);
    ui.slot_count->setRange(1, 999);
    ui.slot_count->setValue(48);
    ui.max_same = new QSpinBox(panel);
    ui.max_same->setRange(1, 999);
    ui.max_same->setValue(3);
    ui.min_roi = amount_edit(QStringLiteral("5"), panel);

    ui.min_profit = amount_edit(QStringLiteral("2500"), panel);
    ui.people = new QSpinBox(panel);
    ui.people->setRange(2, 50);
    ui.people->setValue(3);
    ui.people->setToolTip(
        i18n::tr("Для вкладки «Рейд»: лимиты веса и слотов умножаются на число людей",
                 "For the \"Raid\" tab: weight and slot limits are multiplied by the number of people"));
    ui.calculate =
        new QPushButton(i18n::tr("🧮  Рассчитать закупку", "🧮  Calculate purchase"), panel);
    ui.calculate->setObjectName(QStringLiteral("primary"));

    // Each pair takes two grid columns, the label in pair * 2 and the control to its right: pair 2
    // uses columns 4 and 5. Pairs 0 to 3 thus fill columns 0 to 7 and leave column 8 for the
    // stretch below.
    const auto place = [&](int row, int pair, const QString& label, QWidget* control) {
        grid->addWidget(dim_label(label, panel), row, pair * 2);
        // A fixed-width field placed without an alignment would cap its whole column at its width.
        const bool fixed_width = control->minimumWidth() == control->maximumWidth();
        grid->addWidget(control, row, pair * 2 + 1, fixed_width ? Qt::AlignLeft : Qt::Alignment());
    };
    // Columns by kind: the choices, the money, the room, the raid.
    place(0, 0, i18n::tr("Стратегия", "Strategy"), ui.strategy);
    place(1, 0, i18n::tr("Маунт", "Mount"), ui.mount);
    place(2, 0, i18n::tr("Сумка", "Bag"), ui.bag);
    place(3, 0, i18n::tr("Город закупки", "Buy city"), ui.buy_city);
    place(0, 1, i18n::tr("Бюджет", "Budget"), ui.budget);
    place(1, 1, i18n::tr("Мин. остаток", "Min. reserve"), ui.reserve);
    place(2, 1, i18n::tr("Мин. прибыль/шт", "Min. profit/ea"), ui.min_profit);
    place(3, 1, i18n::tr("Мин. ROI %", "Min. ROI %"), ui.min_roi);
    place(0, 2, i18n::tr("База, кг", "Base, kg"), ui.base);
    place(1, 2, i18n::tr("Макс. вес, кг", "Max. weight, kg"), ui.max_weight);
    place(2, 2, i18n::tr("Слоты", "Slots"), ui.slot_count);
    place(3, 2, i18n::tr("Макс. одинаковых", "Max. identical"), ui.max_same);
    place(0, 3, i18n::tr("Человек в рейде", "People in raid"), ui.people);
    // Spans both columns of pair 3, whose only other entry is the raid size in row 0.
    grid->addWidget(ui.calculate, 3, 6, 1, 2);
    ui.amount_error = new QLabel(panel);
    ui.amount_error->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(RED)));
    ui.amount_error->setWordWrap(true);
    ui.amount_error->hide();
    // Sits under the money and room pairs, columns 2 to 5, and stays hidden until calculate()
    // refuses an amount.
    grid->addWidget(ui.amount_error, 4, 2, 1, 4);
    grid->setColumnStretch(8, 1); // a wide window leaves its spare width after the controls

    auto* cards = new QHBoxLayout;
    ui.spent = new Card(i18n::tr("Потрачено", "Spent"), QStringLiteral("—"), QString::fromLatin1(GOLD), this);
    ui.left = new Card(i18n::tr("Остаток", "Remaining"), QStringLiteral("—"), {}, this);
    ui.slot_card = new Card(i18n::tr("Слоты", "Slots"), QStringLiteral("—"), {}, this);
    ui.weight = new Card(i18n::tr("Вес", "Weight"), QStringLiteral("—"), {}, this);
    ui.profit = new Card(i18n::tr("Ожидаемая прибыль", "Expected profit"), QStringLiteral("—"),
                         QString::fromLatin1(GREEN), this);
    ui.roi = new Card(i18n::tr("ROI закупки", "Purchase ROI"), QStringLiteral("—"), {}, this);
    for (Card* card : {ui.spent, ui.left, ui.slot_card, ui.weight, ui.profit, ui.roi})
        cards->addWidget(card);
    fold->content_layout()->addLayout(cards);

    ui.tabs = new QTabWidget(this);
    ui.table = make_table(plan_headers(), ITEM_COL, 230, ui.tabs);
    // Without a sort column the rows keep the order in which plan_purchase() returned them. Once
    // the user has clicked a header, the next plan is sorted by that column too, because
    // _show_plan() turns sorting back on.
    keep_fill_order(ui.table);
    ui.table->setIconSize(QSize(32, 32));
    ui.table->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.tabs->addTab(ui.table, i18n::tr("👤 Соло", "👤 Solo"));
    ui.raid = new QTreeWidget(ui.tabs);
    ui.raid->setHeaderLabels({i18n::tr("Игрок / Предмет", "Player / Item"), i18n::tr("Город", "City"),
                              i18n::tr("Кол-во", "Qty"), i18n::tr("Цена", "Price"), i18n::tr("Стоимость", "Cost"),
                              i18n::tr("Вес", "Weight"), i18n::tr("Прибыль", "Profit")});
    // Centred amounts in a stretched last column would drift to the window's edge.
    ui.raid->header()->setStretchLastSection(false);
    // The mode for all sections has to come first, as the call for section 0 then overrides it for
    // the names alone.
    ui.raid->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The names take what the figures leave, so the tree fills the tab's width.
    ui.raid->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui.raid->header()->setMinimumSectionSize(90);
    ui.raid->setColumnWidth(0, 320);
    // Rows as tall as the plan table's, not the tree's cramped default.
    ui.raid->setStyleSheet(QStringLiteral("QTreeView::item { padding: 5px 2px; }"));
    ui.raid->setAlternatingRowColors(true);
    ui.raid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The raid tab must stay at index 1: calculate() compares the current index with 1 to choose
    // raid mode, so a tab inserted before this one would change what that test means.
    ui.tabs->addTab(ui.raid, i18n::tr("👥 Рейд", "👥 Raid"));
    root->addWidget(ui.tabs, 1);

    ui.warning = dim_label(QString(), this);
    ui.warning->setWordWrap(true);
    root->addWidget(ui.warning);

    // Signals are connected last, after the lists are filled and the defaults set, so none of that
    // runs a handler. The buttons and the profile list go through guarded(), which logs an
    // exception and does not let it leave a Qt slot.
    connect(ui.calculate, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("расчёт закупки"), [this] { calculate(); }); });
    connect(ui.mount, &QComboBox::currentIndexChanged, this, &PlannerPage::_update_capacity);
    connect(ui.bag, &QComboBox::currentIndexChanged, this, &PlannerPage::_update_capacity);
    connect(ui.base, &QDoubleSpinBox::valueChanged, this, &PlannerPage::_update_capacity);
    connect(ui.profile, &QComboBox::currentTextChanged, this,
            [this](const QString& name) { guarded(QStringLiteral("загрузка профиля"), [&] { _load_profile(name); }); });
    connect(ui.save, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("сохранение профиля"), [this] { _save_profile(); }); });
    connect(ui.remove, &QPushButton::clicked, this,
            [this] { guarded(QStringLiteral("удаление профиля"), [this] { _delete_profile(); }); });
    // For a scrolling view Qt reports the position in viewport coordinates. rowAt() takes it as it
    // is, and the viewport does the mapping to the screen; mapping from the table itself would
    // shift the menu by the height of the header. Below the last row rowAt() gives -1 and no menu
    // opens.
    connect(ui.table, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const int row = m_ui.table->rowAt(pos.y());
        const QTableWidgetItem* cell = row < 0 ? nullptr : m_ui.table->item(row, ITEM_COL);
        if (cell)
            open_replacement_menu(cell->data(Qt::UserRole).toString(), m_ui.table->viewport()->mapToGlobal(pos));
    });
    // Only the item rows under a player carry an id. A player's own row and the line about
    // undistributed units yield an empty text, for which open_replacement_menu() shows nothing.
    connect(ui.raid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QTreeWidgetItem* item = m_ui.raid->itemAt(pos);
        if (item)
            open_replacement_menu(item->data(0, Qt::UserRole).toString(), m_ui.raid->viewport()->mapToGlobal(pos));
    });
}

// Rebuilds the profile list from the database and selects the earlier name again. The signals are
// blocked meanwhile: clearing and refilling the list changes its current text, and each such
// change could load a profile over what the user has typed.
void PlannerPage::reload()
{
    const QString current = m_ui.profile->currentText();
    const QSignalBlocker block(m_ui.profile);
    m_ui.profile->clear();
    m_ui.profile->addItem(NO_PROFILE);
    for (const Profile& profile : m_db.profiles().all())
        m_ui.profile->addItem(profile.name);
    // A name that is gone gives -1 and falls back to the first entry. The form keeps its values,
    // since no signal goes out.
    const int again = m_ui.profile->findText(current);
    m_ui.profile->setCurrentIndex(again < 0 ? 0 : again);
}

// Recomputes the maximum weight whenever base, mount or bag changes, and so replaces a figure
// typed by hand. To keep a figure of their own, users have to enter it after choosing these three.
void PlannerPage::_update_capacity()
{
    m_ui.max_weight->setValue(
        carry_capacity(m_ui.base->value(), m_ui.mount->currentData().toString(), m_ui.bag->currentData().toString()));
}

// Copies a stored profile into the form. It runs when the list's text changes and, through
// _select_profile(), when the selected profile is saved again. The first entry and a name the
// database does not return leave the form alone. Budget, reserve, strategy, the profit and ROI
// limits, the limit of identical items and the raid size are not restored and keep their values.
// Nothing is planned here; that waits for calculate().
void PlannerPage::_load_profile(const QString& name)
{
    if (name == NO_PROFILE || name.isEmpty())
        return;
    const std::optional<Profile> profile = m_db.profiles().get(name);
    if (!profile)
        return;
    const Profile& p = *profile;
    // A missing count arrives as 0, which the field's range of 1 to 999 raises to 1.
    m_ui.slot_count->setValue(int(p.slot_count.value_or(0)));
    // Mount, bag and base come as stored, without adding them up again: the stored maximum
    // weight, set last, may be one the user typed.
    const QSignalBlocker block_mount(m_ui.mount);
    const QSignalBlocker block_bag(m_ui.bag);
    const QSignalBlocker block_base(m_ui.base);
    const int mount = m_ui.mount->findData(p.transport.value_or(QString()));
    // A key the list does not hold gives -1, and the current choice stays.
    if (mount >= 0)
        m_ui.mount->setCurrentIndex(mount);
    const int bag = m_ui.bag->findData(p.bag.value_or(QString()));
    if (bag >= 0)
        m_ui.bag->setCurrentIndex(bag);
    // Without a stored base the field keeps its present value, unlike the slot count and the
    // maximum weight, which fall back to 0.
    if (p.base_carry)
        m_ui.base->setValue(*p.base_carry);
    // A profile saved in the other language names the city list's first entry in that
    // language; no entry has that text, so the selection stays.
    const QString city = p.buy_city.value_or(QString());
    const int city_index = city.isEmpty() ? -1 : m_ui.buy_city->findText(city);
    if (city_index >= 0)
        m_ui.buy_city->setCurrentIndex(city_index);
    // A missing weight becomes 0, which by the field's tooltip means no weight limit.
    m_ui.max_weight->setValue(p.max_weight.value_or(0));
}

// Selects a profile and sees to it that its values are loaded. A new index makes the list emit
// currentTextChanged, whose handler does the loading. When the entry is selected already, as after
// saving under the same name, Qt emits nothing and the direct call takes over. An unknown name
// ends at the first entry.
void PlannerPage::_select_profile(const QString& name)
{
    const int index = m_ui.profile->findText(name);
    if (index == m_ui.profile->currentIndex())
        _load_profile(name); // no change of text to load it
    else
        m_ui.profile->setCurrentIndex(index < 0 ? 0 : index);
}

// Asks for a name, stores the character's fields under it and selects the result. Without an
// answer, or with blanks only, nothing is stored. The name is trimmed first, so one typed with a
// trailing space does not become a second profile.
void PlannerPage::_save_profile()
{
    const QString current = m_ui.profile->currentText();
    const std::optional<QString> answer = dialogs::text_input(this, i18n::tr("Профиль персонажа", "Character profile"),
                                                              i18n::tr("Название профиля:", "Profile name:"),
                                                              current == NO_PROFILE ? QString() : current);
    if (!answer || answer->trimmed().isEmpty())
        return;
    const QString name = answer->trimmed();
    // Saves the key held as data, because _load_profile() searches by key. The fixed text serves
    // when the list has no selection, index -1; the bag below follows the same rule.
    const QString mount =
        m_ui.mount->currentIndex() >= 0 ? m_ui.mount->currentData().toString() : QStringLiteral("Без маунта");
    const QString bag =
        m_ui.bag->currentIndex() >= 0 ? m_ui.bag->currentData().toString() : QStringLiteral("Без сумки");
    // The premium flag comes from the settings, true when unset, since this page has no field for
    // it. The buy city goes in as its shown text, because _load_profile() looks it up by text.
    m_db.profiles().save(name, m_db.settings().get(QStringLiteral("premium"), true).toBool(), m_ui.slot_count->value(),
                         mount, m_ui.max_weight->value(), QStringLiteral("Lymhurst"), bag, m_ui.buy_city->currentText(),
                         m_ui.base->value());
    // The list has to hold the new name before _select_profile() searches for it; the other way
    // round the search would fail and the selection would drop to the first entry.
    reload();
    _select_profile(name);
}

// Removes the selected profile once the user confirms. Index 0 is the entry for no profile and -1
// means no selection, so both lead only to the hint. The form keeps the removed profile's values.
void PlannerPage::_delete_profile()
{
    const QString name = m_ui.profile->currentText();
    if (name.isEmpty() || m_ui.profile->currentIndex() <= 0) {
        dialogs::information(
            this, i18n::tr("Профиль", "Profile"),
            i18n::tr("Выбери профиль в списке, чтобы удалить его.", "Select a profile in the list to delete it."));
        return;
    }
    if (!dialogs::question(
            this, i18n::tr("Удаление профиля", "Delete profile"),
            i18n::tr("Удалить профиль «{name}»?", "Delete profile \"{name}\"?").replace(QLatin1String("{name}"), name)))
        return;
    m_db.profiles().remove(name);
    reload();
    m_ui.profile->setCurrentIndex(0);
}

// Plans a purchase from the form and shows it. With an empty scan or a bad amount it returns
// before m_pool, m_plan_ids and the two views are touched, so the earlier plan stays on show and
// its menus still match it. The tab open at this moment decides whether the plan is for one person
// or for the raid.
void PlannerPage::calculate()
{
    const Rows flips = m_db.scans().last_scan_flips(CANDIDATE_COLUMNS);
    if (flips.isEmpty()) {
        dialogs::information(this, i18n::tr("Планировщик", "Planner"),
                             i18n::tr("Нет данных: сначала запусти сканирование.", "No data: run a scan first."));
        return;
    }

    // A budget of -1 000 or of "abc" used to plan on it ("Remaining -1 000", or a plan of 0).
    struct Amount {
        QLineEdit* field;
        QString name;
        bool at_least_zero;
        double* into;
    };
    // Must outlive the table below, which holds pointers to its fields; the loop writes the parsed
    // values through them.
    PlanParams params;
    // Only budget and reserve must not be negative. The limits for profit and ROI may be: -5 in
    // the ROI field is accepted and passed on.
    const Amount amounts[] = {
        {m_ui.budget, i18n::tr("Бюджет", "Budget"), true, &params.budget},
        {m_ui.reserve, i18n::tr("Мин. остаток", "Min. reserve"), true, &params.reserve},
        {m_ui.min_profit, i18n::tr("Мин. прибыль/шт", "Min. profit/ea"), false, &params.min_profit},
        {m_ui.min_roi, i18n::tr("Мин. ROI %", "Min. ROI %"), false, &params.min_roi},
    };
    // Stops at the first bad field in table order: with "abc" as the budget and -1 as the reserve,
    // only the budget is named and focused. The values parsed so far are dropped with params.
    for (const Amount& a : amounts) {
        const std::optional<double> value = parse_amount(a.field->text());
        if (!value || (a.at_least_zero && *value < 0)) {
            m_ui.amount_error->setText(
                (value ? i18n::tr("%1: не меньше 0 — расчёт не выполнен", "%1: 0 or more — nothing was planned")
                       : i18n::tr("%1: введите число — расчёт не выполнен", "%1: enter a number — nothing was planned"))
                    .arg(a.name));
            m_ui.amount_error->show();
            a.field->setFocus();
            return;
        }
        *a.into = *value;
    }
    m_ui.amount_error->hide();
    params.slot_limit = m_ui.slot_count->value();
    params.max_weight = m_ui.max_weight->value();
    params.max_same = m_ui.max_same->value();
    params.strategy = m_ui.strategy->currentData().toString();

    CandidateFilter filter;
    if (m_ui.buy_city->currentIndex() > 0)
        filter.city = m_ui.buy_city->currentText();
    filter.min_profit = params.min_profit;
    filter.min_roi = params.min_roi;
    const QList<Candidate> best = best_candidates(flips, filter);

    // A raid is planned as one pooled purchase: 48 slots and 500 kg each for 3 people become 144
    // slots and 1500 kg. The figures for one person are kept aside for distribute_raid(). A weight
    // of 0, meaning no limit, is still 0 after the multiplication. The budget is not multiplied,
    // so it is the sum for the whole group.
    const bool raid_mode = m_ui.tabs->currentIndex() == 1;
    const int members = raid_mode ? m_ui.people->value() : 1;
    const int per_slots = params.slot_limit;
    const double per_weight = params.max_weight;
    params.slot_limit = per_slots * members;
    params.max_weight = per_weight * members;

    // Kept as it was before the exclusions: the menu looks up the clicked item here and hands the
    // pool to replacement_alternatives(), which receives the exclusions separately.
    m_pool = best;
    QList<Candidate> candidates;
    candidates.reserve(best.size());
    for (const Candidate& c : best) {
        // Goes by item id alone, so an excluded item drops out for every city and quality at once.
        if (!m_excluded.contains(c.item_id))
            candidates.append(c);
    }
    params.forced = m_forced;

    const PlanResult result = plan_purchase(candidates, params);
    // Rebuilt with each plan, so the menu can tell replacement_alternatives() what is being bought
    // already.
    m_plan_ids.clear();
    for (const PlanRow& row : result.rows)
        m_plan_ids.insert(row.item_id);

    // Tests best, not candidates: exclusions can empty the second list although the filters did
    // find something. The number of exclusions is passed on its own.
    _show_plan(result, planner_warnings(result.warnings, best.isEmpty(), filter.city, int(m_excluded.size())));
    // The table and the cards are filled in both modes, in raid mode with the group's whole
    // purchase. Only this step splits it among the members, against the limits of one person.
    if (raid_mode)
        _show_raid(distribute_raid(result.rows, members, per_weight, per_slots), per_weight);
}

void PlannerPage::_show_plan(const PlanResult& result, const QStringList& warnings)
{
    AlignedTable* table = m_ui.table;
    // With sorting on, setting a cell in the sort column could move its row at once, and the
    // following setItem() calls for r would land in another row. Sorting therefore returns only
    // after the last cell.
    table->setSortingEnabled(false);
    // Going down to 0 rows deletes the cells of the previous plan before the new count is set.
    table->setRowCount(0);
    table->setRowCount(int(result.rows.size()));
    const QColor gold(QString::fromLatin1(GOLD));
    for (int r = 0; r < result.rows.size(); ++r) {
        const PlanRow& row = result.rows.at(r);
        table->setItem(r, 0, icon_item(m_db, row.item_id));
        auto* name = new QTableWidgetItem(row.name);
        name->setData(Qt::UserRole, row.item_id);
        table->setItem(r, ITEM_COL, name);
        // An unknown quality shows a dash but still hands over the number 0.
        table->setItem(
            r, 2,
            new NumericItem(row.quality.value_or(0), row.quality ? quality_label(*row.quality) : QStringLiteral("—")));
        table->setItem(r, 3, centred(row.city));
        table->setItem(r, 4, new NumericItem(row.qty, QString::number(row.qty)));
        table->setItem(r, 5, new NumericItem(row.buy, fmt_silver(row.buy)));
        table->setItem(r, 6, new NumericItem(row.cost, fmt_silver(row.cost)));
        table->setItem(r, 7, new NumericItem(row.weight_total, fmt_fixed(row.weight_total, 1)));
        table->setItem(r, 8, new NumericItem(row.qty, QString::number(row.qty)));
        auto* profit = new NumericItem(row.profit_total, fmt_silver(row.profit_total));
        profit->setForeground(QColor(Qt::green));
        table->setItem(r, 9, profit);
        table->setItem(r, 10, new NumericItem(row.profit_kg, fmt_silver(row.profit_kg)));
        table->setItem(r, 11, new NumericItem(row.roi, fmt_fixed(row.roi, 1)));
        auto* score = new NumericItem(row.score, fmt_fixed(row.score, 0));
        score->setForeground(gold);
        table->setItem(r, 12, score);
    }
    table->setSortingEnabled(true);

    const PlanSummary& s = result.summary;
    m_ui.spent->set_value(fmt_silver(s.spent), QString::fromLatin1(GOLD));
    m_ui.left->set_value(fmt_silver(s.left));
    m_ui.slot_card->set_value(QStringLiteral("%1 / %2").arg(s.slots_used).arg(s.slot_limit));
    // With no limit the card shows the used weight alone, since a text like "120 / 0 kg" would
    // read as an overload.
    m_ui.weight->set_value(
        s.max_weight > 0
            ? i18n::tr("{used} / {max} кг", "{used} / {max} kg")
                  .replace(QLatin1String("{used}"), fmt_fixed(s.weight_used, 0))
                  .replace(QLatin1String("{max}"), fmt_fixed(s.max_weight, 0))
            : i18n::tr("{used} кг", "{used} kg").replace(QLatin1String("{used}"), fmt_fixed(s.weight_used, 0)));
    m_ui.profit->set_value(fmt_silver(s.profit), QString::fromLatin1(GREEN));
    m_ui.roi->set_value(fmt_fixed(s.roi, 1) + QStringLiteral("%  •  Score ") + fmt_fixed(s.avg_score, 1));

    QStringList lines;
    for (const QString& w : warnings)
        lines << QStringLiteral("⚠ ") + w;
    // Without warnings this sets an empty text, which clears what the previous plan left here.
    m_ui.warning->setText(lines.join(QLatin1Char('\n')));
}

// Rebuilds the tree: a bold row with the totals for each member, that member's items below it, and
// a red last line when units are left over. per_weight is the limit of one person, so a load reads
// like "412.5 / 500"; with 0 only the load is shown.
void PlannerPage::_show_raid(const RaidResult& raid, double per_weight)
{
    QTreeWidget* tree = m_ui.raid;
    tree->clear();
    const QColor gold(QString::fromLatin1(GOLD));
    const QColor green(QString::fromLatin1(GREEN));
    for (int m = 0; m < raid.members.size(); ++m) {
        const RaidMember& member = raid.members.at(m);
        auto* head = new QTreeWidgetItem(tree);
        head->setText(0, QStringLiteral("👤 ") +
                             i18n::tr("Игрок {i}   ({slots} слотов)", "Player {i}   ({slots} slots)")
                                 .replace(QLatin1String("{i}"), QString::number(m + 1))
                                 .replace(QLatin1String("{slots}"), QString::number(member.slots_used)));
        head->setText(4, fmt_silver(member.cost));
        QString load = fmt_fixed(member.load, 1);
        if (per_weight > 0)
            load += QStringLiteral(" / ") + fmt_fixed(per_weight, 0);
        head->setText(5, load);
        head->setText(6, fmt_silver(member.profit));
        QFont bold = head->font(0);
        bold.setBold(true);
        head->setFont(0, bold);
        head->setForeground(0, gold);
        head->setForeground(6, green);
        for (int col = 1; col < 7; ++col)
            head->setTextAlignment(col, Qt::AlignCenter);

        for (const RaidItem& it : items_by_amount(member)) {
            auto* child = new QTreeWidgetItem(head);
            QString name = it.name;
            if (it.quality)
                name += QStringLiteral("  ·  Q") + QString::number(*it.quality);
            child->setText(0, name);
            // Stored in column 0 because the menu handler reads that column, whichever one was
            // clicked.
            child->setData(0, Qt::UserRole, it.item_id);
            child->setText(1, it.city);
            child->setText(2, QString::number(it.qty));
            child->setText(3, fmt_silver(it.buy));
            // The item holds figures per piece, so the row multiplies them: 3 pieces at 1200 with
            // a profit of 400 each show a cost of 3600 and a profit of 1200.
            child->setText(4, fmt_silver(it.buy * it.qty));
            child->setText(5, fmt_fixed(it.weight * static_cast<double>(it.qty), 1));
            child->setText(6, fmt_silver(it.unit_profit * it.qty));
            child->setForeground(6, green);
            for (int col = 1; col < 7; ++col)
                child->setTextAlignment(col, Qt::AlignCenter);
        }
        // Expanding works only for an item that is already in a tree, which creating it with the
        // tree as parent ensures; the same holds for the spanned line below.
        head->setExpanded(true);
    }
    if (!raid.leftover.isEmpty()) {
        auto* rest = new QTreeWidgetItem(tree);
        rest->setText(0, i18n::tr("⚠ Не распределено единиц: {n} — не хватает веса/слотов у участников",
                                  "⚠ Undistributed units: {n} — participants lack weight/slots")
                             .replace(QLatin1String("{n}"), QString::number(raid.leftover.size())));
        rest->setForeground(0, QColor(QString::fromLatin1(RED)));
        rest->setFirstColumnSpanned(true); // the sentence is longer than the name column
    }
}

// Builds the menu for one item, waits for the choice and turns it into a change of m_excluded and
// m_forced, followed by a new plan. Copying the name or closing the menu changes neither set and
// plans nothing.
void PlannerPage::open_replacement_menu(const QString& item_id, const QPoint& global_pos)
{
    if (item_id.isEmpty())
        return;
    QMenu menu(this);
    // Points into m_pool and may be used only until the menu opens: a calculate() during the
    // menu's event loop would replace the pool. An item not found there gets a menu without the
    // title line and the copy entry.
    const Candidate* self = nullptr;
    for (const Candidate& c : m_pool) {
        if (c.item_id == item_id) {
            self = &c;
            break;
        }
    }
    QAction* copy = nullptr;
    QString name; // kept by value: the menu runs an event loop of its own
    if (self) {
        name = self->name;
        menu.addAction(i18n::tr("{name} — {city}, закуп {price}", "{name} — {city}, buy {price}")
                           .replace(QLatin1String("{name}"), self->name)
                           .replace(QLatin1String("{city}"), self->city)
                           .replace(QLatin1String("{price}"), fmt_silver(self->buy)))
            ->setEnabled(false);
        copy = menu.addAction(i18n::tr("📋 Копировать название", "📋 Copy name"));
        menu.addSeparator();
    }

    // Ties each submenu action to the item it would bring in. The ids are held by value, so they
    // do not depend on m_pool once the menu is open.
    QHash<QAction*, QString> replacements;
    const QList<Candidate> alternatives = replacement_alternatives(m_pool, item_id, m_plan_ids, m_excluded);
    if (!alternatives.isEmpty()) {
        QMenu* sub = menu.addMenu(i18n::tr("🔁 Заменить на…", "🔁 Replace with…"));
        for (const Candidate& alt : alternatives) {
            const QString text = i18n::tr("{name} — {city}: {price}, +{profit}/шт, ROI {roi}%",
                                          "{name} — {city}: {price}, +{profit}/ea, ROI {roi}%")
                                     .replace(QLatin1String("{name}"), alt.name)
                                     .replace(QLatin1String("{city}"), alt.city)
                                     .replace(QLatin1String("{price}"), fmt_silver(alt.buy))
                                     .replace(QLatin1String("{profit}"), fmt_silver(alt.unit_profit))
                                     .replace(QLatin1String("{roi}"), fmt_fixed(alt.roi, 0));
            replacements.insert(sub->addAction(text), alt.item_id);
        }
    } else {
        menu.addAction(i18n::tr("Нет свободных альтернатив в скане", "No free alternatives in the scan"))
            ->setEnabled(false);
    }
    QAction* remove =
        menu.addAction(i18n::tr("🚫 Убрать из плана (цена не сходится)", "🚫 Remove from plan (price mismatch)"));
    QAction* reset = nullptr;
    if (!m_excluded.isEmpty() || !m_forced.isEmpty()) {
        menu.addSeparator();
        // The number counts exclusions. Replacing A with B and then B with C leaves A and B
        // excluded and C forced, shown as 2.
        reset = menu.addAction(i18n::tr("↩ Сбросить замены ({n})", "↩ Reset replacements ({n})")
                                   .replace(QLatin1String("{n}"), QString::number(m_excluded.size())));
    }

    QAction* chosen = run_menu(menu, global_pos);
    if (!chosen)
        return;
    // copy and reset are null when their entries were not added. The null check above comes first,
    // so a closed menu cannot match either of them.
    if (chosen == copy) {
        QApplication::clipboard()->setText(name);
        return;
    }
    if (chosen == remove) {
        // The item leaves m_forced as it enters m_excluded; otherwise a former replacement would
        // be demanded and barred at the same time.
        m_excluded.insert(item_id);
        m_forced.remove(item_id);
    } else if (chosen == reset) {
        m_excluded.clear();
        m_forced.clear();
    } else if (const auto it = replacements.constFind(chosen); it != replacements.constEnd()) {
        // A replacement is an exclusion of the old item plus a demand for the new one, which
        // reaches plan_purchase() through params.forced.
        m_excluded.insert(item_id);
        m_forced.remove(item_id);
        m_forced.insert(*it);
    } else {
        return;
    }
    // Reads the whole form anew, so edits made since the last calculation count as well. If an
    // amount is invalid the old plan stays on show, but the choice remains in the sets and applies
    // to the next calculation that succeeds.
    guarded(QStringLiteral("пересчёт закупки"), [this] { calculate(); });
}

} // namespace korvane
