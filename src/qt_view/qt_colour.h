/*
 * Turns the window logic's toolkit-free TRgb into an opaque QColor.
 */
#pragma once

#include <QColor>

#include "window_logic/window_colours.h"

inline QColor QtColour(TRgb rgb) {
  return QColor(rgb.red, rgb.green, rgb.blue);
}
