#pragma once

#include <windows.h>

namespace platform::win32 {

// Lets message reach window also from processes of a lower integrity level:
// when the daemon runs elevated, Windows otherwise drops the companion's
// WM_COPYDATA and Explorer's "TaskbarCreated" without a word.
inline void allowFromLowerIntegrity(HWND window, UINT message) {
  ::ChangeWindowMessageFilterEx(window, message, MSGFLT_ALLOW, nullptr);
}

}  // namespace platform::win32
