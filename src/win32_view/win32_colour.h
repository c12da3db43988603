#pragma once

#include <windows.h>

#include "window_logic/window_colours.h"

constexpr COLORREF Win32Colour(TRgb rgb) {
  return RGB(rgb.red, rgb.green, rgb.blue);
}

// The colours the Win32 window draws with: the shared palette, or, while
// high contrast is on, the user's system colours only, so that their text
// never lands on a light tint of ours.
struct TWin32Palette {
  bool highContrast = false;
  COLORREF adminPanel;
  COLORREF titleStrip;
  COLORREF titleBackground;
  COLORREF titleText;
  COLORREF picture;
  COLORREF disabledPicture;
  COLORREF alternateRow;
  COLORREF logBackground;
  COLORREF logGutter;
  COLORREF logLineNumbers;
  COLORREF logText[4];  // by TLogLineColour
  COLORREF logSelection;
  COLORREF logSelectionText;

  COLORREF LogText(TLogLineColour colour) const { return logText[static_cast<int>(colour)]; }
};

// Whether the user has high contrast on.
bool HighContrastOn();
// The palette with the system's current colours, for high contrast or not.
TWin32Palette Win32Palette(bool highContrast);
// The palette for the system's current setting and colours.
inline TWin32Palette CurrentWin32Palette() {
  return Win32Palette(HighContrastOn());
}
