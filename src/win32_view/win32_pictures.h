#pragma once

#include <windows.h>

// The pictures of the window's flat buttons, drawn in colour into box (a
// square fits best): the run button's arrow and the refresh button's
// circular arrow.
void DrawRunPicture(HDC dc, const RECT& box, COLORREF colour);
void DrawRefreshPicture(HDC dc, const RECT& box, COLORREF colour);
