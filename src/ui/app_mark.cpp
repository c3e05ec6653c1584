#include "ui/app_mark.h"

#include "ui/theme.h"

#include <QColor>
#include <QFont>
#include <QPainter>

#include <algorithm>

namespace korvane {

QImage draw_app_mark(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(QColor(QString::fromLatin1(PANEL)));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Segoe UI"));
    // In pixels, not points: the letter keeps its share of the square whatever the device's dpi
    // (30 points at 96 dpi on the 64-pixel mark).
    font.setPixelSize(std::max(1, size * 5 / 8));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(QString::fromLatin1(GOLD)));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("K"));
    painter.end();
    return image;
}

} // namespace korvane
