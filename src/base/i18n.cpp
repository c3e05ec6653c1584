#include "base/i18n.h"

#include <atomic>

namespace korvane::i18n {

namespace {
// Written once before any worker thread starts; atomic so tests may flip it freely.
std::atomic<bool> g_english{false};
} // namespace

void set_lang(const QVariant& lang)
{
    const QString text = lang.isValid() && !lang.isNull() ? lang.toString() : QString();
    g_english = text.toLower().startsWith(QLatin1String("en"));
}

QString get_lang()
{
    return g_english ? QStringLiteral("en") : QStringLiteral("ru");
}

QString tr(const QString& ru, const QString& en)
{
    return g_english ? en : ru;
}

QString names_locale()
{
    return g_english ? QStringLiteral("EN-US") : QStringLiteral("RU-RU");
}

} // namespace korvane::i18n
