// The Win32 window's layout at different DPIs, the administrator panel, the
// hourglass, the tray icon, the keyboard, resizing and the system's colours
// (no window logic attached).
#include <windows.h>
// windows.h first
#include <commctrl.h>
#include <gtest/gtest.h>
#include <oleacc.h>
#include <shellapi.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>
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

// A grid row of a plan that never ran.
TPlanRow planRow(int index, const std::string& user) {
  TPlanRow row;
  row.planIndex = index;
  row.number = std::to_string(index + 1);
  row.user = user;
  row.plannedTime = "07:05";
  row.lastRun = "-";
  row.result = "尚未执行";
  row.folder = "C:\\备份\\" + user;
  return row;
}

// Runs the messages waiting for this thread, as the loop would.
void pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// A key pressed where the focus is, through the window's keyboard handling
// first, as the message loop does.
void press(TWin32MainWindow& window, UINT key) {
  MSG message{::GetFocus(), WM_KEYDOWN, key, 1, 0, {}};
  if (!window.TranslateKeyboard(message)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  pump();
}

// The name a screen reader announces for a control.
std::wstring accessibleName(HWND control) {
  IAccessible* accessible = nullptr;
  if (FAILED(::AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))))
    return L"(no accessible object)";
  VARIANT self;
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::wstring text;
  if (SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr) text = name;
  ::SysFreeString(name);
  accessible->Release();
  return text;
}

std::vector<HWND> children(HWND window, const wchar_t* className) {
  std::vector<HWND> found;
  for (HWND child = ::FindWindowExW(window, nullptr, className, nullptr); child != nullptr;
       child = ::FindWindowExW(window, child, className, nullptr))
    found.push_back(child);
  return found;
}

TEST(Win32MainWindow, TheKeyboardReachesEveryControlAndEveryButtonHasAName) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  window.SetAdminPanelVisible(true);
  window.SetUploadVisible(true);
  window.ShowPlans({planRow(0, "张三")});
  window.ShowAndActivate();
  pump();
  const HWND grid = ::FindWindowExW(handle, nullptr, L"SysListView32", nullptr);
  const HWND log = ::FindWindowExW(handle, nullptr, L"MaintdLogView", nullptr);
  EXPECT_EQ(::GetFocus(), grid) << "the plans have the focus when the window opens";

  // Tab goes round every control, Shift+Tab back.
  std::set<HWND> expected = {grid, log};
  for (HWND button : children(handle, L"Button")) expected.insert(button);
  ASSERT_EQ(expected.size(), 6u);  // panel page, upload, run, refresh
  std::set<HWND> reached;
  for (size_t i = 0; i < 2 * expected.size(); ++i) {
    press(window, VK_TAB);
    reached.insert(::GetFocus());
  }
  EXPECT_EQ(reached, expected);

  // F5 is the refresh button's key, wherever the focus is.
  for (HWND at : {grid, log}) {
    MSG f5{at, WM_KEYDOWN, VK_F5, 1, 0, {}};
    EXPECT_TRUE(window.TranslateKeyboard(f5));
  }

  // Every button has a name, the picture buttons their hints.
  ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
  for (HWND button : children(handle, L"Button")) EXPECT_FALSE(accessibleName(button).empty());
  std::set<std::wstring> names;
  for (HWND button : children(handle, L"Button")) names.insert(accessibleName(button));
  for (const wchar_t* name : {L"立即执行当前备份计划", L"刷新", L"查看自动备份", L"上传自己"})
    EXPECT_EQ(names.count(name), 1u) << "a button named so";
  ::CoUninitialize();

  // Back in the window after another one was active: the focus is where it was.
  ::SetFocus(log);
  const HWND other = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                       nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetActiveWindow(other);
  pump();
  ::SetActiveWindow(handle);
  pump();
  EXPECT_EQ(::GetFocus(), log);
  ::DestroyWindow(other);
}

TEST(Win32MainWindow, TheGridsMenuOpensFromTheKeyboardAtTheCurrentRow) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  std::vector<TPlanRow> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back(planRow(i, "用户" + std::to_string(i)));
  window.ShowPlans(rows);
  window.ShowAndActivate();
  pump();
  const HWND grid = ::FindWindowExW(handle, nullptr, L"SysListView32", nullptr);
  // The last row is current but out of sight.
  ListView_SetItemState(grid, 11, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  ListView_EnsureVisible(grid, 0, FALSE);
  ::SetFocus(grid);

  // The open menu is read and closed from a timer that runs in its loop; a
  // watchdog closes it should the timer never come.
  static std::wstring item;
  static RECT menuRect;
  item.clear();
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
    const HWND menu = ::FindWindowW(L"#32768", nullptr);
    if (menu == nullptr || !::IsWindowVisible(menu)) return;
    const auto popup = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
    wchar_t text[64] = {};
    ::GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
    item = text;
    ::GetWindowRect(menu, &menuRect);
    ::EndMenu();
  });
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) ::PostMessageW(handle, WM_CANCELMODE, 0, 0);
  });
  // What Shift+F10 and the menu key send to the control with the focus.
  ::SendMessageW(grid, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(grid), -1);
  done = true;
  watchdog.join();
  ::KillTimer(nullptr, timer);
  EXPECT_EQ(item, L"立即执行当前计划");
  // It opened beside the current row, which was scrolled into sight.
  RECT row{};
  ASSERT_TRUE(ListView_GetItemRect(grid, 11, &row, LVIR_BOUNDS));
  RECT client{};
  ::GetClientRect(grid, &client);
  EXPECT_GE(row.top, client.top);
  EXPECT_LE(row.bottom, client.bottom);
  POINT below{row.left, row.bottom};
  ::ClientToScreen(grid, &below);
  EXPECT_NEAR(menuRect.top, below.y, 4);
}

TEST(Win32MainWindow, AResizeRepaintsTheMovedPartsWholeAndStopsAtTheMinimumSize) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  window.ShowAndActivate();
  pump();
  ::RedrawWindow(handle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT outer{};
  ::GetWindowRect(handle, &outer);
  ::SetWindowPos(handle, nullptr, 0, 0, outer.right - outer.left - 150, outer.bottom - outer.top - 50,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The centred title and the status line are painted anew from edge to edge.
  const std::pair<const wchar_t*, const wchar_t*> parts[] = {{L"Static", L"查看自动备份"},
                                                              {L"msctls_statusbar32", nullptr}};
  for (const auto& [className, text] : parts) {
    const HWND child = ::FindWindowExW(handle, nullptr, className, text);
    ASSERT_NE(child, nullptr) << className;
    RECT update{};
    RECT client{};
    ::GetClientRect(child, &client);
    ASSERT_TRUE(::GetUpdateRect(child, &update, FALSE)) << "nothing to repaint in " << className;
    EXPECT_TRUE(::EqualRect(&update, &client)) << className;
  }

  // The smallest size keeps a client area of 600 × 400, wider by the panel.
  const auto minimumClient = [&] {
    MINMAXINFO limits{};
    ::SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(handle, GWL_EXSTYLE)));
    return SIZE{limits.ptMinTrackSize.x - (frame.right - frame.left),
                limits.ptMinTrackSize.y - (frame.bottom - frame.top)};
  };
  EXPECT_EQ(minimumClient().cx, 600);
  EXPECT_EQ(minimumClient().cy, 400);
  window.SetAdminPanelVisible(true);
  EXPECT_EQ(minimumClient().cx, 770);
}

// The colour of a pixel of what window paints of its client area.
COLORREF printedPixel(HWND window, POINT at) {
  RECT client{};
  ::GetClientRect(window, &client);
  const HDC screen = ::GetDC(nullptr);
  const HDC dc = ::CreateCompatibleDC(screen);
  const HBITMAP bitmap = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
  ::ReleaseDC(nullptr, screen);
  const HGDIOBJ old = ::SelectObject(dc, bitmap);
  ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
  const COLORREF colour = ::GetPixel(dc, at.x, at.y);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  return colour;
}

TEST(Win32MainWindow, UnderHighContrastThePanelAndTheRowsTakeTheSystemsColours) {
  TWin32MainWindow window;
  const HWND handle = window.Handle();
  window.SetAdminPanelVisible(true);
  window.ShowPlans({planRow(0, "张三"), planRow(1, "李四")});
  window.ShowAndActivate();
  pump();
  const HWND grid = ::FindWindowExW(handle, nullptr, L"SysListView32", nullptr);
  ::SetFocus(
      ::FindWindowExW(handle, nullptr, L"MaintdLogView", nullptr));  // the first row then shows lighter
  RECT second{};
  ASSERT_TRUE(ListView_GetItemRect(grid, 1, &second, LVIR_BOUNDS));
  const POINT panelPoint{20, 300};
  const POINT rowPoint{second.right - 20, (second.top + second.bottom) / 2};
  EXPECT_EQ(printedPixel(handle, panelPoint), RGB(0xDB, 0xFF, 0xFF));
  EXPECT_EQ(printedPixel(grid, rowPoint), RGB(0xE3, 0xFF, 0xFF));

  HIGHCONTRASTW contrast{sizeof(contrast), HCF_HIGHCONTRASTON, nullptr};
  if (!::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0))
    GTEST_SKIP() << "high contrast cannot be turned on here";
  // The system tells every window of the change of colours.
  ::SendMessageW(handle, WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(printedPixel(handle, panelPoint), ::GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(printedPixel(grid, rowPoint), ::GetSysColor(COLOR_WINDOW));
  contrast.dwFlags = 0;
  ::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof(contrast), &contrast, 0);
  ::SendMessageW(handle, WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(printedPixel(handle, panelPoint), RGB(0xDB, 0xFF, 0xFF));
}

}  // namespace
