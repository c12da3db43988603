// The Win32 window's layout at different DPIs, the administrator panel and
// the hourglass and the tray icon (no window logic attached).
#include <windows.h>
// windows.h first
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "win32_view/win32_main_window.h"

namespace {

// The child of window with the given class (the nth one), in client coordinates.
RECT childRect(HWND window, const wchar_t* className, int nth = 0) {
  HWND child = nullptr;
  for (int i = 0; i <= nth; ++i) child = ::FindWindowExW(window, child, className, nullptr);
  RECT rect{};
  if (child == nullptr) return rect;
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

SIZE clientSize(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {client.right, client.bottom};
}

TEST(Win32MainWindow, TheLayoutScalesWithTheScreensDpi) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(window.IsShown());  // created hidden
  // At 96 DPI: the client area and the places of grid and log, in pixels.
  ASSERT_EQ(clientSize(handle).cx, 1000);
  ASSERT_EQ(clientSize(handle).cy, 666);
  EXPECT_EQ(childRect(handle, L"SysListView32").top, 42);
  EXPECT_EQ(childRect(handle, L"SysListView32").bottom, 42 + 220);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").top, 304);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").bottom, 666 - 22);
  EXPECT_EQ(childRect(handle, L"msctls_statusbar32").bottom, 666);

  // Moved to a screen at 150 % (the system suggests the same outer size
  // here: the test's screen has no room for a larger one): the parts take
  // their places and sizes at that scale.
  RECT suggested{};
  ::GetWindowRect(handle, &suggested);
  ::SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(clientSize(handle).cy, 666);
  EXPECT_EQ(childRect(handle, L"SysListView32").top, 63);
  EXPECT_EQ(childRect(handle, L"SysListView32").bottom, 63 + 330);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").top, 456);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").bottom, 666 - 33);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").right, 1000);
  window.SetAdminPanelVisible(true);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").left, 255);
}

TEST(Win32MainWindow, TheAdministratorPanelTakesTheLeftEdge) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  EXPECT_EQ(childRect(handle, L"SysListView32").left, 0);
  window.SetAdminPanelVisible(true);
  EXPECT_EQ(childRect(handle, L"SysListView32").left, 170);
  EXPECT_EQ(childRect(handle, L"MaintdLogView").left, 170);
  EXPECT_EQ(childRect(handle, L"msctls_statusbar32").left, 170);  // the status line closes the page
  window.SetAdminPanelVisible(false);
  EXPECT_EQ(childRect(handle, L"SysListView32").left, 0);
}

TEST(Win32MainWindow, TheHourglassShowsOverTheWindowWhileBusy) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  const HWND log = ::FindWindowExW(handle, nullptr, L"MaintdLogView", nullptr);
  ASSERT_NE(log, nullptr);
  const HCURSOR wait = ::LoadCursorW(nullptr, IDC_WAIT);
  // The system asks a child first through its parent (DefWindowProc), as when
  // the mouse moves over it.
  const auto cursorOverLog = [&] {
    ::SetCursor(nullptr);
    ::SendMessageW(log, WM_SETCURSOR, reinterpret_cast<WPARAM>(log), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return ::GetCursor();
  };
  window.SetBusy(true);
  EXPECT_EQ(cursorOverLog(), wait);
  window.SetBusy(false);
  EXPECT_NE(cursorOverLog(), wait);
}

// Whether the notification area holds the window's icon (a change of an
// icon that is not there fails).
bool trayIconPresent(HWND window) {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_TIP;
  lstrcpynW(icon.szTip, L"probe", 64);
  return ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

TEST(Win32MainWindow, TheTrayIconComesBackWhenTheTaskbarIsCreatedAgain) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  window.SetTrayHint("岚舟电脑维护精灵/Win64版");
  window.ShowTrayIcon();
  // A headless wine has no notification area; a desktop (wine on X, as in
  // scripts/screenshot-windows.sh, or Windows) has one.
  if (!trayIconPresent(handle)) GTEST_SKIP() << "no notification area on this desktop";
  // Explorer ended: its notification area and the icon in it are gone.
  NOTIFYICONDATAW gone{};
  gone.cbSize = sizeof(gone);
  gone.hWnd = handle;
  gone.uID = 1;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
  ASSERT_FALSE(trayIconPresent(handle));
  // The new Explorer tells every top-level window.
  ::SendMessageW(handle, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(trayIconPresent(handle));
}

}  // namespace
