/*
 * Maps a health state to an icon: failed and stale get the program's icon with a coloured badge
 * painted over it at each of five sizes, and other states get it unchanged.
 */
#include "qt_view/health_icon.h"

#include <QPainter>
#include <QPixmap>

#include "qt_view/app_icon.h"
#include "qt_view/qt_colour.h"

namespace {

// The plain icon with a round badge and an exclamation mark in its lower
// right quarter, large enough to tell at 16 pixels.
QIcon badgedIcon(const QColor& badge) {
  const QIcon plain = AppIcon();
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64}) {
    QPixmap pixmap = plain.pixmap(size, size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal d = size * 0.62;
    // The badge spans 62% of the side and touches the lower right corner: at 32 pixels d is 19.84,
    // so the circle starts at 12.16.
    const QRectF circle(size - d, size - d, d, d);
    painter.setPen(QPen(Qt::white, std::max(1.0, size / 16.0)));
    painter.setBrush(badge);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen mark(Qt::white, std::max(1.5, size / 10.0));
    mark.setCapStyle(Qt::RoundCap);
    painter.setPen(mark);
    const qreal x = circle.center().x();
    painter.drawLine(QPointF(x, circle.top() + d * 0.22), QPointF(x, circle.top() + d * 0.56));
    // The round cap turns this single point into the mark's dot, as wide as the stroke.
    painter.drawPoint(QPointF(x, circle.top() + d * 0.76));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon HealthIcon(THealthState overall) {
  switch (overall) {
    case hsFailed:
      return badgedIcon(QtColour(window_colours::FailedBadge));
    case hsStale:
      return badgedIcon(QtColour(window_colours::StaleBadge));
    default:
      return AppIcon();
  }
}
