/*
 * Fills the window's palette either from the shared colour constants or, in high contrast, from
 * GetSysColor alone. The mode comes in as an argument, so the query and the palette stay
 * independent. Nothing is cached: a palette holds the colours as they were at the call and must be
 * built again after the system's change.
 */
#include "win32_view/win32_colour.h"

// A failed query counts as high contrast off. cbSize must be set before the call, which checks it.
bool HighContrastOn() {
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof(contrast);
  return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

TWin32Palette Win32Palette(bool highContrast) {
  TWin32Palette palette;
  palette.highContrast = highContrast;
  palette.logSelection = ::GetSysColor(COLOR_HIGHLIGHT);
  palette.logSelectionText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
  if (palette.highContrast) {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    const COLORREF faceText = ::GetSysColor(COLOR_BTNTEXT);
    const COLORREF window = ::GetSysColor(COLOR_WINDOW);
    const COLORREF windowText = ::GetSysColor(COLOR_WINDOWTEXT);
    // Fills and texts go in system pairs, button face with button text and window with window
    // text; mixing the pairs could cost the contrast.
    palette.adminPanel = face;
    palette.titleStrip = face;
    palette.titleBackground = window;
    palette.titleText = windowText;
    palette.picture = faceText;
    palette.disabledPicture = ::GetSysColor(COLOR_GRAYTEXT);
    palette.alternateRow = window;
    palette.logBackground = window;
    palette.logGutter = face;
    palette.logLineNumbers = faceText;
    // The level stays readable in the line's text ("[错误]").
    for (COLORREF& text : palette.logText) text = windowText;
    return palette;
  }
  palette.adminPanel = Win32Colour(window_colours::AdminPanel);
  palette.titleStrip = Win32Colour(window_colours::TitleStrip);
  palette.titleBackground = Win32Colour(window_colours::TitleBackground);
  palette.titleText = Win32Colour(window_colours::TitleText);
  palette.picture = Win32Colour(window_colours::Picture);
  palette.disabledPicture = Win32Colour(window_colours::DisabledPicture);
  palette.alternateRow = Win32Colour(window_colours::AlternateRow);
  palette.logBackground = Win32Colour(window_colours::LogBackground);
  palette.logGutter = Win32Colour(window_colours::LogGutter);
  palette.logLineNumbers = Win32Colour(window_colours::LogLineNumbers);
  // Each level is stored under its enum value, the index that LogText() reads.
  for (const TLogLineColour colour :
       {TLogLineColour::Normal, TLogLineColour::Warning, TLogLineColour::Error, TLogLineColour::Success})
    palette.logText[static_cast<int>(colour)] = Win32Colour(window_colours::LogText(colour));
  return palette;
}
