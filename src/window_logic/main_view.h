#pragma once

#include <string>
#include <vector>

#include "bkup_plan/plan_health.h"

// What the main window's logic (TMainWindowController) asks a view to draw and
// do. A view (the Qt window, the native Win32 window, a test's fake) draws
// exactly what it is handed and forwards the user's clicks to the
// controller; it decides nothing itself. Every member is called on the
// window's thread only.

// Colour class of a log line: yellow, red or green on black, else light grey.
enum class TLogLineColour { Normal, Warning, Error, Success };

struct TLogLine {
  std::string text;
  TLogLineColour colour = TLogLineColour::Normal;
};

// One row of the plan grid, every cell already formatted.
struct TPlanRow {
  int planIndex = -1;  // index in the plan list; -1 for the empty row that stands for no plans
  std::string number;  // the fixed first column
  std::string user;
  std::string plannedTime;
  std::string lastRun;
  std::string result;
  THealthState health = hsOk;  // the result drawn in its colour: failed red, stale amber, disabled grey
  bool resultFailed = false;   // health == hsFailed
  std::string folder;
};

class IMainView {
 public:
  virtual ~IMainView() = default;

  // The window.
  virtual void SetCaption(const std::string& caption) = 0;
  // Shows the window when hidden, brings it to the front and gives it the focus.
  virtual void ShowAndActivate() = 0;
  virtual void Hide() = 0;
  virtual bool IsShown() const = 0;
  virtual void SetAdminPanelVisible(bool visible) = 0;
  virtual void SetUploadVisible(bool visible) = 0;
  // The administrator panel's line about the fleet (FleetLine); "" shows none.
  virtual void SetFleetLine(const std::string& text) = 0;
  // The run button and the grid menu's item.
  virtual void SetManualRunEnabled(bool enabled) = 0;
  // The hourglass over the window, for long work.
  virtual void SetBusy(bool busy) = 0;
  // Replaces the grid's rows; the current row stays where it was when it still exists.
  virtual void ShowPlans(const std::vector<TPlanRow>& rows) = 0;
  // planIndex of the current row, or -1.
  virtual int CurrentPlanIndex() const = 0;
  virtual void ShowLog(const std::vector<TLogLine>& lines) = 0;
  virtual void ClearLog() = 0;
  virtual void SetStatusText(const std::string& text) = 0;

  // The notification-area icon.
  virtual void SetTrayHint(const std::string& hint) = 0;
  // Shown also when no notification area exists yet; the view adds it when one appears.
  virtual void ShowTrayIcon() = 0;
  // The plain icon for hsOk and hsDisabled, with a badge for hsStale and hsFailed.
  virtual void SetTrayHealth(THealthState overall) = 0;
  // A bubble; clicking it opens the window.
  virtual void ShowNotification(const std::string& title, const std::string& text) = 0;

  // Message boxes; they return when the user closed them.
  virtual void ShowInformation(const std::string& text) = 0;
  // The default error report of a failed handler.
  virtual void ShowError(const std::string& text) = 0;

  // Ends the window's message loop (termination); the window is freed after.
  virtual void EndMessageLoop() = 0;
};
