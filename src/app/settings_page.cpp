/*
 * Shows the program's settings as a form and moves their values between the settings store and the
 * fields. The constructor creates the fields, lays them out, connects the buttons and ends with
 * load(), which fills the form from the store. Edits stay in the widgets until save() writes all
 * the keys and, if that worked, emits saved(). The backup and cache buttons act at once and use
 * the numbers shown in the form, saved or not. Since the page is registered without a reload
 * function, going to another section and back keeps unsaved edits.
 */
#include "app/settings_page.h"

#include "base/app_info.h"
#include "base/i18n.h"
#include "live/share_rule.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/setting_values.h"
#include "ui/dialogs.h"
#include "ui/page_tools.h"
#include "ui/range_spin_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {

// The range must be set before a value is: a plain QSpinBox holds 0 to 99 and would cut the
// default ROI of 100 to 99. The suffix is for display only, as value() returns the bare number.
// The accessible name matters most for the backup count, which has no label of its own in the
// grid.
QSpinBox* number_field(int low, int high, const QString& suffix, const QString& name, QWidget* parent)
{
    auto* box = new RangeSpinBox(parent);
    box->setRange(low, high);
    box->setSuffix(suffix);
    box->setAccessibleName(name);
    return box;
}

// A stored value outside the field's range shows as the nearest bound, as the field would.
int whole_setting(Database& db, const char* key, int fallback, const QSpinBox* field)
{
    // The limits are taken from the widget, so a range changed in the constructor also changes
    // what is accepted from the store. They also make the cast to int harmless, because both
    // bounds are ints.
    return int(settings::read_whole(db, QString::fromLatin1(key), fallback, field->minimum(), field->maximum()));
}

// Selects by exact text, and falls back to the first entry when the text is not in the list. The
// fallback is then what the form holds, so the next save() stores it in place of the unknown
// value.
void select_text(QComboBox* combo, const QString& text)
{
    const int i = combo->findText(text);
    combo->setCurrentIndex(i < 0 ? 0 : i);
}

} // namespace

// The steps depend on their order: load() writes to every field and takes limits from the number
// boxes, so it has to come after all of them exist. The widgets have Qt parents, which delete
// them; the pointers in m_c do not own anything.
SettingsPage::SettingsPage(Database& db, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    QLabel* title = h1_label(i18n::tr("Настройки", "Settings"), this);

    auto* panel = new QFrame(this);
    panel->setProperty("class", QStringLiteral("card"));
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(16, 14, 16, 14);
    grid->setVerticalSpacing(12);

    m_c.server = new QComboBox(panel);
    // The name is both what the user sees and what save() stores, so renaming a server makes a
    // stored old name fall back to the first entry.
    for (const auto& server : SERVERS())
        m_c.server->addItem(server.first);
    m_c.premium = new QCheckBox(
        i18n::tr("Премиум-аккаунт (налог 6.5% вместо 10.5%)", "Premium account (6.5% tax instead of 10.5%)"), panel);
    m_c.bm_sale_way = new QComboBox(panel);
    // The visible text is translated, so the key that goes into the store travels as item data.
    // That way the setting means the same in either interface language.
    m_c.bm_sale_way->addItem(i18n::tr("Ордером на продажу (налог + сбор)", "By a sell order (tax + fee)"),
                             sale_way_key(SaleWay::sell_order));
    m_c.bm_sale_way->addItem(
        i18n::tr("Сразу в заказ на покупку (только налог)", "Instantly into a buy order (tax only)"),
        sale_way_key(SaleWay::instant));
    m_c.bm_sale_way->setToolTip(i18n::tr("Какую комиссию сканеры и маршруты вычитают из цены Чёрного рынка",
                                         "Which fee the scanners and routes take from the Black Market price"));
    m_c.lang = new QComboBox(panel);
    // These two names are not translated, because save() compares the chosen text with "English".
    // Their order counts as well: load() selects by index, 0 for Russian and 1 for English.
    m_c.lang->addItems({QStringLiteral("Русский"), QStringLiteral("English")});
    m_c.lang->setToolTip(
        QStringLiteral("Язык интерфейса программы. Применяется после перезапуска. / Applied after restart."));
    m_c.max_age = new QComboBox(panel);
    // Digits only: save() turns the chosen text into a number with toInt(), and an entry such as
    // "6 h" would be stored as 0.
    m_c.max_age->addItems(
        {QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("6"), QStringLiteral("12"), QStringLiteral("24")});
    m_c.retention = number_field(1, 90, i18n::tr(" дней", " days"),
                                 i18n::tr("Хранить кэш цен и находки", "Keep price cache & finds"), panel);
    m_c.autobackup = new QCheckBox(i18n::tr("Автобэкап базы при выходе", "Auto-backup DB on exit"), panel);
    // Used in two ways: save() stores it as `backup_keep`, and _backup_now() passes the current
    // value straight to the backup.
    m_c.backup_keep = number_field(1, 100, {}, i18n::tr("Сколько бэкапов хранить", "Backups to keep"), panel);
    m_c.notify = new QCheckBox(
        i18n::tr("Windows-уведомления (сделки, завершение, ошибки)", "Windows notifications (deals, done, errors)"),
        panel);
    m_c.notify_roi =
        number_field(0, 10000, QStringLiteral(" %"), i18n::tr("Уведомлять при ROI от", "Notify at ROI from"), panel);
    m_c.conservatism = number_field(50, 100, QStringLiteral(" %"),
                                    i18n::tr("Консерватизм оценки продажи", "Sale estimate conservatism"), panel);
    m_c.conservatism->setToolTip(i18n::tr(
        "Ожидаемая цена продажи = средняя цена реальных выкупов ЧР за 24ч × этот процент. Ниже — надёжнее, выше — "
        "оптимистичнее.",
        "Expected sale price = average real BM buyback over 24h × this percent. Lower is safer, higher is more "
        "optimistic."));
    // save() trims the text, so blanks picked up when pasting an address are not stored.
    m_c.data_server = new QLineEdit(panel);
    m_c.data_server->setPlaceholderText(i18n::tr("https://адрес/КЛЮЧ — необязательно", "https://host/KEY — optional"));
    m_c.data_server->setToolTip(
        i18n::tr("Свой сервер рыночных данных. Если задан, цены берутся с него вместе с публичным Albion API.",
                 "Your own market data server. If set, prices are taken from it together with the public Albion API."));
    m_c.share = new QCheckBox(i18n::tr("Отправлять анонимные рыночные данные на сервер проекта",
                                       "Send anonymous market data to the project server"),
                              panel);
    m_c.share->setToolTip(i18n::tr(
        "Публичные рыночные ордера, которые вы видите в игре, будут отправляться на указанный сервер данных для общей "
        "базы цен. Ваши личные сделки НЕ отправляются.",
        "Public market orders you see in-game will be sent to the data server for the shared price base. Your "
        "personal deals are NOT sent."));
    m_c.feed = new QCheckBox(i18n::tr("Общий поток данных", "Community feed"), panel);
    m_c.feed->setToolTip(i18n::tr("Сканер IRL получает живые ордера всех игроков региона из общего потока проекта "
                                  "данных Albion (регион — «Сервер игры»).",
                                  "The Live Scanner receives every player's live orders of the region from the Albion "
                                  "data project's public feed (the region is the Game server)."));
    // Separate from the sharing switch above: this one is stored as `share_community`, that one as
    // `share_consent`, and changing one leaves the other alone.
    m_c.contribute =
        new QCheckBox(i18n::tr("Делиться с проектом данных", "Contribute to the community data project"), panel);
    m_c.contribute->setToolTip(i18n::tr(
        "Клиент сбора отправляет публичные рыночные ордера и в общую базу проекта данных Albion, как он делает "
        "сам по себе. Применяется при следующем запуске клиента.",
        "The capture client also sends public market orders to the Albion data project's shared base, as it "
        "does when run alone. Applies at the client's next start."));
    m_c.tray = new QCheckBox(i18n::tr("Сворачивать в трей при закрытии (сбор продолжается в фоне)",
                                      "Minimize to tray on close (data collection keeps running)"),
                             panel);
    m_c.mail_settle = new QCheckBox(i18n::tr("Закрывать сделки по почте игры", "Settle deals from game mail"), panel);
    m_c.mail_settle->setToolTip(i18n::tr(
        "Когда вы открываете в игре письмо о продаже, сделка на продаже закрывается сама по цене из письма. "
        "Выключено — письма только собираются в списке «Из почты» на странице «Мои сделки».",
        "When you open a sale mail in the game, the listed deal is settled at the mail's price. Off: mails only "
        "gather in the \"From mail\" list on My Deals."));

    const auto label = [panel](const QString& text) { return new QLabel(text, panel); };
    // Rows are numbered by hand, 0 to 15, so a new setting takes row 16 or the rows after its
    // place must be renumbered. Calls that end in 1, 2 span both columns, for check boxes that
    // need no label beside them.
    grid->addWidget(label(i18n::tr("Сервер игры", "Game server")), 0, 0);
    grid->addWidget(m_c.server, 0, 1);
    grid->addWidget(m_c.premium, 1, 0, 1, 2);
    grid->addWidget(label(QStringLiteral("Язык интерфейса / UI language")), 2, 0);
    grid->addWidget(m_c.lang, 2, 1);
    grid->addWidget(label(i18n::tr("Макс. возраст цен, часов", "Max price age, hours")), 3, 0);
    grid->addWidget(m_c.max_age, 3, 1);
    grid->addWidget(label(i18n::tr("Хранить кэш цен и находки", "Keep price cache & finds")), 4, 0);
    grid->addWidget(m_c.retention, 4, 1);
    // The switch and its count share one row, which is why 17 stored settings fit into 16 rows.
    grid->addWidget(m_c.autobackup, 5, 0);
    grid->addWidget(m_c.backup_keep, 5, 1);
    grid->addWidget(m_c.notify, 6, 1);
    grid->addWidget(label(i18n::tr("Уведомлять при ROI от", "Notify at ROI from")), 7, 0);
    grid->addWidget(m_c.notify_roi, 7, 1);
    grid->addWidget(label(i18n::tr("Консерватизм оценки продажи", "Sale estimate conservatism")), 8, 0);
    grid->addWidget(m_c.conservatism, 8, 1);
    grid->addWidget(label(i18n::tr("Свой сервер данных (URL)", "Own data server (URL)")), 9, 0);
    grid->addWidget(m_c.data_server, 9, 1);
    grid->addWidget(m_c.share, 10, 0, 1, 2);
    grid->addWidget(m_c.tray, 11, 0, 1, 2);
    grid->addWidget(m_c.mail_settle, 12, 0, 1, 2);
    grid->addWidget(m_c.feed, 13, 0, 1, 2);
    grid->addWidget(m_c.contribute, 14, 0, 1, 2);
    grid->addWidget(label(i18n::tr("Продажа на Чёрном рынке", "Selling at the Black Market")), 15, 0);
    grid->addWidget(m_c.bm_sale_way, 15, 1);
    // The Lite edition has no Live Scanner and no receiver of its own: the feed and the mail
    // would reach nothing there. Their stored values stay as they are.
    if (is_lite()) {
        // A child hidden explicitly stays hidden when the page is shown. load() still fills both
        // boxes and save() writes them back, so a stored choice passes through unchanged, and a
        // key not yet stored gets its default, on.
        m_c.feed->hide();
        m_c.mail_settle->hide();
    }

    auto* buttons = new QHBoxLayout;
    auto* save_button = new QPushButton(i18n::tr("💾 Сохранить настройки", "💾 Save settings"), this);
    save_button->setObjectName(QStringLiteral("primary"));
    auto* backup = new QPushButton(i18n::tr("Создать бэкап сейчас", "Create backup now"), this);
    auto* clear = new QPushButton(i18n::tr("Очистить старый кэш", "Clear old cache"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(backup);
    buttons->addWidget(clear);
    buttons->addStretch(1);

    auto* stage = new QLabel(i18n::tr("Этап 3 (в разработке): Telegram/Discord-уведомления, автопроверка обновлений, "
                                      "плагины.",
                                      "Stage 3 (in progress): Telegram/Discord alerts, auto-update checks, plugins."),
                             this);
    stage->setProperty("class", QStringLiteral("dim"));

    layout->addWidget(title);
    layout->addWidget(panel);
    layout->addLayout(buttons);
    layout->addWidget(stage);
    layout->addStretch(1);

    // All three handlers are members of this page, so Qt drops the connections when the page is
    // destroyed.
    connect(save_button, &QPushButton::clicked, this, &SettingsPage::save);
    connect(backup, &QPushButton::clicked, this, &SettingsPage::_backup_now);
    connect(clear, &QPushButton::clicked, this, &SettingsPage::_clear_cache);
    load();
}

// Only reads the store; nothing is written back here. The fallbacks of 14 days and 100 percent are
// the ones the main window uses for its exit purge and its deal notices, so they have to be
// changed in both places for the form to show what is in force before the first save.
void SettingsPage::load()
{
    const auto on = [this](const char* key, bool fallback) {
        return settings::read_switch(m_db, QString::fromLatin1(key), fallback);
    };
    select_text(m_c.server, settings::read_text(m_db, QStringLiteral("server"), QStringLiteral("Europe")));
    m_c.premium->setChecked(on("premium", true));
    // findData() gives -1 for a key that is not in the list. std::max() turns that into 0, the
    // sell order, where -1 would leave the box with nothing selected.
    m_c.bm_sale_way->setCurrentIndex(
        std::max(0, m_c.bm_sale_way->findData(sale_way_key(settings::read_bm_sale_way(m_db)))));
    const QString lang = settings::read_text(m_db, QStringLiteral("ui_lang"), QStringLiteral("ru"));
    // Only an exact "en" selects English; any other stored text shows as Russian.
    m_c.lang->setCurrentIndex(lang == QLatin1String("en") ? 1 : 0);
    // The number is turned into text to match the list entries. The default 12 finds index 3,
    // while a stored 8 is not in the list and shows as the first entry, 1.
    select_text(m_c.max_age, QString::number(settings::read_whole(m_db, QStringLiteral("max_age_h"), 12)));
    m_c.retention->setValue(whole_setting(m_db, "retention_days", 14, m_c.retention));
    m_c.autobackup->setChecked(on("autobackup", true));
    m_c.backup_keep->setValue(whole_setting(m_db, "backup_keep", 10, m_c.backup_keep));
    m_c.notify->setChecked(on("notify", true));
    m_c.notify_roi->setValue(whole_setting(m_db, "notify_roi", 100, m_c.notify_roi));
    m_c.conservatism->setValue(whole_setting(m_db, "conservatism", 90, m_c.conservatism));
    m_c.data_server->setText(
        settings::read_text(m_db, QStringLiteral("data_server_url"), QString::fromLatin1(DATA_SERVER_URL)));
    m_c.share->setChecked(on("share_consent", DATA_SHARE_DEFAULT));
    m_c.tray->setChecked(on("minimize_to_tray", true));
    m_c.mail_settle->setChecked(on("mail_settle", true));
    m_c.feed->setChecked(on("feed_enabled", true));
    m_c.contribute->setChecked(on("share_community", COMMUNITY_SHARE_DEFAULT));
}

// Collects the values, writes them, and only then tells the rest of the program and the user. A
// failure ends in an error box, with no saved() signal.
void SettingsPage::save()
{
    // The form is read completely before the first write. Each key must be spelled as in load(),
    // or the value would be stored and not come back. Switches are stored as bool, whole numbers
    // as qint64 and the rest as text; the key pointers stay valid because they are string
    // literals.
    const QList<QPair<const char*, QVariant>> values = {
        {"server", m_c.server->currentText()},
        {"premium", m_c.premium->isChecked()},
        {"max_age_h", qint64(m_c.max_age->currentText().toInt())},
        {"retention_days", qint64(m_c.retention->value())},
        {"autobackup", m_c.autobackup->isChecked()},
        {"backup_keep", qint64(m_c.backup_keep->value())},
        {"notify", m_c.notify->isChecked()},
        {"minimize_to_tray", m_c.tray->isChecked()},
        {"notify_roi", qint64(m_c.notify_roi->value())},
        {"conservatism", qint64(m_c.conservatism->value())},
        {"data_server_url", m_c.data_server->text().trimmed()},
        {"share_consent", m_c.share->isChecked()},
        {"ui_lang", m_c.lang->currentText() == QLatin1String("English") ? QStringLiteral("en") : QStringLiteral("ru")},
        {"mail_settle", m_c.mail_settle->isChecked()},
        {"feed_enabled", m_c.feed->isChecked()},
        {"share_community", m_c.contribute->isChecked()},
        {"bm_sale_way", m_c.bm_sale_way->currentData().toString()},
    };
    // The keys are written one at a time in list order. An exception from set() leaves the loop,
    // so the keys after it are not tried.
    const bool ok = guarded(QStringLiteral("Настройки: не удалось сохранить"), [&] {
        for (const auto& [key, value] : values)
            m_db.settings().set(QString::fromLatin1(key), value);
    });
    if (!ok) {
        dialogs::critical(this, i18n::tr("Настройки", "Settings"),
                          i18n::tr("Не удалось сохранить настройки (подробности в журнале).",
                                   "Could not save the settings (details in the log)."));
        // The form is not reloaded, so the user's entries are still there for another try.
        return;
    }
    // Sent only once every write has gone through, because in the full edition it makes the live
    // session apply the feed settings. It goes out before the message box, so that does not wait
    // for the user to close it.
    emit saved();
    dialogs::information(this, i18n::tr("Настройки", "Settings"),
                         i18n::tr("Сохранено. Язык интерфейса применится после перезапуска программы.",
                                  "Saved. UI language applies after restart."));
}

void SettingsPage::_backup_now()
{
    // Filled inside the lambda, which captures it by reference. It is shown only on success, since
    // a failure returns before the last line.
    QString path;
    if (!guarded(QStringLiteral("Настройки: не удалось создать бэкап"),
                 [&] { path = m_db.backup(m_c.backup_keep->value()); })) {
        dialogs::critical(this, i18n::tr("Бэкап", "Backup"),
                          i18n::tr("Не удалось создать бэкап (подробности в журнале).",
                                   "Could not create the backup (details in the log)."));
        return;
    }
    dialogs::information(this, i18n::tr("Бэкап", "Backup"), i18n::tr("Создан:", "Created:") + QLatin1Char('\n') + path);
}

void SettingsPage::_clear_cache()
{
    // Takes the days from the field, while the main window's purge at exit reads the stored value.
    // With 14 stored and 3 typed but not saved, this button purges with 3 and the exit with 14.
    if (!guarded(QStringLiteral("Настройки: не удалось очистить кэш"),
                 [&] { m_db.scans().purge_old_prices(m_c.retention->value()); })) {
        dialogs::critical(this, i18n::tr("Кэш", "Cache"),
                          i18n::tr("Не удалось удалить старые данные (подробности в журнале).",
                                   "Could not delete the old data (details in the log)."));
        return;
    }
    // The same message appears when nothing was old enough to be deleted.
    dialogs::information(this, i18n::tr("Кэш", "Cache"), i18n::tr("Старые данные удалены", "Old data deleted"));
}

} // namespace korvane
