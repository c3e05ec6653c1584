#include "ui/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QQueue>

namespace korvane::dialogs {

namespace {
// GUI thread only, like the boxes themselves.
struct SeamState {
    bool headless = false;
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<QString> file_names;
    QQueue<std::optional<QString>> texts;
    QList<Shown> shown;
};
SeamState& seam()
{
    static SeamState state;
    return state;
}

QMessageBox::StandardButton first_button(QMessageBox::StandardButtons buttons)
{
    for (unsigned bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1)
        if (buttons.testFlag(QMessageBox::StandardButton(bit)))
            return QMessageBox::StandardButton(bit);
    return QMessageBox::NoButton;
}

QString headless_file_name()
{
    return seam().file_names.isEmpty() ? QString() : seam().file_names.dequeue();
}
} // namespace

QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    seam().shown.append({icon, title, text});
    if (seam().headless) {
        if (!seam().answers.isEmpty())
            return seam().answers.dequeue();
        return default_button != QMessageBox::NoButton ? default_button : first_button(buttons);
    }
    QMessageBox box(icon, title, text, buttons, parent);
    if (default_button != QMessageBox::NoButton)
        box.setDefaultButton(default_button);
    return QMessageBox::StandardButton(box.exec());
}

bool question(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButton default_button)
{
    return message(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No, default_button) ==
           QMessageBox::Yes;
}

QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (seam().headless)
        return headless_file_name();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (seam().headless)
        return headless_file_name();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label, const QString& text)
{
    if (seam().headless)
        return seam().texts.isEmpty() ? std::nullopt : seam().texts.dequeue();
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

void set_headless(bool on)
{
    seam().headless = on;
}

void push_answer(QMessageBox::StandardButton answer)
{
    seam().answers.enqueue(answer);
}

void push_file_name(const QString& name)
{
    seam().file_names.enqueue(name);
}

void push_text(const std::optional<QString>& answer)
{
    seam().texts.enqueue(answer);
}

QList<Shown> take_shown()
{
    QList<Shown> out;
    out.swap(seam().shown);
    return out;
}

void reset()
{
    seam() = SeamState{};
}

} // namespace korvane::dialogs
