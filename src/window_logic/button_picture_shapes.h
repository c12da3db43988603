#pragma once

// The shapes of the picture buttons, one description for both views (as the
// colours), in fractions of the picture's side: x to the right, y down.
struct TPicturePoint {
  double x;
  double y;
};

namespace button_picture_shapes {

// Run: an arrow pointing right.
inline constexpr TPicturePoint RunArrow[] = {{0.25, 0.14}, {0.84, 0.5}, {0.25, 0.86}};

// Refresh: a ring open at the upper right, drawn counter-clockwise from
// RingStartDegrees over RingSpanDegrees (0 at the right), with an arrow head
// at its open end pointing along it.
inline constexpr double RingLeft = 0.2;  // also its top
inline constexpr double RingSide = 0.6;
inline constexpr double RingWidth = 0.12;
inline constexpr int RingStartDegrees = 100;
inline constexpr int RingSpanDegrees = 290;
inline constexpr TPicturePoint RefreshHead[] = {{0.46, 0.04}, {0.66, 0.2}, {0.44, 0.34}};

}  // namespace button_picture_shapes
