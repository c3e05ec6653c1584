#include "live/page/realtime_page.h"

#include "deals/page/buy_dialog.h"
#include "live/client_launcher.h"
#include "live/collector.h"
#include "live/dll_collector.h"
#include "ui/flow_layout.h"
#include "live/live_calc_worker.h"
#include "live/live_ingest_server.h"
#include "live/live_session.h"
#include "live/npcap.h"
#include "ui/page_tools.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/service_urls.h"
#include "base/applog.h"
#include "ui/dialogs.h"
#include "base/i18n.h"
#include "ui/widgets.h"
#include "storage/database.h"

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
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

namespace korvane {

namespace {

const QString RED = QStringLiteral("#e0a0a0");
const QString GREEN = QStringLiteral("#7fd18b");
const QString AMBER = QStringLiteral("#f0c866");
const QColor YELLOW(0xff, 0xff, 0x00);
const QColor PLUS(0x00, 0xff, 0x00);
const QColor MINUS(0xff, 0x00, 0x00);
const QString NPCAP_DOWNLOAD = QStringLiteral("https://npcap.com/#download");
const QString UTC_FORMAT = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

constexpr int NAME_ROLE = Qt::UserRole;     // the item id
constexpr int FLIP_ROLE = Qt::UserRole + 1; // the record the row was filled from

QString fixed(double v, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString whole(double v)
{
    return QString::number(qint64(std::nearbyint(v)));
}

// A filter field's text as a number: decimal commas accepted, anything unreadable is 0.
double read_decimal(const QString& text)
{
    bool ok = false;
    const double v = QString(text).replace(u',', u'.').trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

qint64 read_whole(const QString& text)
{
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
    for (QCheckBox* b : boxes)
        flow->addWidget(b);
    return w;
}

// Switched back on, a table's sorting sorts every row again, even when nobody chose a column:
// by column -1 then, which keeps the order but moves every item and index of the model, a
// third of a second for tens of thousands of rows. Without a chosen column no row is ever
// sorted into place, so sorting can stay on.
bool sorted_by_user(const QTableWidget* table)
{
    return table->horizontalHeader()->sortIndicatorSection() >= 0;
}

// Qt measures a column's header text again at every layout of its table, and a text with an
// emoji goes through the font fallback each time: a third of a millisecond apiece, and a
// filling of tens of thousands of rows lays the table out often enough to stall for a quarter
// of a second. The texts never change, so each is measured once and kept as its size hint.
// Measured without room for a sort arrow in every column, as the columns always were: only the
// sorted one shows an arrow.
void pin_header_sizes(QTableWidget* table)
{
    QHeaderView* header = table->horizontalHeader();
    const QTableWidgetItem* first = table->horizontalHeaderItem(0);
    if (!first || first->data(Qt::SizeHintRole).isValid())
        return;
    const bool arrows = header->isSortIndicatorShown();
    header->setSortIndicatorShown(false);
    const int height = header->sizeHint().height();
    for (int c = 0; c < table->columnCount(); ++c)
        if (QTableWidgetItem* item = table->horizontalHeaderItem(c))
            item->setData(Qt::SizeHintRole, QSize(header->sectionSizeHint(c), height));
    header->setSortIndicatorShown(arrows);
}

QStringList build_headers()
{
    return {QString(),
            i18n::tr("Название", "Name"),
            QStringLiteral("Tier"),
            QStringLiteral("Ench"),
            i18n::tr("Кач.", "Qual."),
            i18n::tr("Город", "City"),
            i18n::tr("Цена покупки", "Buy price"),
            i18n::tr("Ист. города", "City src"),
            i18n::tr("🏴 Выкуп ЧР", "🏴 BM buy"),
            i18n::tr("💰 ЧР чистыми", "💰 BM net"),
            i18n::tr("🎯 Макс. закуп", "🎯 Max buy"),
            i18n::tr("💵 Прибыль", "💵 Profit"),
            QStringLiteral("ROI %"),
            i18n::tr("Выкуп шт (live)", "Vol (live)"),
            i18n::tr("Возраст, мин", "Age, min"),
            i18n::tr("Надёжн.", "Reliab."),
            i18n::tr("Стабил.", "Stabil.")};
}

} // namespace

QString source_label(const std::optional<QString>& source)
{
    if (!source)
        return {};
    if (*source == QLatin1String("live"))
        return QStringLiteral("📡 live");
    if (*source == QLatin1String("cache"))
        return i18n::tr("💾 кэш", "💾 cache");
    if (*source == QLatin1String("feed"))
        return i18n::tr("🌐 поток", "🌐 feed");
    return *source;
}

QString live_hint(bool collector_autostart)
{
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

QString depth_hint(const LiveDepth& depth)
{
    return i18n::tr("до %1 шт., прибыль %2", "up to %1 units, profit %2")
        .arg(fmt_silver(depth.units), fmt_silver(depth.profit));
}

RealtimePage::RealtimePage(Database& db, QWidget* parent)
    : RealtimePage(std::make_unique<LiveSession>(db), nullptr, parent)
{
}

RealtimePage::RealtimePage(LiveSession& session, QWidget* parent)
    : RealtimePage(nullptr, &session, parent)
{
}

RealtimePage::RealtimePage(std::unique_ptr<LiveSession> own, LiveSession* session, QWidget* parent)
    : QWidget(parent)
    , m_own_session(std::move(own))
    , m_session(m_own_session ? m_own_session.get() : session)
    , m_db(m_session->db())
{
    qRegisterMetaType<FlipList>();
    qRegisterMetaType<ItemMetricsMap>();
    qRegisterMetaType<LiveDepths>();
    qRegisterMetaType<LiveCalcResult>();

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
    m_session->set_auto_compute(m_auto_box->isChecked());
    connect(m_auto_box, &QCheckBox::toggled, m_session, &LiveSession::set_auto_compute);
    m_session->set_filters_source([this] { return _due_filters(); });
}

RealtimePage::~RealtimePage()
{
    shutdown();
    if (!m_own_session)
        m_session->set_filters_source({});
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
    return m_session->reading_stats() || m_icon_reader.running();
}

bool RealtimePage::_setting_on(const char* key, bool fallback) const
{
    try {
        const QVariant v = m_db.get_setting(QString::fromLatin1(key), fallback);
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
    m_hint = dim_label(live_hint(_setting_on("client_autolaunch", true)), this);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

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
    layout->addWidget(cards_row);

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
    m_locate_row->hide();
    layout->addWidget(m_locate_row);

    layout->addWidget(_build_filters());

    m_receiver_button = new QPushButton(i18n::tr("📡  Запустить приёмник", "📡  Start receiver"), this);
    m_receiver_button->setObjectName(QStringLiteral("primary"));
    auto* recalc_button = new QPushButton(i18n::tr("🔄  Пересчитать", "🔄  Recalculate"), this);
    auto* clear_button = new QPushButton(i18n::tr("🧹  Очистить live", "🧹  Clear live"), this);
    clear_button->setObjectName(QStringLiteral("danger"));
    m_collector_box = new QCheckBox(i18n::tr("Запускать клиент сбора", "Run collector"), this);
    m_collector_box->setChecked(_setting_on("client_autolaunch", true));
    m_auto_box = new QCheckBox(i18n::tr("Автообновление", "Auto-refresh"), this);
    m_auto_box->setChecked(true);
    m_feed_box = new QCheckBox(i18n::tr("Общий поток данных", "Community feed"), this);
    m_feed_box->setChecked(m_session->feed_enabled());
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
    connect(m_collector_box, &QCheckBox::toggled, this, [this](bool on) {
        m_hint->setText(live_hint(on));
        try {
            m_db.set_setting(QStringLiteral("client_autolaunch"), on);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось сохранить client_autolaunch"));
        }
    });
    connect(m_feed_box, &QCheckBox::toggled, this, [this](bool on) {
        m_session->set_feed_enabled(on);
        _refresh_status();
    });
    connect(m_server_box, &QCheckBox::toggled, this, [this](bool on) {
        try {
            m_db.set_setting(QStringLiteral("live_use_server"), on);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось сохранить live_use_server"));
        }
    });
    connect(m_search, &QLineEdit::textChanged, this, &RealtimePage::_apply_search);
    // A window narrower than the whole row moves its end to a second line rather than cut
    // the texts.
    auto* row = new QWidget(this);
    auto* controls = new FlowLayout(row, layout->spacing(), true);
    for (QWidget* w : std::initializer_list<QWidget*>{m_receiver_button, recalc_button, clear_button, m_collector_box,
                                                      m_feed_box, m_auto_box, m_server_box})
        controls->addWidget(w);
    auto* finder = new QWidget(row);
    auto* finder_row = new QHBoxLayout(finder);
    finder_row->setContentsMargins(0, 0, 0, 0);
    finder_row->addWidget(m_found);
    finder_row->addWidget(m_search);
    controls->addWidget(finder);
    layout->addWidget(row);

    m_max_buy_tip =
        i18n::tr("Покупай НЕ ДОРОЖЕ этой цены — тогда прибыль останется не меньше «Мин. прибыли» из фильтра",
                 "Buy NO HIGHER than this price — then profit stays at least the filter's \"Min. profit\"");
    m_live_source = QStringLiteral("live");
    m_live_label = source_label(m_live_source);
    m_tabs = new QTabWidget(this);
    const QStringList headers = build_headers();
    m_tab_titles << i18n::tr("Все города", "All cities") << SCAN_CITIES();
    for (const QString& t : m_tab_titles) {
        AlignedTable* table = make_table(headers, 1, 230, m_tabs);
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        // Widths from the first rows: every row of a column is alike, and measuring a
        // thousand of them at each refill costs the event loop more than the result is worth.
        // Until the user picks a column the rows keep the computation's order (highest profit
        // first); Qt's default indicator would sort by the icon column at every filling.
        table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        table->horizontalHeader()->setResizeContentsPrecision(SIZE_ROWS);
        // A column that sizes itself to its contents measures its rows again at every
        // insertion; these are measured once, when a filling is complete.
        QHeaderView* header = table->horizontalHeader();
        for (int c = 0; c < header->count(); ++c)
            if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents) {
                header->setSectionResizeMode(c, QHeaderView::Interactive);
                if (m_tables.isEmpty())
                    m_sized_columns << c;
            }
        connect(table, &QWidget::customContextMenuRequested, this,
                [this, table](const QPoint& pos) { _context_menu(table, pos); });
        m_tables << table;
        m_tab_rows << FlipList{};
        m_fill_gen << 0;
        m_tabs->addTab(table, t);
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, &RealtimePage::_populate_visible);

    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(LOG_LINES);
    m_log->setPlaceholderText(i18n::tr("Здесь появятся сообщения приёмника и консоль клиента сбора",
                                       "Receiver messages and the collector console appear here"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(m_tabs);
    splitter->addWidget(m_log);
    splitter->setSizes({520, 130});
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
    _fill_subcategories();
    connect(m_category, &QComboBox::currentIndexChanged, this, &RealtimePage::_fill_subcategories);

    const auto field = [panel](const QString& text) {
        auto* e = new QLineEdit(text, panel);
        e->setFixedWidth(90);
        return e;
    };
    m_min_profit = field(QStringLiteral("2500"));
    m_min_roi = field(QStringLiteral("0"));
    m_max_price = field({});
    m_max_price->setPlaceholderText(i18n::tr("без лимита", "no limit"));

    for (const QString& t : TIERS_ALL()) {
        auto* b = new QCheckBox(t, panel);
        b->setChecked(t != QLatin1String("T4"));
        m_tier_boxes << b;
    }
    for (const QString& e : ENCHANTS_ALL()) {
        auto* b = new QCheckBox(e.isEmpty() ? QStringLiteral("@0") : e, panel);
        b->setChecked(true);
        m_ench_boxes << b;
    }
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
        m_started_once = true;
        if (_setting_on("live_autostart", true) && !m_session->receiver_running())
            toggle_receiver();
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
    m_shut_down = true;
    // The page's own workers are told at once, then given one common time to end with the
    // session's; the owners wait for what is left when they go. A session the program owns
    // is shut down by the program, not by its view.
    m_enrich.stop();
    m_icon_reader.stop();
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
            m_session->stop_receiver();
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: сбой при остановке приёмника"));
        }
        _append_log(QStringLiteral("Приёмник остановлен"));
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
        m_session->start_receiver();
    } catch (const ReceiverBindError& e) {
        dialogs::critical(this, QStringLiteral("Приёмник"),
                          QStringLiteral("Не удалось занять порт %1: %2\n\nВозможно, старый локальный сервер "
                                         "(korvane-local-server.exe) ещё запущен и занимает порт. Закройте его или "
                                         "измените порт в настройках.")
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
        QFile::remove(run);
        if (!QFile::copy(*installer, run))
            run = *installer;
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
    if (path.isEmpty())
        return;
    guarded(QStringLiteral("Сканер IRL: не удалось сохранить client_path"),
            [&] { m_db.set_setting(QStringLiteral("client_path"), path); });
    m_locate_row->hide();
    if (m_session->receiver_running() && m_collector_box->isChecked())
        _start_client();
}

void RealtimePage::_start_client()
{
    try {
        if (!_ensure_npcap())
            return;
        if (collector().running()) {
            _append_log(QStringLiteral("Клиент сбора уже запущен"));
            return;
        }
        const QString result = collector().start(port());
        if (result == START_OK) {
            _append_log(QStringLiteral("Клиент сбора запущен (может потребоваться подтверждение UAC)"));
        } else if (result == START_NOTFOUND) {
            // Nothing modal at start-up: the window comes first, and the line says where to
            // point the program at the client when the player wants to.
            m_locate_row->show();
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
    if (card->value_label()->text() != value)
        card->set_value(value, colour);
}

void RealtimePage::_refresh_status()
{
    const bool on = m_session->receiver_running();
    _set_card(m_card_receiver, on ? i18n::tr("работает", "on") : i18n::tr("выключен", "off"), on ? GREEN : RED);
    bool collecting = false;
    try {
        collecting = collector().running();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось узнать состояние клиента сбора"));
    }
    _set_card(m_card_collector, collecting ? i18n::tr("запущен", "running") : i18n::tr("нет", "no"),
              collecting ? GREEN : RED);

    const auto [count, since] = receiver().contact_info();
    if (on && count > 0 && !m_had_contact) {
        m_had_contact = true;
        _append_log(QStringLiteral("✓ Клиент на связи — пакеты с рынка поступают в чекер"));
    }
    if (!on) {
        m_had_contact = false;
        _set_card(m_card_link, QStringLiteral("—"), RED);
    } else if (count == 0) {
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
    if (!m_session->feed_running()) {
        _set_card(m_card_feed, i18n::tr("выключен", "off"));
        m_card_feed->setToolTip({});
        return;
    }
    const FeedCounters::Snapshot s = m_session->feed_status();
    if (!s.connected) {
        const QString value =
            s.reason.isEmpty() ? i18n::tr("подключение…", "connecting…") : i18n::tr("нет связи", "no connection");
        _set_card(m_card_feed, value, s.reason.isEmpty() ? AMBER : RED);
        m_card_feed->setToolTip(s.reason);
        return;
    }
    QString value = i18n::tr("%1/мин", "%1/min").arg(fmt_silver(s.per_minute));
    if (s.last_order_ms) {
        const qint64 age = std::max<qint64>(0, (Clock().monotonic_ms() - *s.last_order_ms) / 1000);
        value += i18n::tr(" · %1 с назад", " · %1s ago").arg(age);
    }
    _set_card(m_card_feed, value, GREEN);
    m_card_feed->setToolTip(i18n::tr("Получено: %1 · пропущено: %2", "Received: %1 · skipped: %2")
                                .arg(fmt_silver(s.received), fmt_silver(s.skipped_frames + s.skipped_orders)));
}

void RealtimePage::_read_stats()
{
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
            at.setTimeSpec(Qt::UTC);
            _set_card(m_card_packet, at.toLocalTime().toString(QStringLiteral("HH:mm:ss")));
        } else {
            _set_card(m_card_packet, *stats.last_seen);
        }
    }
    _set_card(m_card_gold, stats.gold && *stats.gold != 0 ? fmt_silver(*stats.gold) : QStringLiteral("—"));
    const QString orders = fmt_silver(stats.orders);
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
    read_live_settings(m_db, cfg);
    return cfg;
}

std::optional<LiveConfig> RealtimePage::_due_filters()
{
    if (m_session->computing())
        return std::nullopt;
    // The settings part is read by the worker: the database may be busy for a while.
    LiveConfig cfg = _read_filters();
    if (cfg.tiers.isEmpty() || cfg.enchants.isEmpty() || cfg.qualities.isEmpty() || cfg.buy_cities.isEmpty()) {
        m_status->setText(
            i18n::tr("Выберите тир, зачарование, качество и город", "Select a tier, enchant, quality and city"));
        return std::nullopt;
    }
    return cfg;
}

void RealtimePage::recalc()
{
    if (std::optional<LiveConfig> cfg = _due_filters())
        m_session->compute(*std::move(cfg));
}

void RealtimePage::_on_calc_done(const LiveCalcResult& result)
{
    m_metrics = result.metrics;
    m_depths = result.depths;
    m_rows = result.flips;
    if (!result.fee_text.isEmpty())
        for (AlignedTable* t : m_tables)
            if (QTableWidgetItem* head = t->horizontalHeaderItem(11))
                head->setToolTip(
                    i18n::tr("Прибыль после комиссии: %1", "Profit after the fee: %1").arg(result.fee_text));
    _fill_table(m_rows);
    m_found->setText(i18n::tr("Найдено: %1", "Found: %1").arg(m_rows.size()));
    for (qsizetype i = 0; i < std::min<qsizetype>(5, m_rows.size()); ++i)
        emit deal_found(m_rows[i]);
    QStringList icons;
    QSet<QString> seen;
    for (const Flip& f : m_rows)
        if (!m_icons.contains(f.item_id) && !seen.contains(f.item_id)) {
            seen.insert(f.item_id);
            icons << f.item_id;
        }
    _load_icons(icons);
    _enrich(result.unnamed);
}

void RealtimePage::clear_live()
{
    if (!dialogs::question(this, i18n::tr("Очистить", "Clear"),
                           i18n::tr("Удалить все накопленные живые данные?", "Delete all accumulated live data?")))
        return;
    try {
        m_db.clear_live();
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось очистить живые данные"));
        return;
    }
    m_rows.clear();
    m_depths.clear();
    for (qsizetype i = 0; i < m_tables.size(); ++i) {
        m_tab_rows[i].clear();
        ++m_fill_gen[i];
        m_tables[i]->setRowCount(0);
        m_tables[i]->setSortingEnabled(true);
        m_tables[i]->horizontalHeader()->setSectionsClickable(true);
        m_tables[i]->setUpdatesEnabled(true);
    }
    m_filled.clear();
    _update_tab_counts();
    m_found->setText(i18n::tr("Найдено: 0", "Found: 0"));
    _append_log(i18n::tr("Живые данные очищены", "Live data cleared"));
    _refresh_status();
}

// ---- tables

void RealtimePage::_fill_table(const FlipList& flips)
{
    m_tab_rows[0] = flips;
    for (qsizetype i = 1; i < m_tab_rows.size(); ++i)
        m_tab_rows[i].clear();
    for (const Flip& f : flips) {
        const qsizetype at = m_tab_titles.indexOf(f.city, 1);
        if (at > 0)
            m_tab_rows[at].append(f);
    }
    m_filled.clear();
    for (quint64& g : m_fill_gen)
        ++g;
    _populate_visible();
    _update_tab_counts();
}

void RealtimePage::_populate_visible()
{
    const int tab = m_tabs->currentIndex();
    if (tab < 0 || m_filled.contains(tab))
        return;
    m_filled.insert(tab);
    if (sorted_by_user(m_tables[tab]))
        m_tables[tab]->setSortingEnabled(false);
    // A click on a header while rows are still coming in would sort half a table, and with
    // sorting on move rows under the filling.
    m_tables[tab]->horizontalHeader()->setSectionsClickable(false);
    _fill_rows(tab, 0, ++m_fill_gen[tab]);
    // A table that takes several turns is painted once, when it is complete: a repaint
    // of a styled table at every turn would cost more than the rows.
    if (m_tables[tab]->rowCount() < m_tab_rows[tab].size())
        m_tables[tab]->setUpdatesEnabled(false);
}

// Thousands of rows in one go would hold the event loop for seconds: the old rows go out and
// the new ones in by chunks, one chunk per turn of the loop, a small table at once. A newer filling of the tab,
// or clearing it, ends an older one through the generation number.
void RealtimePage::_fill_rows(int tab, qsizetype from, quint64 generation)
{
    if (generation != m_fill_gen[tab])
        return;
    AlignedTable* table = m_tables[tab];
    // A turn ends after a few milliseconds as well: on a busy machine even a chunk of rows
    // takes long enough to be felt.
    QElapsedTimer turn;
    turn.start();
    const auto turn_over = [&turn] { return turn.elapsed() >= FILL_TURN_MS; };
    // The rows shown before go first, from the end, as many at a time as are cheap to delete.
    if (from == 0 && table->rowCount() > 0) {
        const int last = std::max(0, table->rowCount() - CLEAR_CHUNK);
        do
            table->setRowCount(std::max(last, table->rowCount() - CLEAR_STEP));
        while (table->rowCount() > last && !turn_over());
        if (table->rowCount() > 0) {
            QTimer::singleShot(0, this, [this, tab, generation] { _fill_rows(tab, 0, generation); });
            return;
        }
    }
    const FlipList& rows = m_tab_rows[tab];
    const qsizetype last = std::min(rows.size(), from + FILL_CHUNK);
    qsizetype to = from;
    while (to < last && (to == from || !turn_over())) {
        const qsizetype step = std::min(last, to + FILL_STEP);
        table->setRowCount(int(step));
        for (; to < step; ++to)
            _insert(table, int(to), rows[to]);
    }
    if (to < rows.size()) {
        QTimer::singleShot(0, this, [this, tab, to, generation] { _fill_rows(tab, to, generation); });
        return;
    }
    pin_header_sizes(table);
    for (const int c : m_sized_columns)
        table->resizeColumnToContents(c);
    table->setUpdatesEnabled(true);
    table->horizontalHeader()->setSectionsClickable(true);
    if (!table->isSortingEnabled())
        table->setSortingEnabled(true);
    if (!m_search->text().trimmed().isEmpty())
        _apply_search(m_search->text());
}

// Icons are read and decoded off the GUI thread (_load_icons); a row filled before its icon
// is in gets it when the icon arrives.
std::optional<QPixmap> RealtimePage::_icon(const QString& item_id) const
{
    return m_icons.value(item_id);
}

void RealtimePage::_load_icons(const QStringList& ids)
{
    for (const QString& id : ids)
        if (!m_icons_wanted.contains(id))
            m_icons_wanted << id;
    if (m_icon_reader.running() || m_icons_wanted.isEmpty())
        return;
    m_icon_reader.start(std::make_unique<IconReader>(&m_db, std::exchange(m_icons_wanted, {}), ICON_SIZE),
                        [this](IconReader* reader) {
                            m_icon_reader.forward(reader, &IconReader::read,
                                                  [this](const IconImages& icons) { _show_icons(icons); });
                        });
}

void RealtimePage::_show_icons(const IconImages& icons)
{
    if (icons.isEmpty())
        return;
    for (auto it = icons.cbegin(); it != icons.cend(); ++it)
        m_icons.insert(it.key(), it.value() ? std::optional<QPixmap>(QPixmap::fromImage(*it.value())) : std::nullopt);
    for (AlignedTable* table : m_tables) {
        const QSignalBlocker quiet(table->model()); // one repaint below, not one per icon
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem* icon = table->item(r, 0);
            const QTableWidgetItem* name = table->item(r, 1);
            if (!icon || !name || !icon->data(Qt::DecorationRole).isNull())
                continue;
            const auto it = icons.constFind(name->data(NAME_ROLE).toString());
            if (it != icons.constEnd() && *it)
                icon->setData(Qt::DecorationRole, m_icons.value(it.key()).value());
        }
        table->viewport()->update();
    }
}

void RealtimePage::_insert(AlignedTable* table, int row, const Flip& f)
{
    auto* icon = new QTableWidgetItem;
    if (const auto pix = _icon(f.item_id))
        icon->setData(Qt::DecorationRole, *pix);
    table->setItem(row, 0, icon);

    auto* name = new QTableWidgetItem(f.name);
    name->setData(NAME_ROLE, f.item_id);
    name->setData(FLIP_ROLE, QVariant::fromValue(f));
    table->setItem(row, 1, name);

    table->setItem(row, 2, new NumericItem(f.tier.mid(1).toLongLong(), f.tier));
    table->setItem(row, 3, new NumericItem(f.ench, QStringLiteral("@") + QString::number(f.ench)));
    table->setItem(row, 4, new NumericItem(f.quality, quality_label(f.quality)));
    table->setItem(row, 5, centred(f.city));
    table->setItem(row, 6, new NumericItem(f.buy, fmt_silver(f.buy)));
    table->setItem(row, 7, centred(f.city_source == m_live_source ? m_live_label : source_label(f.city_source)));
    table->setItem(row, 8, new NumericItem(f.bm_gross, fmt_silver(f.bm_gross)));
    table->setItem(row, 9, new NumericItem(f.bm, fmt_silver(f.bm)));

    auto* max_buy = new NumericItem(f.max_buy, fmt_silver(f.max_buy));
    max_buy->setForeground(YELLOW);
    max_buy->setToolTip(m_max_buy_tip);
    table->setItem(row, 10, max_buy);

    auto* profit = new NumericItem(f.profit, fmt_silver(f.profit));
    profit->setForeground(f.profit >= 0 ? PLUS : MINUS);
    if (const auto d = m_depths.constFind(DepthKey{f.item_id, f.quality, f.city}); d != m_depths.constEnd())
        profit->setToolTip(depth_hint(*d));
    table->setItem(row, 11, profit);

    auto* pct = new NumericItem(f.pct, fixed(f.pct, 1));
    pct->setForeground(f.pct >= 0 ? PLUS : MINUS);
    table->setItem(row, 12, pct);
    table->setItem(row, 13, new NumericItem(f.volume.value_or(0)));
    table->setItem(row, 14, new NumericItem(f.age));

    const auto m = m_metrics.constFind(f.item_id);
    if (m == m_metrics.constEnd()) {
        table->setItem(row, 15, centred(QStringLiteral("—")));
        table->setItem(row, 16, new NumericItem(0, QStringLiteral("—")));
    } else {
        QTableWidgetItem* stars = centred(m->stars);
        stars->setForeground(YELLOW);
        stars->setToolTip(QStringLiteral("Надёжность %1% · появлялся %2 раз · ср. ROI %3%")
                              .arg(whole(m->reliability))
                              .arg(m->appearances)
                              .arg(whole(m->avg_roi)));
        table->setItem(row, 15, stars);
        table->setItem(row, 16, new NumericItem(m->stability, whole(m->stability) + u'%'));
    }
}

void RealtimePage::_update_tab_counts()
{
    for (qsizetype i = 0; i < m_tables.size(); ++i) {
        const FlipList& rows = m_tab_rows[i];
        if (rows.isEmpty()) {
            m_tabs->setTabText(int(i), m_tab_titles[i]);
            continue;
        }
        double profit = 0, pct = 0;
        for (const Flip& f : rows) {
            profit += double(f.profit);
            pct += f.pct;
        }
        const double n = double(rows.size());
        m_tabs->setTabText(int(i), QStringLiteral("%1 (%2 | ⌀%3 | %4%)")
                                       .arg(m_tab_titles[i])
                                       .arg(rows.size())
                                       .arg(fmt_short(profit / n), whole(pct / n)));
    }
}

void RealtimePage::_apply_search(const QString& text)
{
    const QString needle = text.trimmed().toLower();
    for (AlignedTable* table : m_tables) {
        for (int r = 0; r < table->rowCount(); ++r) {
            const QTableWidgetItem* name = table->item(r, 1);
            table->setRowHidden(r, !needle.isEmpty() && !(name && name->text().toLower().contains(needle)));
        }
    }
}

void RealtimePage::_enrich(const QStringList& lacking)
{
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
    m_enriching = ids;
    m_enrich.start(std::make_unique<RealtimeEnricher>(&m_db, ids, i18n::names_locale(), m_services),
                   [this](RealtimeEnricher* enricher) {
                       m_enrich.forward(enricher, &RealtimeEnricher::finished, [this] { _on_enriched(); });
                   });
}

void RealtimePage::_on_enriched()
{
    const QStringList loaded = std::exchange(m_enriching, {});
    QHash<QString, QString> names;
    try {
        names = m_db.get_names(loaded, i18n::names_locale());
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать имена"));
    }
    for (AlignedTable* table : m_tables) {
        // Sorting would move the row under the loop when a name changes; one repaint
        // afterwards instead of one change signal per renamed row.
        const bool resort = table->isSortingEnabled() && sorted_by_user(table);
        if (resort)
            table->setSortingEnabled(false);
        const QSignalBlocker quiet(table->model());
        for (int r = 0; r < table->rowCount(); ++r) {
            QTableWidgetItem* name = table->item(r, 1);
            if (!name)
                continue;
            // The record kept in the cell stays as it was filled: the buy dialog uses it.
            if (const auto it = names.constFind(name->data(NAME_ROLE).toString());
                it != names.constEnd() && *it != name->text())
                name->setText(*it);
        }
        table->viewport()->update();
        if (resort)
            table->setSortingEnabled(true);
    }
    // Only the loaded items' icons can have changed.
    for (const QString& id : loaded)
        m_icons.remove(id);
    _load_icons(loaded);
}

// ---- row actions

void RealtimePage::_context_menu(AlignedTable* table, const QPoint& pos)
{
    const QTableWidgetItem* hit = table->itemAt(pos);
    if (!hit)
        return;
    const QTableWidgetItem* cell = table->item(hit->row(), 1);
    if (!cell)
        return;
    const QString item_id = cell->data(NAME_ROLE).toString();
    const QVariant stored = cell->data(FLIP_ROLE);
    const std::optional<Flip> flip =
        stored.canConvert<Flip>() ? std::optional<Flip>(stored.value<Flip>()) : std::nullopt;
    const QString name = cell->text();

    QMenu menu(this);
    QAction* buy = menu.addAction(i18n::tr("🛒 Купил «%1»…", "🛒 Bought \"%1\"…").arg(name));
    QAction* copy = menu.addAction(i18n::tr("📋 Копировать «%1»", "📋 Copy \"%1\"").arg(name));
    QAction* favorite = menu.addAction(i18n::tr("⭐ В избранное", "⭐ Add to favorites"));
    QAction* chosen = run_menu(menu, table->viewport()->mapToGlobal(pos));
    if (chosen == buy) {
        if (flip)
            _buy_dialog(*flip);
    } else if (chosen == copy) {
        QApplication::clipboard()->setText(name);
    } else if (chosen == favorite) {
        try {
            m_db.add_favorite(item_id);
        } catch (...) {
            log_exc(QStringLiteral("Сканер IRL: не удалось добавить в избранное"));
        }
    }
}

void RealtimePage::_buy_dialog(const Flip& flip)
{
    if (flip.item_id.isEmpty())
        return;
    const auto depth = m_depths.constFind(DepthKey{flip.item_id, flip.quality, flip.city});
    const QString hint = depth == m_depths.constEnd() ? QString() : depth_hint(*depth);
    const std::optional<RecordedPurchase> bought =
        record_purchase(this, m_db, flip, QStringLiteral("из real-time сканера"), hint);
    if (!bought)
        return;
    m_status->setText(i18n::tr("🛒 В журнал: %1 ×%2 (%3)", "🛒 To journal: %1 ×%2 (%3)")
                          .arg(flip.name)
                          .arg(bought->quantity)
                          .arg(flip.city));
    emit purchase_added();
}

} // namespace korvane
