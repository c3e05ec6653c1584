/*
 * Fills the page of an unfinished section with a heading and a bulleted list of planned features,
 * both set once in the constructor.
 */
#include "pages/placeholder_page.h"

#include "shell/i18n.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvane {

PlaceholderPage::PlaceholderPage(const QString& title, const QStringList& features, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    auto* heading = new QLabel(title, this);
    heading->setProperty("class", QStringLiteral("h1"));
    auto* body = new QLabel(body_text(features), this);
    body->setProperty("class", QStringLiteral("dim"));
    // Fixed as plain text, so a feature name with angle brackets is shown literally and not
    // guessed to be rich text.
    body->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addStretch();
}

QString PlaceholderPage::body_text(const QStringList& features)
{
    QStringList lines{i18n::tr("🛠  Раздел в разработке (следующий этап).", "🛠  Section under development (next stage)."),
                      QString(), i18n::tr("Запланировано:", "Planned:")};
    // Two features give five lines: the notice, a blank one, the label and two bullets.
    for (const QString& feature : features)
        lines << QStringLiteral("  •  ") + feature;
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvane
