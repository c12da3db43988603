/*
 * Stands in for the main window in tests: each setter copies its argument into a public field that
 * the test reads afterwards. Values such as the caption, the status and the plan rows keep only
 * the latest call, while tray health, notifications and messages pile up in vectors, so their
 * order and number can be checked. The test steers the logic through currentPlan and shown, which
 * the two queries return.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "window_logic/main_view.h"
#include "window_logic/main_window_controller.h"

namespace testsupport {

// A view that records what the window's logic hands it. Showing the window
// tells the controller, as a real window's show event does.
class FakeMainView : public IMainView {
 public:
  // Not owned. While it is null, showing the window only updates the fields.
  TMainWindowController* controller = nullptr;

  std::string caption;
  bool shown = false;
  int activations = 0;
  bool adminPanelVisible = false;
  bool uploadVisible = false;
  std::string fleetLine;
  bool manualRunEnabled = true;
  bool busy = false;
  std::vector<TPlanRow> rows;
  // Set by the test alone: ShowPlans leaves it as it is, even when the new list is shorter.
  int currentPlan = -1;
  std::vector<TLogLine> log;
  // Counts ShowLog calls; ClearLog empties log without changing this.
  int logShows = 0;
  std::string status;
  std::string trayHint;
  bool trayIconShown = false;
  std::vector<THealthState> trayHealth;  // every change, in order
  std::vector<std::pair<std::string, std::string>> notifications;
  std::vector<std::string> informations;
  std::vector<std::string> errors;
  bool loopEnded = false;

  void SetCaption(const std::string& text) override { caption = text; }
  void ShowAndActivate() override {
    ++activations;
    if (shown) return;
    // Set before the controller is told, so a nested ShowAndActivate from its handler returns
    // above instead of recursing. Two calls in a row give activations 2 but one OnShown; after
    // Hide the next call reports again.
    shown = true;
    if (controller != nullptr) controller->OnShown();
  }
  void Hide() override { shown = false; }
  bool IsShown() const override { return shown; }
  void SetAdminPanelVisible(bool visible) override { adminPanelVisible = visible; }
  void SetUploadVisible(bool visible) override { uploadVisible = visible; }
  void SetFleetLine(const std::string& text) override { fleetLine = text; }
  void SetManualRunEnabled(bool enabled) override { manualRunEnabled = enabled; }
  void SetBusy(bool value) override { busy = value; }
  void ShowPlans(const std::vector<TPlanRow>& value) override { rows = value; }
  int CurrentPlanIndex() const override { return currentPlan; }
  void ShowLog(const std::vector<TLogLine>& lines) override {
    log = lines;
    ++logShows;
  }
  void ClearLog() override { log.clear(); }
  void SetStatusText(const std::string& text) override { status = text; }
  void SetTrayHint(const std::string& hint) override { trayHint = hint; }
  void ShowTrayIcon() override { trayIconShown = true; }
  void SetTrayHealth(THealthState overall) override { trayHealth.push_back(overall); }
  void ShowNotification(const std::string& title, const std::string& text) override {
    notifications.emplace_back(title, text);
  }
  void ShowInformation(const std::string& text) override { informations.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void EndMessageLoop() override { loopEnded = true; }
};

}  // namespace testsupport
