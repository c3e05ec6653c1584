#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace korvane {

// The program, its standing towards the game, privacy policy, licence, trademarks and
// contacts, as one rich-text document in the interface language chosen at start-up.
class AboutPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutPage)
public:
    static constexpr const char* RIGHTS_HOLDER = "Korvane Software";
    static constexpr const char* CONTACT = "support@korvane.example";

    explicit AboutPage(const QString& version = QStringLiteral("1.0"), QWidget* parent = nullptr);

    // The page never changes after it is built.
    void reload() { }

    QTextBrowser* browser() const { return m_browser; }

    // The document for a language ("en" English, anything else Russian) and a version.
    static QString document_html(const QString& lang, const QString& version);

private:
    QTextBrowser* m_browser = nullptr;
};

} // namespace korvane
