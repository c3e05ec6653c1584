/*
 * Checks the item-based table with its numeric cells and copy menu, the value cards and the
 * loading of pictures from bytes. Tables mostly come from make_table(), and the tests read back
 * what its headers, items and sections report after filling or resizing. The copy menu tests share
 * a fixture that answers each menu through a runner, so nothing waits for a click.
 */
#include "base/i18n.h"
#include "ui/fold_panel.h"
#include "ui/table_view.h"
#include "ui/theme.h"
#include "ui/widgets.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// The column must have a header item; horizontalHeaderItem() is null without one. The cast lets
// the result be compared with alignment flags.
Qt::Alignment header_alignment(const QTableWidget& table, int column)
{
    return Qt::Alignment(table.horizontalHeaderItem(column)->textAlignment());
}

QTableWidgetItem* aligned_item(const QString& text, Qt::Alignment alignment)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    return item;
}

// Encodes a real PNG in memory, so the loader has something to decode and its result can be worked
// out from a known size.
QByteArray png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Each row needs an item in this column, since item() gives null for an empty cell.
QStringList column_texts(const QTableWidget& table, int column)
{
    QStringList out;
    for (int r = 0; r < table.rowCount(); ++r)
        out << table.item(r, column)->text();
    return out;
}

} // namespace

TEST(AlignedTable, FirstExplicitAlignmentDecidesHeaderUntilRowsAreCleared)
{
    std::unique_ptr<AlignedTable> table(
        make_table({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
    table->setSortingEnabled(false);
    table->setRowCount(2);
    const Qt::Alignment before = header_alignment(*table, 3);

    table->setItem(0, 3, new QTableWidgetItem(QStringLiteral("plain")));
    EXPECT_EQ(header_alignment(*table, 3), before) << "a plain item leaves the column open";
    EXPECT_FALSE(table->is_header_aligned(3));

    // A NumericItem centres itself on construction, so it is the first cell in the column with an
    // alignment of its own.
    table->setItem(1, 3, new NumericItem(5));
    EXPECT_EQ(header_alignment(*table, 3), Qt::AlignHCenter | Qt::AlignVCenter);

    // Once decided, later cells of another alignment do not move the header.
    table->setItem(0, 3, aligned_item(QStringLiteral("x"), Qt::AlignRight));
    EXPECT_EQ(header_alignment(*table, 3), Qt::AlignHCenter | Qt::AlignVCenter);

    // Other row counts keep the decision; 0 lets the next filling decide again.
    table->setRowCount(5);
    EXPECT_TRUE(table->is_header_aligned(3));
    table->setRowCount(0);
    table->setRowCount(1);
    table->setItem(0, 3, aligned_item(QStringLiteral("left"), Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(header_alignment(*table, 3), Qt::AlignLeft | Qt::AlignVCenter);

    table->setItem(0, 2, nullptr); // an absent item changes nothing
    EXPECT_FALSE(table->is_header_aligned(2));
}

TEST(AlignedTable, ColumnWithoutHeaderItemStaysOpen)
{
    // Built directly and not by make_table(), so the columns have no header items. With nothing to
    // align, the column must not count as decided, although the numeric cell has an alignment.
    AlignedTable table(1, 2);
    table.setItem(0, 1, new NumericItem(1));
    EXPECT_FALSE(table.is_header_aligned(1));
}

TEST(NumericItem, SortsByValueNotByText)
{
    std::unique_ptr<AlignedTable> table(make_table({QStringLiteral("v")}, std::nullopt));
    // Sorting must be off while rows are filled: with it on, setting a cell can move its row at
    // once, and the next row number would then mean a different row.
    table->setSortingEnabled(false);
    const struct {
        QVariant value;
        const char* text;
    } cells[] = {{15000, "15 000"}, {900, "900"}, {QStringLiteral("abc"), "abc"}, {1200, "1 200"}, {-3.5, "-3.5"}};
    table->setRowCount(int(std::size(cells)));
    for (int r = 0; r < int(std::size(cells)); ++r)
        table->setItem(r, 0, new NumericItem(cells[r].value, QString::fromUtf8(cells[r].text)));
    table->setSortingEnabled(true);
    table->sortItems(0, Qt::AscendingOrder);
    // The text abc has the sort key 0, so it lands between -3.5 and 900.
    EXPECT_EQ(column_texts(*table, 0),
              (QStringList{QStringLiteral("-3.5"), QStringLiteral("abc"), QStringLiteral("900"),
                           QStringLiteral("1 200"), QStringLiteral("15 000")}));
}

TEST(NumericItem, KeyTextAndAlignment)
{
    const struct {
        QVariant value;
        double key;
        const char* text;
    } cases[] = {
        {QStringLiteral("abc"), 0, "abc"},
        {QStringLiteral("123"), 0, "123"}, // a text is not a number, whatever it reads
        {qint64(9007199254740), 9007199254740.0, "9007199254740"},
        {2.5, 2.5, "2.5"},
        {QVariant(), 0, ""},
    };
    // The large whole number lies below 2^53, so it becomes a double without rounding, and its
    // text shows all the digits with no exponent. An invalid value gives the key 0 and an empty
    // text.
    for (const auto& c : cases) {
        NumericItem item(c.value);
        EXPECT_EQ(item.sort_key(), c.key) << c.text;
        EXPECT_EQ(item.text(), QString::fromUtf8(c.text));
        EXPECT_EQ(Qt::Alignment(item.textAlignment()), Qt::AlignCenter);
    }
    // A text passed in is shown instead of the value's own, while the number stays the sort key.
    NumericItem shown(1234567, QStringLiteral("1 234 567"));
    EXPECT_EQ(shown.text(), QStringLiteral("1 234 567"));
    // The copy must be a NumericItem again: a plain QTableWidgetItem would lose the key and sort
    // by its text.
    std::unique_ptr<QTableWidgetItem> copy(shown.clone());
    EXPECT_EQ(copy->type(), NumericItem::Type);
    EXPECT_EQ(copy->text(), QStringLiteral("1 234 567"));
    EXPECT_FALSE(*copy < shown);
    // Proves order by value: as text, 1234566 would come after 1 234 567, because a blank sorts
    // before the digit 2.
    EXPECT_TRUE(NumericItem(1234566) < *copy);
}

TEST(NumericItem, AgainstPlainItemUsesTextOrder)
{
    NumericItem number(100, QStringLiteral("b"));
    QTableWidgetItem plain(QStringLiteral("a"));
    EXPECT_FALSE(number < plain);
    // This is the telling case. By text a < b is true, whereas reading the plain item as the
    // number 0 would ask 1 < 0 and give false; the check above is false either way.
    EXPECT_TRUE(NumericItem(1, QStringLiteral("a")) < QTableWidgetItem(QStringLiteral("b")));
}

TEST(MakeTable, ProgramTableSettings)
{
    std::unique_ptr<AlignedTable> table(
        make_table({QString(), QStringLiteral("Name"), QStringLiteral("Price"), QStringLiteral("Age")}));
    QHeaderView* header = table->horizontalHeader();
    EXPECT_EQ(table->columnCount(), 4);
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Price"));
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_TRUE(table->alternatingRowColors());
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(table->isSortingEnabled());
    EXPECT_FALSE(table->showGrid());
    EXPECT_EQ(table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(header->minimumSectionSize(), 34);
    // Room around a 32 px icon; less on a laptop screen, for ten rows.
    EXPECT_EQ(table->verticalHeader()->defaultSectionSize(), low_screen() ? 36 : 40);
    // Default stretch column 1: resizable by hand at 230 px; the last column fills the rest.
    EXPECT_EQ(header->sectionResizeMode(0), QHeaderView::ResizeToContents);
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
    EXPECT_EQ(table->columnWidth(1), 230);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::ResizeToContents);
    EXPECT_EQ(header->sectionResizeMode(3), QHeaderView::Stretch);
}

TEST(MakeTable, StretchColumnChoices)
{
    struct Case {
        // The column that gets name_width and can be dragged by hand. The one that really
        // stretches is the last, unless it is this very column; without a value nothing stretches.
        std::optional<int> stretch_col;
        int name_width;
        QHeaderView::ResizeMode modes[3];
    } cases[] = {
        // The name column is the last one: nothing stretches.
        {2, 230, {QHeaderView::ResizeToContents, QHeaderView::ResizeToContents, QHeaderView::Interactive}},
        {0, 150, {QHeaderView::Interactive, QHeaderView::ResizeToContents, QHeaderView::Stretch}},
        {std::nullopt,
         230,
         {QHeaderView::ResizeToContents, QHeaderView::ResizeToContents, QHeaderView::ResizeToContents}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<AlignedTable> table(
            make_table({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, c.stretch_col, c.name_width));
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(col), c.modes[col])
                << "stretch " << c.stretch_col.value_or(-1) << " column " << col;
        if (c.stretch_col) {
            EXPECT_EQ(table->columnWidth(*c.stretch_col), c.name_width);
        }
    }
}

// The stretched last column gives way when the others fill the view, but never below its
// title: Qt alone squeezes it to the minimum section size and cuts "ROI %" to "R…".
TEST(MakeTable, LastColumnKeepsItsTitleWhenTheOthersFillTheView)
{
    struct Case {
        int room; // what the other columns leave of the view, px
        const char* last_title;
    } cases[] = {
        {-60, "ROI %"},            // the others are wider than the view
        {10, "ROI %"},             // a little room, less than the title
        {30, "Стоимость позиции"}, // the same with a long title
        {600, "ROI %"},            // room to spare: it fills the rest
    };
    for (const auto& c : cases) {
        std::unique_ptr<AlignedTable> table(make_table(
            {QStringLiteral("Name"), QStringLiteral("Buy"), QStringLiteral("Sell"), QString::fromUtf8(c.last_title)}, 0,
            230));
        table->setRowCount(1);
        // Thirty digits make these two columns wide, and as they are sized to their contents they
        // do not shrink with the view.
        for (int col = 1; col < 3; ++col)
            table->setItem(0, col, new QTableWidgetItem(QString(30, QLatin1Char('9'))));
        // Shown wide at first, so that the other columns have settled before they are measured.
        table->resize(1600, 200);
        table->show();
        // Lets the waiting layout and resize events run; sizes read before that could still be the
        // old ones.
        QApplication::processEvents();
        QHeaderView* header = table->horizontalHeader();
        const int last = table->columnCount() - 1;
        int others = 0;
        for (int col = 0; col < last; ++col)
            others += header->sectionSize(col);
        // A table is wider than its viewport by its frame, so that difference is added to leave
        // the viewport itself with others + room. With others at 900, a room of 10 and a 2 px
        // frame, the table becomes 912 px wide and the viewport 910.
        table->resize(others + c.room + (table->width() - table->viewport()->width()), 200);
        QApplication::processEvents();
        // Read back from the view, not taken from c.room, so the check follows the width the
        // viewport really has. It is negative when the other columns alone are wider than the
        // view.
        const int left = table->viewport()->width() - others;
        EXPECT_GE(header->sectionSize(last), title_width(header, last)) << c.room << " " << c.last_title;
        // An exact fit is asked for only when there is more room than the title needs; otherwise
        // the lower bound above is the whole demand.
        if (left > title_width(header, last)) {
            EXPECT_EQ(header->sectionSize(last), left) << c.room;
        }
    }
}

TEST(Card, ValueAndColour)
{
    // With no value the card shows a dash. With no colour its value label has no sheet of its own,
    // so the theme's rule for cardValue decides how it looks.
    Card plain(QStringLiteral("Profit"));
    EXPECT_EQ(plain.property("class").toString(), QStringLiteral("card"));
    EXPECT_EQ(plain.title_label()->property("class").toString(), QStringLiteral("cardTitle"));
    EXPECT_EQ(plain.value_label()->property("class").toString(), QStringLiteral("cardValue"));
    EXPECT_EQ(plain.title_label()->text(), QStringLiteral("Profit"));
    EXPECT_EQ(plain.value_label()->text(), QStringLiteral("—"));
    EXPECT_TRUE(plain.value_label()->styleSheet().isEmpty());
    const QMargins margins = plain.layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(16, 12, 16, 12));

    Card coloured(QStringLiteral("Profit"), QStringLiteral("5"), QString::fromLatin1(GREEN));
    // The colour is written out here and not taken from the theme, so changing GREEN means
    // changing this test too; the same goes for RED below.
    EXPECT_EQ(coloured.value_label()->styleSheet(), QStringLiteral("color: #3ecf8e;"));
    coloured.set_value(QStringLiteral("7"));
    EXPECT_EQ(coloured.value_label()->text(), QStringLiteral("7"));
    EXPECT_EQ(coloured.value_label()->styleSheet(), QStringLiteral("color: #3ecf8e;")) << "no colour keeps the old one";
    // A colour given to set_value() writes a fuller sheet than the constructor does, with size and
    // weight beside the colour.
    coloured.set_value(QStringLiteral("-2"), QString::fromLatin1(RED));
    EXPECT_EQ(coloured.value_label()->styleSheet(),
              QStringLiteral("color: #e5484d; font-size: 22px; font-weight: bold;"));
}

TEST(PixmapFromBytes, AbsentUnlessAnImage)
{
    // Empty, absent and undecodable bytes all come back as an absent pixmap, so a caller needs a
    // single check.
    EXPECT_FALSE(pixmap_from_bytes(QByteArray()));
    EXPECT_FALSE(pixmap_from_bytes(std::optional<QByteArray>()));
    EXPECT_FALSE(pixmap_from_bytes(QByteArrayLiteral("not an image at all")));

    const std::optional<QPixmap> wide = pixmap_from_bytes(png_bytes(64, 32));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(32, 16)) << "fits 32 × 32 keeping the aspect ratio";
    const std::optional<QPixmap> sized = pixmap_from_bytes(std::optional<QByteArray>(png_bytes(10, 20)), 48);
    ASSERT_TRUE(sized);
    // The longer side sets the scale: 48 / 20 = 2.4, so 10 × 20 becomes 24 × 48. Small pictures
    // are enlarged, not just large ones reduced.
    EXPECT_EQ(sized->size(), QSize(24, 48));
}

// A table of two rows with the copy menu attached: row 0 has a name in column 1, while row 1 has
// an item in column 0 only. Tests click through right_click() and then look at the texts offered
// and at the clipboard.
class CopyMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        i18n::set_lang(QStringLiteral("en"));
        // Takes the place of showing the menu: notes the text of each action, then chooses the
        // first, or null if there is none. It captures the fixture, so TearDown() must remove it
        // before the fixture is destroyed.
        set_menu_runner([this](QMenu& menu, const QPoint&) -> QAction* {
            for (QAction* a : menu.actions())
                offered << a->text();
            return menu.actions().value(0);
        });
        table.reset(make_table({QString(), QStringLiteral("Name")}));
        table->resize(400, 400);
        table->setSortingEnabled(false);
        table->setRowCount(2);
        table->setItem(0, 1, new QTableWidgetItem(QStringLiteral("Bow, Expert")));
        table->setItem(1, 0, new QTableWidgetItem(QStringLiteral("icon only")));
        // No column is given, and the name is then taken from column 1, as the tests below show.
        attach_copy_menu(table.get());
        // A known text on the clipboard lets a test tell that nothing was copied.
        QApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void TearDown() override
    {
        set_menu_runner({});
        i18n::set_lang(QStringLiteral("ru"));
    }
    // Five pixels below the row's top edge, in viewport coordinates, the same kind of point that
    // the menu signal carries for a table.
    QPoint row_point(int row) const { return {50, table->rowViewportPosition(row) + 5}; }
    // Emits the signal itself instead of sending a mouse event, so the table need not be shown.
    void right_click(const QPoint& p) { emit table->customContextMenuRequested(p); }

    std::unique_ptr<AlignedTable> table;
    QStringList offered;
};

TEST_F(CopyMenu, CopiesTheNameOfTheClickedRow)
{
    EXPECT_EQ(table->contextMenuPolicy(), Qt::CustomContextMenu);
    right_click(row_point(0));
    EXPECT_EQ(offered, QStringList{QStringLiteral("📋 Copy name")});
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Bow, Expert"));
}

TEST_F(CopyMenu, NoMenuWithoutARowOrAName)
{
    // With rows 40 px high, row 1 starts at 40 and ends at 80, so y = 240 is past it yet still
    // inside the table's 400 px.
    right_click({50, table->rowViewportPosition(1) + 200}); // below the last row
    right_click(row_point(1));                              // the row has no name cell
    EXPECT_TRUE(offered.isEmpty());
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(CopyMenu, DismissedMenuCopiesNothing)
{
    // Replaces the fixture's runner. A null action is also what QMenu::exec() returns when the
    // menu is closed without a choice.
    set_menu_runner([](QMenu&, const QPoint&) -> QAction* { return nullptr; });
    right_click(row_point(0));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}
