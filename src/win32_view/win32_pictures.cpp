/*
 * Draws the run arrow and the refresh ring with GDI, and renders either of them into a bitmap for
 * a menu item. The shapes come as fractions of the box, which at() turns into pixels, so one set
 * of numbers serves different sizes. MenuPicture makes the bitmap and hands its own device context
 * to the drawing function it is given. The drawing functions put back the pen and brush they
 * replace before deleting their own, so the caller's context keeps its objects.
 */
#include "win32_view/win32_pictures.h"

#include <cmath>

#include "window_logic/button_picture_shapes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Both axes scale by the box's width: in a box at (10, 20) that is 32 wide, the point (0.5, 0.25)
// becomes (26, 28).
POINT at(const RECT& box, TPicturePoint point) {
  const double size = box.right - box.left;
  return {box.left + static_cast<LONG>(std::lround(size * point.x)),
          box.top + static_cast<LONG>(std::lround(size * point.y))};
}

void fillPolygon(HDC dc, const POINT* points, int count, COLORREF colour) {
  const HBRUSH brush = ::CreateSolidBrush(colour);
  const HPEN pen = ::CreatePen(PS_SOLID, 1, colour);
  const HGDIOBJ oldBrush = ::SelectObject(dc, brush);
  const HGDIOBJ oldPen = ::SelectObject(dc, pen);
  ::Polygon(dc, points, count);
  ::SelectObject(dc, oldPen);
  ::SelectObject(dc, oldBrush);
  ::DeleteObject(pen);
  ::DeleteObject(brush);
}

}  // namespace

void DrawRunPicture(HDC dc, const RECT& box, COLORREF colour) {
  using button_picture_shapes::RunArrow;
  const POINT arrow[] = {at(box, RunArrow[0]), at(box, RunArrow[1]), at(box, RunArrow[2])};
  fillPolygon(dc, arrow, 3, colour);
}

void DrawRefreshPicture(HDC dc, const RECT& box, COLORREF colour) {
  using namespace button_picture_shapes;
  const double size = box.right - box.left;
  const LOGBRUSH brush{BS_SOLID, colour, 0};
  // Flat end caps need a geometric pen; its width follows the box but never falls below one pixel.
  const HPEN pen =
      ::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT,
                     static_cast<DWORD>(std::max(1.0, std::round(size * RingWidth))), &brush, 0, nullptr);
  const HGDIOBJ oldPen = ::SelectObject(dc, pen);
  const double centre = RingLeft + RingSide / 2, radius = RingSide / 2;
  const int end = RingStartDegrees + RingSpanDegrees - 360;
  const POINT topLeft = at(box, {RingLeft, RingLeft});
  const POINT bottomRight = at(box, {RingLeft + RingSide, RingLeft + RingSide});
  // The sine is subtracted because y grows downwards in the box.
  const POINT from = at(box, {centre + radius * std::cos(RingStartDegrees * kPi / 180),
                              centre - radius * std::sin(RingStartDegrees * kPi / 180)});
  const POINT to =
      at(box, {centre + radius * std::cos(end * kPi / 180), centre - radius * std::sin(end * kPi / 180)});
  ::SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  ::Arc(dc, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y, from.x, from.y, to.x, to.y);
  ::SelectObject(dc, oldPen);
  ::DeleteObject(pen);
  const POINT head[] = {at(box, RefreshHead[0]), at(box, RefreshHead[1]), at(box, RefreshHead[2])};
  fillPolygon(dc, head, 3, colour);
}

HBITMAP MenuPicture(void (*draw)(HDC, const RECT&, COLORREF), int side, COLORREF colour) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = side;
  info.bmiHeader.biHeight = -side;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  const HDC dc = ::CreateCompatibleDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  // On the menu's own background, opaque: menus that ignore alpha (older
  // systems, wine) show no black square.
  const RECT box{0, 0, side, side};
  ::FillRect(dc, &box, ::GetSysColorBrush(COLOR_MENU));
  draw(dc, box, colour);
  ::GdiFlush();
  auto* pixel = static_cast<DWORD*>(bits);
  // GDI leaves the alpha byte of what it draws at zero, so each pixel is made opaque here. Rows of
  // 32-bit pixels have no padding, so one index runs through the whole picture.
  for (int i = 0; i < side * side; ++i) pixel[i] |= 0xFF000000;
  ::SelectObject(dc, old);
  ::DeleteDC(dc);
  return bitmap;
}
