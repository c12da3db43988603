#pragma once

#include <windows.h>

// The screen's DPI for a window, and pixel sizes of the 96-DPI layout scaled
// to it. The per-monitor functions exist from Windows 10 on; they are looked
// up at run time so that the program still starts on older systems, which
// report one DPI for the whole desktop.
namespace win32_dpi {

UINT forWindow(HWND window);

inline int scale(int pixels, UINT dpi) {
  return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The outer size of a window whose client area is width × height at dpi.
SIZE windowSizeForClient(int width, int height, DWORD style, DWORD exStyle, UINT dpi);

// The system's message font (the one dialogs use) with its height set to
// pixels at dpi. The caller frees it with DeleteObject.
HFONT createMessageFont(int pixels, UINT dpi, bool bold = false);

}  // namespace win32_dpi
