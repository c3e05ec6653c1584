/*
 * Builds the placeholder page in both languages and checks its title, feature list, margins and
 * text format, finding the labels by their "class" property.
 */
#include "app/placeholder_page.h"

#include "base/i18n.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

using namespace korvane;

namespace {
// The property is compared as a whole string, so a label of class "h1 dim" would match neither
// name. Without a match the result is nullptr.
QLabel* label_of_class(const QWidget& page, const char* cls)
{
    for (QLabel* l : page.findChildren<QLabel*>())
        if (l->property("class").toString() == QLatin1String(cls))
            return l;
    return nullptr;
}
} // namespace

TEST(PlaceholderPage, TitleAndPlannedFeatureLines)
{
    // Each feature brings its own line break and bullet in front, so the third case, with no
    // features, ends right after "Planned:".
    struct Case {
        const char* lang;
        QStringList features;
        const char* expected;
    } cases[] = {
        {"ru",
         {QStringLiteral("Доход в час"), QStringLiteral("Учёт транспорта")},
         "🛠  Раздел в разработке (следующий этап).\n\n"
         "Запланировано:\n"
         "  •  Доход в час\n"
         "  •  Учёт транспорта"},
        {"en",
         {QStringLiteral("Income per hour")},
         "🛠  Section under development (next stage).\n\nPlanned:\n  •  Income per hour"},
        {"en", {}, "🛠  Section under development (next stage).\n\nPlanned:"},
    };
    for (const auto& c : cases) {
        // Set before the page is built, since the texts are read straight after construction.
        i18n::set_lang(QString::fromLatin1(c.lang));
        PlaceholderPage page(QStringLiteral("Trade routes"), c.features);
        QLabel* title = label_of_class(page, "h1");
        QLabel* body = label_of_class(page, "dim");
        ASSERT_TRUE(title && body);
        EXPECT_EQ(title->text(), QStringLiteral("Trade routes"));
        EXPECT_EQ(body->text(), QString::fromUtf8(c.expected));
        EXPECT_EQ(page.layout()->contentsMargins(), QMargins(40, 40, 40, 40));
    }
    i18n::set_lang(QStringLiteral("ru"));
}

TEST(PlaceholderPage, FeatureTextIsNotMarkup)
{
    PlaceholderPage page(QStringLiteral("x"), {QStringLiteral("<b>bold</b>")});
    // QLabel's default AutoText would take the tags for rich text and show a bold word.
    EXPECT_EQ(label_of_class(page, "dim")->textFormat(), Qt::PlainText);
}
