#pragma once

#include <memory>
#include <string>
#include <vector>

#include "window_logic/main_view.h"
#include "window_logic/window_thread.h"

class TSingleInstanceGuard;
class TdmUpgrader;

// Everything the daemon's only window decides, without a GUI library: the
// creation steps and their error policy, show/hide/close and termination,
// the timers, refresh, the current plan and the manual run, the control
// channel's requests, the upgrade check and the upload, log records, the
// plans' health in the notification area.
//
// A view forwards the user's actions to the On… members below, on the
// window's thread; none of them throws: a failure is shown through
// IMainView::ShowError, and the program goes on.
//
// (Declaration of the interface the views use; the implementation and the
// remaining members are in progress.)
class TMainWindowController {
 public:
  // view and thread must outlive the controller; guard and upgrader as for
  // the window: nullptr runs without them. arguments: the command line's
  // arguments (the administrator option is among them).
  TMainWindowController(IMainView& view, IWindowThread& thread, TSingleInstanceGuard* guard,
                        TdmUpgrader* upgrader, std::vector<std::string> arguments);
  ~TMainWindowController();
  TMainWindowController(const TMainWindowController&) = delete;
  TMainWindowController& operator=(const TMainWindowController&) = delete;

  // The creation steps; the window stays hidden.
  void Create();

  // The user's actions.
  void OnTrayIconClicked();        // also a click on a bubble
  void OnOpenClicked();            // "打开程序"
  void OnExitClicked();            // "退出程序"
  void OnRunPlanClicked();         // the run button and the grid menu's item
  void OnRefreshClicked();
  void OnUploadClicked();
  void OnEmptyLogClicked();
  // The window was shown (not by the system's own restore).
  void OnShown();
  // The close box: true when the window may close (termination), else it is hidden.
  bool OnCloseRequested();

  // The system or a signal asks the program to end (logout, SIGTERM,
  // console control): the same path as "退出程序".
  void RequestTermination();
  bool TerminationRequested() const;

  // A second start handed over its command line.
  void ShowFromOtherInstance(const std::vector<std::string>& items);
};
