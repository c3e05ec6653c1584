/*
 * Lays out a title label above a value label, both styled through their "class" property, with an
 * optional colour set directly on the value.
 */
#include "ui/card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvane {

Card::Card(const QString& title, const QString& value, const QString& colour, QWidget* parent)
    : QFrame(parent)
{
    setProperty("class", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_title = new QLabel(title, this);
    m_title->setProperty("class", QStringLiteral("cardTitle"));
    m_value = new QLabel(value, this);
    m_value->setProperty("class", QStringLiteral("cardValue"));
    if (!colour.isEmpty())
        m_value->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    layout->addWidget(m_title);
    layout->addWidget(m_value);
}

void Card::set_value(const QString& value, const QString& colour)
{
    m_value->setText(value);
    // A new sheet replaces the label's own sheet as a whole, so a colour given to the constructor
    // is dropped here, not merged.
    if (!colour.isEmpty())
        m_value->setStyleSheet(QStringLiteral("color: %1; font-size: 22px; font-weight: bold;").arg(colour));
}

} // namespace korvane
