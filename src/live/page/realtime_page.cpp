/*
 * Lets the user run the receiver and the capture client, shows their state on cards and in a log,
 * and lists the deals computed from live market data. Control goes through LiveSession: the
 * buttons call into it, and its signals bring back results, counts and feed state for the page to
 * paint. _on_calc_done keeps the newest rows, metrics and depths in members that the tables, the
 * icon loading and the buy dialog read, and passes missing names and icons to background workers.
 * Filling a tab and measuring its columns are put off until the tab is in view and the rows are
 * painted. _build has to finish before the session's signals are connected, because the slots
 * write to its widgets.
 */
#include "live/page/realtime_page.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "deals/page/buy_dialog.h"
#include "live/client_launcher.h"
#include "live/collector.h"
#include "live/dll_collector.h"
#include "live/live_calc_worker.h"
#include "live/live_ingest_server.h"
#include "live/live_session.h"
#include "live/npcap.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/service_urls.h"
#include "storage/database.h"
#include "ui/dialogs.h"
#include "ui/flip_tabs.h"
#include "ui/flow_layout.h"
#include "ui/fold_panel.h"
#include "ui/page_tools.h"
#include "ui/widgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

namespace korvane {

namespace {

// The cards share one scale: red for off or lost, green for working, amber for a state in between,
// such as a silent client or a feed that is still connecting.
const QString RED = QStringLiteral("#e0a0a0");
const QString GREEN = QStringLiteral("#7fd18b");
const QString AMBER = QStringLiteral("#f0c866");
const QString NPCAP_DOWNLOAD = QStringLiteral("https://npcap.com/#download");
// The pattern has no zone part, so a time parsed with it comes out as local time and _show_stats
// has to mark it as UTC itself.
const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// A filter field's text as a number: decimal commas accepted, anything unreadable is 0.
double read_decimal(const QString& text)
{
    // "2,5" becomes "2.5" and gives 2.5. "1,234.5" turns into "1.234.5", which does not parse, and
    // gives 0.
    bool ok = false;
    const double v = QString(text).replace(u',', u'.').trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

qint64 read_whole(const QString& text)
{
    // Strictly a whole number: an empty field gives 0, and so does "12,5", because toLongLong
    // rejects the separator instead of cutting the text at it.
    bool ok = false;
    const qint64 v = QString(text).replace(u',', u'.').trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// The boxes go on in a second line where the panel is too narrow for them all. A row that
// could not wrap would make its whole width the panel's minimum: in a 1366-pixel window, or
// with Windows' wider fonts in a 1440-pixel one, the columns' minimums then add up to more
// than the page has, and a grid squeezed below its minimum cuts every column, boxes and all.
QWidget* box_row(const QList<QCheckBox*>& boxes, QWidget* parent)
{
    constexpr int GAP = 8;
    auto* w = new QWidget(parent);
    auto* flow = new FlowLayout(w, GAP);
    // The layout takes the boxes in list order, which is also the order _read_filters uses to turn
    // a box's index into a filter value, so what is seen and what is read agree.
    for (QCheckBox* b : boxes)
        flow->addWidget(b);
    return w;
}

// Qt measures a column's header text again at every layout of its table, and a text with an
// emoji goes through the font fallback each time: a third of a millisecond apiece, and a
// filling of tens of thousands of rows lays the table out often enough to stall for a quarter
// of a second. The texts never change, so each is measured once and kept as its size hint.
// Measured without room for a sort arrow in every column, as the columns always were: only the
// sorted one shows an arrow.
void pin_header_sizes(QTableView* table, FlipTableModel* model)
{
    // The sizes are kept on the model, and the page passes the same model whichever tab is in
    // view, so the first table measured settles the header sizes for the other tabs as well.
    if (model->header_sizes_pinned())
        return;
    QHeaderView* header = table->horizontalHeader();
    // The indicator is switched off just for the measuring and its earlier state put back below.
    // Left on, it would add the arrow's width to the hint of the sorted column, and the pinned
    // size would keep that extra width after the sorting moved elsewhere.
    const bool arrows = header->isSortIndicatorShown();
    header->setSortIndicatorShown(false);
    const int height = header->sizeHint().height();
    QList<QSize> sizes;
    for (int c = 0; c < model->columnCount(); ++c)
        sizes << QSize(header->sectionSizeHint(c), height);
    header->setSortIndicatorShown(arrows);
    model->pin_header_sizes(sizes);
}

} // namespace

QString live_hint(bool collector_autostart)
{
    // Only the first sentence depends on the setting. The text is built afresh at page
    // construction and again each time the collector box is toggled, so the hint follows the box
    // without a restart.
    const QString first =
        collector_autostart
            ? i18n::tr("Клиент сбора запускается автоматически.", "The data collector runs automatically.")
            : i18n::tr("Запустите albiondata-client сами или включите «Запускать клиент сбора».",
                       "Start albiondata-client yourself or tick “Run collector”.");
    return first + QLatin1Char(' ') +
           i18n::tr("Открывайте в игре Чёрный рынок и рынки городов — данные пойдут сюда. Выкуп ЧР берётся из ваших "
                    "живых данных, цена закупки — из кэша сканера и живых цен.",
                    "Open the Black Market and city markets in-game — data will flow here. BM buyback comes from "
                    "your live data, buy price from the scanner cache and live prices.");
}

// The page makes and owns its session here, so its shutdown() also shuts the session down.
RealtimePage::RealtimePage(Database& db, QWidget* parent)
    : RealtimePage(std::make_unique<LiveSession>(db), nullptr, parent)
{
}

// The page is just a view of a session owned elsewhere. That session must outlive the page, since
// the destructor still calls into it to take back the filters callback.
RealtimePage::RealtimePage(LiveSession& session, QWidget* parent)
    : RealtimePage(nullptr, &session, parent)
{
}

// The initialisers build on each other: m_session looks at m_own_session, and m_db is taken from
// m_session. Members are initialised in the order of their declaration, so the class must declare
// them in this order. Exactly one of the two arguments is expected to be set, since a null session
// would be dereferenced for m_db.
RealtimePage::RealtimePage(std::unique_ptr<LiveSession> own, LiveSession* session, QWidget* parent)
    : QWidget(parent)
    , m_own_session(std::move(own))
    , m_session(m_own_session ? m_own_session.get() : session)
    , m_db(m_session->db())
{
    // Qt can carry a custom type through a queued signal, as between a worker thread and the page,
    // once the type is registered. This is done before any connection is made.
    qRegisterMetaType<FlipList>();
    qRegisterMetaType<ItemMetricsMap>();
    qRegisterMetaType<LiveDepths>();
    qRegisterMetaType<LiveCalcResult>();

    // The addresses are taken once, at construction, and handed to every enricher that _enrich
    // starts later.
    m_services.item_info_url = gameinfo_base();
    m_services.icon_url = render_base();

    // Icons asked for while a batch was read go in the next one.
    m_icon_reader.set_idle_handler([this] { _load_icons({}); });

    _build();
    connect(this, &RealtimePage::log_line, this, &RealtimePage::_append_log);
    // The session's output reaches the page only while the page exists; capture goes on
    // without it.
    connect(m_session, &LiveSession::log_line, this, &RealtimePage::_append_log);
    connect(m_session, &LiveSession::ticked, this, &RealtimePage::_refresh_status);
    connect(m_session, &LiveSession::computed, this, &RealtimePage::_on_calc_done);
    connect(m_session, &LiveSession::stats_read, this, &RealtimePage::_show_stats);
    // The feed was switched in the session, not by the box. The blocker keeps setChecked from
    // firing the box's toggled handler, which would send the same change back to the session.
    connect(m_session, &LiveSession::feed_switched, this, [this](bool on) {
        const QSignalBlocker quiet(m_feed_box);
        m_feed_box->setChecked(on);
        _show_feed();
    });
    connect(m_session, &LiveSession::feed_changed, this, [this](bool connected, const QString& reason) {
        _append_log(
            connected ? i18n::tr("🌐 Общий поток: на связи", "🌐 Community feed: connected")
                      : i18n::tr("🌐 Общий поток: нет связи (%1)", "🌐 Community feed: no connection (%1)").arg(reason));
        _show_feed();
    });
    // toggled reports changes alone, so the box's starting state has to be handed over once by
    // hand before the connection takes care of the rest.
    m_session->set_auto_compute(m_auto_box->isChecked());
    connect(m_auto_box, &QCheckBox::toggled, m_session, &LiveSession::set_auto_compute);
    // The session asks the page for the filters when it wants to compute on its own. The callback
    // holds a bare pointer to the page, which is why the destructor clears it on a session that
    // lives on.
    m_session->set_filters_source([this] { return _due_filters(); });
}

RealtimePage::~RealtimePage()
{
    // The workers are stopped while the members they report to still exist. If the owner has
    // already called shutdown(), this call returns at once.
    shutdown();
    // A borrowed session goes on after the page. With the callback left in place, its next request
    // for filters would reach a destroyed page.
    if (!m_own_session)
        m_session->set_filters_source({});
}

QTabWidget* RealtimePage::tabs() const
{
    return m_tabs;
}

QTableView* RealtimePage::table(int tab) const
{
    return m_tabs->view(tab);
}

LiveSession& RealtimePage::session() const
{
    return *m_session;
}

int RealtimePage::port() const
{
    return m_session->port();
}

LiveIngestServer& RealtimePage::receiver() const
{
    return *m_session->receiver();
}

Collector& RealtimePage::collector() const
{
    return *m_session->collector();
}

bool RealtimePage::calculating() const
{
    return m_session->computing();
}

bool RealtimePage::reading() const
{
    // Covers the two background reads, the store's counts and the icons. A running name enrichment
    // does not count as reading.
    return m_session->reading_stats() || m_icon_reader.running();
}

bool RealtimePage::_setting_on(const char* key, bool fallback) const
{
    try {
        const QVariant v = m_db.settings().get(QString::fromLatin1(key), fallback);
        // The fallback stands in for a missing key or a failed read. A value that is present but
        // null counts as off, even when the fallback is true.
        return v.isValid() && !v.isNull() && v.toBool();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать настройку %1").arg(QString::fromLatin1(key)));
        return fallback;
    }
}

// ---- layout

void RealtimePage::_build()
{
    // On a short screen (1366×768) the wrapped cards, the filters and the controls would leave
    // the tables no height at all: the page scrolls instead, and the tables keep their rows.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The body takes the width of the viewport, and with the horizontal bar off it has to fit
    // there. That is what makes the flow layouts inside wrap instead of running off to the right.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* title = new QLabel(i18n::tr("Сканер в реальном времени", "Live Scanner"), this);
    title->setProperty("class", QStringLiteral("h1"));
    layout->addWidget(title);
    // Hint, cards and filters fold away: on a laptop screen they left the table 1.5 rows.
    m_fold = new FoldPanel(&m_db, QStringLiteral("live"),
                           i18n::tr("Подсказка, состояние и фильтры", "Hint, status and filters"), this);
    layout->addWidget(m_fold);
    m_hint = dim_label(live_hint(_setting_on("client_autolaunch", true)), this);
    m_hint->setWordWrap(true);
    m_fold->content_layout()->addWidget(m_hint);

    // The cards wrap on a narrow window (1366 pixels wide) rather than cut their texts.
    auto* cards_row = new QWidget(this);
    auto* cards = new FlowLayout(cards_row, layout->spacing());
    m_card_receiver = new Card(i18n::tr("Приёмник", "Receiver"), i18n::tr("выключен", "off"), RED, this);
    m_card_collector = new Card(i18n::tr("Клиент сбора", "Collector"), i18n::tr("нет", "no"), RED, this);
    m_card_link = new Card(i18n::tr("Связь с клиентом", "Client link"), QStringLiteral("—"), RED, this);
    m_card_port = new Card(i18n::tr("Порт", "Port"), QString::number(port()), {}, this);
    m_card_bm = new Card(i18n::tr("Живых выкупов ЧР", "Live BM buys"), QStringLiteral("0"), {}, this);
    m_card_packet = new Card(i18n::tr("Последний пакет", "Last packet"), QStringLiteral("—"), {}, this);
    m_card_gold = new Card(i18n::tr("Золото", "Gold"), QStringLiteral("—"), {}, this);
    m_card_feed = new Card(i18n::tr("Общий поток", "Community feed"), i18n::tr("выключен", "off"), {}, this);
    for (Card* c : {m_card_receiver, m_card_collector, m_card_link, m_card_port, m_card_bm, m_card_packet, m_card_gold,
                    m_card_feed})
        cards->addWidget(c);
    m_fold->content_layout()->addWidget(cards_row);

    m_locate_row = new QWidget(this);
    auto* locate = new QHBoxLayout(m_locate_row);
    locate->setContentsMargins(0, 0, 0, 0);
    auto* missing = new QLabel(i18n::tr("Клиент сбора albiondata-client не найден — сделки идут из общего потока.",
                                        "The albiondata-client capture client was not found — deals come from the "
                                        "community feed."),
                               m_locate_row);
    missing->setWordWrap(true);
    auto* locate_button = new QPushButton(i18n::tr("Указать путь…", "Locate…"), m_locate_row);
    connect(locate_button, &QPushButton::clicked, this, &RealtimePage::locate_client);
    locate->addWidget(missing, 1);
    locate->addWidget(locate_button);
    // Stays hidden until _start_client learns that the client cannot be found. Picking a path in
    // locate_client hides it again.
    m_locate_row->hide();
    layout->addWidget(m_locate_row);

    m_fold->content_layout()->addWidget(_build_filters());

    m_receiver_button = new QPushButton(i18n::tr("📡  Запустить приёмник", "📡  Start receiver"), this);
    m_receiver_button->setObjectName(QStringLiteral("primary"));
    auto* recalc_button = new QPushButton(i18n::tr("🔄  Пересчитать", "🔄  Recalculate"), this);
    auto* clear_button = new QPushButton(i18n::tr("🧹  Очистить live", "🧹  Clear live"), this);
    clear_button->setObjectName(QStringLiteral("danger"));
    m_collector_box = new QCheckBox(i18n::tr("Запускать клиент сбора", "Run collector"), this);
    // Set before the toggled handler is connected further down, so showing the stored value does
    // not write it back to the settings. The feed and server boxes follow the same order.
    m_collector_box->setChecked(_setting_on("client_autolaunch", true));
    m_auto_box = new QCheckBox(i18n::tr("Автообновление", "Auto-refresh"), this);
    m_auto_box->setChecked(true);
    m_feed_box = new QCheckBox(i18n::tr("Общий поток данных", "Community feed"), this);
    m_feed_box->setChecked(m_session->feed_enabled());
    // In any edition but Full the box still shows the session's state, but the user cannot change
    // it.
    m_feed_box->setEnabled(m_session->edition() == LiveSession::Edition::Full);
    m_feed_box->setToolTip(i18n::tr("Живые ордера всех игроков из общего потока проекта данных Albion —\n"
                                    "сделки видны и без своего клиента сбора.",
                                    "Live orders of every player from the Albion data project's public feed —\n"
                                    "deals show even without a capture client of your own."));
    m_server_box = new QCheckBox(i18n::tr("Данные с сервера", "Server data"), this);
    m_server_box->setChecked(_setting_on("live_use_server", true));
    m_server_box->setToolTip(
        i18n::tr("Живые цены берутся не только с этого компьютера, но и с сервера проекта.\n"
                 "Так можно прокликать Чёрный рынок и город разными персонажами, даже на разных компьютерах,\n"
                 "и увидеть сделки, которые собраны из обоих.",
                 "Live prices come from the project's server as well as from this computer.\n"
                 "So you can click through the Black Market and a city with different characters, even on different "
                 "computers,\nand see the deals that combine both."));
    m_found = new QLabel(i18n::tr("Найдено: 0", "Found: 0"), this);
    m_search = new QLineEdit(this);
    m_search->setFixedWidth(220);
    m_search->setPlaceholderText(i18n::tr("🔍 Поиск по названию", "🔍 Search by name"));
    connect(m_receiver_button, &QPushButton::clicked, this, &RealtimePage::toggle_receiver);
    connect(recalc_button, &QPushButton::clicked, this, &RealtimePage::recalc);
    connect(clear_button, &QPushButton::clicked, this, &RealtimePage::clear_live);
    // Toggling the box changes the hint and the stored preference and nothing more: a client that
    // is running goes on. The box is looked at again when the receiver is started or stopped, or a
    // client path is picked.
    connect(m_collector_box, &QCheckBox::toggled, this, [this](bool on) {
        m_hint->setText(live_hint(on));
        try {
            // A failed save is logged and the box keeps its new state, so the choice still holds
            // for this run even if it is not there at the next start.
            m_db.settings().set(QStringLiteral("client_autolaunch"), on);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось сохранить client_autolaunch"));
        }
    });
    connect(m_feed_box, &QCheckBox::toggled, this, [this](bool on) {
        m_session->set_feed_enabled(on);
        _refresh_status();
    });
    // The handler just stores the choice for the next start. The current computations take it
    // straight from the box in _read_filters, so it applies from the next computation on.
    connect(m_server_box, &QCheckBox::toggled, this, [this](bool on) {
        try {
            m_db.settings().set(QStringLiteral("live_use_server"), on);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось сохранить live_use_server"));
        }
    });
    connect(m_search, &QLineEdit::textChanged, this, &RealtimePage::_apply_search);
    // A window narrower than the whole row moves its end to a second line rather than cut
    // the texts.
    auto* row = new QWidget(this);
    auto* controls = new FlowLayout(row, layout->spacing(), true);
    for (QWidget* w : std::initializer_list<QWidget*>{m_receiver_button, recalc_button, clear_button})
        controls->addWidget(w);
    // The switches are set once and fold away with the panel: on one line with the buttons
    // they took a second line of a laptop screen from the table.
    auto* switches_row = new QWidget(this);
    auto* switches = new FlowLayout(switches_row, layout->spacing(), true);
    for (QWidget* w : std::initializer_list<QWidget*>{m_collector_box, m_feed_box, m_auto_box, m_server_box})
        switches->addWidget(w);
    m_fold->content_layout()->addWidget(switches_row);
    auto* finder = new QWidget(row);
    auto* finder_row = new QHBoxLayout(finder);
    finder_row->setContentsMargins(0, 0, 0, 0);
    finder_row->addWidget(m_found);
    finder_row->addWidget(m_search);
    controls->addWidget(finder);
    layout->addWidget(row);

    m_tabs = new FlipTabs(FlipColumns::Live, FlipTableModel::Fold::Lower, m_db, QStringLiteral("Сканер IRL"), this);
    connect(m_tabs, &FlipTabs::buy_requested, this, &RealtimePage::_buy_dialog);
    for (QTableView* table : m_tabs->views()) {
        // Widths from the first rows: every row of a column is alike, and measuring a
        // thousand of them at each refill costs the event loop more than the result is worth.
        // Until the user picks a column the rows keep the computation's order (highest profit
        // first).
        table->horizontalHeader()->setResizeContentsPrecision(SIZE_ROWS);
        // A column that sizes itself to its contents measures its rows again at every
        // change; these are measured once a filling is in, for the tab in view.
        QHeaderView* header = table->horizontalHeader();
        for (int c = 0; c < header->count(); ++c)
            if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents) {
                // Interactive turns off Qt's own measuring, so from here on these columns change
                // width when _size_columns measures them or the user drags them.
                header->setSectionResizeMode(c, QHeaderView::Interactive);
                // The column numbers are collected from the first tab alone and then used for
                // whichever tab is in view. Collecting them from every table would list each
                // column several times and measure it as often.
                if (table == m_tabs->view(0))
                    m_sized_columns << c;
            }
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, &RealtimePage::_populate_visible);

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    // Past this many lines the text box drops the oldest ones, so a long capture does not let the
    // log grow without end.
    m_log->setMaximumBlockCount(LOG_LINES);
    m_log->setPlaceholderText(i18n::tr("Здесь появятся сообщения приёмника и консоль клиента сбора",
                                       "Receiver messages and the collector console appear here"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_tabs);
    splitter->addWidget(m_log);
    // On a laptop screen the log keeps two lines and the table the rest.
    if (low_screen())
        m_log->setMinimumHeight(44); // below the text box's own minimum of about four lines
    splitter->setSizes({560, low_screen() ? 44 : 90});
    // Keeps rows visible on a low window: once the content needs more height than there is, the
    // outer scroll area scrolls instead of the splitter squeezing the tables further.
    m_tabs->setMinimumHeight(TABLE_MIN_HEIGHT);
    layout->addWidget(splitter, 1);

    m_status = dim_label(i18n::tr("Приёмник выключен", "Receiver off"), this);
    layout->addWidget(m_status);
}

QWidget* RealtimePage::_build_filters()
{
    auto* panel = new QFrame(this);
    panel->setProperty("class", QStringLiteral("card"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(14, 10, 14, 10);
    grid->setHorizontalSpacing(14);

    m_category = new QComboBox(panel);
    m_category->addItem(cat_label(ALL_KEY), ALL_KEY);
    for (const QString& key : category_keys())
        m_category->addItem(cat_label(key), key);
    m_subcategory = new QComboBox(panel);
    // Filled once by hand after the categories are in, and connected only afterwards. Adding the
    // first item already changes the current index, so an earlier connection would run the refill
    // while the category list is still being built.
    _fill_subcategories();
    connect(m_category, &QComboBox::currentIndexChanged, this, &RealtimePage::_fill_subcategories);

    const auto field = [panel](const QString& text) {
        auto* e = new QLineEdit(text, panel);
        e->setFixedWidth(90);
        return e;
    };
    m_min_profit = field(QStringLiteral("2500"));
    m_min_roi = field(QStringLiteral("0"));
    // Left empty on purpose: read_whole turns empty text into 0, the value that goes with the "no
    // limit" placeholder.
    m_max_price = field({});
    m_max_price->setPlaceholderText(i18n::tr("без лимита", "no limit"));

    for (const QString& t : TIERS_ALL()) {
        auto* b = new QCheckBox(t, panel);
        // All tiers but T4 are on by default.
        b->setChecked(t != QLatin1String("T4"));
        // The boxes are stored in the order of TIERS_ALL, and _read_filters finds a box's tier by
        // its index. Skipping or sorting boxes here would make it return the wrong tiers. The
        // enchantment and city lists depend on the same rule.
        m_tier_boxes << b;
    }
    for (const QString& e : ENCHANTS_ALL()) {
        // "@0" is a label for the reader alone. The filter value comes from ENCHANTS_ALL by index,
        // not from the text of the box.
        auto* b = new QCheckBox(e.isEmpty() ? QStringLiteral("@0") : e, panel);
        b->setChecked(true);
        m_ench_boxes << b;
    }
    // Qualities have no list of their own: box i stands for quality i + 1, so the first box is
    // quality 1 and the last is quality 5.
    for (int q = 1; q <= 5; ++q) {
        auto* b = new QCheckBox(QString::number(q), panel);
        b->setChecked(true);
        m_quality_boxes << b;
    }
    for (const QString& c : SCAN_CITIES()) {
        auto* b = new QCheckBox(c, panel);
        b->setChecked(true);
        m_city_boxes << b;
    }
    m_favorites_box = new QCheckBox(i18n::tr("Только избранные", "Favorites only"), panel);

    grid->addWidget(dim_label(i18n::tr("Категория", "Category"), panel), 0, 0);
    grid->addWidget(m_category, 0, 1);
    grid->addWidget(dim_label(i18n::tr("Подкатегория", "Subcategory"), panel), 0, 2);
    grid->addWidget(m_subcategory, 0, 3);
    grid->addWidget(dim_label(i18n::tr("Мин. прибыль", "Min. profit"), panel), 0, 4);
    grid->addWidget(m_min_profit, 0, 5);
    grid->addWidget(dim_label(i18n::tr("Мин. ROI %", "Min. ROI %"), panel), 0, 6);
    grid->addWidget(m_min_roi, 0, 7);
    grid->addWidget(dim_label(i18n::tr("Тир", "Tier"), panel), 1, 0);
    grid->addWidget(box_row(m_tier_boxes, panel), 1, 1);
    grid->addWidget(dim_label(i18n::tr("Зачарование", "Enchant"), panel), 1, 2);
    grid->addWidget(box_row(m_ench_boxes, panel), 1, 3);
    grid->addWidget(dim_label(i18n::tr("Макс. цена", "Max. price"), panel), 1, 6);
    grid->addWidget(m_max_price, 1, 7);
    grid->addWidget(dim_label(i18n::tr("Качество", "Quality"), panel), 2, 0);
    grid->addWidget(box_row(m_quality_boxes, panel), 2, 1);
    grid->addWidget(dim_label(i18n::tr("Город покупки", "Buy city"), panel), 2, 2);
    grid->addWidget(box_row(m_city_boxes, panel), 2, 3, 1, 3);
    grid->addWidget(m_favorites_box, 2, 6, 1, 2);
    return panel;
}

void RealtimePage::_fill_subcategories()
{
    m_subcategory->clear();
    m_subcategory->addItem(cat_label(ALL_KEY), ALL_KEY);
    // The key comes from the item's data, not its label, so the lookup does not depend on the
    // language of the interface.
    for (const QString& key : subcategory_keys(m_category->currentData().toString()))
        m_subcategory->addItem(cat_label(key), key);
    m_subcategory->setCurrentIndex(0);
}

void RealtimePage::_append_log(const QString& text)
{
    m_log->appendPlainText(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                           QStringLiteral("] ") + text);
}

QString RealtimePage::status_text() const
{
    return m_status->text();
}

QString RealtimePage::found_text() const
{
    return m_found->text();
}

QString RealtimePage::log_text() const
{
    return m_log->toPlainText();
}

// ---- life cycle

void RealtimePage::autostart()
{
    if (!m_started_once) {
        // Set before anything is started: toggle_receiver can open a dialog, and a reload() that
        // comes in meanwhile should refresh the status, not start everything a second time.
        m_started_once = true;
        // The check for a running receiver matters because toggle_receiver is a switch: with a
        // session that is already receiving, as one that outlives its pages may be, the call would
        // stop the capture.
        if (_setting_on("live_autostart", true) && !m_session->receiver_running())
            toggle_receiver();
        // The feed does not depend on the receiver, so it starts even when the receiver's
        // autostart is off or its port could not be taken.
        if (m_session->feed_enabled())
            m_session->start_feed();
    }
    _refresh_status();
}

void RealtimePage::reload()
{
    if (!m_started_once)
        autostart();
    else
        _refresh_status();
}

void RealtimePage::shutdown()
{
    if (m_shut_down)
        return;
    // Set first, so that the destructor's call after an explicit shutdown() does not go through
    // the stopping and waiting again.
    m_shut_down = true;
    // The page's own workers are told at once, then given one common time to end with the
    // session's; the owners wait for what is left when they go. A session the program owns
    // is shut down by the program, not by its view.
    m_enrich.stop();
    m_icon_reader.stop();
    // One deadline serves both waits and is already running while the session shuts down. Whatever
    // time the session and the enricher use up is no longer there for the icon reader, so the
    // waits do not add up.
    const QDeadlineTimer deadline(STOP_WAIT_MS);
    if (m_own_session)
        m_own_session->shutdown();
    m_enrich.wait(deadline);
    m_icon_reader.wait(deadline);
}

// ---- receiver and collector

void RealtimePage::toggle_receiver()
{
    if (m_session->receiver_running()) {
        try {
            // A failure here is logged and the rest goes on, so the capture client is still
            // stopped and the status still refreshed.
            m_session->stop_receiver();
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой при остановке приёмника"));
        }
        _append_log(QStringLiteral("Приёмник остановлен"));
        // The box decides about stopping as it does about starting: with it unchecked, the client
        // is left running when the receiver stops.
        if (m_collector_box->isChecked()) {
            try {
                collector().stop();
            } catch (...) {
                log_exc(QStringLiteral("Сканер IRL: сбой при остановке клиента сбора"));
            }
            _append_log(QStringLiteral("Клиент сбора остановлен"));
        }
        _refresh_status();
        return;
    }

    try {
        // Starting comes first because the client is pointed at this port. When it fails, both
        // handlers return before any client is started. A taken port gets a dialog, since the user
        // can free it; other errors go to the log.
        m_session->start_receiver();
    } catch (const ReceiverBindError& e) {
        // The settings page has no port field: the way forward is to free the port.
        dialogs::critical(this, i18n::tr("Приёмник", "Receiver"),
                          i18n::tr("Не удалось занять порт %1: %2\n\nВозможно, старый локальный сервер "
                                   "(korvane-local-server.exe) ещё запущен и занимает порт. Закройте его и "
                                   "запустите приёмник снова.",
                                   "Cannot take port %1: %2\n\nAn old local server (korvane-local-server.exe) "
                                   "may still be running and holding the port. Close it and start the receiver "
                                   "again.")
                              .arg(port())
                              .arg(QString::fromLocal8Bit(e.what())));
        return;
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось запустить приёмник"));
        return;
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port());
    _append_log(QStringLiteral("Приёмник запущен на ") + address);
    if (m_session->collector_is_library())
        _append_log(QStringLiteral("Сбор идёт внутри программы — отдельного процесса нет"));
    else
        _append_log(QStringLiteral("Сбор идёт отдельным процессом: ") +
                    m_session->library_problem().value_or(QStringLiteral("DLL недоступна")));
    // The box is read at this moment, so what counts is its state when the receiver starts. With
    // it off, the log gives the command line for starting the client by hand, with the receiver's
    // address filled in.
    if (m_collector_box->isChecked())
        _start_client();
    else
        _append_log(i18n::tr("Автозапуск клиента выключен. Запустите albiondata-client вручную: -p \"%1\"",
                             "Client autostart is off. Start albiondata-client manually: -p \"%1\"")
                        .arg(address));
    _refresh_status();
}

bool RealtimePage::_ensure_npcap()
{
    // True is returned on this path alone. Even after an installer has been opened the answer is
    // false, because the setup runs on its own and is not finished yet; the user restarts the
    // receiver afterwards.
    if (npcap_installed())
        return true;
    const std::optional<QString> installer = npcap_installer_path();
    const QString text =
        i18n::tr("Для сбора данных с рынка нужен драйвер <b>Npcap</b>, но он не установлен. Без него клиент сбора "
                 "работать не будет.<br><br>",
                 "Collecting market data requires the <b>Npcap</b> driver, but it is not installed. The collector will "
                 "not work without it.<br><br>") +
        (installer ? i18n::tr("Установить его сейчас?", "Install it now?")
                   : i18n::tr("Открыть страницу загрузки Npcap?", "Open the Npcap download page?"));
    if (!dialogs::question(this, i18n::tr("Требуется Npcap", "Npcap required"), text, QMessageBox::Yes))
        return false;
    if (installer) {
        QString run = QDir(QDir::tempPath()).filePath(QStringLiteral("npcap-setup.exe"));
        // QFile::copy does not overwrite an existing file, so a copy left from an earlier attempt
        // has to go first. If the copy still fails, the installer is run from where it lies.
        QFile::remove(run);
        if (!QFile::copy(*installer, run))
            run = *installer;
        // Success means that the system accepted the request to open the file, not that the driver
        // got installed, which is why the log asks for a receiver restart.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(run)))
            _append_log(QStringLiteral("Запущен установщик Npcap — пройдите его шаги, затем перезапустите приёмник."));
        else
            _append_log(QStringLiteral("Не удалось запустить установщик Npcap: ") + run);
    } else {
        QDesktopServices::openUrl(QUrl(NPCAP_DOWNLOAD));
        _append_log(QStringLiteral("Открыта страница загрузки Npcap. Установите и перезапустите приёмник."));
    }
    return false;
}

void RealtimePage::locate_client()
{
    const QString path = dialogs::open_file_name(this, i18n::tr("Укажите %1", "Locate %1").arg(CLIENT_FILE), QString(),
                                                 client_file_filter());
    // An empty path means the dialog was cancelled: the stored path and the row stay as they are.
    if (path.isEmpty())
        return;
    guarded(QStringLiteral("Сканер IRL: не удалось сохранить client_path"),
            [&] { m_db.settings().set(QStringLiteral("client_path"), path); });
    m_locate_row->hide();
    // The path is saved above before this new attempt. Without a running receiver nothing is
    // started, since the client would have nobody to send its packets to; the next start of the
    // receiver takes care of it.
    if (m_session->receiver_running() && m_collector_box->isChecked())
        _start_client();
}

void RealtimePage::_start_client()
{
    try {
        // The driver is checked before anything else, so without it the client is not launched at
        // all. The question behind this check may open a dialog, and a "no" there ends the
        // attempt.
        if (!_ensure_npcap())
            return;
        if (collector().running()) {
            _append_log(QStringLiteral("Клиент сбора уже запущен"));
            return;
        }
        // The outcome comes back as a text code. Two codes are recognised, started and not found;
        // any other result is reported as a failed start, with a refused UAC prompt as the likely
        // reason.
        const QString result = collector().start(port());
        if (result == START_OK) {
            _append_log(QStringLiteral("Клиент сбора запущен (может потребоваться подтверждение UAC)"));
        } else if (result == START_NOTFOUND) {
            // Nothing modal at start-up: the window comes first, and the line says where to
            // point the program at the client when the player wants to.
            m_locate_row->show();
            // The message is written once in the life of the page, while the row above is shown at
            // every failed search. Restarting the receiver several times therefore does not fill
            // the log with the same advice.
            if (!m_said_missing) {
                m_said_missing = true;
                log_info(QStringLiteral("albiondata-client не найден (рядом с программой, в настройке и в PATH)"));
                _append_log(i18n::tr("albiondata-client не найден. Укажите путь к нему — или работайте с общим "
                                     "потоком: приёмник работает, клиент можно запустить и вручную.",
                                     "albiondata-client was not found. Locate it — or work with the community feed: "
                                     "the receiver is on, and the client can be started manually too."));
            }
        } else {
            _append_log(QStringLiteral("Не удалось запустить клиент сбора (отклонён UAC?)"));
        }
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось запустить клиент сбора"));
        _append_log(QStringLiteral("Не удалось запустить клиент сбора"));
    }
}

// A card's new value restyles its label and lays the page out again: only a change is set.
void RealtimePage::_set_card(Card* card, const QString& value, const QString& colour)
{
    // Only the text is compared, so a new colour with an unchanged text would not be painted.
    // Callers have to give states that differ in colour different texts, as "connecting…" in amber
    // and "no connection" in red do.
    if (card->value_label()->text() != value)
        card->set_value(value, colour);
}

void RealtimePage::_refresh_status()
{
    // Runs at every session tick as well as after user actions, so it has to stay cheap: it reads
    // state held in memory and leaves the database counts to the background read at its end.
    const bool on = m_session->receiver_running();
    _set_card(m_card_receiver, on ? i18n::tr("работает", "on") : i18n::tr("выключен", "off"), on ? GREEN : RED);
    bool collecting = false;
    try {
        // If the state cannot be read, the card shows the client as not running and the other
        // cards are still refreshed.
        collecting = collector().running();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось узнать состояние клиента сбора"));
    }
    _set_card(m_card_collector, collecting ? i18n::tr("запущен", "running") : i18n::tr("нет", "no"),
              collecting ? GREEN : RED);

    const auto [count, since] = receiver().contact_info();
    // m_had_contact limits this line to the first packet seen in a receiver run; otherwise each
    // tick would write it again. It is reset below when the receiver is off, so the next run
    // announces its contact anew.
    if (on && count > 0 && !m_had_contact) {
        m_had_contact = true;
        _append_log(QStringLiteral("✓ Клиент на связи — пакеты с рынка поступают в чекер"));
    }
    if (!on) {
        m_had_contact = false;
        _set_card(m_card_link, QStringLiteral("—"), RED);
    } else if (count == 0) {
        // The receiver is on but has had no packet yet. Once there has been one, the card turns
        // green while the last is at most LINK_SILENT_SEC old, and amber with the seconds of
        // silence after that.
        _set_card(m_card_link, i18n::tr("нет связи", "no link"), RED);
    } else if (since && *since <= LINK_SILENT_SEC) {
        _set_card(m_card_link, i18n::tr("на связи ✓", "connected ✓"), GREEN);
    } else {
        const qint64 secs = since ? qint64(*since) : 0;
        _set_card(m_card_link, i18n::tr("тишина %1 с", "silent %1s").arg(secs), AMBER);
    }
    _show_feed();
    m_receiver_button->setText(on ? i18n::tr("⏹  Остановить приёмник", "⏹  Stop receiver")
                                  : i18n::tr("📡  Запустить приёмник", "📡  Start receiver"));
    _read_stats();
}

// The store's counts take a COUNT over every live order, and the database lock may be held
// for a while by a flush or a computation: they are read on a thread of their own, at most
// one read at a time, and shown when they arrive.
void RealtimePage::_show_feed()
{
    // The states are checked from the outside in: not running, running without a connection,
    // connected. Each early return sets the tooltip too, so a reason or count from an earlier
    // state does not linger.
    if (!m_session->feed_running()) {
        _set_card(m_card_feed, i18n::tr("выключен", "off"));
        m_card_feed->setToolTip({});
        return;
    }
    const FeedCounters::Snapshot s = m_session->feed_status();
    if (!s.connected) {
        // An empty reason means that no attempt has failed yet, so the card says "connecting…" in
        // amber. Once there is a reason, it turns red and the tooltip carries the text.
        const QString value =
            s.reason.isEmpty() ? i18n::tr("подключение…", "connecting…") : i18n::tr("нет связи", "no connection");
        _set_card(m_card_feed, value, s.reason.isEmpty() ? AMBER : RED);
        m_card_feed->setToolTip(s.reason);
        return;
    }
    QString value = i18n::tr("%1/мин", "%1/min").arg(fmt_silver(s.per_minute));
    if (s.last_order_ms) {
        // The last order's time is compared with the same monotonic clock, so a change of the
        // system time does not disturb the age. Whole seconds are shown: 2999 ms gives 2. The
        // lower bound of 0 keeps a negative age off the card.
        const qint64 age = std::max<qint64>(0, (Clock().monotonic_ms() - *s.last_order_ms) / 1000);
        value += i18n::tr(" · %1 с назад", " · %1s ago").arg(age);
    }
    _set_card(m_card_feed, value, GREEN);
    // Skipped frames and skipped orders are added into one figure here, although the feed counts
    // them apart.
    m_card_feed->setToolTip(i18n::tr("Получено: %1 · пропущено: %2", "Received: %1 · skipped: %2")
                                .arg(fmt_silver(s.received), fmt_silver(s.skipped_frames + s.skipped_orders)));
}

void RealtimePage::_read_stats()
{
    // Returns without a result: the counts arrive later through the session's stats_read signal,
    // which is connected to _show_stats.
    m_session->read_stats();
}

void RealtimePage::_show_stats(const LiveStats& stats)
{
    _set_card(m_card_bm, fmt_silver(stats.bm_buy_orders));
    if (!stats.last_seen) {
        _set_card(m_card_packet, QStringLiteral("—"));
    } else {
        QDateTime at = QDateTime::fromString(*stats.last_seen, UTC_FORMAT);
        if (at.isValid()) {
            // The parsed time counts as local until now. setTimeSpec relabels it as UTC without
            // moving the clock digits, and toLocalTime then converts it: a stored 12:00:00 shows
            // as 15:00:00 in a UTC+3 zone. Converting without the relabelling would leave it at
            // 12:00:00.
            at.setTimeSpec(Qt::UTC);
            _set_card(m_card_packet, at.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        } else {
            // A time in some other format is shown as it was stored, so the card still tells that
            // a packet came.
            _set_card(m_card_packet, *stats.last_seen);
        }
    }
    // A missing gold price and a price of 0 both show as a dash, so the card does not present 0 as
    // a real price.
    _set_card(m_card_gold, stats.gold && *stats.gold != 0 ? fmt_silver(*stats.gold) : QStringLiteral("—"));
    const QString orders = fmt_silver(stats.orders);
    // Overwrites whatever the status line held, such as the request to select filters or the note
    // about a purchase, so those messages last until the next counts arrive.
    m_status->setText(
        m_session->receiver_running()
            ? i18n::tr("Приёмник работает · ордеров в базе: %1", "Receiver on · orders in DB: %1").arg(orders)
            : i18n::tr("Приёмник выключен · ордеров в базе: %1", "Receiver off · orders in DB: %1").arg(orders));
}

void RealtimePage::_tick()
{
    m_session->tick();
}

// ---- computation

LiveConfig RealtimePage::_read_filters() const
{
    // Reads widgets, so it belongs on the GUI thread, and it stays off the settings store. What
    // comes from the settings is added by read_live_settings, which _read_cfg calls.
    LiveConfig cfg;
    cfg.base_items = base_items_for(m_category->currentData().toString(), m_subcategory->currentData().toString());
    for (qsizetype i = 0; i < m_tier_boxes.size(); ++i)
        if (m_tier_boxes[i]->isChecked())
            cfg.tiers << TIERS_ALL()[i];
    for (qsizetype i = 0; i < m_ench_boxes.size(); ++i)
        if (m_ench_boxes[i]->isChecked())
            cfg.enchants << ENCHANTS_ALL()[i];
    for (qsizetype i = 0; i < m_quality_boxes.size(); ++i)
        if (m_quality_boxes[i]->isChecked())
            cfg.qualities.insert(int(i) + 1);
    for (qsizetype i = 0; i < m_city_boxes.size(); ++i)
        if (m_city_boxes[i]->isChecked())
            cfg.buy_cities << SCAN_CITIES()[i];
    // The defaults give a minimum profit of 2500 and a minimum ROI of 0. Unreadable text counts as
    // 0 in all three number fields.
    cfg.min_profit = read_decimal(m_min_profit->text());
    cfg.min_roi = read_decimal(m_min_roi->text());
    cfg.max_price = read_whole(m_max_price->text());
    cfg.favorites_only = m_favorites_box->isChecked();
    cfg.lang = i18n::names_locale();
    cfg.use_server_live = m_server_box->isChecked();
    return cfg;
}

LiveConfig RealtimePage::_read_cfg() const
{
    LiveConfig cfg = _read_filters();
    // Goes to the database on the calling thread and may have to wait for its lock, unlike
    // _due_filters, which leaves this part to the worker.
    read_live_settings(m_db, cfg);
    return cfg;
}

std::optional<LiveConfig> RealtimePage::_due_filters()
{
    // Both the session's own recomputing and the Recalculate button come through here. While a
    // computation is running the answer is nullopt, so a second one is not queued behind it.
    if (m_session->computing())
        return std::nullopt;
    // The settings part is read by the worker: the database may be busy for a while.
    LiveConfig cfg = _read_filters();
    // With any of these four groups fully unticked no deal could match, so the user is asked to
    // choose something and no computation starts. The result on screen stays as it is.
    if (cfg.tiers.isEmpty() || cfg.enchants.isEmpty() || cfg.qualities.isEmpty() || cfg.buy_cities.isEmpty()) {
        m_status->setText(
            i18n::tr("Выберите тир, зачарование, качество и город", "Select a tier, enchant, quality and city"));
        return std::nullopt;
    }
    return cfg;
}

void RealtimePage::recalc()
{
    // Nothing happens when the filters are incomplete or a computation is under way. The result
    // comes back later through _on_calc_done.
    if (std::optional<LiveConfig> cfg = _due_filters())
        m_session->compute(*std::move(cfg));
}

void RealtimePage::_on_calc_done(const LiveCalcResult& result)
{
    // The previous result goes on a later turn of the event loop: freeing tens of thousands
    // of flips and their depths costs as much as showing the new ones.
    auto previous = std::make_shared<std::tuple<FlipList, ItemMetricsMap, LiveDepths>>(
        std::exchange(m_rows, result.flips), std::exchange(m_metrics, result.metrics),
        std::exchange(m_depths, result.depths));
    // Without a fee text the header keeps the tooltip of an earlier result.
    if (!result.fee_text.isEmpty())
        m_tabs->model()->set_header_tool_tip(
            11, i18n::tr("Прибыль после комиссии: %1", "Profit after the fee: %1").arg(result.fee_text));
    _fill_table(m_rows);
    m_found->setText(i18n::tr("Найдено: %1", "Found: %1").arg(m_rows.size()));
    // Announces the first five rows, or fewer if the result is shorter: with two flips, two
    // signals. The rows come in the computation's order, highest profit first, whatever column the
    // user has sorted by.
    for (qsizetype i = 0; i < std::min<qsizetype>(5, m_rows.size()); ++i)
        emit deal_found(m_rows[i]);
    _enrich(result.unnamed);
    // The page is the timer's context object, so the call is dropped if the page is destroyed
    // first. The lambda is mutable because reset() changes the captured pointer; the old result is
    // freed there, after the new rows have had a chance to be painted.
    QTimer::singleShot(AFTER_RESULT_MS, this, [this, previous = std::move(previous)]() mutable {
        previous.reset();
        QStringList icons;
        QSet<QString> seen;
        // Walks m_rows as it is when the timer fires, so a newer result that has come in meanwhile
        // is the one served. An item may appear in many rows with different cities or qualities;
        // the set keeps its id from being listed more than once.
        for (const Flip& f : m_rows)
            if (!m_tabs->model()->has_icon(f.item_id) && !seen.contains(f.item_id)) {
                seen.insert(f.item_id);
                icons << f.item_id;
            }
        _load_icons(icons);
    });
}

void RealtimePage::clear_live()
{
    if (!dialogs::question(this, i18n::tr("Очистить", "Clear"),
                           i18n::tr("Удалить все накопленные живые данные?", "Delete all accumulated live data?")))
        return;
    try {
        // The store is emptied before the page. If that fails, the function returns with the
        // tables untouched, so they do not look cleared while the data is still there.
        m_db.live().clear_live();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось очистить живые данные"));
        return;
    }
    m_rows.clear();
    m_depths.clear();
    m_tabs->model()->clear();
    // No tab counts as filled any more, so each is brought up to date when it is next shown.
    m_filled.clear();
    _update_tab_counts();
    m_found->setText(i18n::tr("Найдено: 0", "Found: 0"));
    _append_log(i18n::tr("Живые данные очищены", "Live data cleared"));
    _refresh_status();
}

// ---- tables

void RealtimePage::_fill_table(const FlipList& flips)
{
    FlipTableModel* model = m_tabs->model();
    // Metrics and depths go in ahead of the rows, so that the new rows do not meet the figures of
    // the previous result.
    model->set_metrics(m_metrics);
    model->set_depths(m_depths);
    m_tabs->fill(flips, true);
    // Marks every tab as out of date. _populate_visible has to come after it, since it skips a tab
    // that is still in the set and would leave the old rows in view.
    m_filled.clear();
    _populate_visible();
    _update_tab_counts();
}

// The tab in view shows a new result at once, another tab when it is opened; the columns
// sized by their contents are measured then.
void RealtimePage::_populate_visible()
{
    const int tab = m_tabs->currentIndex();
    // The index is -1 when there is no current tab. A tab filled since the last result needs no
    // work, so switching back and forth costs nothing.
    if (tab < 0 || m_filled.contains(tab))
        return;
    m_filled.insert(tab);
    m_tabs->show_tab(tab);
    // Measured on the next turns of the event loop, a few columns a turn: the rows are painted
    // first, and measuring all columns at once held the loop for tens of milliseconds.
    m_size_from = 0;
    // One timer is enough: a pass already waiting will start from the column index just reset to
    // 0. A second timer would set two passes going over the same columns.
    if (m_sizing)
        return;
    m_sizing = true;
    QTimer::singleShot(AFTER_RESULT_MS, this, &RealtimePage::_size_columns);
}

void RealtimePage::_size_columns()
{
    // Cleared before the early return below, otherwise a turn that finds no table would leave the
    // flag set and no later filling could schedule a measurement.
    m_sizing = false;
    QTableView* table = m_tabs->view(m_tabs->currentIndex());
    if (!table)
        return;
    // Done before the columns, because resizing a column to its contents also asks for the
    // header's size. It runs ahead of the turn's clock, so the one-time cost does not use up the
    // time meant for columns.
    pin_header_sizes(table, m_tabs->model());
    QElapsedTimer turn;
    turn.start();
    // The clock is checked before a column, not during it, so a turn can run over by the length of
    // one measurement. If columns 0 to 4 fit, m_size_from is left at 5 and the next turn goes on
    // from there.
    while (m_size_from < m_sized_columns.size() && turn.elapsed() < SIZE_TURN_MS)
        table->resizeColumnToContents(m_sized_columns[m_size_from++]);
    if (m_size_from < m_sized_columns.size()) {
        m_sizing = true;
        QTimer::singleShot(AFTER_RESULT_MS, this, &RealtimePage::_size_columns);
    }
}

void RealtimePage::_load_icons(const QStringList& ids)
{
    // Ids are collected first and read afterwards, so a request made during a running batch is
    // kept. The idle handler set in the constructor then calls this function with an empty list to
    // send off what has gathered.
    for (const QString& id : ids)
        if (!m_icons_wanted.contains(id))
            m_icons_wanted << id;
    if (m_icon_reader.running() || m_icons_wanted.isEmpty())
        return;
    // The reader is constructed here, on the page's thread, which its constructor relies on for
    // the search for image plugins. The exchange hands it the whole waiting list and leaves an
    // empty one for requests that come in during the read.
    m_icon_reader.start(
        std::make_unique<IconReader>(&m_db, std::exchange(m_icons_wanted, {}), ICON_SIZE), [this](IconReader* reader) {
            m_icon_reader.forward(reader, &IconReader::read, [this](const IconImages& icons) { _show_icons(icons); });
        });
}

void RealtimePage::_show_icons(const IconImages& icons)
{
    if (icons.isEmpty())
        return;
    // A row keeps an icon it has when a reload finds none.
    QHash<QString, std::optional<QPixmap>> pixmaps;
    // The reader delivers QImage, which may be used on any thread, while QPixmap belongs to the
    // GUI thread, so the conversion waits until here. An id without a picture is passed on as
    // nullopt only if the model has no icon for it.
    for (auto it = icons.cbegin(); it != icons.cend(); ++it)
        if (it.value())
            pixmaps.insert(it.key(), QPixmap::fromImage(*it.value()));
        else if (!m_tabs->model()->has_icon(it.key()))
            pixmaps.insert(it.key(), std::nullopt);
    m_tabs->model()->add_icons(pixmaps);
}

void RealtimePage::_update_tab_counts()
{
    m_tabs->refresh_titles();
}

void RealtimePage::_apply_search(const QString& text)
{
    m_tabs->set_search(text);
}

void RealtimePage::_enrich(const QStringList& lacking)
{
    // Ids passed in while a batch is running are not marked as tried, so they get their turn with
    // a later result that still lists them as unnamed.
    if (m_enrich.running())
        return;
    QStringList ids;
    for (const QString& id : lacking)
        if (!m_tried.contains(id)) {
            m_tried.insert(id); // tried once in the life of the page, whatever comes of it
            ids << id;
        }
    if (ids.isEmpty())
        return;
    // Kept for _on_enriched, since the finished handler passes no ids along.
    m_enriching = ids;
    m_enrich.start(std::make_unique<RealtimeEnricher>(&m_db, ids, i18n::names_locale(), m_services),
                   [this](RealtimeEnricher* enricher) {
                       m_enrich.forward(enricher, &RealtimeEnricher::finished, [this] { _on_enriched(); });
                   });
}

void RealtimePage::_on_enriched()
{
    // Takes the batch and empties the member in one step, so the ids of a finished batch are not
    // handled twice.
    const QStringList loaded = std::exchange(m_enriching, {});
    QHash<QString, QString> names;
    try {
        // The names are read back from the store in the current language. If that fails, the hash
        // stays empty, no row gets a new name, and the icons are still loaded.
        names = m_db.live().get_names(loaded, i18n::names_locale());
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать имена"));
    }
    // Each row keeps the record it was filled from: the buy dialog uses it.
    m_tabs->rename(names);
    // The whole batch is asked for, without checking which icons the model has, so a picture
    // stored by the enrichment replaces an earlier "no icon" entry.
    _load_icons(loaded);
}

// ---- row actions

void RealtimePage::_context_menu(QTableView* table, const QPoint& pos)
{
    m_tabs->context_menu(table, pos);
}

void RealtimePage::_buy_dialog(const Flip& flip)
{
    if (flip.item_id.isEmpty())
        return;
    // Depths are keyed by item, quality and city together, as the same item has a different order
    // book in each city and quality. Without a match the dialog opens with an empty hint.
    const auto depth = m_depths.constFind(DepthKey{flip.item_id, flip.quality, flip.city});
    const QString hint = depth == m_depths.constEnd() ? QString() : depth_hint(*depth);
    const std::optional<RecordedPurchase> bought =
        record_purchase(this, m_db, flip, QStringLiteral("из real-time сканера"), hint);
    // No value means that no purchase was recorded, so neither the status line nor purchase_added
    // may claim one.
    if (!bought)
        return;
    // Shows the quantity returned by the dialog, which is the one actually recorded, next to the
    // name and city of the chosen row.
    m_status->setText(i18n::tr("🛒 В журнал: %1 ×%2 (%3)", "🛒 To journal: %1 ×%2 (%3)")
                          .arg(flip.name)
                          .arg(bought->quantity)
                          .arg(flip.city));
    emit purchase_added();
}

} // namespace korvane
