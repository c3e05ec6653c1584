#pragma once

#include <QStringList>
#include <QWidget>

namespace korvane {

// Stands in for a section that is not built yet: its title and the features planned for it.
class PlaceholderPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlaceholderPage)
public:
    explicit PlaceholderPage(const QString& title, const QStringList& features = {}, QWidget* parent = nullptr);

    // Stands in for a section whose page failed to build.
    static PlaceholderPage* unavailable(const QString& title);

    // The dim text under the title.
    static QString body_text(const QStringList& features);

private:
    PlaceholderPage(const QString& title, const QString& body, QWidget* parent);
};

} // namespace korvane
