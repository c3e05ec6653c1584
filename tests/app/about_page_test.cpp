/*
 * Checks the About page's text in two ways: the HTML made for a language, and what a built page
 * shows in its browser and title label. The interface language is global state, so each check sets
 * it through a guard before building a page.
 */
#include "app/about_page.h"

#include "base/i18n.h"

#include <QLabel>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace korvane;

namespace {
// Sets the language for one scope and goes back to Russian at its end, whatever was set before,
// even when a check leaves the test early.
struct LangGuard {
    explicit LangGuard(const char* lang) { i18n::set_lang(QString::fromLatin1(lang)); }
    ~LangGuard() { i18n::set_lang(QStringLiteral("ru")); }
};

const QStringList RU_HEADINGS = {QStringLiteral("Статус программы"), QStringLiteral("Политика конфиденциальности"),
                                 QStringLiteral("Лицензионное соглашение (EULA)"), QStringLiteral("Товарные знаки"),
                                 QStringLiteral("Контакты")};
const QStringList EN_HEADINGS = {QStringLiteral("Program status"), QStringLiteral("Privacy policy"),
                                 QStringLiteral("License agreement (EULA)"), QStringLiteral("Trademarks"),
                                 QStringLiteral("Contacts")};

// Every heading present, each after the one before.
void expect_sections_in_order(const QString& html, const QStringList& headings)
{
    // The search starts at 0 and a match must lie beyond it, so a heading at the very start of the
    // document would fail.
    qsizetype at = 0;
    for (const QString& h : headings) {
        const qsizetype found = html.indexOf(QStringLiteral("<h2>") + h + QStringLiteral("</h2>"), at);
        EXPECT_GT(found, at) << h.toStdString();
        // A missing heading gives -1; keeping the larger value lets the search for the next one go
        // on from the last heading found.
        at = std::max(found, at);
    }
}
} // namespace

TEST(AboutPage, DocumentFollowsTheLanguageChosenAtBuild)
{
    // The "de" row expects the Russian document, the fallback for a language without a text of its
    // own.
    struct Case {
        const char* lang;
        const QStringList* headings;
        const char* date;
        const char* title;
    } cases[] = {
        {"en", &EN_HEADINGS, "July 19, 2026", "About"},
        {"ru", &RU_HEADINGS, "19 июля 2026 г.", "О программе"},
        {"de", &RU_HEADINGS, "19 июля 2026 г.", "О программе"},
    };
    for (const auto& c : cases) {
        LangGuard guard(c.lang);
        AboutPage page(QStringLiteral("1.7.0"));
        const QString html = AboutPage::document_html(i18n::get_lang(), QStringLiteral("1.7.0"));
        expect_sections_in_order(html, *c.headings);
        EXPECT_TRUE(html.contains(QString::fromUtf8(c.date))) << c.lang;
        EXPECT_TRUE(page.browser()->toPlainText().contains(c.headings->first())) << c.lang;
        EXPECT_TRUE(page.findChild<QLabel*>()->text() == QString::fromUtf8(c.title)) << c.lang;
    }
}

TEST(AboutPage, VersionInHeadingAndPageIsFixedOnceBuilt)
{
    LangGuard guard("ru");
    AboutPage page(QStringLiteral("2.0.1"));
    const QString text = page.browser()->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Korvane v2.0.1"))) << text.left(40).toStdString();
    EXPECT_TRUE(page.browser()->openExternalLinks());

    // Neither the switch nor reload() may alter a page that is already built.
    i18n::set_lang(QStringLiteral("en"));
    page.reload();
    EXPECT_EQ(page.browser()->toPlainText(), text);
    EXPECT_TRUE(AboutPage(QStringLiteral("<b>")).browser()->toPlainText().contains(QStringLiteral("v<b>")))
        << "the version is shown as text";
}
