#include "app/main_window.h"

#include "app/about_page.h"
#include "app/placeholder_page.h"
#include "base/app_info.h"
#include "base/i18n.h"
#include "routes/page/routes_page.h"
#include "temp_database.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace korvane;

namespace {

struct Balloon {
    QString title;
    QString text;
    int msecs = 0;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& s = MainWindow::seams();
        s.tray_available = [this] { return tray; };
        s.screen_area = [] { return std::optional<QSize>(QSize(1600, 1000)); };
        s.balloon = [this](const QString& t, const QString& x, int ms) { balloons.append({t, x, ms}); };
        tdb->settings().set(QStringLiteral("live_autostart"), false); // no receiver on the shared port 8080
    }
    void TearDown() override
    {
        window.reset();
        MainWindow::seams() = {};
        set_edition(QStringLiteral("full"));
        i18n::set_lang(QStringLiteral("ru"));
    }
    MainWindow& open()
    {
        window = std::make_unique<MainWindow>(tdb.db());
        return *window;
    }
    QStringList nav_texts() const
    {
        QStringList out;
        for (int i = 0; i < window->nav()->count(); ++i)
            out << window->nav()->item(i)->text();
        return out;
    }
    QString log_text() const
    {
        QFile f(tdb.dir().file(QStringLiteral("korvane.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList backups() const
    {
        return QDir(tdb.dir().file(QStringLiteral("backups"))).entryList(QDir::Files, QDir::Name);
    }
    QAction* tray_action(int index) const { return window->tray()->contextMenu()->actions().value(index); }

    test::TempDatabase tdb;
    bool tray = true;
    QList<Balloon> balloons;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(MainWindowTest, NavigationRowsPerEditionAndLanguage)
{
    struct Case {
        const char* edition;
        const char* lang;
        QStringList rows;
        const char* title;
        const char* tool_tip;
    } cases[] = {
        {"full",
         "ru",
         {QStringLiteral("📊  Дашборд"), QStringLiteral("📡  Сканер"), QStringLiteral("🛰  Сканер IRL"),
          QStringLiteral("🧮  Планировщик"), QStringLiteral("📒  Мои сделки"),
          QStringLiteral("🎒  Инвентарь"), QStringLiteral("⭐  Избранное"), QStringLiteral("📈  Аналитика"),
          QStringLiteral("📜  История"), QStringLiteral("📚  Каталог"), QStringLiteral("🗺  Маршруты"),
          QStringLiteral("⚙  Настройки"), QStringLiteral("ℹ  О программе")},
         "Korvane  v1.7.0",
         "Korvane"},
        {"lite",
         "en",
         {QStringLiteral("📊  Dashboard"), QStringLiteral("📡  Scanner"), QStringLiteral("🧮  Planner"),
          QStringLiteral("📒  My Deals"), QStringLiteral("🎒  Inventory"), QStringLiteral("⭐  Favorites"),
          QStringLiteral("📈  Analytics"), QStringLiteral("📜  History"), QStringLiteral("📚  Catalog"),
          QStringLiteral("🗺  Routes"), QStringLiteral("⚙  Settings"), QStringLiteral("ℹ  About")},
         "Korvane Lite  v1.7.0",
         "Korvane Lite"},
    };
    for (const auto& c : cases) {
        set_edition(QString::fromLatin1(c.edition));
        i18n::set_lang(QString::fromLatin1(c.lang));
        MainWindow& w = open();
        EXPECT_EQ(nav_texts(), c.rows) << c.edition;
        EXPECT_EQ(w.stack()->count(), c.rows.size());
        EXPECT_EQ(w.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(w.tray()->toolTip(), QString::fromUtf8(c.tool_tip));
        EXPECT_EQ(w.nav()->objectName(), QStringLiteral("nav"));
        EXPECT_EQ(w.nav()->width(), 210);
        // Row number and stack index agree: the Routes row holds the Routes page.
        const int routes = w.row_of(QStringLiteral("routes"));
        EXPECT_EQ(w.stack()->widget(routes), w.page(QStringLiteral("routes")));
        EXPECT_TRUE(w.page_as<RoutesPage>(QStringLiteral("routes")));
        EXPECT_TRUE(qobject_cast<AboutPage*>(w.stack()->widget(w.stack()->count() - 1)));
        EXPECT_EQ(w.row_of(QStringLiteral("live")) < 0, is_lite());
    }
}

TEST_F(MainWindowTest, RoutesPageTakesThePlaceholdersRow)
{
    MainWindow& w = open();
    // The four features the placeholder announced are the page's own now.
    const auto* routes = w.page_as<RoutesPage>(QStringLiteral("routes"));
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->findChildren<QLabel*>().value(0)->text(),
              QStringLiteral("🗺 Торговые маршруты"));
    EXPECT_EQ(w.status_text(), QStringLiteral("Готов к работе"));
    // A section not built yet: titled with its name, no feature lines.
    PageEntry unbuilt;
    unbuilt.ru = QStringLiteral("Избранное");
    unbuilt.en = QStringLiteral("Favorites");
    const std::unique_ptr<QWidget> page(make_placeholder(tdb.db(), unbuilt).widget);
    const QList<QLabel*> placeholder = page->findChildren<QLabel*>();
    ASSERT_EQ(placeholder.size(), 2);
    EXPECT_EQ(placeholder[0]->text(), QStringLiteral("Избранное"));
    EXPECT_EQ(placeholder[1]->text(), PlaceholderPage::body_text({}));
}

TEST(MainWindowSizes, FollowTheScreenArea)
{
    struct Case {
        std::optional<QSize> area;
        QSize initial;
        QSize minimum;
    } cases[] = {
        {std::nullopt, {1440, 860}, {900, 560}},   {QSize(1000, 700), {960, 640}, {900, 560}},
        {QSize(800, 600), {800, 540}, {780, 560}}, {QSize(2560, 1400), {1440, 860}, {900, 560}},
        {QSize(640, 480), {800, 520}, {620, 440}},
    };
    for (const auto& c : cases) {
        const WindowSizes s = MainWindow::window_sizes(c.area);
        EXPECT_EQ(s.initial, c.initial) << c.area.value_or(QSize()).width();
        EXPECT_EQ(s.minimum, c.minimum) << c.area.value_or(QSize()).width();
    }
}

TEST_F(MainWindowTest, MinimumLargerThanAskedSizeEnlargesTheWindow)
{
    MainWindow::seams().screen_area = [] { return std::optional<QSize>(QSize(800, 600)); };
    EXPECT_EQ(open().size(), QSize(800, 560));
    MainWindow::seams().screen_area = [] { return std::optional<QSize>(); };
    EXPECT_EQ(open().size(), QSize(1440, 860));
    EXPECT_EQ(window->minimumSize(), QSize(900, 560));
}

namespace {

int g_reloads_a = 0;
int g_reloads_c = 0;

class PageA final : public QWidget {
public:
    PageA(Database&, QWidget* parent)
        : QWidget(parent)
    {
    }
    void reload() { ++g_reloads_a; }
};
class PageB final : public QWidget { // no reload(); built from a pointer
public:
    PageB(Database*, QWidget* parent)
        : QWidget(parent)
    {
    }
};
class PageC final : public QWidget {
public:
    PageC(Database&, QWidget* parent)
        : QWidget(parent)
    {
    }
    void reload()
    {
        ++g_reloads_c;
        throw std::runtime_error("boom");
    }
};

PageEntry test_entry(const char* key, std::function<BuiltPage(Database&, const PageEntry&)> factory)
{
    PageEntry e;
    e.key = QString::fromLatin1(key);
    e.emoji = QStringLiteral("•");
    e.ru = e.en = e.key;
    e.factory = std::move(factory);
    return e;
}

} // namespace

TEST_F(MainWindowTest, NavigationShowsThePageAndReloadsThoseThatHaveReload)
{
    g_reloads_a = g_reloads_c = 0;
    window = std::make_unique<MainWindow>(tdb.db(), QList<PageEntry>{test_entry("a", make_page<PageA>),
                                                                     test_entry("b", make_plain_page<PageB>),
                                                                     test_entry("c", make_page<PageC>)});
    EXPECT_EQ(g_reloads_a, 1) << "the first page is reloaded once while the window is built";
    EXPECT_EQ(window->stack()->currentIndex(), 0);

    window->nav()->setCurrentRow(1);
    EXPECT_EQ(window->stack()->currentIndex(), 1);
    window->nav()->setCurrentRow(2); // a failing reload is logged, the page still shows
    EXPECT_EQ(window->stack()->currentIndex(), 2);
    EXPECT_EQ(g_reloads_c, 1);
    EXPECT_TRUE(log_text().contains(QStringLiteral("Навигация: не удалось обновить страницу «c»")));
    window->nav()->setCurrentRow(0);
    EXPECT_EQ(g_reloads_a, 2);
}

TEST_F(MainWindowTest, CloseHidesInTrayWithHintOnlyOnce)
{
    MainWindow& w = open();
    w.show();
    ASSERT_TRUE(w.tray()->isVisible());
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(w.close()) << "the close is refused";
        EXPECT_FALSE(w.isVisible());
        EXPECT_FALSE(w.is_shut_down());
        w.tray()->activated(i == 0 ? QSystemTrayIcon::Trigger : QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(w.isVisible());
    }
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons[0].title, QStringLiteral("Korvane"));
    EXPECT_EQ(balloons[0].text, QStringLiteral("Программа свёрнута в трей и продолжает работать.\n"
                                               "ПКМ по значку → «Выход», чтобы закрыть полностью."));
    EXPECT_EQ(balloons[0].msecs, 4000);
    EXPECT_TRUE(w.tray_hint_shown());
    EXPECT_FALSE(tdb->is_closed());
}

TEST_F(MainWindowTest, NoticesNeedTheSwitchAndAVisibleTray)
{
    struct Case {
        bool tray;
        QVariant notify; // invalid: no row, the default
        bool shown;
    } cases[] = {
        {true, QVariant(), true},
        {true, true, true},
        {true, false, false},
        {false, QVariant(), false},
    };
    for (const auto& c : cases) {
        tray = c.tray;
        if (c.notify.isValid())
            tdb->settings().set(QStringLiteral("notify"), c.notify);
        balloons.clear();
        open()._notify(QStringLiteral("T"), QStringLiteral("x"));
        ASSERT_EQ(balloons.size(), c.shown ? 1 : 0) << c.tray << " " << c.notify.toString().toStdString();
        if (c.shown) {
            EXPECT_EQ(balloons[0].title, QStringLiteral("T"));
            EXPECT_EQ(balloons[0].msecs, 5000);
        }
    }
}

TEST_F(MainWindowTest, TrayHintIgnoresTheNoticeSwitch)
{
    tdb->settings().set(QStringLiteral("notify"), false);
    MainWindow& w = open();
    w.show();
    w._notify(QStringLiteral("T"), QStringLiteral("x"));
    EXPECT_TRUE(balloons.isEmpty());
    w.close();
    EXPECT_EQ(balloons.size(), 1);
}

TEST_F(MainWindowTest, CloseEndsTheProgramWhenTheTrayCannotKeepIt)
{
    struct Case {
        const char* why;
        bool tray;
        QVariant minimize_to_tray;
        bool quit_from_menu;
    } cases[] = {
        {"no tray", false, QVariant(), false},
        {"minimize_to_tray off", true, false, false},
        {"Quit in the tray menu", true, QVariant(), true},
    };
    for (const auto& c : cases) {
        test::TempDatabase fresh;
        tray = c.tray;
        if (c.minimize_to_tray.isValid())
            fresh->settings().set(QStringLiteral("minimize_to_tray"), c.minimize_to_tray);
        fresh->settings().set(QStringLiteral("live_autostart"), false);
        window = std::make_unique<MainWindow>(fresh.db());
        window->show();
        int closed = 0;
        QObject::connect(window.get(), &MainWindow::closed, [&closed] { ++closed; });
        if (c.quit_from_menu) {
            window->hide(); // Quit also works from the tray while hidden
            tray_action(2)->trigger();
        } else {
            EXPECT_TRUE(window->close()) << c.why;
        }
        EXPECT_EQ(closed, 1) << c.why;
        EXPECT_TRUE(window->is_shut_down()) << c.why;
        EXPECT_TRUE(fresh->is_closed()) << c.why;
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(balloons.isEmpty());
        window.reset();
    }
}

TEST_F(MainWindowTest, TrayMenuOpenBringsTheWindowBack)
{
    MainWindow& w = open();
    const QList<QAction*> actions = w.tray()->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Открыть"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Выход"));
    w.show();
    w.close();
    ASSERT_FALSE(w.isVisible());
    actions[0]->trigger();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, ExitSequenceBacksUpLogsAndClosesOnce)
{
    tray = false;
    QDir().mkpath(tdb.dir().file(QStringLiteral("backups")));
    for (const char* old : {"backup_2020-01-01_00-00-01.db", "backup_2020-01-01_00-00-02.db",
                            "backup_2020-01-01_00-00-03.db", "backup_2020-01-01_00-00-04.db"}) {
        QFile f(tdb.dir().file(QStringLiteral("backups/") + QString::fromLatin1(old)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    tdb->settings().set(QStringLiteral("backup_keep"), 3);
    MainWindow& w = open();
    w.close();
    const QStringList kept = backups();
    ASSERT_EQ(kept.size(), 3) << kept.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(kept[0], QStringLiteral("backup_2020-01-01_00-00-03.db"));
    EXPECT_EQ(kept[1], QStringLiteral("backup_2020-01-01_00-00-04.db"));
    EXPECT_FALSE(kept[2].startsWith(QStringLiteral("backup_2020")));
    EXPECT_EQ(log_text().count(QStringLiteral("Программа закрыта")), 1);
    EXPECT_TRUE(tdb->is_closed());

    w.close(); // a second close does not run the sequence again
    EXPECT_EQ(log_text().count(QStringLiteral("Программа закрыта")), 1);
    EXPECT_EQ(backups().size(), 3);
}

TEST_F(MainWindowTest, BackupSettingsThatCannotBeHonouredSafely)
{
    struct Case {
        const char* why;
        const char* key;
        QVariant value;
        qsizetype backups;
    } cases[] = {
        {"autobackup off", "autobackup", false, 0},
        {"keep 0 still keeps the new backup", "backup_keep", 0, 1},
        {"unreadable keep falls back to 10", "backup_keep", QStringLiteral("many"), 1},
    };
    for (const auto& c : cases) {
        test::TempDatabase fresh;
        tray = false;
        fresh->settings().set(QString::fromLatin1(c.key), c.value);
        fresh->settings().set(QStringLiteral("live_autostart"), false);
        window = std::make_unique<MainWindow>(fresh.db());
        window->close();
        EXPECT_EQ(QDir(fresh.dir().file(QStringLiteral("backups"))).entryList(QDir::Files).size(), c.backups) << c.why;
        EXPECT_TRUE(fresh->is_closed()) << c.why;
        window.reset();
    }
}

TEST_F(MainWindowTest, FailedBackupIsLoggedAndTheSequenceGoesOn)
{
    tray = false;
    // A file where the backups folder should be: the folder cannot be made.
    QFile blocker(tdb.dir().file(QStringLiteral("backups")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    open().close();
    const QString log = log_text();
    EXPECT_TRUE(log.contains(QStringLiteral("Выход: не удалось сделать резервную копию базы")));
    EXPECT_GT(log.indexOf(QStringLiteral("Программа закрыта")), log.indexOf(QStringLiteral("резервную копию")));
    EXPECT_TRUE(tdb->is_closed());
}

TEST_F(MainWindowTest, APageThatCannotBeBuiltLeavesAnErrorPageInItsRowOnly)
{
    struct Case {
        const char* name;
        std::function<BuiltPage(Database&, const PageEntry&)> factory;
    };
    const QList<Case> cases{
        {"throws a standard exception",
         [](Database&, const PageEntry&) -> BuiltPage { throw std::runtime_error("boom"); }},
        {"throws something else", [](Database&, const PageEntry&) -> BuiltPage { throw 42; }},
        {"returns no widget", [](Database&, const PageEntry&) { return BuiltPage{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<PageEntry> pages = program_pages();
        for (PageEntry& e : pages)
            if (e.key == QLatin1String("scanner"))
                e.factory = c.factory;
        window = std::make_unique<MainWindow>(tdb.db(), pages);
        MainWindow& w = *window;

        EXPECT_EQ(w.stack()->count(), pages.size()) << "every other page is still built";
        EXPECT_EQ(w.page_as<AboutPage>(QStringLiteral("about")), w.page(QStringLiteral("about")));
        EXPECT_NE(w.page_as<AboutPage>(QStringLiteral("about")), nullptr);
        EXPECT_EQ(w.page_as<AboutPage>(QStringLiteral("scanner")), nullptr);
        auto* failed = w.page_as<PlaceholderPage>(QStringLiteral("scanner"));
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(w.stack()->widget(w.row_of(QStringLiteral("scanner"))), failed);
        const QList<QLabel*> labels = failed->findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 2);
        EXPECT_EQ(labels[0]->text(), QStringLiteral("Сканер"));
        EXPECT_TRUE(labels[1]->text().contains(QStringLiteral("Раздел не удалось открыть")));
        EXPECT_TRUE(log_text().contains(QStringLiteral("«Сканер»"))) << "the log names the page";

        w.nav()->setCurrentRow(w.row_of(QStringLiteral("scanner")));
        EXPECT_EQ(w.stack()->currentWidget(), failed);
        w.nav()->setCurrentRow(w.row_of(QStringLiteral("about")));
        EXPECT_EQ(w.stack()->currentWidget(), w.page(QStringLiteral("about")));
        window.reset();
    }
    EXPECT_EQ(window, nullptr);
}
