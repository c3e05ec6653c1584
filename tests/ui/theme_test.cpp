/*
 * Checks the program's style sheet by its effect: Themed applies it to a window, add() puts a
 * widget in and polishes it, and colour() reads the result from the widget's palette. The last two
 * tests read the sheet's own text instead, for leftover placeholders, selectors and image paths.
 */
#include "ui/theme.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// A window carrying the program's sheet; what its children show is what the program shows.
struct Themed {
    // Must stay above layout: members are initialised in order, and the layout is built on root.
    QWidget root;
    QVBoxLayout* layout = new QVBoxLayout(&root);
    Themed() { root.setStyleSheet(app_style_sheet()); }
    template <typename W> W* add(W* w)
    {
        layout->addWidget(w);
        // Applies the sheet now, since the window is never shown and the palette would otherwise
        // keep its default colours. Whatever a selector matches on, such as the class property or
        // object name, has to be set before add().
        w->ensurePolished();
        return w;
    }
};

QString colour(const QWidget* w, QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return w->palette().color(group, role).name();
}

} // namespace

TEST(Theme, LabelClassesChooseTheirTextColour)
{
    struct Case {
        const char* marker; // "" leaves the property unset
        const char* expected;
    } cases[] = {
        {"", TEXT}, {"dim", TEXT_DIM}, {"h1", GOLD}, {"cardTitle", TEXT_DIM}, {"cardValue", TEXT},
    };
    for (const auto& c : cases) {
        Themed t;
        auto* label = new QLabel(QStringLiteral("x"));
        if (*c.marker)
            label->setProperty("class", QString::fromLatin1(c.marker));
        t.add(label);
        EXPECT_EQ(colour(label, QPalette::Active, QPalette::WindowText), QString::fromLatin1(c.expected))
            << "class " << c.marker;
    }
}

TEST(Theme, PrimaryButtonDisabledIsDimGold)
{
    Themed t;
    auto* button = new QPushButton(QStringLiteral("Go"));
    button->setObjectName(QStringLiteral("primary"));
    // One disabled button serves both checks, because the palette keeps the colours of the
    // disabled and active groups apart.
    button->setEnabled(false);
    t.add(button);
    EXPECT_EQ(colour(button, QPalette::Disabled, QPalette::Button), QString::fromLatin1(GOLD_DIM));
    EXPECT_EQ(colour(button, QPalette::Disabled, QPalette::ButtonText), QStringLiteral("#4a3c14"));
    EXPECT_EQ(colour(button, QPalette::Active, QPalette::Button), QString::fromLatin1(GOLD));
}

TEST(Theme, ProgressBarTextIsInvisible)
{
    Themed t;
    auto* bar = new QProgressBar;
    bar->setValue(40);
    t.add(bar);
    // Alpha 0 makes the text paint nothing, whatever its colour.
    EXPECT_EQ(bar->palette().color(QPalette::Active, QPalette::Text).alpha(), 0);
}

TEST(Theme, ColourPlaceholdersAreAllResolved)
{
    const QString css = app_style_sheet();
    // Only the start of the name is searched for, so a leftover {GOLD} and a leftover {GOLD_DIM}
    // are both found.
    EXPECT_FALSE(css.contains(QStringLiteral("{GOLD"))) << "unresolved colour name";
    EXPECT_FALSE(css.contains(QStringLiteral("{PANEL")));
    EXPECT_FALSE(css.contains(QStringLiteral("{TEXT")));
    // Both marker forms are served.
    EXPECT_TRUE(css.contains(QStringLiteral("QFrame.card")));
    EXPECT_TRUE(css.contains(QStringLiteral("QFrame[class=\"card\"]")));
}

// The spin boxes' arrows are images of the theme: without them the arrows were empty squares.
TEST(Theme, SpinBoxArrowsComeWithTheStyleSheet)
{
    const QString css = korvane::app_style_sheet();
    for (const char* image : {":/theme/arrow_up.png", ":/theme/arrow_down.png"}) {
        EXPECT_TRUE(css.contains(QLatin1String(image))) << image;
        // A path in the sheet is not enough: the image must also be in the resources and load.
        EXPECT_FALSE(QImage(QString::fromLatin1(image)).isNull()) << image;
    }
}
