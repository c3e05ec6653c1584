#include "base/i18n.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct LangCase {
    QVariant input;
    const char* lang;
    const char* locale;
};

TEST(I18n, LanguageRuleAndTextPairs)
{
    const LangCase cases[] = {
        {QStringLiteral("en"), "en", "EN-US"},
        {QStringLiteral("EN-US"), "en", "EN-US"},
        {QStringLiteral("English"), "en", "EN-US"},
        {QStringLiteral("ru"), "ru", "RU-RU"},
        {QStringLiteral("RU-RU"), "ru", "RU-RU"},
        {QStringLiteral("de"), "ru", "RU-RU"},
        {QString(), "ru", "RU-RU"},
        {QVariant(), "ru", "RU-RU"},
    };
    for (const auto& c : cases) {
        i18n::set_lang(c.input);
        EXPECT_EQ(i18n::get_lang(), QLatin1String(c.lang)) << c.input.toString().toStdString();
        EXPECT_EQ(i18n::names_locale(), QLatin1String(c.locale));
        EXPECT_EQ(i18n::tr("Сканер", "Scanner"),
                  QString::fromUtf8(QLatin1String(c.lang) == QLatin1String("en") ? "Scanner" : "Сканер"));
    }
    i18n::set_lang(QStringLiteral("ru"));
}

} // namespace
} // namespace korvane
