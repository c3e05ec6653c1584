#pragma once

#include <QString>
#include <QVariant>

namespace korvane::i18n {

// Any value whose text, lower-cased, starts with "en" chooses English; everything else Russian.
void set_lang(const QVariant& lang);
QString get_lang();

// Always call it qualified: inside a QObject an unqualified tr() is QObject::tr.
QString tr(const QString& ru, const QString& en);
inline QString tr(const char* ru, const char* en)
{
    return tr(QString::fromUtf8(ru), QString::fromUtf8(en));
}

// Locale in which item names are asked for and stored: "EN-US" or "RU-RU".
QString names_locale();

} // namespace korvane::i18n
