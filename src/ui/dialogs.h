#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

namespace korvane {

// Every message box and file dialog of the program goes through these functions, so that
// tests can answer them instead of a person: queue the answers, then read what was shown.
namespace dialogs {

QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
inline void information(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Information, parent, title, text);
}
inline void warning(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Warning, parent, title, text);
}
inline void critical(QWidget* parent, const QString& title, const QString& text)
{
    message(QMessageBox::Critical, parent, title, text);
}
// Yes/No question; true for Yes.
bool question(QWidget* parent, const QString& title, const QString& text,
              QMessageBox::StandardButton default_button = QMessageBox::No);

// An empty result means the user cancelled.
//
// On Linux SQLite's locks are POSIX locks, which belong to the process and fall as soon as
// any descriptor of the file is closed. Qt's file model reads the first bytes of every file it
// lists to guess its type, so a dialog opened in the program's folder would drop the
// database's locks and let another process delete its write-ahead log under us. The dialogs
// therefore never open a listed file, hide the database's files and its backups, and refuse
// them as an answer.
QString save_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// One line of text asked for in a small dialog; absent when the user cancelled.
std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text = {});

// The database whose files (`-wal`, `-shm`, `-journal`) and `backups` folder beside it the
// file dialogs keep away from; set at start-up. An empty path clears it.
void guard_database_files(const QString& db_path);
// True for the guarded database, one of its side files or anything inside its backups.
bool is_guarded_path(const QString& path);

// ---- test seam
struct Shown {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};
// While headless, nothing is shown: a box takes the next queued answer (or its default
// button, else the first of its buttons) and a file dialog the next queued name (or none).
void set_headless(bool on);
bool headless();
void push_answer(QMessageBox::StandardButton answer);
void push_file_name(const QString& name);
// The next text_input answer; absent answers Cancel, as does an empty queue.
void push_text(const std::optional<QString>& answer);
// What was shown since the last call, oldest first.
QList<Shown> take_shown();
void reset();

} // namespace dialogs
} // namespace korvane
