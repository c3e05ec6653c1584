/*
 * Checks that a FoldPanel takes its first state from the screen height and afterwards from the
 * choice stored in the database under its page's name.
 */
#include "temp_database.h"
#include "ui/fold_panel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvane;

// A laptop screen starts with the panel folded; the player's choice is kept for the next
// start, page by page.
TEST(FoldPanel, StartsFoldedOnALowScreenAndRemembersThePlayersChoice)
{
    test::TempDatabase t;
    // Worked out from the screen the test runs on, so the expectations hold on either side of the
    // limit.
    const bool low = QGuiApplication::primaryScreen()->availableGeometry().height() < FoldPanel::FOLD_BELOW_HEIGHT;
    {
        FoldPanel panel(&t.db(), QStringLiteral("deals"), QStringLiteral("Filters"));
        auto* inside = new QLabel(QStringLiteral("filters"));
        panel.content_layout()->addWidget(inside);
        // A child counts as visible only once its window is shown, so this comes before the
        // checks.
        panel.show();
        EXPECT_EQ(panel.folded(), low);
        EXPECT_EQ(inside->isVisible(), !low);
        panel.toggle()->click();
        EXPECT_EQ(panel.folded(), !low);
        EXPECT_EQ(inside->isVisible(), low);
        EXPECT_TRUE(panel.toggle()->text().endsWith(QStringLiteral("Filters")));
    }
    // The first panel is destroyed by now: the state must have outlived the widget.
    FoldPanel again(&t.db(), QStringLiteral("deals"), QStringLiteral("Filters"));
    EXPECT_EQ(again.folded(), !low);
    FoldPanel other(&t.db(), QStringLiteral("live"), QStringLiteral("Filters"));
    EXPECT_EQ(other.folded(), low) << "each page keeps its own";
}
