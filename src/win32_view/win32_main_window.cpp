/*
 * Builds and runs the program's main window: a frame with child controls, a plan grid, a log view
 * and a notification area icon. windowProc ties the window handle to the object and passes
 * messages to handle(), which paints, lays out and turns commands, notifications and tray events
 * into controller calls, each made through act(). The public methods go the other way and put the
 * controller's texts and states on the controls. Sizes are written for 96 DPI and pass through
 * scaled(), so dpi_ must be set before anything is created or placed. Fonts, brushes and icons
 * belong to the object and are shared with the controls by handle.
 */
#include "win32_view/win32_main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app_def/app_def.h"
#include "platform/win32/message_filter.h"
#include "platform/win32/wide_text.h"
#include "win32_view/win32_colour.h"
#include "win32_view/win32_dpi.h"
#include "win32_view/win32_log_view.h"
#include "win32_view/win32_pictures.h"
#include "win32_view/win32_plan_grid.h"
#include "win32_view/win32_resources.h"
#include "win32_view/win32_tray_icon.h"
#include "window_logic/error_text.h"
#include "window_logic/main_window_controller.h"
#include "window_logic/window_layout.h"
#include "window_logic/window_texts.h"

namespace {

using platform::win32::toWide;

constexpr wchar_t kClassName[] = L"MaintdMainWindow";
// Messages from WM_APP upwards are private to the program, so these two cannot collide with those
// of the system or the common controls.
constexpr UINT kTrayMessage = WM_APP + 10;
constexpr UINT kShownMessage = WM_APP + 11;

// Layout of the client area at 96 DPI.
constexpr int kClientWidth = 1000;
constexpr int kClientHeight = 666;
constexpr int kAdminWidth = window_layout::AdminPanelWidth;
constexpr int kStripHeight = window_layout::StripHeight;
constexpr int kGridHeight = window_layout::GridHeight;
// The log's label ends at 272 + 22 = 294, which leaves 10 pixels of air above the log. At the
// default client height the log gets 666 - 304 - 22 = 340 pixels.
constexpr int kLogTop = 304;
constexpr int kStatusHeight = 22;
// The smallest client area: the plan columns at their narrowest beside the
// strip's buttons, and a few lines of log.
constexpr int kMinClientWidth = 600;
// At this height the log keeps 400 - 304 - 22 = 74 pixels. Moving kLogTop or the status line
// changes that remainder, so check this value with them.
constexpr int kMinClientHeight = 400;

// The ids reach handle() in the low word of WM_COMMAND, so they must fit 16 bits. None may be 0:
// the labels carry 0, and TrackPopupMenuEx returns 0 when a menu closes without a choice.
enum Command : UINT {
  cmdRun = 101,
  cmdRefresh,
  cmdUpload,
  cmdViewBackups,
  cmdOpen = 201,
  cmdExit,
  cmdRunFromMenu,
};

// The control is made without size or place, since layout() gives it both. It stays hidden unless
// the style contains WS_VISIBLE. For a child window the menu parameter carries the control's id,
// hence the cast.
HWND createChild(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, UINT id) {
  const HWND child = ::CreateWindowExW(0, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)),
                                       ::GetModuleHandleW(nullptr), nullptr);
  if (child == nullptr)
    throw std::runtime_error("cannot create a control of the window (error " +
                             std::to_string(::GetLastError()) + ")");
  return child;
}

// The icon is loaded without LR_SHARED, so the caller owns it and must destroy it; the window's
// destructor does so. The result is null when loading fails.
HICON loadIcon(int id, int width, int height) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, width,
                                         height, LR_DEFAULTCOLOR));
}

// The notification area's size of an icon at the current DPI.
HICON loadSmallIcon(int id) {
  HICON icon = nullptr;
  // LoadIconMetric picks or scales the best image of the resource. If it fails, the plain loader
  // is asked for the system's small icon size instead. Either way the caller owns the icon.
  if (SUCCEEDED(::LoadIconMetric(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), LIM_SMALL, &icon)))
    return icon;
  return loadIcon(id, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
}

}  // namespace

TWin32MainWindow::TWin32MainWindow() {
  INITCOMMONCONTROLSEX controls{sizeof(controls),
                                ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  largeIcon_ = loadIcon(IDI_APP, ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON));
  smallIcon_ = loadIcon(IDI_APP, ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON));
  // The order matters: SetTrayHealth picks from this array by index, 0 for the normal icon, 1 for
  // stale and 2 for failed.
  trayIcons_[0] = loadSmallIcon(IDI_APP);
  trayIcons_[1] = loadSmallIcon(IDI_HEALTH_STALE);
  trayIcons_[2] = loadSmallIcon(IDI_HEALTH_FAILED);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // Centred and right-aligned parts move on every resize: all of it is painted anew.
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = largeIcon_;
  windowClass.hIconSm = smallIcon_;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  // A class that is already registered is no error, so a second window object in the same process
  // can use the first one's registration.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("cannot register the window's class (error " + std::to_string(::GetLastError()) +
                             ")");
  adminBrush_ = ::CreateSolidBrush(palette_.adminPanel);
  stripBrush_ = ::CreateSolidBrush(palette_.titleStrip);
  titleBrush_ = ::CreateSolidBrush(palette_.titleBackground);
  // The size is 0 by 0 for now, because the DPI is known only once the window exists. The last
  // argument hands this object to windowProc. WS_EX_CONTROLPARENT lets Tab move among the
  // children, and WS_CLIPCHILDREN keeps the panels from being painted over them.
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr, nullptr, instance, this);
  if (window_ == nullptr)
    throw std::runtime_error("cannot create the window (error " + std::to_string(::GetLastError()) + ")");
  // Must come before createControls(), which hands dpi_ to the grid and the log.
  dpi_ = win32_dpi::forWindow(window_);
  // Explorer broadcasts this message when it has created a new taskbar. Its number is given out at
  // run time, and 0 means the registration failed; handle() checks for that.
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  platform::win32::allowFromLowerIntegrity(window_, taskbarCreated_);
  createControls();
  tray_ = std::make_unique<TWin32TrayIcon>(window_, kTrayMessage);
  tray_->SetIcon(trayIcons_[0]);

  // The client area's size at this screen's DPI, centred on its work area.
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE));
  SIZE size =
      win32_dpi::windowSizeForClient(scaled(kClientWidth), scaled(kClientHeight), style, exStyle, dpi_);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  // The work area need not start at 0, as on a second screen or beside a taskbar, so its left and
  // top are added to the centring offset. For a work area 1920 wide and a window 1016 wide, the
  // offset is (1920 - 1016) / 2 = 452.
  const RECT& work = monitor.rcWork;
  // A small screen at a large scale gets the whole work area instead.
  size.cx = std::min<LONG>(size.cx, work.right - work.left);
  size.cy = std::min<LONG>(size.cy, work.bottom - work.top);
  ::SetWindowPos(window_, nullptr, work.left + std::max<LONG>(0, (work.right - work.left - size.cx) / 2),
                 work.top + std::max<LONG>(0, (work.bottom - work.top - size.cy) / 2), size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Creates the fonts for the first time and gives them to the controls, then lays everything out
  // at the final size.
  applyDpi();
}

TWin32MainWindow::~TWin32MainWindow() {
  // The tray icon, the grid and the log go first, while the window they were created on still
  // exists. With grid_ empty, windowProc also stops calling handle(), so messages sent during the
  // teardown cannot reach members already gone.
  tray_.reset();
  grid_.reset();
  log_.reset();
  // The stored pointer is cleared before the window is destroyed, because DestroyWindow itself
  // sends messages to windowProc.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  // Fonts and brushes outlive the window on purpose: WM_SETFONT hands over only the handle, not
  // its ownership, so the controls may use them until they are destroyed.
  for (HFONT font : {font_, titleFont_})
    if (font != nullptr) ::DeleteObject(font);
  for (HBRUSH brush : {adminBrush_, stripBrush_, titleBrush_})
    if (brush != nullptr) ::DeleteObject(brush);
  for (HICON icon : {largeIcon_, smallIcon_, trayIcons_[0], trayIcons_[1], trayIcons_[2]})
    if (icon != nullptr) ::DestroyIcon(icon);
}

int TWin32MainWindow::scaled(int pixels) const {
  return win32_dpi::scale(pixels, dpi_);
}

void TWin32MainWindow::createControls() {
  // In the order Tab visits them. Every button is reached by Tab; a picture
  // button's text, never drawn, is its name for screen readers.
  viewBackupsButton_ = createChild(L"BUTTON", toWide(window_texts::ViewBackups).c_str(),
                                   BS_OWNERDRAW | WS_TABSTOP, window_, cmdViewBackups);
  uploadButton_ = createChild(L"BUTTON", toWide(window_texts::Upload).c_str(), BS_PUSHBUTTON | WS_TABSTOP,
                              window_, cmdUpload);
  // This label and the two buttons above lack WS_VISIBLE and start hidden. SetAdminPanelVisible,
  // SetFleetLine and SetUploadVisible decide when they appear.
  fleetLabel_ = createChild(L"STATIC", L"", SS_LEFT, window_, 0);
  runButton_ = createChild(L"BUTTON", toWide(window_texts::RunPlan).c_str(),
                           WS_VISIBLE | BS_OWNERDRAW | WS_TABSTOP, window_, cmdRun);
  refreshButton_ = createChild(L"BUTTON", toWide(window_texts::Refresh).c_str(),
                               WS_VISIBLE | BS_OWNERDRAW | WS_TABSTOP, window_, cmdRefresh);
  titleLabel_ = createChild(L"STATIC", toWide(window_texts::ViewBackups).c_str(),
                            WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, window_, 0);
  logLabel_ = createChild(L"STATIC", toWide(window_texts::BackupLog).c_str(), WS_VISIBLE, window_, 0);
  // A status bar normally places itself along the whole bottom edge of its parent. These CCS
  // styles switch that off, so that layout() can start it to the right of the admin panel. The
  // simple mode set next gives it a single text, which SetStatusText writes.
  statusLine_ = createChild(STATUSCLASSNAMEW, L"",
                            WS_VISIBLE | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER, window_, 0);
  ::SendMessageW(statusLine_, SB_SIMPLE, TRUE, 0);
  // Once grid_ is set, windowProc begins to pass messages to handle(). Until then, also while the
  // grid is being constructed, they get the default treatment.
  grid_ = std::make_unique<TWin32PlanGrid>(window_, dpi_);
  log_ = std::make_unique<TWin32LogView>(window_, dpi_);

  // The hints of the picture buttons.
  tooltips_ = ::CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // The strings are held here because each tool entry only points to its text while it is being
  // added; the tooltip control then keeps a copy.
  const std::pair<HWND, std::wstring> hints[] = {{runButton_, toWide(window_texts::RunPlan)},
                                                 {refreshButton_, toWide(window_texts::Refresh)}};
  for (const auto& [button, hint] : hints) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    // TTF_IDISHWND makes uId a window handle, so the whole button is the tool. TTF_SUBCLASS lets
    // the tooltip watch the button's mouse messages itself, so the message loop need not relay
    // them.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(button);
    tool.lpszText = const_cast<wchar_t*>(hint.c_str());
    ::SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

// Rebuilds what depends on the DPI: the fonts, the grid, the log and the layout. dpi_ must already
// hold the new value. The constructor calls it once, and WM_DPICHANGED again after each change.
void TWin32MainWindow::applyDpi() {
  for (HFONT font : {font_, titleFont_})
    if (font != nullptr) ::DeleteObject(font);
  font_ = win32_dpi::createMessageFont(16, dpi_);
  titleFont_ = win32_dpi::createMessageFont(24, dpi_);
  for (HWND control : {viewBackupsButton_, uploadButton_, fleetLabel_, logLabel_, statusLine_, tooltips_})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  ::SendMessageW(titleLabel_, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
  grid_->SetDpi(dpi_);
  log_->SetDpi(dpi_);
  layout();
}

// Places all children from the client size, the DPI and adminVisible_. With the admin panel
// hidden, left is 0 and the plan side takes the full width. The panel's own controls are placed
// even while hidden, so they are right when shown.
void TWin32MainWindow::layout() {
  RECT client{};
  ::GetClientRect(window_, &client);
  const int width = client.right;
  const int height = client.bottom;
  const int left = adminVisible_ ? scaled(kAdminWidth) : 0;
  const int one = scaled(1);
  // The moves are collected and applied together, which avoids showing half-moved controls. Ten is
  // the number of place() calls below.
  const HDWP moves = ::BeginDeferWindowPos(10);
  HDWP m = moves;
  // DeferWindowPos may return a different handle, so m must be replaced after each call. Null
  // means the batch is lost: the remaining moves are skipped and EndDeferWindowPos must not be
  // called. Negative sizes, as in a very small or minimised window, become 0.
  const auto place = [&m](HWND control, int x, int y, int w, int h) {
    if (m != nullptr)
      m = ::DeferWindowPos(m, control, nullptr, x, y, std::max(0, w), std::max(0, h),
                           SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(viewBackupsButton_, one, one, scaled(window_layout::AdminButtonWidth),
        scaled(window_layout::ViewBackupsHeight));
  place(uploadButton_, one, height - one - scaled(window_layout::UploadHeight),
        scaled(window_layout::AdminButtonWidth), scaled(window_layout::UploadHeight));
  place(fleetLabel_, scaled(7), scaled(54), scaled(156), scaled(60));
  const int button = scaled(window_layout::PictureButtonWidth);
  const int buttonHeight = scaled(window_layout::PictureButtonHeight);
  place(runButton_, left + one, one, button, buttonHeight);
  place(refreshButton_, width - one - button, one, button, buttonHeight);
  // The title fills the space between the two picture buttons. Taking the margin and button width
  // off twice keeps it centred over the plans.
  place(titleLabel_, left + one + button, one, width - left - 2 * (one + button), buttonHeight);
  place(grid_->Handle(), left, scaled(kStripHeight), width - left, scaled(kGridHeight));
  place(logLabel_, left + scaled(5), scaled(272), scaled(200), scaled(22));
  place(log_->Handle(), left, scaled(kLogTop), width - left,
        height - scaled(kStatusHeight) - scaled(kLogTop));
  place(statusLine_, left, height - scaled(kStatusHeight), width - left, scaled(kStatusHeight));
  if (m != nullptr) ::EndDeferWindowPos(m);
  // The centred title, the status line and the panels are drawn afresh in
  // their new places, not only in the area the resize uncovered.
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The smallest outer size, frame included, for the current DPI. It grows by the panel's width when
// adminVisible_ is set, so a caller that changes the flag must do so before asking.
POINT TWin32MainWindow::minimumSize() const {
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE));
  const int width = kMinClientWidth + (adminVisible_ ? kAdminWidth : 0);
  const SIZE size =
      win32_dpi::windowSizeForClient(scaled(width), scaled(kMinClientHeight), style, exStyle, dpi_);
  return {size.cx, size.cy};
}

// A solid brush keeps the colour it was made with, so the brushes must be made anew along with the
// palette. The redraw comes last, when the grid and the log have the new colours too.
void TWin32MainWindow::applyPalette() {
  palette_ = CurrentWin32Palette();
  for (HBRUSH brush : {adminBrush_, stripBrush_, titleBrush_})
    if (brush != nullptr) ::DeleteObject(brush);
  adminBrush_ = ::CreateSolidBrush(palette_.adminPanel);
  stripBrush_ = ::CreateSolidBrush(palette_.titleStrip);
  titleBrush_ = ::CreateSolidBrush(palette_.titleBackground);
  grid_->SetPalette(palette_);
  log_->SetPalette(palette_);
  ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
}

// For the message loop to call before it dispatches a message. True means the message is dealt
// with here and must not be dispatched again. Messages for windows outside this one, such as a
// message box, are left alone.
bool TWin32MainWindow::TranslateKeyboard(MSG& message) {
  if (message.hwnd != window_ && !::IsChild(window_, message.hwnd)) return false;
  // F5 works whichever child has the focus, and goes through the same WM_COMMAND path as the
  // refresh button. It must be caught before IsDialogMessageW, which would pass it to the focused
  // control.
  if (message.message == WM_KEYDOWN && message.wParam == VK_F5) {
    ::SendMessageW(window_, WM_COMMAND, MAKEWPARAM(cmdRefresh, 0), 0);
    return true;
  }
  return ::IsDialogMessageW(window_, &message) != FALSE;
}

// Serves both WM_PAINT and WM_PRINTCLIENT, so a printed picture matches the screen. What lies
// outside the panel and the strip keeps the class's background colour.
void TWin32MainWindow::paintPanels(HDC dc) {
  RECT client{};
  ::GetClientRect(window_, &client);
  const int left = adminVisible_ ? scaled(kAdminWidth) : 0;
  if (adminVisible_) {
    RECT panel{0, 0, left, client.bottom};
    ::FillRect(dc, &panel, adminBrush_);
    ::DrawEdge(dc, &panel, BDR_SUNKENOUTER, BF_RECT);
  }
  RECT strip{left, 0, client.right, scaled(kStripHeight)};
  ::FillRect(dc, &strip, stripBrush_);
}

void TWin32MainWindow::drawButton(const DRAWITEMSTRUCT& item) {
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  RECT box = item.rcItem;
  if (item.hwndItem == viewBackupsButton_) {
    ::FillRect(item.hDC, &box, adminBrush_);
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(COLOR_BTNTEXT));
    // The device context is only lent for the drawing, so its former font is put back before
    // returning.
    const HGDIOBJ old = ::SelectObject(item.hDC, font_);
    ::DrawTextW(item.hDC, toWide(window_texts::ViewBackups).c_str(), -1, &box,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(item.hDC, old);
  } else {
    ::FillRect(item.hDC, &box, stripBrush_);
    const int side = scaled(24);
    // Centres the picture and moves it one pixel right and down while pressed. In a box from 0 to
    // 40 with a side of 24, x is (0 + 40 - 24) / 2 = 8, or 9 when pressed.
    const int x = (box.left + box.right - side) / 2 + (pressed ? 1 : 0);
    const int y = (box.top + box.bottom - side) / 2 + (pressed ? 1 : 0);
    const RECT picture{x, y, x + side, y + side};
    const COLORREF colour = disabled ? palette_.disabledPicture : palette_.picture;
    if (item.hwndItem == runButton_) DrawRunPicture(item.hDC, picture, colour);
    if (item.hwndItem == refreshButton_) DrawRefreshPicture(item.hDC, picture, colour);
  }
  if (pressed) ::DrawEdge(item.hDC, &box, BDR_SUNKENOUTER, BF_RECT);
  // ODS_NOFOCUSRECT is set while Windows hides keyboard cues, typically until the user navigates
  // by key.
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = box;
    ::InflateRect(&focus, -scaled(3), -scaled(3));
    ::DrawFocusRect(item.hDC, &focus);
  }
}

void TWin32MainWindow::showTrayMenu(POINT at) {
  const HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, cmdOpen, toWide(window_texts::OpenProgram).c_str());
  ::AppendMenuW(menu, MF_STRING, cmdExit, toWide(window_texts::ExitProgram).c_str());
  // The menu closes when the user clicks elsewhere only while this window
  // is the foreground one.
  ::SetForegroundWindow(window_);
  // With TPM_RETURNCMD and TPM_NONOTIFY the choice comes back as the result and no WM_COMMAND is
  // sent, so it is sent by hand once the menu is gone. The empty message posted next makes the
  // menu of a notification icon close properly.
  const UINT chosen =
      ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr);
  ::PostMessageW(window_, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen != 0) ::SendMessageW(window_, WM_COMMAND, chosen, 0);
}

// The item follows manualRunEnabled_, the same flag as the run button. A greyed item cannot be
// chosen, so the command is not sent while manual runs are disabled.
void TWin32MainWindow::showPlanMenu(POINT at) {
  const HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING | (manualRunEnabled_ ? MF_ENABLED : MF_GRAYED), cmdRunFromMenu,
                toWide(window_texts::RunPlanFromMenu).c_str());
  // The run button's arrow, in green.
  const HBITMAP picture =
      MenuPicture(DrawRunPicture, ::GetSystemMetrics(SM_CYMENUCHECK), RGB(0x20, 0x80, 0x20));
  if (picture != nullptr) {
    MENUITEMINFOW item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_BITMAP;
    item.hbmpItem = picture;
    ::SetMenuItemInfoW(menu, cmdRunFromMenu, FALSE, &item);
  }
  const UINT chosen =
      ::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, window_, nullptr);
  ::DestroyMenu(menu);
  // A menu does not own the bitmaps of its items, so the picture is deleted here, after the menu
  // that showed it.
  if (picture != nullptr) ::DeleteObject(picture);
  if (chosen != 0) ::SendMessageW(window_, WM_COMMAND, chosen, 0);
}

// The single way from a window message to the controller. An exception must not travel through the
// system's code that called windowProc, so it ends here as an error box. Without a controller
// nothing happens, and results captured by the action keep their initial values.
void TWin32MainWindow::act(const std::function<void(TMainWindowController&)>& action) {
  if (controller_ == nullptr) return;
  try {
    action(*controller_);
  } catch (...) {
    ShowError(CurrentExceptionText());
  }
}

LRESULT CALLBACK TWin32MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<TWin32MainWindow*>(create->lpCreateParams);
    // CreateWindowExW has not returned yet, so window_ is set here for code that runs during
    // creation.
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TWin32MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Covers messages that come before WM_NCCREATE, before the grid exists and during destruction.
  if (self == nullptr || self->grid_ == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT TWin32MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  // A number known only at run time cannot be a case label. The test against 0 matters because
  // WM_NULL is 0, and showTrayMenu posts it: without the test, a failed registration would make
  // each such message add the icon again.
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    tray_->Add();  // Explorer started again: the notification area is new
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      layout();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = minimumSize();
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to where it was, the first time to the plans.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus != nullptr && ::IsChild(window_, focus)) lastFocus_ = focus;
      } else if (HIWORD(wParam) == 0) {
        // The remembered control may have been hidden with the admin panel or disabled, like the
        // run button, while the window was inactive. The focus then goes to the grid. A non-zero
        // high word means the window is minimised, and no focus is set.
        const bool usable = lastFocus_ != nullptr && ::IsWindow(lastFocus_) &&
                            ::IsWindowVisible(lastFocus_) && ::IsWindowEnabled(lastFocus_);
        ::SetFocus(usable ? lastFocus_ : grid_->Handle());
      }
      return 0;
    case WM_SYSCOLORCHANGE:
      // Common controls learn of the change only from their parent.
      for (HWND control : {grid_->Handle(), statusLine_, tooltips_})
        ::SendMessageW(control, WM_SYSCOLORCHANGE, wParam, lParam);
      applyPalette();
      return 0;
    case WM_SETTINGCHANGE:
      if (wParam == SPI_SETHIGHCONTRAST) applyPalette();
      break;
    case WM_CONTEXTMENU:
      // Shift+F10 or the menu key on the grid (the mouse's menu comes with
      // NM_RCLICK): the menu opens at the current row.
      if (reinterpret_cast<HWND>(wParam) == grid_->Handle() && lParam == -1) {
        showPlanMenu(grid_->KeyboardMenuPoint());
        return 0;
      }
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = ::BeginPaint(window_, &ps);
      paintPanels(dc);
      ::EndPaint(window_, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:  // a picture of the window (PrintWindow, animations)
      paintPanels(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_CTLCOLORSTATIC: {
      const auto dc = reinterpret_cast<HDC>(wParam);
      if (reinterpret_cast<HWND>(lParam) == titleLabel_) {
        ::SetTextColor(dc, palette_.titleText);
        ::SetBkColor(dc, palette_.titleBackground);
        // The system fills the label's background with the returned brush but does not take it
        // over, so it must be a long-lived member and not one made for this message.
        return reinterpret_cast<LRESULT>(titleBrush_);
      }
      if (reinterpret_cast<HWND>(lParam) == fleetLabel_) {
        ::SetBkColor(dc, palette_.adminPanel);
        return reinterpret_cast<LRESULT>(adminBrush_);
      }
      break;
    }
    case WM_DRAWITEM:
      drawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_COMMAND:
      // Buttons, both menus and F5 all arrive here, told apart only by the id in the low word.
      switch (LOWORD(wParam)) {
        case cmdRun:
        case cmdRunFromMenu:
          act([](TMainWindowController& c) { c.OnRunPlanClicked(); });
          return 0;
        case cmdRefresh:
          act([](TMainWindowController& c) { c.OnRefreshClicked(); });
          return 0;
        case cmdUpload:
          act([](TMainWindowController& c) { c.OnUploadClicked(); });
          return 0;
        case cmdOpen:
          act([](TMainWindowController& c) { c.OnOpenClicked(); });
          return 0;
        case cmdExit:
          act([](TMainWindowController& c) { c.OnExitClicked(); });
          return 0;
        default:
          break;
      }
      break;
    case WM_NOTIFY: {
      const auto& header = *reinterpret_cast<const NMHDR*>(lParam);
      LRESULT result = 0;
      // The grid sees each notification first. When it returns true, its result is the answer
      // Windows expects and nothing else may handle the message.
      if (grid_->HandleNotify(header, &result)) return result;
      if (header.hwndFrom == grid_->Handle() && header.code == NM_RCLICK) {
        // The list view has made the clicked row the current one.
        POINT at{};
        ::GetCursorPos(&at);
        showPlanMenu(at);
        return 0;
      }
      break;
    }
    case kTrayMessage:
      // The event is in the low word of lParam and the screen position in wParam. The position is
      // read as signed words, because a screen left of the main one has negative coordinates: a
      // word of 65526 means -10.
      switch (LOWORD(lParam)) {
        case NIN_SELECT:
        case NIN_KEYSELECT:
        case NIN_BALLOONUSERCLICK:
          act([](TMainWindowController& c) { c.OnTrayIconClicked(); });
          return 0;
        case WM_CONTEXTMENU:
          showTrayMenu({GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)});
          return 0;
        default:
          return 0;
      }
    case WM_SHOWWINDOW:
      // Shown by the program (not restored by the system): fresh contents,
      // once the window is up.
      if (wParam != FALSE && lParam == 0) ::PostMessageW(window_, kShownMessage, 0, 0);
      break;
    case kShownMessage:
      // The message was posted, so the window may have been hidden again before it arrived.
      if (IsShown()) act([](TMainWindowController& c) { c.OnShown(); });
      return 0;
    case WM_CLOSE: {
      // The close box only hides the window unless the program is ending.
      bool mayClose = false;
      // If there is no controller or the call fails, mayClose stays false and the window is only
      // hidden. Returning 0 in either case keeps the default handling from destroying the window.
      act([&mayClose](TMainWindowController& c) { mayClose = c.OnCloseRequested(); });
      if (!mayClose) Hide();
      return 0;
    }
    case WM_QUERYENDSESSION: {
      // Never refused; while a plan runs, the system names why the end waits.
      std::string reason;
      act([&reason](TMainWindowController& c) { reason = c.SessionEndBlockReason(); });
      if (!reason.empty()) ::ShutdownBlockReasonCreate(window_, platform::win32::toWide(reason).c_str());
      return TRUE;
    }
    case WM_ENDSESSION:
      // Logoff or shutdown: the process may end once this returns, so the
      // run in progress is ended here and its result stored.
      if (wParam != FALSE) act([](TMainWindowController& c) { c.EndSession(); });
      ::ShutdownBlockReasonDestroy(window_);
      return 0;
    case WM_SETCURSOR:
      // A child's default handling asks its parent first, so returning TRUE here keeps the wait
      // cursor over such controls too.
      if (busy_) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_DPICHANGED: {
      // Set before the window is resized, because SetWindowPos sends WM_SIZE at once and layout()
      // must already use the new DPI.
      dpi_ = HIWORD(wParam);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      applyDpi();
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TWin32MainWindow::SetCaption(const std::string& caption) {
  ::SetWindowTextW(window_, toWide(caption).c_str());
}

void TWin32MainWindow::ShowAndActivate() {
  // Opened anew: the plans have the focus.
  lastFocus_ = nullptr;
  // A window already in front gets no WM_ACTIVATE, so the focus is set directly. Otherwise the
  // cleared lastFocus_ makes the activation choose the grid.
  if (::GetForegroundWindow() == window_) ::SetFocus(grid_->Handle());
  ::ShowWindow(window_, ::IsIconic(window_) ? SW_RESTORE : SW_SHOW);
  ::SetForegroundWindow(window_);
  ::BringWindowToTop(window_);
}

void TWin32MainWindow::Hide() {
  ::ShowWindow(window_, SW_HIDE);
}

// Tells whether the window is shown at all, not whether it can be seen: a minimised or covered
// window counts as shown.
bool TWin32MainWindow::IsShown() const {
  return ::IsWindowVisible(window_) != FALSE;
}

void TWin32MainWindow::SetAdminPanelVisible(bool visible) {
  adminVisible_ = visible;
  // Wide enough for the panel beside the plans.
  RECT outer{};
  ::GetWindowRect(window_, &outer);
  const POINT least = minimumSize();
  // The window only grows here. Hiding the panel leaves the width as it is.
  if (outer.right - outer.left < least.x)
    ::SetWindowPos(window_, nullptr, 0, 0, least.x, std::max<LONG>(outer.bottom - outer.top, least.y),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(viewBackupsButton_, visible ? SW_SHOW : SW_HIDE);
  ::ShowWindow(fleetLabel_, visible && fleetLineShown_ ? SW_SHOW : SW_HIDE);
  // Hiding the panel takes the upload button along, but showing it does not bring the button back;
  // that is left to SetUploadVisible.
  if (!visible) ::ShowWindow(uploadButton_, SW_HIDE);
  layout();
}

void TWin32MainWindow::SetFleetLine(const std::string& text) {
  // Remembered so that a line set while the panel is hidden appears when the panel is shown. An
  // empty text hides the label.
  fleetLineShown_ = !text.empty();
  ::SetWindowTextW(fleetLabel_, toWide(text).c_str());
  ::ShowWindow(fleetLabel_, adminVisible_ && fleetLineShown_ ? SW_SHOW : SW_HIDE);
}

void TWin32MainWindow::SetUploadVisible(bool visible) {
  ::ShowWindow(uploadButton_, visible ? SW_SHOW : SW_HIDE);
}

void TWin32MainWindow::SetManualRunEnabled(bool enabled) {
  manualRunEnabled_ = enabled;
  ::EnableWindow(runButton_, enabled);
}

void TWin32MainWindow::SetBusy(bool busy) {
  busy_ = busy;
  // The cursor changes at once, not only at the next mouse move.
  POINT at{};
  // Putting the cursor where it already is makes Windows ask for its shape again through
  // WM_SETCURSOR. The direct SetCursor call below serves for a thread that starts its work without
  // handling messages first.
  if (::GetCursorPos(&at)) ::SetCursorPos(at.x, at.y);
  if (busy) ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
}

void TWin32MainWindow::ShowPlans(const std::vector<TPlanRow>& rows) {
  grid_->ShowPlans(rows);
}

int TWin32MainWindow::CurrentPlanIndex() const {
  return grid_->CurrentPlanIndex();
}

void TWin32MainWindow::ShowLog(const std::vector<TLogLine>& lines) {
  log_->SetLines(lines);
  // Painted now: a long piece of work may keep the loop from painting.
  ::UpdateWindow(window_);
  ::UpdateWindow(log_->Handle());
}

void TWin32MainWindow::ClearLog() {
  log_->Clear();
}

void TWin32MainWindow::SetStatusText(const std::string& text) {
  ::SendMessageW(statusLine_, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(toWide(text).c_str()));
}

void TWin32MainWindow::SetTrayHint(const std::string& hint) {
  tray_->SetHint(toWide(hint));
}

void TWin32MainWindow::ShowTrayIcon() {
  tray_->Show();
}

void TWin32MainWindow::SetTrayHealth(THealthState overall) {
  // Any state other than failed or stale shows the normal icon.
  tray_->SetIcon(trayIcons_[overall == hsFailed ? 2 : overall == hsStale ? 1 : 0]);
}

void TWin32MainWindow::ShowNotification(const std::string& title, const std::string& text) {
  tray_->ShowBalloon(toWide(title), toWide(text));
}

void TWin32MainWindow::ShowInformation(const std::string& text) {
  ::MessageBoxW(IsShown() ? window_ : nullptr, toWide(text).c_str(), toWide(AppTitle).c_str(),
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void TWin32MainWindow::ShowError(const std::string& text) {
  ::MessageBoxW(IsShown() ? window_ : nullptr, toWide(text).c_str(), toWide(AppTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// WM_QUIT goes to the queue of the calling thread, so this must be called on the thread that runs
// the message loop.
void TWin32MainWindow::EndMessageLoop() {
  ::PostQuitMessage(0);
}
