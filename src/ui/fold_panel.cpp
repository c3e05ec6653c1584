/*
 * Puts a header button over a content widget and keeps the two in step. The button's checked state
 * is the one record of whether the panel is open, checked meaning open. A click and set_folded
 * both end in the button's toggled signal, whose handler shows or hides the content, stores the
 * new state if there is a database, and then emits folded_changed.
 */
#include "ui/fold_panel.h"

#include "base/applog.h"
#include "base/i18n.h"
#include "storage/database.h"
#include "storage/setting_values.h"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvane {

bool low_screen()
{
    // The available geometry leaves out space the desktop reserves, so a 900 px screen with a 40
    // px taskbar counts as low (860). Without a primary screen the answer is false.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->availableGeometry().height() < FoldPanel::FOLD_BELOW_HEIGHT;
}

namespace {
} // namespace

FoldPanel::FoldPanel(Database* db, const QString& key, const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_db(db)
    , m_key(QStringLiteral("fold_") + key)
    , m_title(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("fold_toggle"));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toggle->setAutoRaise(true);
    m_toggle->setCheckable(true);
    m_content = new QWidget(this);
    m_content_layout = new QVBoxLayout(m_content);
    m_content_layout->setContentsMargins(0, 0, 0, 0);
    m_content_layout->setSpacing(10);
    layout->addWidget(m_toggle, 0, Qt::AlignLeft);
    layout->addWidget(m_content);

    // The screen decides the default. If reading the setting throws, the assignment never happens
    // and this value stands.
    bool folded = low_screen();
    if (m_db) {
        try {
            folded = settings::read_switch(*m_db, m_key, folded);
        } catch (...) {
            log_exc(QStringLiteral("Панель: не удалось прочитать, свёрнута ли она"));
        }
    }
    // Set before the connect below, so that restoring the state neither writes it back nor emits
    // folded_changed. For the same reason _show_state has to be called by hand here.
    m_toggle->setChecked(!folded);
    _show_state();
    connect(m_toggle, &QToolButton::toggled, this, [this](bool open) {
        _show_state();
        if (m_db) {
            try {
                m_db->settings().set(m_key, !open);
            } catch (...) {
                // A failed write is only logged: the panel has already changed on screen, and
                // folded_changed still goes out.
                log_exc(QStringLiteral("Панель: не удалось запомнить, свёрнута ли она"));
            }
        }
        emit folded_changed(!open);
    });
}

bool FoldPanel::folded() const
{
    return !m_toggle->isChecked();
}

void FoldPanel::set_folded(bool folded)
{
    // toggled fires only on a change, so setting the present state again stores and emits nothing.
    m_toggle->setChecked(!folded);
}

void FoldPanel::_show_state()
{
    const bool open = m_toggle->isChecked();
    m_content->setVisible(open);
    m_toggle->setText((open ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) + m_title);
    m_toggle->setToolTip(
        open ? i18n::tr("Свернуть, чтобы таблице досталось больше места", "Fold away to give the table more room")
             : i18n::tr("Развернуть", "Unfold"));
}

} // namespace korvane
