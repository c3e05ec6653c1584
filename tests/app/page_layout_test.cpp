#include "app/main_window.h"

#include "base/i18n.h"
#include "event_wait.h"
#include "page_fixtures.h"
#include "temp_database.h"
#include "ui/flip_tabs.h"
#include "ui/fold_panel.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTabBar>
#include <QTableView>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The window MainWindow opens on the two screens players have most: a 1600×1000 desktop and
// a 1366×768 laptop.
struct Screen {
    QSize area;
    QSize window;
    const char* name;
};
const Screen SCREENS[] = {
    {QSize(1600, 1000), QSize(1440, 860), "1600x1000"},
    {QSize(1366, 768), QSize(1326, 708), "1366x768"},
};

class PageLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tdb->settings().set(QStringLiteral("live_autostart"), false); // no receiver on the shared port 8080
        tdb->settings().set(QStringLiteral("client_autolaunch"), false);
        // A scan with long names, so the cards and tables hold the texts a player sees.
        test::add_scan(tdb, QDateTime::currentDateTime().addSecs(-600), 60,
                       {test::flip(QStringLiteral("T8_2H_LONGBOW@3"), QStringLiteral("Fort Sterling"), 412345, 38.3,
                                   QStringLiteral("Лук старейшины @3")),
                        test::flip(QStringLiteral("T6_BAG"), QStringLiteral("Bridgewatch"), 98765, 12.5,
                                   QStringLiteral("Сумка знатока"))});
    }
    void TearDown() override
    {
        window.reset();
        MainWindow::seams() = {};
        i18n::set_lang(QStringLiteral("ru"));
    }
    MainWindow& open(const Screen& screen, const char* lang)
    {
        i18n::set_lang(QString::fromLatin1(lang));
        const QSize area = screen.area;
        MainWindow::seams().screen_area = [area] { return std::optional<QSize>(area); };
        MainWindow::seams().tray_available = [] { return false; };
        window.reset();
        window = std::make_unique<MainWindow>(tdb.db());
        window->setStyleSheet(app_style_sheet());
        window->show();
        settle();
        return *window;
    }
    static void settle()
    {
        test::wait_until([] { return false; }, 60);
    }
    // Every panel of the page folded or unfolded, the layout settled.
    static void fold_all(QWidget* page, bool folded)
    {
        for (FoldPanel* panel : page->findChildren<FoldPanel*>())
            panel->set_folded(folded);
        settle();
    }

    test::TempDatabase tdb;
    std::unique_ptr<MainWindow> window;
};

// What a text needs to show whole, against what it got: one line per cut text.
QStringList cut_texts(QWidget* page)
{
    QStringList cut;
    const auto note = [&](QWidget* w, const QString& what, const QString& text) {
        cut << QStringLiteral("%1 %2 «%3»").arg(QString::fromLatin1(w->metaObject()->className()), what, text);
    };
    const auto shown = [page](QWidget* w) { return w->isVisibleTo(page) && w->width() > 0; };
    // A control, label or card text lost its end, or the control lies past the page's edge.
    QList<QWidget*> texts;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        texts << b;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (!l->wordWrap() && !l->text().isEmpty() && l->pixmap().isNull())
            texts << l;
    for (QWidget* w : texts) {
        if (!shown(w) || qobject_cast<QAbstractButton*>(w->parentWidget()) ||
            qobject_cast<QHeaderView*>(w->parentWidget()) || qobject_cast<QTabBar*>(w->parentWidget()))
            continue;
        const QString text = w->property("text").toString();
        if (w->width() < w->sizeHint().width())
            note(w, QStringLiteral("narrower than its text (%1 < %2)").arg(w->width()).arg(w->sizeHint().width()),
                 text);
        const QRect in_page(w->mapTo(page, QPoint(0, 0)), w->size());
        if (in_page.right() > page->width())
            note(w, QStringLiteral("past the page's edge"), text);
    }
    // The chosen entry of a drop-down list.
    for (QComboBox* combo : page->findChildren<QComboBox*>()) {
        if (!shown(combo) || combo->isEditable())
            continue;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        if (field.width() < combo->fontMetrics().horizontalAdvance(combo->currentText()))
            note(combo, QStringLiteral("entry cut"), combo->currentText());
    }
    // A column header: its title within the label's room, which the sort arrow shares on a
    // table a player may sort by any column. The theme draws header titles bold.
    for (QHeaderView* header : page->findChildren<QHeaderView*>()) {
        if (!shown(header) || header->orientation() != Qt::Horizontal || !header->model())
            continue;
        QFont bold = header->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            QStyleOptionHeader option;
            option.initFrom(header);
            option.state |= QStyle::State_Horizontal;
            option.orientation = Qt::Horizontal;
            option.section = i;
            option.rect = QRect(0, 0, header->sectionSize(i), header->height());
            option.text = header->model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
            if (header->isSortIndicatorShown())
                option.sortIndicator = QStyleOptionHeader::SortDown;
            const int room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header).width();
            int needed = 0;
            for (const QString& line : option.text.split(QLatin1Char('\n')))
                needed = std::max(needed, metrics.horizontalAdvance(line));
            if (room < needed)
                note(header, QStringLiteral("section cut (%1 < %2)").arg(room).arg(needed), option.text);
        }
    }
    // A tab squeezed below its title or pushed behind the scroll arrows.
    for (QTabBar* bar : page->findChildren<QTabBar*>()) {
        if (!shown(bar))
            continue;
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            const int needed = bar->fontMetrics().horizontalAdvance(bar->tabText(i));
            if (tab.width() < needed || tab.left() < 0 || tab.right() > bar->width())
                note(bar, QStringLiteral("tab cut"), bar->tabText(i));
        }
    }
    return cut;
}

// The most rows a page's tables show at once: its largest table's viewport over its rows' height.
int rows_in_view(QWidget* page)
{
    int most = -1;
    for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
        if (!view->isVisibleTo(page) || qobject_cast<QHeaderView*>(view))
            continue;
        int row_height = 0;
        if (auto* table = qobject_cast<QTableView*>(view))
            row_height = table->verticalHeader()->defaultSectionSize();
        else if (auto* tree = qobject_cast<QTreeView*>(view))
            row_height = tree->model() && tree->model()->rowCount() > 0 ? tree->sizeHintForRow(0) : 0;
        if (row_height <= 0)
            row_height = view->fontMetrics().height() + 8;
        most = std::max(most, view->viewport()->height() / row_height);
    }
    return most;
}

} // namespace

// Every page of the window a screen gets, in either language: no text of a control, card,
// header or tab is cut, whether its panels are folded or open.
// Disabled until a stretched last column keeps its title when the columns overflow the view
// (Inventory "Стоимость позиции", Scanner "Stabil.", My Deals "ROI %"): it then fails on those.
TEST_F(PageLayoutTest, EveryTextShowsWholeInATypicalWindow)
{
    for (const Screen& screen : SCREENS) {
        for (const char* lang : {"ru", "en"}) {
            MainWindow& w = open(screen, lang);
            EXPECT_EQ(w.size(), screen.window) << screen.name << " " << lang;
            for (int row = 0; row < w.nav()->count(); ++row) {
                w.nav()->setCurrentRow(row);
                QWidget* page = w.stack()->widget(row);
                for (const bool folded : {false, true}) {
                    fold_all(page, folded);
                    const QStringList cut = cut_texts(page);
                    EXPECT_TRUE(cut.isEmpty())
                        << screen.name << " " << lang << " " << w.nav()->item(row)->text().toStdString()
                        << (folded ? " folded" : "") << ":\n  " << cut.join(QStringLiteral("\n  ")).toStdString();
                }
            }
        }
    }
}

// On a laptop screen every page with a table shows at least ten of its rows, the panels folded.
TEST_F(PageLayoutTest, EveryTableShowsTenRowsOnALaptopScreen)
{
    for (const char* lang : {"ru", "en"}) {
        MainWindow& w = open(SCREENS[1], lang);
        for (int row = 0; row < w.nav()->count(); ++row) {
            w.nav()->setCurrentRow(row);
            QWidget* page = w.stack()->widget(row);
            fold_all(page, true);
            const int rows = rows_in_view(page);
            if (rows < 0)
                continue; // a page without a table
            EXPECT_GE(rows, 10) << lang << " " << w.nav()->item(row)->text().toStdString();
        }
    }
}

// At 1600×1000 the Scanner's and Live Scanner's name, city, buy, Black Market, profit and ROI
// columns are in view without scrolling.
TEST_F(PageLayoutTest, FlipTablesShowTheirMainColumnsOnADesktopScreen)
{
    const QStringList main_columns[] = {
        {QStringLiteral("Название"), QStringLiteral("Город"), QStringLiteral("Цена покупки"),
         QStringLiteral("🏴 Выкуп ЧР"), QStringLiteral("💰 ЧР чистыми"), QStringLiteral("💵 Прибыль"),
         QStringLiteral("ROI %")},
        {QStringLiteral("Name"), QStringLiteral("City"), QStringLiteral("Buy price"), QStringLiteral("🏴 BM buy"),
         QStringLiteral("💰 BM net"), QStringLiteral("💵 Profit"), QStringLiteral("ROI %")},
    };
    int lang_index = 0;
    for (const char* lang : {"ru", "en"}) {
        const QStringList& wanted = main_columns[lang_index++];
        MainWindow& w = open(SCREENS[0], lang);
        for (const char* key : {"scanner", "live"}) {
            w.nav()->setCurrentRow(w.row_of(QString::fromLatin1(key)));
            QWidget* page = w.page(QString::fromLatin1(key));
            settle();
            for (FlipTabs* tabs : page->findChildren<FlipTabs*>()) {
                QTableView* view = tabs->view(tabs->currentIndex());
                ASSERT_TRUE(view);
                QHeaderView* header = view->horizontalHeader();
                QStringList found;
                for (int i = 0; i < header->count(); ++i) {
                    const QString title = header->model()->headerData(i, Qt::Horizontal).toString();
                    if (!wanted.contains(title))
                        continue;
                    found << title;
                    const int right = header->sectionViewportPosition(i) + header->sectionSize(i);
                    EXPECT_FALSE(header->isSectionHidden(i)) << key << " " << title.toStdString();
                    EXPECT_GE(header->sectionViewportPosition(i), 0) << key << " " << title.toStdString();
                    EXPECT_LE(right, view->viewport()->width()) << lang << " " << key << " " << title.toStdString();
                }
                EXPECT_EQ(found.size(), wanted.size()) << lang << " " << key;
            }
        }
    }
}
