/*
 * Draws one mark at five pixel sizes and gathers the pixmaps in a single QIcon, from which Qt
 * picks a fitting size. Every measure is a fraction of the side, so the shape scales.
 */
#include "qt_view/app_icon.h"

#include <QPainter>
#include <QPixmap>

#include "qt_view/qt_colour.h"

QIcon AppIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QtColour(window_colours::TitleStrip));
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    // A shield-like mark: a green check on the brown square.
    QPen pen(QtColour(window_colours::TitleText));
    pen.setWidthF(size / 7.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF check[] = {
        {size * 0.22, size * 0.52}, {size * 0.42, size * 0.72}, {size * 0.78, size * 0.28}};
    painter.drawPolyline(check, 3);
    // The painter must let go of the pixmap before the icon shares it.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}
