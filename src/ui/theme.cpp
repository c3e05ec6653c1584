/*
 * Builds the application's style sheet as one string. A long template with colour placeholders
 * such as {GOLD} comes first, rules for widgets marked with a class are appended to it, and a last
 * pass swaps the placeholders for the constants of theme.h. That pass has to stay last, because
 * the appended rules carry placeholders too. The first call also registers the compiled-in images
 * that the sheet names by their :/theme/ paths.
 */
#include "ui/theme.h"

// Outside any namespace, as Qt's macro needs: the theme's images live in a static library,
// whose resources are linked in only when something names them.
static void init_theme_resources()
{
    // The argument is the base name of the .qrc file, so renaming that file means changing it here
    // as well.
    Q_INIT_RESOURCE(theme);
}

namespace korvane {

namespace {

// Each `class` marker gets both selector forms, so a widget matches whether it was marked
// through the dynamic property or through a class selector.
QString class_rule(const char* type, const char* cls, const QString& body)
{
    const QString t = QString::fromLatin1(type);
    const QString c = QString::fromLatin1(cls);
    // For example "QLabel", "dim" and "color: {TEXT_DIM};" give `QLabel.dim, QLabel[class="dim"] {
    // color: {TEXT_DIM}; }`. The three-argument arg() fills the places in a single pass, so a
    // percent sign in the body is not taken for a place of its own.
    return QStringLiteral("%1.%2, %1[class=\"%2\"] { %3 }\n").arg(t, c, body);
}

} // namespace

// Works from constants alone, so each call rebuilds the same text. Nothing changes on screen until
// the caller sets the result on the application.
QString app_style_sheet()
{
    // A static initialiser runs once, on the first call, however often the sheet is asked for. It
    // comes before the text is returned, so the arrow images can be found by the time Qt reads
    // their url() entries.
    static const bool resources = [] {
        init_theme_resources();
        return true;
    }();
    // The variable exists only for the side effect of its initialiser; this keeps the compiler
    // from warning that it is not read.
    Q_UNUSED(resources);
    // The css delimiter lets the text hold quotes and brackets unescaped. Order matters between
    // rules of equal weight, where the later one wins: the spin boxes' right padding of 22 px must
    // follow the shared "6px 10px" rule, or the text would run under the 20 px wide buttons.
    // Shades written as plain hex belong to one rule or a few and do not follow a change in
    // theme.h.
    QString css = QStringLiteral(R"css(
* { font-family: "Segoe UI", "Inter", sans-serif; font-size: 13px; }
QMainWindow, QDialog { background: {BG}; }
QWidget { color: {TEXT}; background: transparent; }
QLabel { color: {TEXT}; }

QListWidget#nav { background: {PANEL}; border: none; border-right: 1px solid {BORDER}; outline: none; padding-top: 8px; }
QListWidget#nav::item { padding: 11px 18px; margin: 2px 8px; border-radius: 8px; color: {TEXT_DIM}; }
QListWidget#nav::item:hover { background: {PANEL_2}; color: {TEXT}; }
QListWidget#nav::item:selected { background: {PANEL_2}; color: {GOLD}; border-left: 3px solid {GOLD}; }
QLabel#logo { color: {GOLD}; font-size: 13px; font-weight: bold; padding: 16px 12px; background: {PANEL}; border-right: 1px solid {BORDER}; }

QPushButton { background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: 8px; padding: 8px 16px; color: {TEXT}; }
QPushButton:hover { background: #26262c; border-color: #3a3a42; }
QPushButton:pressed { background: #141416; }
QPushButton:disabled { color: #55534d; }
QPushButton#primary { background: {GOLD}; color: #1a1405; font-weight: bold; border: none; }
QPushButton#primary:hover { background: #e0b954; }
QPushButton#primary:disabled { background: {GOLD_DIM}; color: #4a3c14; }
QPushButton#danger { background: #5c2226; border-color: #7a2d33; }
QPushButton#danger:hover { background: #6e282e; }
QPushButton#success { background: #1d4b36; border-color: #2a6a4c; }
QPushButton#success:hover { background: #235c42; }

QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QDateEdit, QTextEdit, QPlainTextEdit {
    background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: 7px; padding: 6px 10px;
    selection-background-color: {GOLD_DIM};
}
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: {GOLD_DIM}; }
QSpinBox, QDoubleSpinBox { padding-right: 22px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-origin: border; width: 20px; border: none; background: transparent;
}
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover {
    background: #2e2e36;
}
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/theme/arrow_up.png); width: 9px; height: 5px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/theme/arrow_down.png); width: 9px; height: 5px; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView { background: {PANEL_2}; border: 1px solid {BORDER}; selection-background-color: #2e2e36; selection-color: {GOLD}; }

QCheckBox, QRadioButton { spacing: 7px; color: {TEXT}; }
QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px; }
QCheckBox::indicator { border: 1px solid {BORDER}; border-radius: 4px; background: {PANEL_2}; }
QCheckBox::indicator:checked { background: {GOLD}; border-color: {GOLD}; image: none; }

QTableWidget, QTableView, QTreeWidget, QTreeView {
    background: {PANEL}; border: 1px solid {BORDER}; border-radius: 8px; gridline-color: transparent;
    alternate-background-color: {PANEL_2}; selection-background-color: #2c3a52; selection-color: {TEXT};
}
QHeaderView::section { background: {PANEL_2}; color: {TEXT_DIM}; border: none; border-bottom: 1px solid {BORDER}; padding: 8px 4px; font-weight: bold; }
QTableCornerButton::section { background: {PANEL_2}; border: none; }

QProgressBar { background: {PANEL_2}; border: none; border-radius: 6px; height: 10px; text-align: center; color: transparent; }
QProgressBar::chunk { background: {GOLD}; border-radius: 6px; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background: #33333b; border-radius: 5px; min-height: 30px; }
QScrollBar::handle:vertical:hover { background: #44444e; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background: #33333b; border-radius: 5px; min-width: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; }

QTabWidget::pane { border: 1px solid {BORDER}; border-radius: 8px; }
QTabBar::tab { background: transparent; color: {TEXT_DIM}; padding: 8px 18px; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: {GOLD}; border-bottom-color: {GOLD}; }

QStatusBar { background: {PANEL}; border-top: 1px solid {BORDER}; color: {TEXT_DIM}; }
QToolTip { background: {PANEL_2}; color: {TEXT}; border: 1px solid {BORDER}; padding: 5px; }
QMenu { background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 7px 24px; border-radius: 5px; }
QMenu::item:selected { background: #2e2e36; color: {GOLD}; }
QPlainTextEdit#log { background: #0c0c0e; color: #8fbf8f; font-family: "Cascadia Mono", "Consolas", monospace; font-size: 12px; }
)css");

    // These rules may use the same placeholders as the template, since they are added before the
    // replacement below.
    css += class_rule("QFrame", "card",
                      QStringLiteral("background: {PANEL}; border: 1px solid {BORDER}; border-radius: 10px;"));
    css += class_rule("QLabel", "cardTitle", QStringLiteral("color: {TEXT_DIM}; font-size: 12px;"));
    css += class_rule("QLabel", "cardValue", QStringLiteral("color: {TEXT}; font-size: 22px; font-weight: bold;"));
    css += class_rule("QLabel", "h1", QStringLiteral("font-size: 20px; font-weight: bold; color: {GOLD};"));
    css += class_rule("QLabel", "dim", QStringLiteral("color: {TEXT_DIM};"));

    // Pairs the name written between braces with its value. A name used in the sheet but not
    // listed here stays in the text as it is, and Qt cannot read it as a colour, so a new constant
    // needs an entry here too.
    const struct {
        const char* name;
        const char* value;
    } colours[] = {
        {"GOLD_DIM", GOLD_DIM}, {"GOLD", GOLD},         {"BG", BG},     {"PANEL_2", PANEL_2}, {"PANEL", PANEL},
        {"BORDER", BORDER},     {"TEXT_DIM", TEXT_DIM}, {"TEXT", TEXT}, {"GREEN", GREEN},     {"RED", RED}};
    // The braces are part of the text searched for, so {GOLD} does not match inside {GOLD_DIM} and
    // the order of the table is free. The braces of the rules themselves are left alone: `{ color:
    // {TEXT}; }` becomes `{ color: #e8e6e0; }`.
    for (const auto& c : colours)
        css.replace(QLatin1Char('{') + QLatin1String(c.name) + QLatin1Char('}'), QLatin1String(c.value));
    return css;
}

} // namespace korvane
