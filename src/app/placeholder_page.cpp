/*
 * Builds a page of a heading and one dim text for a section that has no page of its own to show.
 * The public constructor and unavailable() differ in the body text they supply, and both end in
 * the private constructor, which lays out the two labels.
 */
#include "app/placeholder_page.h"

#include "base/i18n.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvane {

PlaceholderPage::PlaceholderPage(const QString& title, const QStringList& features, QWidget* parent)
    : PlaceholderPage(title, body_text(features), parent)
{
}

PlaceholderPage* PlaceholderPage::unavailable(const QString& title)
{
    // A QString as second argument selects the private constructor. No parent is set, so the
    // caller has to give the widget an owner.
    return new PlaceholderPage(title,
                               i18n::tr("⚠  Раздел не удалось открыть. Подробности записаны в журнал korvane.log.",
                                        "⚠  The section could not be opened. The details are in the log, korvane.log."),
                               nullptr);
}

PlaceholderPage::PlaceholderPage(const QString& title, const QString& body, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    auto* heading = new QLabel(title, this);
    heading->setProperty("class", QStringLiteral("h1"));
    auto* text = new QLabel(body, this);
    text->setProperty("class", QStringLiteral("dim"));
    // Plain text keeps the line breaks made by body_text() and shows markup characters in a
    // feature as written.
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addStretch();
}

QString PlaceholderPage::body_text(const QStringList& features)
{
    // Two features give five lines: the notice, a blank one, "Planned:" and two bullets. An empty
    // list gives the first three.
    QStringList lines{i18n::tr("🛠  Раздел в разработке (следующий этап).",
                               "🛠  Section under development (next stage)."),
                      QString(), i18n::tr("Запланировано:", "Planned:")};
    for (const QString& feature : features)
        lines << QStringLiteral("  •  ") + feature;
    return lines.join(QLatin1Char('\n'));
}

} // namespace korvane
