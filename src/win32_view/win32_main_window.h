#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win32_view/win32_colour.h"
#include "window_logic/main_view.h"

class TMainWindowController;
class TWin32LogView;
class TWin32PlanGrid;
class TWin32TrayIcon;

// The daemon's only window drawn with the Win32 API: administrator panel at
// the left, the title strip with the run and refresh buttons, the plan
// grid, the log and the status line; the notification-area icon with its
// menu. It draws what the controller hands it and forwards the user's
// actions; it decides nothing itself. Created hidden; every member runs on
// the thread that created it.
class TWin32MainWindow : public IMainView {
 public:
  // Throws std::runtime_error with the reason when a part cannot be made.
  TWin32MainWindow();
  ~TWin32MainWindow() override;
  TWin32MainWindow(const TWin32MainWindow&) = delete;
  TWin32MainWindow& operator=(const TWin32MainWindow&) = delete;

  // The controller the actions go to; nullptr drops them.
  void SetController(TMainWindowController* controller) { controller_ = controller; }
  HWND Handle() const { return window_; }
  // The window's keys, for the message loop before it dispatches message:
  // F5 refreshes; Tab, Shift+Tab and the arrow keys move between the
  // controls. True when message was taken.
  bool TranslateKeyboard(MSG& message);

  void SetCaption(const std::string& caption) override;
  void ShowAndActivate() override;
  void Hide() override;
  bool IsShown() const override;
  void SetAdminPanelVisible(bool visible) override;
  void SetUploadVisible(bool visible) override;
  void SetFleetLine(const std::string& text) override;
  void SetManualRunEnabled(bool enabled) override;
  void SetBusy(bool busy) override;
  void ShowPlans(const std::vector<TPlanRow>& rows) override;
  int CurrentPlanIndex() const override;
  void ShowLog(const std::vector<TLogLine>& lines) override;
  void ClearLog() override;
  void SetStatusText(const std::string& text) override;
  void SetTrayHint(const std::string& hint) override;
  void ShowTrayIcon() override;
  void SetTrayHealth(THealthState overall) override;
  void ShowNotification(const std::string& title, const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void EndMessageLoop() override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs a forwarded action; an exception that leaves it is shown.
  void act(const std::function<void(TMainWindowController&)>& action);
  void createControls();
  void applyDpi();
  // Takes the system's colours again (high contrast turned on or off, a
  // colour changed) and repaints.
  void applyPalette();
  void layout();
  // The smallest outer size at which every part keeps its place.
  POINT minimumSize() const;
  void paintPanels(HDC dc);
  void drawButton(const DRAWITEMSTRUCT& item);
  void showTrayMenu(POINT at);
  void showPlanMenu(POINT at);
  int scaled(int pixels) const;

  TMainWindowController* controller_ = nullptr;
  HWND window_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HWND viewBackupsButton_ = nullptr;  // in the administrator panel; no action
  HWND uploadButton_ = nullptr;
  HWND fleetLabel_ = nullptr;  // in the administrator panel: the fleet's problems
  bool fleetLineShown_ = false;
  HWND runButton_ = nullptr;
  HWND refreshButton_ = nullptr;
  HWND titleLabel_ = nullptr;
  HWND logLabel_ = nullptr;
  HWND statusLine_ = nullptr;
  HWND tooltips_ = nullptr;
  std::unique_ptr<TWin32PlanGrid> grid_;
  std::unique_ptr<TWin32LogView> log_;
  std::unique_ptr<TWin32TrayIcon> tray_;
  HFONT font_ = nullptr;
  HFONT titleFont_ = nullptr;
  TWin32Palette palette_ = CurrentWin32Palette();
  HBRUSH adminBrush_ = nullptr;
  HBRUSH stripBrush_ = nullptr;
  HBRUSH titleBrush_ = nullptr;
  HICON largeIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HICON trayIcons_[3] = {};  // plain, stale, failed
  UINT taskbarCreated_ = 0;
  HWND lastFocus_ = nullptr;  // the control that had the focus when the window was last deactivated
  bool adminVisible_ = false;
  bool manualRunEnabled_ = true;
  bool busy_ = false;
};
