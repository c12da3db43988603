/*
 * Paints button pictures in code: each public function hands a drawing lambda to one shared
 * routine, which runs it for three sizes in two colours and returns the six pixmaps as one icon.
 * Shape points are fractions of the side, so they are multiplied by s before drawing.
 */
#include "qt_view/button_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "qt_view/qt_colour.h"
#include "window_logic/button_picture_shapes.h"

namespace {

const QColor kPictureColour = QtColour(window_colours::Picture);
const QColor kDisabledColour = QtColour(window_colours::DisabledPicture);

template <class Draw>
QIcon drawnIcon(Draw draw) {
  QIcon icon;
  for (const int size : {24, 32, 48}) {
    // The first pair names its type so that the braced second one can take it.
    for (const auto& [mode, colour] :
         {std::pair{QIcon::Normal, kPictureColour}, {QIcon::Disabled, kDisabledColour}}) {
      QPixmap pixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      painter.setRenderHint(QPainter::Antialiasing);
      draw(painter, static_cast<qreal>(size), colour);
      painter.end();
      icon.addPixmap(pixmap, mode);
    }
  }
  return icon;
}

// A closed path through the points on a picture of side s.
QPainterPath polygon(const TPicturePoint (&points)[3], qreal s) {
  QPainterPath path;
  path.moveTo(s * points[0].x, s * points[0].y);
  for (size_t i = 1; i < 3; ++i) path.lineTo(s * points[i].x, s * points[i].y);
  path.closeSubpath();
  return path;
}

}  // namespace

QIcon RunPlanPicture() {
  return drawnIcon([](QPainter& painter, qreal s, const QColor& colour) {
    const QPainterPath arrow = polygon(button_picture_shapes::RunArrow, s);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(arrow);
  });
}

QIcon RefreshPicture() {
  return drawnIcon([](QPainter& painter, qreal s, const QColor& colour) {
    using namespace button_picture_shapes;
    QPen pen(colour, s * RingWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring(s * RingLeft, s * RingLeft, s * RingSide, s * RingSide);
    // drawArc counts in sixteenths of a degree, so 90 degrees would be passed as 1440; positive
    // spans run counter-clockwise.
    painter.drawArc(ring, RingStartDegrees * 16, RingSpanDegrees * 16);
    const QPainterPath head = polygon(RefreshHead, s);
    // The head is filled without a pen, since the ring's wide stroke would thicken it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(head);
  });
}
