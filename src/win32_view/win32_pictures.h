#pragma once

#include <windows.h>

// The pictures of the window's flat buttons, drawn in colour into box (a
// square fits best): the run button's arrow and the refresh button's
// circular arrow.
void DrawRunPicture(HDC dc, const RECT& box, COLORREF colour);
void DrawRefreshPicture(HDC dc, const RECT& box, COLORREF colour);

// A menu item's picture: draw (one of the above) in colour on a transparent
// square of side pixels, as a 32-bit bitmap with alpha. The caller frees it
// with DeleteObject.
HBITMAP MenuPicture(void (*draw)(HDC, const RECT&, COLORREF), int side, COLORREF colour);
