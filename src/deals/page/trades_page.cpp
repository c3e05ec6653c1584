/*
 * Builds the deal journal page and runs its actions: a purchase form, total cards, and three views
 * of which one is visible at a time (sortable table, tree by day, unmatched market mails).
 * reload() refreshes the mails, the name list and the characters, then has the journal read,
 * either at once or by a background reader. The result is a shared read-only snapshot, which
 * reload_table() filters into row indexes for both models and into the cards, so filter and period
 * changes do not go back to the database once a snapshot exists. Actions work on deal ids, write
 * to the database and then call reload() instead of patching the views. The id map used to look up
 * a shown deal holds positions in the current snapshot, so the two have to be renewed together.
 */
#include "deals/page/trades_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/deal_predictions.h"
#include "deals/mail_settle.h"
#include "deals/page/deal_dialogs.h"
#include "reference/data.h"
#include "reference/service_urls.h"
#include "storage/database.h"
#include "storage/xlsx_export.h"
#include "ui/dialogs.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/table_view.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Internal mark for "no filter". The combo boxes show a translated word instead, and the choice
// methods return this constant for their first entry, so comparisons do not depend on the
// interface language.
const QString ALL = QStringLiteral("Все");
// Stored with a deal when the character field is left blank. It is data, not a caption, and so
// stays the same in both interface languages.
const QString DEFAULT_CHARACTER = QStringLiteral("Основной");

// Zero counts as a gain here: a total of exactly 0 is shown in green, and only a negative one in
// red.
QString colour_of(double value)
{
    return QString::fromLatin1(value >= 0 ? GREEN : RED);
}

QLabel* dim_label(const QString& text)
{
    auto* label = new QLabel(text);
    label->setProperty("class", QStringLiteral("dim"));
    // The hints run to several sentences. Without wrapping, a label asks for the width of its
    // whole text and would force the page to be that wide.
    label->setWordWrap(true);
    return label;
}

} // namespace

TradesPage::TradesPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    m_services.item_info_url = gameinfo_base();
    m_services.icon_url = render_base();
    // Has to come before reload(), which fills the combo boxes, models and cards created here
    // without checking that they exist.
    _build();
    reload();
}

TradesPage::~TradesPage() = default;

void TradesPage::_build()
{
    auto* root = new QVBoxLayout(this);

    auto* title = new QLabel(i18n::tr("Мои сделки", "My Deals"));
    title->setProperty("class", QStringLiteral("h1"));
    root->addWidget(title);
    root->addWidget(dim_label(i18n::tr(
        "Цикл сделки: 1) добавьте покупку; 2) выставили на рынке — отметьте «Выставил» с ценой; 3) продалось — "
        "подтвердите продажу. Прибыль и налог считаются автоматически. Пока предмет на продаже, прибыль и ROI — "
        "прогноз по цене выставления, отмеченный «~».",
        "Deal cycle: 1) add the purchase; 2) once it is on the market, mark it listed with its price; 3) once it "
        "sells, confirm the sale. Profit and tax are computed automatically. While an item is listed, its profit "
        "and ROI are a forecast at the list price, marked with \"~\".")));

    // ---- add form
    auto* form = new QFrame;
    form->setObjectName(QStringLiteral("add_form"));
    form->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(form);
    m_add_character = new QComboBox;
    // Editable so that a character without any deals yet can be typed in. The list itself comes
    // from the characters already found in the journal, see reload().
    m_add_character->setEditable(true);
    m_item = new QLineEdit;
    m_item->setPlaceholderText(
        i18n::tr("Название предмета (автоподстановка из сканера)", "Item name (auto-filled from scanner)"));
    m_item->setMinimumWidth(280);
    // _rebuild_names() casts the completer's model to QStringListModel without a check, so a model
    // of another type must not be put here unless that cast changes too.
    m_completer = new QCompleter(new QStringListModel(this), this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // The typed text may stand anywhere in a name, not just at its start: "word" also proposes
    // "Broadsword".
    m_completer->setFilterMode(Qt::MatchContains);
    m_item->setCompleter(m_completer);
    m_ench = new QComboBox;
    // The position in this list is the level itself: add_deal() takes currentIndex() as the number
    // after "@". Reordering the entries or putting one in front would record wrong levels.
    m_ench->addItems(
        {QStringLiteral("@0"), QStringLiteral("@1"), QStringLiteral("@2"), QStringLiteral("@3"), QStringLiteral("@4")});
    m_qty = new QSpinBox;
    m_qty->setRange(1, 999999);
    m_qty->setValue(1);
    m_price = new QDoubleSpinBox;
    m_price->setDecimals(0);
    m_price->setSingleStep(100);
    // The range starts at 0 so that the field can stand for "not entered yet"; add_deal() refuses
    // a price of 0.
    m_price->setRange(0, double(PRICE_MAX));
    m_city = new QComboBox;
    m_city->addItems(deal_cities());
    m_comment = new QLineEdit;
    m_comment->setPlaceholderText(i18n::tr("Комментарий", "Comment"));
    auto* add = new QPushButton(i18n::tr("🛒 Купил", "🛒 Bought"));
    add->setObjectName(QStringLiteral("primary"));
    m_names_button = new QPushButton(i18n::tr("⟳ Справочник названий", "⟳ Names catalog"));
    m_names_button->setToolTip(i18n::tr("Один раз скачать названия всех предметов для автоподстановки (~1 минута)",
                                        "Download all item names once for auto-fill (~1 minute)"));

    grid->addWidget(new QLabel(i18n::tr("Персонаж", "Character")), 0, 0);
    grid->addWidget(m_add_character, 0, 1);
    grid->addWidget(new QLabel(i18n::tr("Предмет", "Item")), 0, 2);
    grid->addWidget(m_item, 0, 3, 1, 2);
    grid->addWidget(new QLabel(i18n::tr("Зачар.", "Ench.")), 0, 5);
    grid->addWidget(m_ench, 0, 6);
    grid->addWidget(new QLabel(i18n::tr("Кол-во", "Qty")), 1, 0);
    grid->addWidget(m_qty, 1, 1);
    grid->addWidget(new QLabel(i18n::tr("Цена за шт.", "Price each")), 1, 2);
    grid->addWidget(m_price, 1, 3);
    grid->addWidget(new QLabel(i18n::tr("Город", "City")), 1, 4);
    grid->addWidget(m_city, 1, 5);
    grid->addWidget(add, 1, 6);
    grid->addWidget(new QLabel(i18n::tr("Комментарий", "Comment")), 2, 0);
    grid->addWidget(m_comment, 2, 1, 1, 5);
    grid->addWidget(m_names_button, 2, 6);
    // The form and the cards fold away: on a laptop screen they left the table 3.5 rows.
    m_fold = new FoldPanel(&m_db, QStringLiteral("deals"), i18n::tr("Новая покупка и итоги", "New purchase and totals"),
                           this);
    root->addWidget(m_fold);
    m_fold->content_layout()->addWidget(form);
    connect(add, &QPushButton::clicked, this, &TradesPage::add_deal);
    connect(m_names_button, &QPushButton::clicked, this, &TradesPage::load_catalog);

    // ---- cards: seven in one row leave each too narrow for a nine-digit sum at the usual
    // window width, so they go four to a row like the dashboard's.
    constexpr int CARDS_PER_ROW = 4;
    auto* cards = new QGridLayout;
    const QString gold = QString::fromLatin1(GOLD);
    const QString green = QString::fromLatin1(GREEN);
    // reload_table() fills the cards by position, 0 to 6, and the tooltip below goes to the last
    // one. A card added or moved here needs the same change there.
    m_cards = {
        new Card(i18n::tr("Потрачено на покупки", "Spent on purchases"), QStringLiteral("0")),
        new Card(i18n::tr("Выручка с продаж", "Sales revenue"), QStringLiteral("0"), gold),
        new Card(i18n::tr("Чистая прибыль", "Net profit"), QStringLiteral("0"), green),
        new Card(i18n::tr("Ожидается (в продаже)", "Expected (listed)"), QStringLiteral("0")),
        new Card(i18n::tr("В наличии / на продаже", "On hand / listed"), QStringLiteral("0")),
        new Card(i18n::tr("Прибыльных продаж", "Profitable sales"), QStringLiteral("—")),
        new Card(i18n::tr("Точность прогноза", "Forecast accuracy"), QStringLiteral("—")),
    };
    m_cards.last()->setToolTip(
        i18n::tr("Фактическая прибыль проданных сделок, записанных из сканера, к прибыли, которую сканер обещал",
                 "Realised profit of sold deals recorded from a scanner, against the profit the scanner predicted"));
    // Division gives the row and the remainder the column: card 3 lands in row 0, column 3, and
    // card 4 starts row 1 at column 0.
    for (int i = 0; i < m_cards.size(); ++i)
        cards->addWidget(m_cards[i], i / CARDS_PER_ROW, i % CARDS_PER_ROW);
    // Equal stretch keeps the columns evenly wide, so the three cards of the second row line up
    // with those above.
    for (int column = 0; column < CARDS_PER_ROW; ++column)
        cards->setColumnStretch(column, 1);
    m_fold->content_layout()->addLayout(cards);

    // ---- action bar
    auto* bar = new QHBoxLayout;
    auto* list = new QPushButton(i18n::tr("📤 Выставил на продажу…", "📤 Listed for sale…"));
    auto* sold = new QPushButton(i18n::tr("✅ Продалось…", "✅ Sold…"));
    sold->setObjectName(QStringLiteral("success"));
    auto* remove = new QPushButton(i18n::tr("🗑 Удалить", "🗑 Delete"));
    remove->setObjectName(QStringLiteral("danger"));
    m_character_filter = new QComboBox;
    m_status_filter = new QComboBox;
    // _status_choice() turns the chosen position back into a status code, so the order here (all,
    // bought, listed, sold) must match its list.
    m_status_filter->addItems({i18n::tr("Все", "All"), status_text(QStringLiteral("bought")),
                               status_text(QStringLiteral("listed")), status_text(QStringLiteral("sold"))});
    auto* excel = new QPushButton(QStringLiteral("💾 Excel"));
    bar->addWidget(list);
    bar->addWidget(sold);
    bar->addWidget(remove);
    bar->addStretch(1);
    bar->addWidget(new QLabel(i18n::tr("Персонаж:", "Character:")));
    bar->addWidget(m_character_filter);
    bar->addWidget(new QLabel(i18n::tr("Статус:", "Status:")));
    bar->addWidget(m_status_filter);
    bar->addWidget(excel);
    root->addLayout(bar);
    connect(list, &QPushButton::clicked, this, &TradesPage::mark_listed);
    connect(sold, &QPushButton::clicked, this, &TradesPage::mark_sold);
    connect(remove, &QPushButton::clicked, this, &TradesPage::delete_selected);
    connect(excel, &QPushButton::clicked, this, &TradesPage::export_excel);
    // Both filters are connected with the status entries already in place, since the first entry
    // added to an empty combo box becomes current and signals. The character filter is still empty
    // here; reload() fills it with its signals blocked.
    connect(m_character_filter, &QComboBox::currentIndexChanged, this, &TradesPage::reload_table);
    connect(m_status_filter, &QComboBox::currentIndexChanged, this, &TradesPage::reload_table);

    // ---- period and view tabs
    auto* tabs = new QHBoxLayout;
    m_period_tabs = new QTabBar;
    // _period() goes by tab position, so this order is tied to its switch.
    for (const QString& t : {i18n::tr("Все", "All"), i18n::tr("Сегодня", "Today"), i18n::tr("Вчера", "Yesterday"),
                             i18n::tr("7 дней", "7 days"), i18n::tr("30 дней", "30 days")})
        m_period_tabs->addTab(t);
    // The tab positions are compared with LIST, BY_DAY and MAIL throughout the page, so the tabs
    // must be added in the order of those constants.
    m_view_tabs = new QTabBar;
    m_view_tabs->addTab(i18n::tr("☰ Список", "☰ List"));
    m_view_tabs->addTab(i18n::tr("📅 По дням", "📅 By day"));
    m_view_tabs->addTab(i18n::tr("✉ Из почты", "✉ From mail"));
    tabs->addWidget(m_period_tabs);
    tabs->addStretch(1);
    tabs->addWidget(m_view_tabs);
    root->addLayout(tabs);
    // Connected only after the tabs exist: the first addTab() makes its tab current and emits
    // currentChanged, which would run reload_table() before the table and tree models below are
    // created.
    connect(m_period_tabs, &QTabBar::currentChanged, this, &TradesPage::reload_table);
    connect(m_view_tabs, &QTabBar::currentChanged, this, &TradesPage::_set_view);

    // ---- the table, with the shared tables' settings over a model of its own
    m_table_model = new DealTableModel(
        std::make_unique<IconCache>([this](const QString& id) { return m_db.names().get_icon(id); }), this);
    m_table = new QTableView;
    m_table->setModel(m_table_model);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(item_row_height());
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = m_table->horizontalHeader();
    header->setMinimumSectionSize(34);
    // Columns fit the rows in view and a few around them, not all of a long journal.
    header->setResizeContentsPrecision(64);
    // The call without a column sets the mode of all columns, so the exception for the item column
    // has to follow it. The model must already be attached, because a header has no sections to
    // configure before that.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(DealTableModel::ITEM, QHeaderView::Interactive);
    m_table->setColumnWidth(DealTableModel::ITEM, 230);
    stretch_last_column(header);
    // Clicking a header sorts the model itself, as no proxy stands between. Row numbers of the
    // view are therefore row numbers of the model, which export_rows() and export_excel() rely on.
    m_table->setSortingEnabled(true);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    root->addWidget(m_table, 1);
    connect(m_table, &QWidget::customContextMenuRequested, this, &TradesPage::_table_menu);
    // The clicked index is dropped: the slot takes no argument and works from the selection, which
    // lets the table and the tree share it.
    connect(m_table, &QAbstractItemView::doubleClicked, this, &TradesPage::advance_selected);

    m_tree_model = new DayTreeModel(this);
    m_tree = new QTreeView;
    m_tree->setModel(m_tree_model);
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and use that height for the rest, which matters for a long
    // journal. It holds only as long as no row needs a different height.
    m_tree->setUniformRowHeights(true);
    // The tree opens on its newest day: the rows in view are the ones its columns fit.
    m_tree->header()->setResizeContentsPrecision(0);
    m_tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    m_tree->setColumnWidth(0, 340);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view tabs start at the list without sending a signal that would reach _set_view(), so
    // the other two views are hidden by hand to match.
    m_tree->hide();
    root->addWidget(m_tree, 1);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &TradesPage::_tree_menu);
    connect(m_tree, &QAbstractItemView::doubleClicked, this, &TradesPage::advance_selected);

    // ---- the "From mail" list
    m_mail_panel = new QWidget;
    auto* mail_layout = new QVBoxLayout(m_mail_panel);
    mail_layout->setContentsMargins(0, 0, 0, 0);
    mail_layout->addWidget(dim_label(i18n::tr(
        "Письма рынка, которые не подошли ни к одной сделке на продаже. Отнесите письмо к сделке, запишите его как "
        "новую продажу или скройте.",
        "Market mails that fit no listed deal. Assign a mail to a deal, record it as a new sale, or dismiss it.")));
    m_mail_table =
        make_table({i18n::tr("Получено", "Received"), i18n::tr("Письмо", "Mail"), i18n::tr("Персонаж", "Character"),
                    i18n::tr("Предмет", "Item"), i18n::tr("Рынок", "Market"), i18n::tr("Кол-во", "Qty"),
                    i18n::tr("Цена за шт.", "Price each"), i18n::tr("Продано", "Sold")},
                   3, 230, m_mail_panel);
    keep_fill_order(m_mail_table); // oldest mail first, as they came
    mail_layout->addWidget(m_mail_table, 1);
    auto* mail_bar = new QHBoxLayout;
    auto* assign = new QPushButton(i18n::tr("🔗 Отнести к сделке…", "🔗 Assign to deal…"));
    auto* record = new QPushButton(i18n::tr("✅ Записать как продажу", "✅ Record as sale"));
    record->setObjectName(QStringLiteral("success"));
    auto* dismiss = new QPushButton(i18n::tr("✖ Скрыть", "✖ Dismiss"));
    mail_bar->addWidget(assign);
    mail_bar->addWidget(record);
    mail_bar->addWidget(dismiss);
    mail_bar->addStretch(1);
    mail_layout->addLayout(mail_bar);
    connect(assign, &QPushButton::clicked, this, &TradesPage::assign_mail);
    connect(record, &QPushButton::clicked, this, &TradesPage::record_mail);
    connect(dismiss, &QPushButton::clicked, this, &TradesPage::dismiss_mail);
    m_mail_panel->hide();
    root->addWidget(m_mail_panel, 1);

    root->addWidget(dim_label(i18n::tr(
        "Двойной клик по строке — следующий шаг сделки (куплено → выставил → продалось). Ctrl или Shift — выделить "
        "несколько сделок, Delete — удалить выделенные.",
        "Double-click a row for the next deal step (bought → listed → sold). Ctrl or Shift selects several deals, "
        "Delete removes the selected ones.")));

    // Line edits keep their own Delete key: they claim it before a window shortcut fires.
    auto* del = new QShortcut(QKeySequence::Delete, this);
    del->setContext(Qt::WindowShortcut);
    connect(del, &QShortcut::activated, this, &TradesPage::delete_selected);
}

// The page's own clock wins over the database's when one is set. Local time is needed because
// "today" and "yesterday" are meant as the user's calendar days; the date in the export's file
// name comes from here too.
QDateTime TradesPage::_now() const
{
    return (m_clock ? *m_clock : m_db.clock()).local();
}

// Goes by position, not by text, because the first entry is a translated word. The test also
// covers -1, the index of a combo box that is still empty.
QString TradesPage::_character_choice() const
{
    return m_character_filter->currentIndex() <= 0 ? ALL : m_character_filter->currentText();
}

QString TradesPage::_status_choice() const
{
    static const QStringList statuses{ALL, QStringLiteral("bought"), QStringLiteral("listed"), QStringLiteral("sold")};
    // value() with a default returns "no filter" for an index outside the list, such as the -1 of
    // a combo box without a choice.
    return statuses.value(m_status_filter->currentIndex(), ALL);
}

Period TradesPage::_period() const
{
    switch (m_period_tabs->currentIndex()) {
    case 1:
        return Period::Today;
    case 2:
        return Period::Yesterday;
    case 3:
        return Period::Week;
    case 4:
        return Period::Month;
    // Covers the first tab as well as -1, so an absent choice means the whole journal.
    default:
        return Period::All;
    }
}

// Builds the map from base names to base ids that add_deal() searches, and feeds the same names to
// the completer. The level is cut off both sides: "Bag @2" with the id "T4_BAG@2" becomes "Bag"
// with "T4_BAG", since the level is picked separately in the form. Variants of one item thus fall
// together, and the first id met for a name is kept. A name without " @" goes in whole.
void TradesPage::_rebuild_names()
{
    m_names.clear();
    const QHash<QString, QString> known = m_db.scans().known_names();
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        const QString base_name = it.key().section(QStringLiteral(" @"), 0, 0).trimmed();
        const QString base_id = it.value().section(QLatin1Char('@'), 0, 0);
        if (!base_name.isEmpty() && !m_names.contains(base_name))
            m_names.insert(base_name, base_id);
    }
    QStringList names = m_names.keys();
    names.sort();
    static_cast<QStringListModel*>(m_completer->model())->setStringList(names);
}

// Call this after anything that changes the stored deals or mails. If reading fails, the error is
// logged and the views are refilled from the snapshot held before. On the background path it
// returns early, and the old rows stay on screen until the reader delivers.
void TradesPage::reload()
{
    _fill_mail(); // a filter change leaves the mail alone: read here, not in reload_table
    try {
        _rebuild_names();
        const QStringList characters = m_db.deals().deal_characters();

        // Saved before clear(), which also wipes the edit text. A name being typed thus survives a
        // reload caused by something else, and only a blank field gets the first known character
        // proposed.
        const QString typed = m_add_character->currentText();
        m_add_character->clear();
        m_add_character->addItems(characters);
        m_add_character->setCurrentText(typed.isEmpty() && !characters.isEmpty() ? characters.first() : typed);

        // Has to be read before the combo box is cleared, or the choice would always come back as
        // "no filter".
        const QString chosen = _character_choice();
        {
            // Clearing and refilling moves the current index several times. Unblocked, each move
            // would run reload_table() with a half-filled filter and the old journal.
            const QSignalBlocker block(m_character_filter);
            m_character_filter->clear();
            m_character_filter->addItem(i18n::tr("Все", "All"));
            m_character_filter->addItems(characters);
            // findText() gives -1 when the chosen character has no deals left, for example after
            // its last one was deleted; the filter then falls back to the first entry.
            const int index = chosen == ALL ? 0 : m_character_filter->findText(chosen);
            m_character_filter->setCurrentIndex(index > 0 ? index : 0);
        }
        // The count decides where the journal is read: from m_background_from deals upwards by the
        // reader, below that right here, so that a short journal appears without a delay. If no
        // count is available, it is also read here.
        const std::optional<qint64> count = m_db.deals().deal_count();
        if (count && *count >= m_background_from) {
            _start_read();
            return;
        }
        _read_journal();
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: обновление"));
    }
    reload_table();
}

void TradesPage::_read_journal()
{
    // Every character at once: a sold deal's record and a listed deal's projection do not
    // depend on the character chosen, so filter changes need no new reading of the store.
    m_journal = std::make_shared<const QList<DealLine>>(read_journal(m_db));
}

// Keeps to one read at a time. Requests that come during a read only set a flag, so however many
// there are, they lead to a single further read: three reloads during one read cost one more, not
// three.
void TradesPage::_start_read()
{
    if (m_reader.running()) {
        m_read_again = true; // the read in flight may predate the change that asked for this one
        return;
    }
    m_reader.set_idle_handler([this] {
        // exchange() clears the flag in the same step as testing it. If it stayed set, every
        // finished read would start the next one without end.
        if (std::exchange(m_read_again, false))
            _start_read();
    });
    m_reader.start(std::make_unique<JournalReader>(m_db), [this](JournalReader* w) {
        m_reader.forward(w, &JournalReader::journal_read, [this](const DealJournal& journal) {
            // The refill follows directly because m_shown still holds positions in the previous
            // snapshot at this point; until it is rebuilt, _line() could return the wrong deal.
            m_journal = journal;
            reload_table();
        });
    });
}

// Filters the snapshot in memory and refills the table, the tree and the cards. Two index lists
// are made: in_period passes the character and period filters, rows also the status filter. The
// cards use the first, so picking a status does not change the totals. With three bought and two
// sold deals in the period, the filter "sold" leaves two rows while the cards still count all
// five.
void TradesPage::reload_table()
{
    try {
        // Happens when no read has succeeded yet. Without a reader at work the journal is read
        // here, whatever its length, so the page does not stay empty after a failed read.
        if (!m_journal) {
            if (m_reader.running())
                return; // the first read is on its way and refills when it arrives
            _read_journal();
        }
        const QString character = _character_choice();
        const QString status = _status_choice();
        const PeriodWindow window = period_window(_period(), _now());
        const QList<DealLine>& all = *m_journal;
        QList<int> in_period;
        QList<int> rows;
        rows.reserve(all.size());
        // Maps a deal id to its position in the snapshot, not to a table row, so sorting the table
        // does not upset it. Only deals that pass all the filters get in.
        m_shown.clear();
        for (int i = 0; i < all.size(); ++i) {
            const DealLine& d = all.at(i);
            if ((character != ALL && d.character != character) || !period_admits(d, window))
                continue;
            in_period << i;
            if (status == ALL || d.status == status) {
                rows << i;
                m_shown.insert(d.id, i);
            }
        }
        m_table_model->icons()->clear();

        // With sorting on, the view would work on a model whose rows are being exchanged.
        // Switching it back on sorts at once by the column and direction in the header, so the
        // user's order outlives the refill.
        m_table->setSortingEnabled(false);
        m_table_model->set_lines(m_journal, rows);
        m_table->setSortingEnabled(true);

        m_tree_model->set_lines(m_journal, rows);
        // An empty model has no index (0, 0) to expand, hence the test.
        if (m_tree_model->day_count() > 0)
            m_tree->expand(m_tree_model->index(0, 0));

        const DealCards c = deal_cards(all, in_period);
        m_cards[0]->set_value(fmt_silver(c.spent));
        m_cards[1]->set_value(fmt_silver(c.revenue), QString::fromLatin1(GOLD));
        m_cards[2]->set_value(fmt_silver(c.net_profit), colour_of(c.net_profit));
        // The tilde is put on unconditionally, because this sum comes from items still on sale and
        // is a forecast even when every listed deal has a price.
        m_cards[3]->set_value(QStringLiteral("~") + fmt_silver(c.expected), colour_of(c.expected));
        m_cards[4]->set_value(QString::number(c.on_hand));
        m_cards[5]->set_value(profitable_text(c.profitable, c.sales));
        m_cards[6]->set_value(accuracy_text(c));
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: заполнение таблицы"));
    }
}

// Shows exactly one of the three views for a known tab. Nothing is refilled here: reload_table()
// serves the table and the tree together, so switching between them needs no work.
void TradesPage::_set_view(int view)
{
    m_table->setVisible(view == LIST);
    m_tree->setVisible(view == BY_DAY);
    m_mail_panel->setVisible(view == MAIL);
}

void TradesPage::_fill_mail()
{
    try {
        const QList<StoredNotice> waiting = waiting_notices(m_db);
        // The number of waiting mails goes into the tab's title, so it can be seen while another
        // view is open.
        m_view_tabs->setTabText(MAIL, waiting.isEmpty()
                                          ? i18n::tr("✉ Из почты", "✉ From mail")
                                          : i18n::tr("✉ Из почты (%1)", "✉ From mail (%1)").arg(waiting.size()));
        // Names of every mail's item in one read, not a query per row.
        QList<QString> items;
        for (const StoredNotice& stored : waiting)
            items << stored.notice.item_id;
        const QHash<QString, QString> names = m_db.live().get_names(items, i18n::names_locale());
        // In a QTableWidget with sorting on, setting a cell of the sort column can move its row at
        // once, and the cells that follow would land in another mail's row. Sorting therefore
        // stays off until the last cell is set.
        m_mail_table->setSortingEnabled(false);
        // Going through 0 deletes the old cells and drops the selection with them. Without it a
        // selected row could stay selected while showing a different mail.
        m_mail_table->setRowCount(0);
        m_mail_table->setRowCount(int(waiting.size()));
        for (int i = 0; i < waiting.size(); ++i) {
            const MarketNotice& n = waiting.at(i).notice;
            const bool sale = n.kind == NOTICE_SALE;
            // The first 16 characters of an ISO timestamp are ten for the date, the T and five for
            // hours and minutes; seconds and whatever follows are cut, and the T becomes a space.
            auto* when = new QTableWidgetItem(n.received.left(16).replace(u'T', u' '));
            // The mail's id travels in the first cell of its row, where _mail_choice() looks for
            // it. It moves with the row when the table is sorted, which a row number would not.
            when->setData(Qt::UserRole, QVariant::fromValue<qint64>(waiting.at(i).id));
            m_mail_table->setItem(i, 0, when);
            const QString kind = sale                      ? i18n::tr("✅ Продажа", "✅ Sale")
                                 : n.kind == NOTICE_EXPIRY ? i18n::tr("⌛ Истёк", "⌛ Expired")
                                                           : n.kind;
            m_mail_table->setItem(i, 1, new QTableWidgetItem(kind));
            m_mail_table->setItem(i, 2,
                                  new QTableWidgetItem(n.character.isEmpty() ? QStringLiteral("—") : n.character));
            // An expiry's item is what the client put there by mistake, not an item.
            QString item = QStringLiteral("—");
            if (sale && !n.item_id.isEmpty())
                item = names.value(n.item_id, n.item_id);
            m_mail_table->setItem(i, 3, new QTableWidgetItem(item));
            m_mail_table->setItem(
                i, 4,
                new QTableWidgetItem(n.location_id.isEmpty() ? QStringLiteral("—") : location_name(n.location_id)));
            // An absent number is shown as a dash but carries the value 0 behind it, so that
            // "unknown" can be told from a real zero on screen.
            const auto number = [](const std::optional<qint64>& v, bool silver) {
                if (!v)
                    return new NumericItem(0, QStringLiteral("—"));
                return new NumericItem(*v, silver ? fmt_silver(*v) : QString::number(*v));
            };
            m_mail_table->setItem(i, 5, number(n.amount, false));
            m_mail_table->setItem(i, 6, number(n.unit_price, true));
            // A sale mail reports one quantity, which is also the quantity sold, so it appears in
            // both columns. Other mails carry the sold part separately from the amount.
            m_mail_table->setItem(i, 7, number(sale ? n.amount : n.sold, false));
        }
        m_mail_table->setSortingEnabled(true);
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: письма рынка"));
    }
}

// The mail actions handle one mail at a time: with several rows selected, the row of the first
// selected cell counts. Returns nothing when no row is selected, and the callers then do nothing.
std::optional<qint64> TradesPage::_mail_choice() const
{
    const QList<QTableWidgetItem*> chosen = m_mail_table->selectedItems();
    if (chosen.isEmpty())
        return std::nullopt;
    const QTableWidgetItem* first = m_mail_table->item(chosen.first()->row(), 0);
    return first ? std::optional<qint64>(first->data(Qt::UserRole).toLongLong()) : std::nullopt;
}

namespace {

// One picker shared by all pages of the program, empty until set_deal_picker() is called. It is
// returned by reference because the setter assigns through it.
TradesPage::DealPicker& deal_picker()
{
    static TradesPage::DealPicker picker;
    return picker;
}

std::optional<qint64> pick_deal(QWidget* parent, const QList<Deal>& choices)
{
    if (deal_picker())
        return deal_picker()(parent, choices);
    QStringList labels;
    for (const Deal& d : choices) {
        const QString status = d.status.value_or(QString());
        // All the parts go in through one arg() call, which replaces the markers in a single pass.
        // Chained calls would also replace a "%3" that happened to stand in an item name.
        labels << QStringLiteral("#%1  %2 ×%3  (%4)")
                      .arg(QString::number(d.id), d.name.value_or(QString()),
                           d.qty ? QString::number(*d.qty) : QString(), status_label().value(status, status));
    }
    bool ok = false;
    const QString picked = QInputDialog::getItem(parent, i18n::tr("Отнести к сделке", "Assign to deal"),
                                                 i18n::tr("Сделка:", "Deal:"), labels, 0, false, &ok);
    // The dialog returns only the text, so the deal is found again by its label's position. That
    // works because each label starts with the deal's id: two purchases of the same item and
    // quantity still differ, as in "#12" and "#15".
    const qsizetype at = labels.indexOf(picked);
    if (!ok || at < 0)
        return std::nullopt;
    return choices.at(at).id;
}

} // namespace

// Handing over an empty picker brings the dialog back, since pick_deal() tests it before each use.
void TradesPage::set_deal_picker(DealPicker picker)
{
    deal_picker() = std::move(picker);
}

void TradesPage::assign_mail()
{
    const std::optional<qint64> id = _mail_choice();
    if (!id)
        return;
    guarded(QStringLiteral("Мои сделки: письмо к сделке"), [&] {
        const std::optional<StoredNotice> stored = m_db.notices().notice(*id);
        if (!stored)
            return;
        const MarketNotice& n = stored->notice;
        QList<Deal> choices;
        // A deal is offered only if the settlement rules would produce a plan for this mail and
        // this deal. The same function makes the plan that is applied below, so the list does not
        // offer a deal the rules reject.
        for (const Deal& d : m_db.deals().unsold_deals())
            if (plan_for_deal(n, listed_deal_of(d)).deal_id)
                choices << d;
        if (choices.isEmpty()) {
            dialogs::information(
                this, i18n::tr("Письмо рынка", "Market mail"),
                i18n::tr("Нет непроданной сделки, к которой подходит это письмо", "No unsold deal fits this mail"));
            return;
        }
        std::optional<qint64> deal;
        {
            // Held only while the question is open, as in _step(), and released at the end of this
            // block, before the settlement is written.
            const journal_edits::Guard editing;
            deal = pick_deal(this, choices);
        }
        if (!deal)
            return;
        // The deals are read again because the earlier list dates from before the prompt. The plan
        // is thus made from the deal as it stands now, and if it has been sold or deleted in the
        // meantime, nothing is applied.
        for (const Deal& d : m_db.deals().unsold_deals())
            if (d.id == *deal)
                apply_settlement(m_db, *id, plan_for_deal(n, listed_deal_of(d)));
    });
    reload();
}

void TradesPage::record_mail()
{
    const std::optional<qint64> id = _mail_choice();
    if (!id)
        return;
    guarded(QStringLiteral("Мои сделки: письмо как продажа"), [&] {
        const std::optional<StoredNotice> stored = m_db.notices().notice(*id);
        if (!stored)
            return;
        const MarketNotice& n = stored->notice;
        // Used when the mail names no sold item, as with an expiry. For a sale, the item's name in
        // the interface language is taken, or its bare id if no name is stored.
        QString name = i18n::tr("Продажа из почты", "Sale from mail");
        if (n.kind == NOTICE_SALE && !n.item_id.isEmpty())
            name = m_db.names().get_name(n.item_id, i18n::names_locale()).value_or(n.item_id);
        if (!record_notice_as_deal(m_db, *id, name))
            dialogs::information(
                this, i18n::tr("Письмо рынка", "Market mail"),
                i18n::tr("В письме нет проданного количества и цены", "The mail has no sold amount and price"));
    });
    reload();
}

void TradesPage::dismiss_mail()
{
    const std::optional<qint64> id = _mail_choice();
    if (!id)
        return;
    guarded(QStringLiteral("Мои сделки: скрыть письмо"), [&] { dismiss_notice(m_db, *id); });
    reload();
}

// Checks the item, then the price, then the quantity, and stops at the first one missing, so the
// user gets one message at a time. Nothing is written until all three are there.
void TradesPage::add_deal()
{
    const QString text = m_item->text().trimmed();
    if (text.isEmpty()) {
        dialogs::warning(this, i18n::tr("Сделка", "Deal"),
                         i18n::tr("Укажите название предмета", "Enter the item name"));
        return;
    }
    // A spin box whose text was cleared still reports its last value (and would put it back
    // on reading the text): an empty field reads as 0, before anything is interpreted.
    const bool price_empty = m_price->cleanText().trimmed().isEmpty();
    const bool qty_empty = m_qty->cleanText().trimmed().isEmpty();
    // Commits text that is still being edited; otherwise value() could return the number from
    // before the typing. The emptiness checks must stay above this, since interpreting an empty
    // field restores its old value.
    m_price->interpretText();
    m_qty->interpretText();
    const double price = price_empty ? 0 : m_price->value();
    if (price <= 0) {
        dialogs::warning(this, i18n::tr("Сделка", "Deal"), i18n::tr("Укажите цену покупки", "Enter the buy price"));
        return;
    }
    if (qty_empty) {
        dialogs::warning(this, i18n::tr("Сделка", "Deal"), i18n::tr("Укажите количество", "Enter the quantity"));
        return;
    }

    // An exact match with a known name gives the item's id. Failing that, text starting with T4 to
    // T8 is taken as an id typed by hand: "t5_bag" becomes "T5_BAG". Any other text is accepted
    // too; the deal is then stored under its name with an empty id.
    QString name = text;
    QString item_id = m_names.value(text);
    if (item_id.isEmpty()) {
        const QString upper = text.toUpper();
        static const QStringList tiers{QStringLiteral("T4"), QStringLiteral("T5"), QStringLiteral("T6"),
                                       QStringLiteral("T7"), QStringLiteral("T8")};
        if (std::any_of(tiers.cbegin(), tiers.cend(), [&upper](const QString& t) { return upper.startsWith(t); }))
            item_id = upper;
    }
    // Adds the level to both name and id, the reverse of the split in _rebuild_names(): "Bag" at
    // level 2 is stored as "Bag @2" with "T4_BAG@2". Text that already contains "@" keeps its own
    // level, so no second one is appended.
    const int ench = m_ench->currentIndex();
    if (ench > 0) {
        if (!name.contains(QLatin1Char('@')))
            name += QStringLiteral(" @%1").arg(ench);
        if (!item_id.isEmpty() && !item_id.contains(QLatin1Char('@')))
            item_id += QStringLiteral("@%1").arg(ench);
    }
    const QString typed_character = m_add_character->currentText().trimmed();
    const QString character = typed_character.isEmpty() ? DEFAULT_CHARACTER : typed_character;
    try {
        m_db.deals().add_deal(character, item_id, name, m_qty->value(), price, m_city->currentText(),
                              m_comment->text().trimmed());
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: добавление сделки"));
        // Leaves before the fields are cleared, so what was typed is still there for another try.
        return;
    }
    // Character, city, quantity and price stay as they are, which saves retyping them for a run of
    // similar purchases.
    m_item->clear();
    m_comment->clear();
    reload();
}

// The table and the tree each keep a selection of their own, and the current view tab decides
// which one is read. The ids come in the order of the selection, not sorted.
QList<qint64> TradesPage::selected_ids() const
{
    QList<qint64> ids;
    if (m_view_tabs->currentIndex() == BY_DAY) {
        for (const QModelIndex& i : m_tree->selectionModel()->selectedRows(0))
            if (i.parent().isValid())
                ids << i.data(DayTreeModel::IdRole).toLongLong();
    } else {
        // Asking for the rows through one column gives a single index per row, so a deal is not
        // counted once for every cell.
        for (const QModelIndex& i : m_table->selectionModel()->selectedRows(DealTableModel::ID))
            ids << i.data(DealTableModel::IdRole).toLongLong();
    }
    return ids;
}

// Finds a deal among those now shown; one hidden by a filter gives nothing even though it is in
// the journal. The result is a copy, so it stays valid if a reload replaces the snapshot.
std::optional<DealLine> TradesPage::_line(qint64 id) const
{
    const auto it = m_shown.constFind(id);
    if (it == m_shown.cend() || !m_journal)
        return std::nullopt;
    return m_journal->at(it.value());
}

void TradesPage::mark_listed()
{
    _list(selected_ids());
}

void TradesPage::mark_sold()
{
    _sell(selected_ids());
}

void TradesPage::_list(const QList<qint64>& ids)
{
    _step(ids, true);
}

void TradesPage::_sell(const QList<qint64>& ids)
{
    _step(ids, false);
}

// Shared by listing and selling: asks for one price and applies it to every id, so callers should
// pass deals for which the same price per item makes sense. An empty selection gets a hint, and a
// cancelled prompt leaves the deals unchanged.
void TradesPage::_step(const QList<qint64>& ids, bool listing)
{
    if (ids.isEmpty()) {
        dialogs::information(this, i18n::tr("Сделка", "Deal"),
                             i18n::tr("Выберите строку в таблице", "Select a row in the table"));
        return;
    }
    const journal_edits::Guard editing; // a mail arriving during the prompt settles after it
    try {
        // The first deal names the prompt and proposes the price; the answer goes to all.
        const std::optional<Deal> first = m_db.deals().deal(ids.first());
        if (!first)
            return;
        const QString name = first->name.value_or(QString());
        const auto price = listing ? ask_list_price(this, name, list_start_value(*first))
                                   : ask_sold_price(this, name, sell_start_value(*first));
        if (!price)
            return;
        for (qint64 id : ids) {
            if (listing)
                m_db.deals().set_listed(id, double(*price));
            else
                m_db.deals().set_sold(id, double(*price));
        }
    } catch (...) {
        log_exc(listing ? QStringLiteral("Мои сделки: выставление") : QStringLiteral("Мои сделки: продажа"));
    }
    // Also runs after a failure: the ids before the failing one may already have been written, and
    // the page has to show what the database now holds.
    reload();
}

// The first selected deal alone decides the step, and all the selected ids then go through it.
// Bought leads to listing, listed to selling, and a sold deal has no next step. A double click on
// a day in the tree selects no deal and ends at the empty check, leaving just the tree's own
// expanding.
void TradesPage::advance_selected()
{
    const QList<qint64> ids = selected_ids();
    if (ids.isEmpty())
        return;
    const std::optional<DealLine> first = _line(ids.first());
    if (!first)
        return;
    if (first->status == QLatin1String("bought"))
        _list(ids);
    else if (first->status == QLatin1String("listed"))
        _sell(ids);
}

void TradesPage::delete_selected()
{
    _delete(selected_ids());
}

void TradesPage::_delete(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return;
    try {
        // Names are looked up in the database, not in the snapshot, so a deal deleted meanwhile
        // drops out. The question and the deletion both work from this list, which keeps the
        // number confirmed equal to the number removed.
        QList<QPair<qint64, QString>> found;
        for (qint64 id : ids)
            if (const std::optional<QString> name = m_db.deals().deal_name(id))
                found.append({id, *name});
        if (found.isEmpty())
            return;
        QString text;
        if (found.size() == 1) {
            text = i18n::tr("Удалить сделку «%1»?", "Delete deal \"%1\"?").arg(found.first().second);
        } else {
            QString names;
            // Names at most five deals to keep the question short: with seven selected, five are
            // named and the last line says two more.
            for (qsizetype i = 0; i < std::min<qsizetype>(5, found.size()); ++i)
                names += QStringLiteral("\n• ") + found.at(i).second;
            QString more;
            if (found.size() > 5)
                more = QLatin1Char('\n') + i18n::tr("…и ещё %1", "…and %1 more").arg(found.size() - 5);
            text = i18n::tr("Удалить сделок: %1?", "Delete %1 deals?").arg(found.size()) + names + more;
        }
        if (!dialogs::question(this, i18n::tr("Удаление", "Delete"), text))
            return;
        for (const auto& [id, name] : found)
            m_db.deals().delete_deal(id);
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: удаление"));
    }
    reload();
}

// The position is in the coordinates of the current view's viewport, as in Qt's own context menu
// signal, because both handlers pass it straight to indexAt().
void TradesPage::open_menu_at(const QPoint& pos)
{
    if (m_view_tabs->currentIndex() == BY_DAY)
        _tree_menu(pos);
    else
        _table_menu(pos);
}

void TradesPage::_table_menu(const QPoint& pos)
{
    const QModelIndex at = m_table->indexAt(pos);
    if (!at.isValid())
        return;
    QItemSelectionModel* selection = m_table->selectionModel();
    // A right click on an unselected row selects just that row, so the menu acts on what was
    // clicked. A click inside an existing selection leaves it alone, which is what makes the bulk
    // menu reachable.
    if (!selection->isRowSelected(at.row(), {}))
        selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QList<qint64> ids = selected_ids();
    if (ids.size() > 1) {
        // The selection comes in no fixed order, and _step() takes the prompt's name and proposed
        // price from the first id. Sorting makes that the deal with the lowest id.
        std::sort(ids.begin(), ids.end());
        _bulk_menu(ids, m_table->viewport()->mapToGlobal(pos));
    } else {
        const qint64 id = at.siblingAtColumn(DealTableModel::ID).data(DealTableModel::IdRole).toLongLong();
        deal_context_menu(this, m_table, pos, m_db, id, [this] { reload(); });
    }
}

void TradesPage::_tree_menu(const QPoint& pos)
{
    const QModelIndex at = m_tree->indexAt(pos);
    // Days have no menu: a row without a parent is a day and carries no deal id.
    if (!at.isValid() || !at.parent().isValid())
        return;
    const QModelIndex first = at.siblingAtColumn(0);
    const qint64 id = first.data(DayTreeModel::IdRole).toLongLong();
    // Compared by id, because the click may hit any column while the selection is read from the
    // first. setCurrentIndex() also moves the keyboard position to the clicked row, not only the
    // highlight.
    if (!selected_ids().contains(id))
        m_tree->selectionModel()->setCurrentIndex(first,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QList<qint64> ids = selected_ids();
    if (ids.size() > 1) {
        std::sort(ids.begin(), ids.end());
        _bulk_menu(ids, m_tree->viewport()->mapToGlobal(pos));
    } else {
        deal_context_menu(this, m_tree, pos, m_db, id, [this] { reload(); });
    }
}

// Offers only the steps that suit every selected deal. Two bought deals can be listed or sold, one
// bought and one listed can only be sold, and with a sold deal among them just deletion remains. A
// deal not found in the current rows has an empty status and rules out both steps.
void TradesPage::_bulk_menu(const QList<qint64>& ids, const QPoint& global_pos)
{
    bool all_bought = true;
    bool all_unsold = true;
    for (qint64 id : ids) {
        const QString status = _line(id) ? _line(id)->status : QString();
        all_bought = all_bought && status == QLatin1String("bought");
        all_unsold = all_unsold && (status == QLatin1String("bought") || status == QLatin1String("listed"));
    }
    QMenu menu(this);
    QAction* heading = menu.addAction(i18n::tr("Выделено сделок: %1", "Selected: %1").arg(ids.size()));
    heading->setEnabled(false);
    menu.addSeparator();
    QAction* list =
        all_bought ? menu.addAction(i18n::tr("📤 Выставить все на продажу…", "📤 List all for sale…")) : nullptr;
    QAction* sell =
        all_unsold ? menu.addAction(i18n::tr("✅ Отметить все проданными…", "✅ Mark all as sold…")) : nullptr;
    menu.addSeparator();
    QAction* remove = menu.addAction(
        i18n::tr("🗑 Удалить выделенные (%1)", "🗑 Delete selected (%1)").arg(ids.size()));
    QAction* chosen = run_menu(menu, global_pos);
    // This check must come before the comparisons. The list and sell actions are null when not
    // offered, so a menu closed without a choice would otherwise equal one of them and start that
    // step.
    if (!chosen)
        return;
    if (chosen == list)
        _list(ids);
    else if (chosen == sell)
        _sell(ids);
    else if (chosen == remove)
        _delete(ids);
}

// Returns the heading followed by the table's rows as text, with the filters and sorting now in
// force. The heading is there even for an empty table, so the first element can be taken without a
// check.
QList<QStringList> TradesPage::export_rows() const
{
    QStringList header = deal_headers();
    header[DealTableModel::ICON] = i18n::tr("Иконка", "Icon");
    QList<QStringList> rows{header};
    const int count = m_table_model->rowCount();
    rows.reserve(count + 1);
    for (int r = 0; r < count; ++r) {
        QStringList cells;
        cells.reserve(DealTableModel::COLUMNS);
        for (int c = 0; c < DealTableModel::COLUMNS; ++c)
            cells << m_table_model->text(r, c);
        rows << cells;
    }
    return rows;
}

void TradesPage::export_excel()
{
    const QString proposed = QStringLiteral("Deals_%1.xlsx").arg(_now().date().toString(Qt::ISODate));
    const QString path =
        dialogs::save_file_name(this, i18n::tr("Экспорт", "Export"), proposed, QStringLiteral("Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    // Collected after the file dialog has closed: a reload may replace the rows while it is open.
    // From here on nothing hands control back to the event loop until the sheet is built, so the
    // texts and line_at() describe the same rows.
    const QList<QStringList> rows = export_rows();
    XlsxSheet sheet;
    sheet.name = i18n::tr("Сделки", "Deals");
    sheet.header = rows.first();
    // The comment is not a table column, so it is added after the others. Each row below appends
    // one cell at its end to match.
    sheet.header << i18n::tr("Комментарий", "Comment");
    // Amounts go in as numbers, so that the sheet sums; the formats show them as the table
    // does (whole silver in groups, ROI with one decimal, "~" for a projection).
    const QString silver = QStringLiteral("#,##0");
    const QString share = QStringLiteral("0.0");
    const QString projected = QStringLiteral("\"~\"");
    for (qsizetype r = 1; r < rows.size(); ++r) {
        // Row 0 of the texts is the heading, so text row 1 belongs to model row 0, and so on.
        const DealLine& line = m_table_model->line_at(int(r - 1));
        QList<XlsxCell> cells;
        cells.reserve(rows.at(r).size() + 1);
        for (int c = 0; c < rows.at(r).size(); ++c) {
            const QString& text = rows.at(r).at(c);
            // The tilde is quoted as literal text within the number format: a projected profit of
            // 1500 shows as ~1,500 while the cell still holds 1500 and can be summed. Only fee,
            // profit and ROI use it, as the prices are not projections.
            const QString mark = line.projected ? projected : QString();
            std::optional<XlsxNumber> number;
            // Picks the columns that have a number behind them. A deal without a list price, sale
            // price or figures leaves it unset, and the cell then takes the table's text, or stays
            // blank if there is none.
            switch (c) {
            case DealTableModel::ID:
                number = XlsxNumber{double(line.id), QStringLiteral("0")};
                break;
            case DealTableModel::QTY:
                number = XlsxNumber{double(line.qty), silver};
                break;
            case DealTableModel::BOUGHT:
                number = XlsxNumber{line.buy_price, silver};
                break;
            case DealTableModel::LISTED:
                if (line.list_price)
                    number = XlsxNumber{*line.list_price, silver};
                break;
            case DealTableModel::SOLD:
                if (line.sold_price)
                    number = XlsxNumber{*line.sold_price, silver};
                break;
            case DealTableModel::FEE:
            case DealTableModel::PROFIT:
            case DealTableModel::ROI:
                if (line.has_figures) {
                    const double value = c == DealTableModel::FEE      ? line.fee
                                         : c == DealTableModel::PROFIT ? line.profit
                                                                       : line.roi;
                    number = XlsxNumber{value, mark + (c == DealTableModel::ROI ? share : silver)};
                }
                break;
            default:
                break;
            }
            if (number)
                cells << *number;
            else
                cells << (text.isEmpty() ? XlsxCell{} : XlsxCell{text});
        }
        cells << (line.comment.isEmpty() ? XlsxCell{} : XlsxCell{line.comment});
        sheet.rows << cells;
    }
    // A failure can arrive as a returned text or as an exception. Both end up in this one
    // variable, so logging and the message are written once.
    std::optional<QString> error;
    try {
        error = write_xlsx(path, {sheet});
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        log_warn(QStringLiteral("Экспорт сделок не удался: %s"), *error);
        dialogs::critical(this, i18n::tr("Экспорт", "Export"), i18n::tr("Ошибка: %1", "Error: %1").arg(*error));
        return;
    }
    dialogs::information(this, i18n::tr("Экспорт", "Export"), i18n::tr("Сохранено:\n%1", "Saved:\n%1").arg(path));
}

void TradesPage::load_catalog()
{
    // A second run would fetch the same names again and compete for the button's text.
    if (m_names_owner.running())
        return;
    QStringList missing;
    try {
        missing = missing_name_ids(m_db.scans().known_names());
    } catch (...) {
        log_exc(QStringLiteral("Мои сделки: справочник названий"));
        return;
    }
    if (missing.isEmpty()) {
        dialogs::information(this, i18n::tr("Справочник", "Catalog"),
                             i18n::tr("Все названия уже загружены", "All names are already loaded"));
        return;
    }
    const QString loading = i18n::tr("Загрузка", "Loading");
    m_names_button->setEnabled(false);
    m_names_button->setText(loading + QStringLiteral(" 0/%1…").arg(missing.size()));
    auto loader = std::make_unique<NameLoader>(&m_db, missing, m_services);
    // Reports reach the page on its own thread and are dropped with it when the program closes.
    m_names_owner.start(std::move(loader), [this, loading](NameLoader* w) {
        // These lambdas run long after load_catalog() has returned, so the caption is captured by
        // value.
        m_names_owner.forward(w, &NameLoader::progress, [this, loading](int done, int total) {
            m_names_button->setText(loading + QStringLiteral(" %1/%2…").arg(done).arg(total));
        });
        m_names_owner.forward(w, &NameLoader::finished, [this](int loaded) {
            // The button is restored before the names are rebuilt, so an error there is logged
            // without leaving it disabled. The rebuild in turn precedes the message, which blocks
            // until closed and already promises the new suggestions.
            m_names_button->setEnabled(true);
            m_names_button->setText(i18n::tr("⟳ Справочник названий", "⟳ Names catalog"));
            try {
                _rebuild_names();
            } catch (...) {
                log_exc(QStringLiteral("Мои сделки: справочник названий"));
            }
            dialogs::information(this, i18n::tr("Справочник", "Catalog"),
                                 i18n::tr("Загружено названий: %1. Теперь автоподстановка знает все предметы.",
                                          "Names loaded: %1. Auto-fill now knows all items.")
                                     .arg(loaded));
        });
    });
}

} // namespace korvane
