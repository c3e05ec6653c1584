/*
 * Shows message boxes, file dialogs and text prompts, or in headless mode answers them from queues
 * filled beforehand. One shared state holds the mode, the queues, the record of messages and the
 * guarded database path. Answers must be pushed before the call that uses them; each is used once,
 * in the order pushed. A chosen file name is checked against the guarded path in both modes, and a
 * guarded one is not returned to the caller. Messages are recorded in both modes until take_shown
 * collects them.
 */
#include "ui/dialogs.h"

#include "base/i18n.h"

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QMimeDatabase>
#include <QQueue>
#include <QSortFilterProxyModel>

namespace korvane::dialogs {

namespace {
// GUI thread only, like the boxes themselves.
struct SeamState {
    bool headless = false;
    QQueue<QMessageBox::StandardButton> answers;
    QQueue<QString> file_names;
    // An empty optional in this queue stands for a cancelled prompt, which differs from an empty
    // text that was confirmed.
    QQueue<std::optional<QString>> texts;
    QList<Shown> shown;
    QString guarded_db; // absolute, clean
};
SeamState& seam()
{
    static SeamState state;
    return state;
}

// Walks the button bits from the lowest up. For Yes | No it returns Yes, since Yes (0x4000) is a
// lower bit than No (0x10000); an empty set gives NoButton.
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

// Qt's own providers guess a type from a file's first bytes when its name is not enough
// (korvane.db-wal, korvane.db-shm): that open and close is what drops SQLite's locks. The name
// alone gives the same icons for everything a player picks here.
class NameOnlyIconProvider final : public QAbstractFileIconProvider {
public:
    NameOnlyIconProvider() = default;
    using QAbstractFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override
    {
        // The overload taking an icon type belongs to the base class and is visible here only
        // through the using declaration, as the override would hide it.
        if (info.isDir())
            return icon(QAbstractFileIconProvider::Folder);
        const QIcon themed = QIcon::fromTheme(by_name(info).iconName());
        return themed.isNull() ? icon(QAbstractFileIconProvider::File) : themed;
    }
    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return i18n::tr("Папка", "Folder");
        const QMimeType mime = by_name(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

private:
    QMimeType by_name(const QFileInfo& info) const
    {
        // MatchExtension decides by the name's pattern alone, so the file is not opened.
        return m_mimes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
    QMimeDatabase m_mimes;
    Q_DISABLE_COPY_MOVE(NameOnlyIconProvider)
};

// Hides the database's files from the list, so that a player does not pick one to overwrite.
class GuardedFilesFilter final : public QSortFilterProxyModel {
public:
    explicit GuardedFilesFilter(QObject* parent)
        : QSortFilterProxyModel(parent)
    {
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!files)
            return true;
        // The row and parent are the source model's, so the path is asked of that model directly,
        // not of this proxy.
        return !is_guarded_path(files->filePath(files->index(row, 0, parent)));
    }

private:
    Q_DISABLE_COPY_MOVE(GuardedFilesFilter)
};

QString run_file_dialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::AcceptMode mode)
{
    // Declared before the dialog: the dialog's model holds it until the dialog is gone.
    NameOnlyIconProvider icons;
    QFileDialog dialog(parent, caption, QString(), filter);
    // A native dialog on Linux runs inside this process too and reads files as it likes;
    // Windows locks belong to a handle, so its own dialog is harmless there.
#ifndef Q_OS_WIN
    dialog.setOption(QFileDialog::DontUseNativeDialog);
#endif
    // The model fills itself from the event loop, so neither is late for the first listing.
    dialog.setIconProvider(&icons);
    // Owned by the dialog and deleted with it. It only hides entries: a guarded name can still be
    // typed, which is why the result is checked again below.
    dialog.setProxyModel(new GuardedFilesFilter(&dialog));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // `dir` may be a folder or a suggested file. "/home/u/out.xlsx", when that is not a folder,
    // opens /home/u with out.xlsx filled in; a bare file name resolves against the current folder,
    // as does an empty `dir`.
    const QFileInfo start(dir.isEmpty() ? QDir::currentPath() : dir);
    if (start.isDir()) {
        dialog.setDirectory(start.absoluteFilePath());
    } else {
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    // A guarded choice brings the same dialog back after the warning, so the player keeps the
    // place reached. Only cancelling ends the loop without a name.
    while (dialog.exec() == QDialog::Accepted) {
        const QString chosen = dialog.selectedFiles().value(0);
        if (!is_guarded_path(chosen))
            return chosen;
        warning(&dialog, caption,
                i18n::tr("Это файл базы данных Korvane или её копий. Выберите другое имя.",
                         "This is a file of Korvane's database or of its backups. Choose another name."));
    }
    return {};
}

// Here a refused name ends the call with an empty result, as cancelling would. The name has
// already left the queue, and the next one is kept for the next call.
QString checked_headless_name()
{
    const QString name = headless_file_name();
    if (!name.isEmpty() && is_guarded_path(name)) {
        warning(nullptr, QStringLiteral("Korvane"),
                i18n::tr("Это файл базы данных Korvane или её копий. Выберите другое имя.",
                         "This is a file of Korvane's database or of its backups. Choose another name."));
        return {};
    }
    return name;
}
} // namespace

void guard_database_files(const QString& db_path)
{
    // Made absolute now, so a later change of the working folder does not move the guard. An empty
    // path switches it off.
    seam().guarded_db = db_path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(db_path).absoluteFilePath());
}

bool is_guarded_path(const QString& path)
{
    const QString& db = seam().guarded_db;
    if (db.isEmpty() || path.isEmpty())
        return false;
    // Both sides must be in the same absolute, clean form, because they are compared as plain
    // strings: "/d/x/../korvane.db" becomes "/d/korvane.db".
    const QString candidate = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // The empty suffix stands for the database itself, the others for the files SQLite keeps
    // beside it.
    for (const char* side : {"", "-wal", "-shm", "-journal"})
        if (candidate.compare(db + QLatin1String(side), cs) == 0)
            return true;
    const QString backups = QFileInfo(db).absoluteDir().filePath(QStringLiteral("backups"));
    // The slash keeps the match to the folder's contents: beside /d/korvane.db, "/d/backups/a.db"
    // is guarded but "/d/backups2/a.db" is not.
    return candidate.compare(backups, cs) == 0 || candidate.startsWith(backups + QLatin1Char('/'), cs);
}

QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    // Recorded before the mode is looked at, so the list also grows when real boxes are shown.
    seam().shown.append({icon, title, text});
    if (seam().headless) {
        if (!seam().answers.isEmpty())
            return seam().answers.dequeue();
        // With no queued answer the default button is taken, as if Enter were pressed. A question
        // whose default is NoButton therefore counts as Yes.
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
        return checked_headless_name();
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptSave);
}

QString open_file_name(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (seam().headless)
        return checked_headless_name();
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptOpen);
}

std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label, const QString& text)
{
    // An empty queue counts as a cancelled prompt; the suggested text is not returned in its
    // place.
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

bool headless()
{
    return seam().headless;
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
    // The swap empties the record, so the next call returns only messages shown after this one.
    out.swap(seam().shown);
    return out;
}

void reset()
{
    // This clears the guarded path along with the queues and the headless mode, so
    // guard_database_files must be called again for the guard to hold.
    seam() = SeamState{};
}

} // namespace korvane::dialogs
