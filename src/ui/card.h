#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace korvane {

// A metric card: a small dim title over a large value, on a raised panel.
class Card final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Card)
public:
    explicit Card(const QString& title, const QString& value = QStringLiteral("—"), const QString& colour = {},
                  QWidget* parent = nullptr);

    // Without a colour the value keeps the colour it had.
    void set_value(const QString& value, const QString& colour = {});

    QLabel* title_label() const { return m_title; }
    QLabel* value_label() const { return m_value; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_value = nullptr;
};

} // namespace korvane
