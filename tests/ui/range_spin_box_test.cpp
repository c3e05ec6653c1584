/*
 * Types into a RangeSpinBox key by key and checks its value, its text and the refused signal for
 * numbers in and out of range. The language is English during the test, because the message is
 * compared word for word.
 */
#include "base/i18n.h"
#include "ui/range_spin_box.h"

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

// Sends each key straight to the box, so it needs no focus and no shown window. The digit 7
// becomes Key_0 + 7; characters other than digits and the minus go with key 0 and their text.
void type(QWidget& box, const QString& keys)
{
    for (const QChar c : keys) {
        const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : (c == QLatin1Char('-') ? Qt::Key_Minus : 0);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&box, &press);
    }
}

void press(QWidget& box, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&box, &event);
}

} // namespace

// Typing past the range used to leave the prefix (99999 into 1…90 gave 9 days, a purge far
// sooner than asked); now the last good value stays and the field says its range.
TEST(RangeSpinBox, ANumberOutsideTheRangeKeepsTheLastGoodValueAndSaysTheRange)
{
    i18n::set_lang(QStringLiteral("en"));
    struct Case {
        const char* typed;
        int value; // after Enter
        bool refused;
    };
    const Case cases[] = {{"99999", 30, true}, {"0", 30, true}, {"45", 45, false}, {"90", 90, false}, {"91", 30, true}};
    for (const Case& c : cases) {
        RangeSpinBox box;
        box.setRange(1, 90);
        box.setSuffix(QStringLiteral(" days"));
        box.setValue(30);
        QStringList refusals;
        QObject::connect(&box, &RangeSpinBox::refused, &box, [&](const QString& text) { refusals << text; });
        // With everything selected, the first key replaces the 30 instead of joining it.
        box.selectAll();
        type(box, QString::fromLatin1(c.typed));
        // The state is known before Enter. The list below holds one message per refused entry, not
        // one per key.
        EXPECT_EQ(box.out_of_range(), c.refused) << c.typed;
        press(box, Qt::Key_Return);
        EXPECT_EQ(box.value(), c.value) << c.typed;
        EXPECT_EQ(box.text(), QStringLiteral("%1 days").arg(c.value)) << c.typed;
        EXPECT_EQ(refusals, c.refused ? QStringList{"Allowed: 1 … 90 days"} : QStringList{}) << c.typed;
    }
    i18n::set_lang(QStringLiteral("ru"));
}
