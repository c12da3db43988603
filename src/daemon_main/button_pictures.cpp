/*
 * Draws the run and refresh pictures as vector shapes, so no image files are needed. Each picture
 * function gives drawnIcon() a drawing routine whose coordinates are fractions of the side length,
 * and drawnIcon() repeats it for every size and mode.
 */
#include "daemon_main/button_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "daemon_main/qt_colour.h"

namespace {

const QColor kPictureColour = QtColour(window_colours::Picture);
const QColor kDisabledColour = QtColour(window_colours::DisabledPicture);

template <class Draw>
QIcon drawnIcon(Draw draw) {
  QIcon icon;
  for (const int size : {24, 32, 48}) {
    for (const auto& [mode, colour] :
         {std::pair{QIcon::Normal, kPictureColour}, {QIcon::Disabled, kDisabledColour}}) {
      QPixmap pixmap(size, size);
      // A new pixmap's content is undefined, so it is cleared before the shape is drawn.
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      draw(painter, static_cast<qreal>(size), colour);
      // The painter must let go of the pixmap before the icon takes it.
      painter.end();
      icon.addPixmap(pixmap, mode);
    }
  }
  return icon;
}

}  // namespace

QIcon RunPlanPicture() {
  return drawnIcon([](QPainter& painter, qreal s, const QColor& colour) {
    QPainterPath arrow;
    arrow.moveTo(s * 0.25, s * 0.14);
    arrow.lineTo(s * 0.84, s * 0.5);
    arrow.lineTo(s * 0.25, s * 0.86);
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(arrow);
  });
}

QIcon RefreshPicture() {
  return drawnIcon([](QPainter& painter, qreal s, const QColor& colour) {
    QPen pen(colour, s * 0.12);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
    // Angles are sixteenths of a degree, counter-clockwise from three o'clock: the arc runs from
    // 100 to 390 degrees, leaving a gap between 30 and 100.
    painter.drawArc(ring, 100 * 16, 290 * 16);  // open at the upper right
    // The arrow head at the ring's open end, pointing along it.
    QPainterPath head;
    head.moveTo(s * 0.46, s * 0.04);
    head.lineTo(s * 0.66, s * 0.2);
    head.lineTo(s * 0.44, s * 0.34);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(head);
  });
}
