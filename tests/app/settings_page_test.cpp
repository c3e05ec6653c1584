/*
 * Drives the settings page against a temporary database and reads back its controls, the stored
 * values, the backup folder and the messages shown. A page takes its values from the store when it
 * is built or load() is called, so a test stores its values before that; save() writes the
 * controls back. A restart is played by ending the page, reopening the database and building a new
 * page. Messages are collected with dialogs::take_shown(), so each test can check exactly what the
 * user was told.
 */
#include "app/settings_page.h"
#include "storage/raw_sql.h"

#include "base/app_info.h"
#include "base/i18n.h"
#include "page_fixtures.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

class SettingsPageTest : public ::testing::Test {
protected:
    // Dialogs, language and edition are shared by the whole process, so a value left behind would
    // reach the next test. Headless mode is set after the reset, so it holds whatever the reset
    // leaves.
    void TearDown() override
    {
        dialogs::reset();
        dialogs::set_headless(true);
        i18n::set_lang(QStringLiteral("ru"));
        set_edition(QStringLiteral("full"));
    }
    // On a table that starts empty, rowid order is the order in which save() wrote the keys.
    // Sorting by key would hide a change in that order.
    QStringList stored_keys()
    {
        QStringList keys;
        for (const Row& r : tdb->raw().query(QStringLiteral("SELECT key FROM settings ORDER BY rowid")))
            keys << r.at(0).toString();
        return keys;
    }
    // A missing folder also gives an empty list.
    QStringList backups() const { return QDir(tdb.dir().file(QStringLiteral("backups"))).entryList(QDir::Files); }
    test::TempDatabase tdb;
};

} // namespace

TEST_F(SettingsPageTest, DefaultsSavedAsSeventeenKeysInOrder)
{
    SettingsPage page(tdb.db());
    const auto& c = page.controls();
    EXPECT_EQ(c.server->currentText(), QStringLiteral("Europe"));
    EXPECT_TRUE(c.premium->isChecked());
    EXPECT_EQ(c.max_age->currentText(), QStringLiteral("12"));
    EXPECT_EQ(c.retention->value(), 14);
    EXPECT_EQ(c.backup_keep->value(), 10);
    EXPECT_EQ(c.notify_roi->value(), 100);
    EXPECT_EQ(c.conservatism->value(), 90);
    EXPECT_EQ(c.lang->currentText(), QStringLiteral("Русский"));
    EXPECT_TRUE(c.mail_settle->isChecked());
    EXPECT_TRUE(c.feed->isChecked());
    EXPECT_TRUE(c.contribute->isChecked());
    // The item's data is the value that gets stored; its text is a translated label.
    EXPECT_EQ(c.bm_sale_way->currentData().toString(), QStringLiteral("order"));

    c.lang->setCurrentText(QStringLiteral("English"));
    page.save();
    // Only the language was changed, yet all seventeen keys are written: the first save turns
    // every default shown into a stored value.
    EXPECT_EQ(stored_keys(),
              (QStringList{"server", "premium", "max_age_h", "retention_days", "autobackup", "backup_keep", "notify",
                           "minimize_to_tray", "notify_roi", "conservatism", "data_server_url", "share_consent",
                           "ui_lang", "mail_settle", "feed_enabled", "share_community", "bm_sale_way"}));
    EXPECT_EQ(tdb->settings().get(QStringLiteral("bm_sale_way")), QVariant(QStringLiteral("order")));
    EXPECT_EQ(tdb->settings().get(QStringLiteral("ui_lang")), QVariant(QStringLiteral("en")));
    // The drop-down list holds the text "12", but the store gets a number.
    EXPECT_EQ(tdb->settings().get(QStringLiteral("max_age_h")), QVariant(qint64(12)));
    EXPECT_EQ(tdb->settings().get(QStringLiteral("mail_settle")), QVariant(true));
    EXPECT_EQ(i18n::get_lang(), QStringLiteral("ru")); // the language applies from the next start
    const auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Сохранено. Язык интерфейса применится после перезапуска программы."));
}

// Lite has neither the Live Scanner the feed serves nor a receiver for the mail: no switch
// for them, and a save keeps what the full edition stored.
TEST_F(SettingsPageTest, LiteShowsNoFeedOrMailSwitchAndKeepsTheirValues)
{
    // Both switches are on by default, so storing false makes a save that wrote the defaults of
    // hidden switches show up.
    tdb->settings().set(QStringLiteral("feed_enabled"), false);
    tdb->settings().set(QStringLiteral("mail_settle"), false);
    for (const char* edition : {"full", "lite"}) {
        set_edition(QString::fromLatin1(edition));
        SettingsPage page(tdb.db());
        // isVisible() is false for any child of a window not yet shown, so without this the full
        // edition would fail too.
        page.show();
        const bool full = QLatin1String(edition) == QLatin1String("full");
        EXPECT_EQ(page.controls().feed->isVisible(), full) << edition;
        EXPECT_EQ(page.controls().mail_settle->isVisible(), full) << edition;
        EXPECT_TRUE(page.controls().contribute->isVisible()) << edition;
        page.save();
        EXPECT_EQ(tdb->settings().get(QStringLiteral("feed_enabled")), QVariant(false)) << edition;
        EXPECT_EQ(tdb->settings().get(QStringLiteral("mail_settle")), QVariant(false)) << edition;
    }
}

TEST_F(SettingsPageTest, BlackMarketSaleWaySurvivesARestart)
{
    {
        SettingsPage page(tdb.db());
        auto* way = page.controls().bm_sale_way;
        // Chosen by data, so the test depends on neither the order of the entries nor the
        // language.
        way->setCurrentIndex(way->findData(QStringLiteral("instant")));
        page.save();
    }
    tdb.reopen();
    SettingsPage page(tdb.db());
    EXPECT_EQ(page.controls().bm_sale_way->currentData().toString(), QStringLiteral("instant"));
    EXPECT_EQ(page.controls().bm_sale_way->currentText(), QStringLiteral("Сразу в заказ на покупку (только налог)"));
    // The list stands at "instant" here, so reading "order" afterwards shows that load() moves the
    // choice for an unknown value and does not just leave it alone.
    tdb->settings().set(QStringLiteral("bm_sale_way"), QStringLiteral("junk"));
    page.load();
    EXPECT_EQ(page.controls().bm_sale_way->currentData().toString(), QStringLiteral("order"));
}

TEST_F(SettingsPageTest, EmptiedDataServerStaysEmptyAfterARestart)
{
    tdb->settings().set(QStringLiteral("data_server_url"), QStringLiteral("http://10.0.0.5:8080"));
    {
        SettingsPage page(tdb.db());
        EXPECT_EQ(page.controls().data_server->text(), QStringLiteral("http://10.0.0.5:8080"));
        // Spaces alone count as an empty address, because save() trims the text.
        page.controls().data_server->setText(QStringLiteral("   "));
        page.save();
    }
    tdb.reopen();
    // A missing key would return the fallback "default", so this tells an address stored as empty
    // from one never stored.
    EXPECT_EQ(tdb->settings().get(QStringLiteral("data_server_url"), QStringLiteral("default")), QVariant(QString()));
    {
        // An address the collector cannot use is kept as typed; the live side treats it as none.
        SettingsPage page(tdb.db());
        page.controls().data_server->setText(QStringLiteral(" ftp://10.0.0.5 "));
        page.save();
        EXPECT_EQ(tdb->settings().get(QStringLiteral("data_server_url")), QVariant(QStringLiteral("ftp://10.0.0.5")));
        page.controls().data_server->clear();
        page.save();
    }
    SettingsPage page(tdb.db());
    EXPECT_EQ(page.controls().data_server->text(), QString());
}

TEST_F(SettingsPageTest, StoredValuesOutsideTheControlsAndJunk)
{
    // Each stored value here is one its control cannot show. The page must still open with a
    // usable choice: 5 hours becomes 1, "Mars" becomes Europe, 365 days becomes 90 and "de"
    // becomes Russian.
    tdb->settings().set(QStringLiteral("max_age_h"), 5);
    tdb->settings().set(QStringLiteral("server"), QStringLiteral("Mars"));
    tdb->settings().set(QStringLiteral("retention_days"), 365);
    tdb->settings().set(QStringLiteral("ui_lang"), QStringLiteral("de"));
    // Hand-edited text that is no JSON at all: get_setting returns it raw.
    tdb->raw().execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES ('notify_roi', 'lots')"));
    tdb->raw().execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES ('premium', 'maybe')"));
    // Valid JSON, unlike the two above, but a list where a number belongs; the control falls back
    // to 10 all the same.
    tdb->raw().execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES ('backup_keep', '[1,2]')"));
    SettingsPage page(tdb.db());
    const auto& c = page.controls();
    EXPECT_EQ(c.max_age->currentText(), QStringLiteral("1"));
    EXPECT_EQ(c.server->currentText(), QStringLiteral("Europe"));
    EXPECT_EQ(c.retention->value(), 90);
    EXPECT_EQ(c.lang->currentText(), QStringLiteral("Русский"));
    EXPECT_EQ(c.notify_roi->value(), 100);
    EXPECT_TRUE(c.premium->isChecked());
    EXPECT_EQ(c.backup_keep->value(), 10);
    page.save();
    // Saving replaces the unusable values with what the controls showed: 5 is now 1 and "lots" is
    // now 100.
    EXPECT_EQ(tdb->settings().get(QStringLiteral("max_age_h")), QVariant(qint64(1)));
    EXPECT_EQ(tdb->settings().get(QStringLiteral("notify_roi")), QVariant(qint64(100)));
}

TEST_F(SettingsPageTest, BackupAndPurgeUseTheFieldsAsShownNow)
{
    SettingsPage page(tdb.db());
    const QDateTime t0 = QDateTime::currentDateTime();
    for (int i = 0; i < 5; ++i) {
        // Five backups one minute apart, from t0 back to four minutes before it. The limit of 100
        // keeps them all for now.
        tdb.fix_clock(t0.addSecs(-60 * i));
        tdb->backup(100);
    }
    tdb.fix_clock(t0);
    // Changed in the field only, without save(). With the default of 10 no backup would be
    // removed, so the count of 3 can come only from the field.
    page.controls().backup_keep->setValue(3);
    page._backup_now();
    EXPECT_EQ(backups().size(), 3);
    EXPECT_EQ(tdb->settings().get(QStringLiteral("backup_keep")), QVariant()); // not saved
    auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Создан:\n")));
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral(".db")));

    // One price is ten days old and the other two. A retention of 5 days puts the limit between
    // them, while the default of 14 would keep both.
    tdb.fix_clock(t0.addDays(-10));
    tdb->scans().save_price(QStringLiteral("T4_OLD"), 1, QStringLiteral("Martlock"), 100, 0);
    tdb.fix_clock(t0.addDays(-2));
    tdb->scans().save_price(QStringLiteral("T4_NEW"), 1, QStringLiteral("Martlock"), 100, 0);
    tdb.fix_clock(t0);
    page.controls().retention->setValue(5);
    page._clear_cache();
    EXPECT_FALSE(tdb->scans().market_price(QStringLiteral("T4_OLD")));
    EXPECT_TRUE(tdb->scans().market_price(QStringLiteral("T4_NEW")));
    // The backup message was taken out earlier, so the one left belongs to the purge.
    shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Старые данные удалены"));
}

TEST_F(SettingsPageTest, AFailingBackupIsReportedInsteadOfEndingTheProgram)
{
    SettingsPage page(tdb.db());
    // A file where the backup folder should be.
    QFile blocker(tdb.dir().file(QStringLiteral("backups")));
    // Opening for writing is enough to create the file, and a folder of the same name can then no
    // longer be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    page._backup_now();
    const auto shown = dialogs::take_shown();
    ASSERT_EQ(shown.size(), 1);
    // Getting this far also shows that no exception left _backup_now(); the failure ends as a
    // single critical message.
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
}
