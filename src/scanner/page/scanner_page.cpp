#include "scanner/page/scanner_page.h"

#include "base/app_info.h"
#include "base/applog.h"
#include "base/i18n.h"
#include "deals/page/buy_dialog.h"
#include "reference/catalog.h"
#include "reference/data.h"
#include "reference/service_urls.h"
#include "scanner/scan_results.h"
#include "storage/database.h"
#include "storage/setting_values.h"
#include "storage/xlsx_export.h"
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
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

constexpr int COL_NAME = 1;
constexpr int COL_PROFIT = 10;

QLineEdit* number_field(const QString& text, QWidget* parent)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setFixedWidth(90);
    return edit;
}

QStringList checked_texts(const QList<QCheckBox*>& boxes)
{
    QStringList out;
    for (const QCheckBox* box : boxes)
        if (box->isChecked())
            out << box->text();
    return out;
}

} // namespace

ScannerPage::Seams& ScannerPage::seams()
{
    static Seams s;
    return s;
}

ScannerPage::ScannerPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    register_analytics_types();
    m_controller = new ScanController(&m_db, this);
    connect(m_controller, &ScanController::idle, this, [this] { m_worker_alive = false; });
    m_flush_timer.setInterval(FLUSH_MS);
    connect(&m_flush_timer, &QTimer::timeout, this, &ScannerPage::_flush);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto* title = new QLabel(i18n::tr("Сканер Чёрного рынка", "Black Market Scanner"), this);
    title->setProperty("class", QStringLiteral("h1"));
    layout->addWidget(title);
    // The three rows of filters fold away, so that a laptop screen shows ten rows of finds.
    m_fold = new FoldPanel(&m_db, QStringLiteral("scanner"), i18n::tr("Фильтры", "Filters"), this);
    m_fold->content_layout()->addWidget(_build_filters());
    layout->addWidget(m_fold);

    auto* controls = new QHBoxLayout;
    m_start = new QPushButton(i18n::tr("▶  Запустить сканирование", "▶  Start scan"), this);
    m_start->setObjectName(QStringLiteral("primary"));
    m_stop = new QPushButton(i18n::tr("⏹  Стоп", "⏹  Stop"), this);
    m_stop->setObjectName(QStringLiteral("danger"));
    m_stop->setEnabled(false);
    m_export = new QPushButton(i18n::tr("💾  Экспорт в Excel", "💾  Export to Excel"), this);
    m_export->setObjectName(QStringLiteral("success"));
    m_speed = dim_label(QString(), this);
    m_found = new QLabel(i18n::tr("Найдено: 0", "Found: 0"), this);
    m_search = new QLineEdit(this);
    m_search->setFixedWidth(240);
    m_search->setPlaceholderText(i18n::tr("🔍  Поиск по названию…", "🔍  Search by name…"));
    controls->addWidget(m_start);
    controls->addWidget(m_stop);
    controls->addWidget(m_export);
    controls->addStretch(1);
    controls->addWidget(m_speed);
    controls->addWidget(m_found);
    controls->addWidget(m_search);
    layout->addLayout(controls);
    connect(m_start, &QPushButton::clicked, this, &ScannerPage::start_scan);
    connect(m_stop, &QPushButton::clicked, this, &ScannerPage::stop_scan);
    connect(m_export, &QPushButton::clicked, this, &ScannerPage::export_excel);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_tabs->set_search(text); });

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setFixedHeight(10);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_tabs =
        new FlipTabs(FlipColumns::Scan, FlipTableModel::Fold::CaseFold, m_db, QStringLiteral("Сканер"), m_splitter);
    connect(m_tabs, &FlipTabs::buy_requested, this, &ScannerPage::_buy);
    // Read and decoded when a row first shows it: one item turns up in many qualities and
    // cities, and a batch of a scan brings hundreds of items at once.
    m_tabs->model()->set_icon_source([this](const QString& item_id) {
        std::optional<QPixmap> pixmap;
        try {
            pixmap = pixmap_from_bytes(m_db.names().get_icon(item_id));
        } catch (...) {
            log_exc(QStringLiteral("Сканер: не удалось прочитать иконку"));
        }
        return pixmap;
    });
    for (QTableView* table : m_tabs->views()) {
        table->setIconSize(QSize(32, 32));
        // Sized by the rows in view: measuring every row's text at each batch took tens of
        // milliseconds once a scan had thousands of rows.
        table->horizontalHeader()->setResizeContentsPrecision(0);
        table->installEventFilter(this);
        table->sortByColumn(COL_PROFIT, Qt::DescendingOrder); // the best flips first until the user sorts
    }
    const QHeaderView* header = table(0)->horizontalHeader();
    for (int c = 0; c < COLUMNS; ++c)
        if (header->sectionResizeMode(c) == QHeaderView::ResizeToContents)
            m_auto_columns << c;
    _size_columns_in_view();
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { _size_columns_in_view(); });
    m_log = new QPlainTextEdit(m_splitter);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(LOG_LINES);
    m_splitter->addWidget(m_tabs);
    m_splitter->addWidget(m_log);
    // On a laptop screen the log keeps two lines and the table the rest.
    if (low_screen())
        m_log->setMinimumHeight(44); // below the text box's own minimum of about four lines
    m_splitter->setSizes({560, low_screen() ? 44 : 110});
    layout->addWidget(m_splitter, 1);

    m_status = dim_label(i18n::tr("Ожидание", "Idle"), this);
    layout->addWidget(m_status);
}

ScannerPage::~ScannerPage() = default;

QTabWidget* ScannerPage::tabs() const
{
    return m_tabs;
}

QTableView* ScannerPage::table(int tab) const
{
    return m_tabs->view(tab);
}

void ScannerPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _size_columns_in_view();
}

void ScannerPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    _size_columns_in_view();
}

bool ScannerPage::eventFilter(QObject* watched, QEvent* event)
{
    // A tab switch hides the old table before the tab widget tells anyone, and its header
    // then sizes the columns of the now hidden table by measuring all of its rows: half a
    // second for a few thousand. So a table stops following its contents as it is hidden.
    if (event->type() == QEvent::Hide)
        if (auto* table = qobject_cast<QTableView*>(watched); table && m_tabs->views().contains(table))
            _size_to_contents(table, false);
    return QWidget::eventFilter(watched, event);
}

void ScannerPage::_size_columns_in_view()
{
    // Qt sizes the columns of a table that is not on screen by measuring every one of its
    // rows, at every change: with thousands of rows in the hidden tabs that froze the window
    // for hundreds of milliseconds per batch. Only the table in view follows its contents;
    // the others keep their widths until they are shown.
    const int in_view = isVisible() ? m_tabs->currentIndex() : -1;
    for (qsizetype t = 0; t < m_tabs->views().size(); ++t)
        _size_to_contents(m_tabs->views()[t], t == in_view);
}

void ScannerPage::_size_to_contents(QTableView* table, bool on)
{
    QHeaderView* header = table->horizontalHeader();
    const auto mode = on ? QHeaderView::ResizeToContents : QHeaderView::Interactive;
    for (const int c : m_auto_columns)
        if (header->sectionResizeMode(c) != mode)
            header->setSectionResizeMode(c, mode);
}

QWidget* ScannerPage::_build_filters()
{
    auto* panel = new QFrame(this);
    panel->setProperty("class", QStringLiteral("card"));
    auto* grid = new QGridLayout(panel);

    // The boxes go on in a second line where the panel is too narrow for them all: squeezed in
    // one row, a 1366-pixel window read "Bridgew", "Martloc" and "@" with no digit.
    const auto boxes = [panel](const QStringList& texts, const std::function<bool(int)>& ticked,
                               QList<QCheckBox*>& out) {
        auto* row = new QWidget(panel);
        auto* flow = new FlowLayout(row, 8);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            auto* box = new QCheckBox(texts[i], row);
            box->setChecked(ticked(int(i)));
            flow->addWidget(box);
            out << box;
        }
        return row;
    };

    m_category = new QComboBox(panel);
    m_category->addItem(i18n::tr("Все", "All"), ALL_KEY);
    for (const QString& key : category_keys())
        m_category->addItem(cat_label(key), key);
    m_subcategory = new QComboBox(panel);
    _fill_subcategories();
    connect(m_category, &QComboBox::currentIndexChanged, this, &ScannerPage::_fill_subcategories);
    m_min_profit = number_field(QStringLiteral("2500"), panel);
    m_min_roi = number_field(QStringLiteral("0"), panel);
    m_min_volume = number_field(QStringLiteral("5"), panel);
    m_max_price = number_field(QString(), panel);
    m_max_price->setPlaceholderText(i18n::tr("без лимита", "no limit"));

    grid->addWidget(dim_label(i18n::tr("Категория", "Category"), panel), 0, 0);
    grid->addWidget(m_category, 0, 1);
    grid->addWidget(dim_label(i18n::tr("Подкатегория", "Subcategory"), panel), 0, 2);
    grid->addWidget(m_subcategory, 0, 3);
    grid->addWidget(dim_label(i18n::tr("Мин. прибыль", "Min. profit"), panel), 0, 4);
    grid->addWidget(m_min_profit, 0, 5);
    grid->addWidget(dim_label(i18n::tr("Мин. ROI %", "Min. ROI %"), panel), 0, 6);
    grid->addWidget(m_min_roi, 0, 7);

    grid->addWidget(dim_label(i18n::tr("Тир", "Tier"), panel), 1, 0);
    grid->addWidget(boxes(
                        TIERS_ALL(), [](int i) { return i > 0; }, m_tiers),
                    1, 1);
    QStringList enchants;
    for (const QString& e : ENCHANTS_ALL())
        enchants << (e.isEmpty() ? QStringLiteral("@0") : e);
    grid->addWidget(dim_label(i18n::tr("Зачарование", "Enchant"), panel), 1, 2);
    grid->addWidget(boxes(
                        enchants, [](int) { return true; }, m_enchants),
                    1, 3);
    grid->addWidget(dim_label(i18n::tr("Мин. объём/24ч", "Min. vol/24h"), panel), 1, 4);
    grid->addWidget(m_min_volume, 1, 5);
    grid->addWidget(dim_label(i18n::tr("Макс. цена", "Max. price"), panel), 1, 6);
    grid->addWidget(m_max_price, 1, 7);

    QStringList qualities;
    for (int q : QUALITIES().keys())
        qualities << QString::number(q);
    grid->addWidget(dim_label(i18n::tr("Качество", "Quality"), panel), 2, 0);
    grid->addWidget(boxes(
                        qualities, [](int) { return true; }, m_qualities),
                    2, 1);
    grid->addWidget(dim_label(i18n::tr("Город покупки", "Buy city"), panel), 2, 2);
    grid->addWidget(boxes(
                        SCAN_CITIES(), [](int) { return true; }, m_cities),
                    2, 3, 1, 3);
    m_favorites_only = new QCheckBox(i18n::tr("Только избранные", "Favorites only"), panel);
    grid->addWidget(m_favorites_only, 2, 6, 1, 2);
    grid->setColumnStretch(8, 1);
    return panel;
}

void ScannerPage::_fill_subcategories()
{
    const QString category = m_category->currentData().toString();
    m_subcategory->clear();
    m_subcategory->addItem(i18n::tr("Все", "All"), ALL_KEY);
    for (const QString& key : subcategory_keys(category))
        m_subcategory->addItem(cat_label(key), key);
}

ScanConfig ScannerPage::read_config() const
{
    ScanConfig c;
    QString subcategory = m_subcategory->currentData().toString();
    if (subcategory.isEmpty())
        subcategory = ALL_KEY;
    c.base_items = base_items_for(m_category->currentData().toString(), subcategory);
    c.tiers = checked_texts(m_tiers);
    for (const QString& e : checked_texts(m_enchants))
        c.enchants << (e == QLatin1String("@0") ? QString() : e);
    for (const QString& q : checked_texts(m_qualities))
        c.qualities << q.toInt();
    c.buy_cities = checked_texts(m_cities);
    c.min_profit = read_decimal_field(m_min_profit->text());
    c.min_roi = read_decimal_field(m_min_roi->text());
    c.min_volume = read_whole_field(m_min_volume->text());
    c.max_price = read_whole_field(m_max_price->text());
    c.favorites_only = m_favorites_only->isChecked();

    double max_age_h = 12;
    bool premium = true;
    QString server = QStringLiteral("Europe");
    QString data_server = QString::fromLatin1(DATA_SERVER_URL);
    try {
        bool ok = false;
        const double h = m_db.settings().get(QStringLiteral("max_age_h"), 12).toDouble(&ok);
        if (ok)
            max_age_h = h;
        premium = m_db.settings().get(QStringLiteral("premium"), true).toBool();
        server = m_db.settings().get(QStringLiteral("server"), server).toString();
        data_server = m_db.settings().get(QStringLiteral("data_server_url"), data_server).toString();
    } catch (...) {
        log_exc(QStringLiteral("Сканер: не удалось прочитать настройки"));
    }
    c.max_age = qint64(max_age_h * 60);
    SaleWay way = SaleWay::sell_order;
    try {
        way = settings::read_bm_sale_way(m_db);
    } catch (...) {
        log_exc(QStringLiteral("Сканер: не удалось прочитать способ продажи"));
    }
    c.tax = sale_fee(way, premium);
    c.fee_text = sale_fee_text(way, premium);
    c.lang = i18n::names_locale();
    c.server_url = prices_base(server);
    data_server = data_server.trimmed();
    if (!data_server.isEmpty())
        c.data_server_url = data_server;
    c.item_info_url = gameinfo_base();
    c.icon_url = render_base();
    if (seams().adjust_config)
        seams().adjust_config(c);
    return c;
}

void ScannerPage::start_scan()
{
    // The controller refuses a start until its old thread has ended and been disposed of,
    // which is a moment after the scan's last signal; and the old scan's last rows must be
    // stored and its record closed before the tables are emptied.
    if (m_controller->running() || m_worker_alive || filling()) {
        if (!m_restart_pending) {
            m_restart_pending = true;
            m_status->setText(i18n::tr("Завершаю предыдущий скан…", "Finishing previous scan…"));
            m_controller->stop();
        }
        QTimer::singleShot(RESTART_RETRY_MS, this, [this] {
            if (!m_restart_pending)
                return;
            m_restart_pending = false;
            start_scan();
        });
        return;
    }
    m_restart_pending = false;
    const ScanConfig config = read_config();
    if (config.tiers.isEmpty() || config.enchants.isEmpty() || config.qualities.isEmpty() ||
        config.buy_cities.isEmpty()) {
        dialogs::warning(this, i18n::tr("Фильтры", "Filters"),
                         i18n::tr("Выберите хотя бы один тир, зачарование, качество и город",
                                  "Select at least one tier, enchant, quality and city"));
        return;
    }

    m_rows.clear();
    m_store_failures = 0;
    // The fee can change between scans; the header says which one these profits paid.
    m_tabs->model()->set_header_tool_tip(
        COL_PROFIT, i18n::tr("Прибыль после комиссии: %1", "Profit after the fee: %1").arg(config.fee_text));
    try {
        m_metrics = compute_all(m_db);
    } catch (...) {
        log_exc(QStringLiteral("Сканер: не удалось посчитать метрики"));
        m_metrics.clear();
    }
    m_to_show.clear();
    m_tabs->model()->set_metrics(m_metrics);
    m_tabs->model()->clear();
    m_tabs->model()->clear_icons();
    m_tabs->refresh_titles();
    m_found->setText(i18n::tr("Найдено: 0", "Found: 0"));
    m_progress->setValue(0);

    QStringList favorites;
    try {
        if (config.favorites_only)
            favorites = m_db.favorites().all();
        m_scan_id = m_db.scans().start_scan(scan_params(config), scan_items(config, favorites).size(),
                                            QString::fromLatin1(APP_VERSION));
    } catch (...) {
        // The scan still runs; its flips are shown but have no record to go to.
        log_exc(QStringLiteral("Сканер: не удалось создать запись скана"));
        m_scan_id = 0;
    }

    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    m_pending.clear();
    m_flush_timer.start();
    _append_log(QStringLiteral("--- Скан #%1 ---").arg(m_scan_id));
    m_worker_alive = m_controller->start(config, _handlers());
    if (!m_worker_alive) { // cannot happen after the check above; never leave the page stuck
        m_flush_timer.stop();
        m_start->setEnabled(true);
        m_stop->setEnabled(false);
    }
}

ScanHandlers ScannerPage::_handlers()
{
    ScanHandlers h;
    h.row_found = [this](const Flip& f) { _on_row(f); };
    h.progress = [this](double fraction) { m_progress->setValue(int(fraction * 1000)); };
    h.speed = [this](double speed) { m_speed->setText(i18n::tr("%1 предм/с", "%1 items/s").arg(whole(speed))); };
    h.status = [this](const QString& text) { m_status->setText(text); };
    h.log = [this](const QString& text) { _append_log(text); };
    h.finished = [this](int found) { _on_finished(found); };
    h.stopped = [this] { _on_stopped(); };
    h.failed = [this](const QString& error) { _end_scan({qint64(m_rows.size()), false, error}); };
    h.api_error = [this](const QString& error) {
        m_status->setText(i18n::tr("Ошибка API: %1", "API error: %1").arg(error));
    };
    return h;
}

void ScannerPage::_on_row(const Flip& flip)
{
    // Stored with the flush, many in one commit: one batch of a scan brings up to 1 200 flips
    // at once, and a commit for each kept the window frozen for a quarter of a second.
    m_rows.append(flip);
    m_pending.append(flip);
    emit deal_found(flip);
}

void ScannerPage::_on_finished(int found)
{
    _end_scan({qint64(found), true, std::nullopt});
}

void ScannerPage::_on_stopped()
{
    _end_scan({qint64(m_rows.size()), false, std::nullopt});
}

void ScannerPage::_end_scan(Ending ending)
{
    // The record is closed, and the scan announced, once every received row is stored and
    // in its tables (the last flush may take a few slices).
    m_flush_timer.stop();
    m_stop->setEnabled(false);
    m_ending = ending;
    _flush();
}

void ScannerPage::_complete_end()
{
    const Ending ending = *std::exchange(m_ending, std::nullopt);
    if (m_store_failures > 0)
        _append_log(i18n::tr("Не сохранено в историю: %1 находок (ошибка базы данных)",
                             "Not stored in the history: %1 flips (database error)")
                        .arg(m_store_failures));
    try {
        if (m_scan_id > 0)
            m_db.scans().finish_scan(m_scan_id, ending.found,
                                     ending.failure     ? QStringLiteral("failed")
                                     : ending.completed ? QStringLiteral("ok")
                                                        : QStringLiteral("interrupted"));
    } catch (...) {
        log_exc(QStringLiteral("Сканер: не удалось закрыть запись скана"));
    }
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    if (ending.failure) {
        // No notice: there is nothing to announce, and the reason stays where it can be read.
        m_status->setText(i18n::tr("Сервис цен недоступен: %1", "Price service unreachable: %1").arg(*ending.failure));
    } else if (ending.completed) {
        m_status->setText(i18n::tr("Готово. Найдено: %1", "Done. Found: %1").arg(ending.found));
        emit scan_done(int(ending.found));
    } else {
        m_status->setText(i18n::tr("Остановлено", "Stopped"));
    }
}

void ScannerPage::stop_scan()
{
    m_restart_pending = false;
    m_controller->stop();
    m_stop->setEnabled(false);
}

void ScannerPage::_append_log(const QString& text)
{
    m_log->appendPlainText(
        QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
}

void ScannerPage::_flush()
{
    if (m_pending.isEmpty() && !m_ending)
        return;
    const FlipList batch = std::exchange(m_pending, {});
    m_to_store += batch;
    m_to_show += batch;
    _schedule_store();
}

void ScannerPage::_schedule_store()
{
    if (m_store_scheduled)
        return;
    m_store_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_store_scheduled = false;
        _store_step();
    });
}

void ScannerPage::_store_chunk()
{
    const FlipList chunk = m_to_store.first(std::min<qsizetype>(STORE_CHUNK, m_to_store.size()));
    m_to_store.remove(0, chunk.size());
    if (m_scan_id <= 0)
        return;
    try {
        m_db.scans().add_flips(m_scan_id, chunk);
    } catch (...) {
        // The rows are still shown; only their place in the history is lost. One log record
        // per scan: a failing disk would otherwise rotate the log away.
        if (m_store_failures == 0)
            log_exc(QStringLiteral("Сканер: не удалось сохранить находки"));
        m_store_failures += int(chunk.size());
    }
}

void ScannerPage::_store_step()
{
    // The batches of a scan arrive in bursts, so one flush may bring thousands of rows. They
    // go into the tables SHOW_CHUNK at a time and into the history in slices of about
    // FILL_SLICE_MS, one or the other per turn of the event loop.
    if (!m_to_show.isEmpty()) {
        const FlipList piece = m_to_show.first(std::min<qsizetype>(SHOW_CHUNK, m_to_show.size()));
        m_to_show.remove(0, piece.size());
        m_tabs->append(piece);
        m_tabs->refresh_titles();
        if (m_to_show.isEmpty())
            m_found->setText(i18n::tr("Найдено: %1", "Found: %1").arg(m_rows.size()));
    } else {
        QElapsedTimer slice;
        slice.start();
        while (!m_to_store.isEmpty() && slice.elapsed() < FILL_SLICE_MS)
            _store_chunk();
    }
    if (!m_to_show.isEmpty() || !m_to_store.isEmpty()) {
        _schedule_store();
        return;
    }
    if (m_ending)
        _complete_end();
}

bool ScannerPage::filling() const
{
    return m_ending || !m_pending.isEmpty() || !m_to_store.isEmpty() || !m_to_show.isEmpty();
}

void ScannerPage::_buy(const Flip& flip)
{
    const auto p = record_purchase(this, m_db, flip, QStringLiteral("из сканера"));
    if (!p)
        return;
    m_status->setText(i18n::tr(QStringLiteral("🛒 В журнал: %1 ×%2 по %3 (%4)"),
                               QStringLiteral("🛒 To journal: %1 ×%2 at %3 (%4)"))
                          .arg(flip.name)
                          .arg(p->quantity)
                          .arg(fmt_silver(p->price), flip.city));
    emit purchase_added();
}

void ScannerPage::export_excel()
{
    const QString title = i18n::tr("Экспорт", "Export");
    if (m_rows.isEmpty()) {
        dialogs::information(this, title, i18n::tr("Таблица пуста", "Table is empty"));
        return;
    }
    const QString proposed =
        QStringLiteral("KorvaneScan_%1.xlsx").arg(m_db.clock().local().toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
    const QString path = dialogs::save_file_name(this, title, proposed, QStringLiteral("Excel (*.xlsx)"));
    if (path.isEmpty())
        return;
    std::optional<QString> error;
    try {
        error = write_xlsx(path, scan_export_sheets(m_rows, m_metrics, m_tabs->model()->headers().mid(1),
                                                    i18n::tr("Все города", "All cities")));
    } catch (const std::exception& e) {
        log_exc(QStringLiteral("Сканер: сбой экспорта в Excel"));
        error = QString::fromUtf8(e.what());
    }
    if (error) {
        log_warn(QStringLiteral("Сканер: экспорт в Excel не удался: %s"), *error);
        dialogs::critical(this, title, i18n::tr("Ошибка: %1", "Error: %1").arg(*error));
        return;
    }
    dialogs::information(this, title, i18n::tr("Сохранено:", "Saved:") + QLatin1Char('\n') + path);
}

} // namespace korvane
