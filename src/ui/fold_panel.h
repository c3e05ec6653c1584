#pragma once

#include <QString>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace korvane {

class Database;

// A page's upper panel (filters, forms, cards) that folds into its one header line and
// remembers whether it was folded, so that a laptop screen (1366×768) keeps its height for
// the table. On first use it starts folded on a screen lower than FOLD_BELOW_HEIGHT.
class FoldPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FoldPanel)
public:
    static constexpr int FOLD_BELOW_HEIGHT = 900;

    // `key` names the setting ("fold_<key>") the state is kept in; without a database the
    // state lives as long as the panel.
    FoldPanel(Database* db, const QString& key, const QString& title, QWidget* parent = nullptr);

    // Where the page puts what folds away.
    QVBoxLayout* content_layout() const { return m_content_layout; }
    QWidget* content() const { return m_content; }
    QToolButton* toggle() const { return m_toggle; }
    bool folded() const;
    void set_folded(bool folded);

signals:
    void folded_changed(bool folded);

private:
    void _show_state();

    Database* m_db;
    QString m_key;
    QString m_title;
    QToolButton* m_toggle = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_content_layout = nullptr;
};

// A screen lower than FoldPanel::FOLD_BELOW_HEIGHT (a laptop's 768 px): the pages then fold
// their panels and give their tables the height.
bool low_screen();

} // namespace korvane
