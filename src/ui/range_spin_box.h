#pragma once

#include <QSpinBox>

namespace korvane {

// A whole-number field that says its range. Qt's own refuses each key that would leave the
// range, so typing 99999 into 1…90 leaves 9 — a value the player never asked for. Here a
// number outside the range may be typed; the field then shows its range and, when editing
// ends, goes back to the last good value.
class RangeSpinBox final : public QSpinBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RangeSpinBox)
public:
    explicit RangeSpinBox(QWidget* parent = nullptr);

    // "Allowed: 1 … 90 days", as the field shows it while an outside number is typed.
    QString range_text() const;
    // Set while the text is a number outside the range; cleared once a good value stands.
    bool out_of_range() const { return m_out_of_range; }

signals:
    // A typed number outside the range was refused and the last good value kept.
    void refused(const QString& range_text);

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _check_refusal();
    mutable bool m_out_of_range = false;
};

} // namespace korvane
