#include "ui/range_spin_box.h"

#include "base/i18n.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolTip>

namespace korvane {

RangeSpinBox::RangeSpinBox(QWidget* parent)
    : QSpinBox(parent)
{
    // The value changes when editing ends, not with each key: otherwise the first digit of
    // an outside number would already be the "last good value".
    setKeyboardTracking(false);
    connect(this, &QSpinBox::valueChanged, this, [this] { m_out_of_range = false; });
}

QString RangeSpinBox::range_text() const
{
    return i18n::tr("Допустимо: %1 … %2%3", "Allowed: %1 … %2%3").arg(minimum()).arg(maximum()).arg(suffix());
}

QValidator::State RangeSpinBox::validate(QString& text, int& pos) const
{
    const QValidator::State state = QSpinBox::validate(text, pos);
    QString number = text;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    bool ok = false;
    const qlonglong typed = number.trimmed().toLongLong(&ok);
    m_out_of_range = ok && (typed < minimum() || typed > maximum());
    if (state == QValidator::Invalid && m_out_of_range) {
        // Shown at once, while typing: the refusal comes when editing ends.
        QToolTip::showText(mapToGlobal(QPoint(0, height())), range_text(), const_cast<RangeSpinBox*>(this));
        return QValidator::Intermediate;
    }
    return state;
}

void RangeSpinBox::_check_refusal()
{
    if (!m_out_of_range)
        return;
    // Qt puts the last good value back when the text is not acceptable.
    m_out_of_range = false;
    QToolTip::showText(mapToGlobal(QPoint(0, height())),
                       i18n::tr("Вне диапазона, оставлено %1. ", "Out of range, kept %1. ").arg(text()) + range_text(),
                       this);
    emit refused(range_text());
}

void RangeSpinBox::focusOutEvent(QFocusEvent* event)
{
    const bool refused_now = m_out_of_range;
    QSpinBox::focusOutEvent(event);
    if (refused_now) {
        m_out_of_range = true;
        _check_refusal();
    }
}

void RangeSpinBox::keyPressEvent(QKeyEvent* event)
{
    const bool ends = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool refused_now = ends && m_out_of_range;
    QSpinBox::keyPressEvent(event);
    if (refused_now) {
        m_out_of_range = true;
        _check_refusal();
    }
}

} // namespace korvane
