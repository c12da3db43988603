#pragma once

#include <windows.h>

#include "window_logic/window_colours.h"

constexpr COLORREF Win32Colour(TRgb rgb) {
  return RGB(rgb.red, rgb.green, rgb.blue);
}
