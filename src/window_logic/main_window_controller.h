#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bkup_plan/notify_target.h"
#include "window_logic/main_view.h"
#include "window_logic/manual_run_state.h"
#include "window_logic/window_thread.h"

class TAutoBkupController;
class IClock;
class TAutoBkupThread;
class TBkupPlan;
class TBkupPlans;
class TFleetHealthWatch;
class TFleetReporterThread;
class ISoftwareLibrary;
class TIpcServer;
class TOwnerThreadCalls;
class TSingleInstanceGuard;
class TSingleInstancePoller;
class TTrayHealth;
class TUpgradeCheck;
class TUpgraderLibrary;
class TdmLocalDB;
class TdmUpgrader;

// Where the window's logic keeps and finds things; the defaults are the
// daemon's own, tests give folders and identifiers of their own.
struct TMainWindowSettings {
  std::string dataDir;            // "": the user's data folder
  std::string controlServerId;    // "": AppTitle
  std::string replyServerId;      // "": ReplyServerID
  std::string channelDir;         // "": the platform's place for the control channel
  std::string executablePath;     // "": the running program (version file, upload)
  IClock* backupClock = nullptr;  // the backup thread's clock; nullptr: the system's
  // What the upgrade check and the upload ask and publish to; nullptr: the
  // upgrader's library (none without an upgrader).
  ISoftwareLibrary* library = nullptr;
};

// Everything the daemon's only window decides, without a GUI library: the
// creation steps and their error policy, show/hide/close and termination,
// the timers, refresh, the current plan and the manual run, the control
// channel's requests, the upgrade check and the upload, log records, the
// plans' health in the notification area.
//
// A view forwards the user's actions to the On… members below, on the
// window's thread; none of them throws: a failure is shown through
// IMainView::ShowError, and the program goes on. So do the timers and the
// calls posted to the window's thread.
//
// The timers: the display timer (30 s) refreshes grid and log while the
// window is shown and checks for an upgrade while it is hidden; a refresh
// that fails leaves it stopped, so that an unreadable store is not reported
// every 30 s, until a refresh works again. The single-instance timer
// (500 ms, only for the first instance) serves one request of a later start
// per tick and always goes on; a change in the exchange folder after a
// quiet spell of 500 ms is served at once.
//
// The fleet report: when the software library is set up (and
// "[fleet] report" is not off) a thread of its own reports the plans to the
// library's report table at start, after each automatic run, when a plan's
// health changes, and periodically; with the administrator option the
// panel shows how many computers of the fleet report problems.
//
// The manual run stops the backup thread, runs a copy of the current plan
// on a thread of its own, its log lines shown as they come, and starts the
// backup thread again; meanwhile the window is busy, the run disabled, and
// requests to start or stop the backup thread take effect when it ends.
class TMainWindowController {
 public:
  // Creates the window's logic; the window stays hidden. view and thread
  // must outlive the controller; guard and upgrader as for the window:
  // nullptr runs without them. arguments: the command line's arguments (the
  // administrator option is among them). Only a store that cannot be made
  // throws; an unreadable plan table and a control channel that cannot
  // start are shown (ShowError), and the window goes on.
  TMainWindowController(IMainView& view, IWindowThread& thread, TSingleInstanceGuard* guard,
                        TdmUpgrader* upgrader, std::vector<std::string> arguments,
                        TMainWindowSettings settings = {});
  // The control channel goes first, then the timers, a manual run (waiting
  // for its end), the backup thread and the rest: the members go in the
  // reverse order of their declaration.
  ~TMainWindowController();
  TMainWindowController(const TMainWindowController&) = delete;
  TMainWindowController& operator=(const TMainWindowController&) = delete;

  // The user's actions.
  void OnTrayIconClicked();  // also a click on a bubble
  void OnOpenClicked();      // "打开程序"
  void OnExitClicked();      // "退出程序"
  void OnRunPlanClicked();   // the run button and the grid menu's item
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

  // What the system shows while it waits for this program at a logoff or
  // shutdown: "正在备份…" while a plan runs, else "".
  std::string SessionEndBlockReason() const;
  // The session ends: the process may be ended as soon as this returns. The
  // way of "退出程序", but at once and bounded: the plan in progress gets a
  // short grace, then its git command is ended (the run removes the lock it
  // leaves and its result is stored as for any failed run); then the
  // single-instance guard removes its files. The window answers meanwhile.
  void EndSession();

  // A second start handed over its command line (item 0 the program): the
  // window is shown if hidden and brought to the front, with the
  // administrator panel when the items hold the administrator option.
  void ShowFromOtherInstance(const std::vector<std::string>& items);

  // A request of the control channel, on the window's thread: logged when
  // not empty; "req:close", "req:start_auto_bkup_thread" and
  // "req:stop_auto_bkup_thread" are carried out and confirmed ("rsp:OK").
  // Throws when the request cannot be logged (the sender learns it failed).
  void HandleControlRequest(const std::string& text);
  bool IsControlChannelActive() const;

  // The backup thread: started unless one is held; stopped and freed
  // (waiting for a plan in progress, serving the control channel meanwhile).
  // During a manual run both only choose whether it runs after the run.
  void StartAutoBkupThread();
  void StopAutoBkupThread();
  const TAutoBkupThread* AutoBkupThread() const;
  bool IsManualRunActive() const { return manualRun_.Active(); }

  // Log records under AppTitle through the local store.
  void LogInfo(const std::string& text);
  void LogError(const std::string& text);

 private:
  class ThreadMessages;

  // Runs a handler of the window's thread to its end: an exception it throws
  // is shown by the default error report.
  void reported(const std::function<void()>& handler);
  // Posts call to the window's thread; it does not run once the controller is going.
  void post(std::function<void()> call);

  void showWindow();
  void onThreadMessage(int message);
  void onDisplayTimer();
  void updateDisplay(bool fromTimer);
  void startDisplayTimer();
  void refreshPlanGrid();
  void refreshLog();
  void checkHealth();
  void startFleetReporter();
  // Asks for a fleet report when the plans' health changed.
  void noteHealth(const TBkupPlans& plans);
  TBkupPlan* currentPlan();
  void manualRunEnded(std::exception_ptr error);
  void setBusy(bool busy);
  // Whether the upload button is shown: this build is newer than the library's newest.
  bool uploadWanted();
  void checkForUpgrade();
  void confirmRequest();
  bool planInProgress() const;
  // Runs the window's thread until done() holds or bound has passed; done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

  IMainView& view_;
  IWindowThread& thread_;
  TSingleInstanceGuard* guard_;
  TdmUpgrader* upgrader_;
  std::vector<std::string> arguments_;
  TMainWindowSettings settings_;
  bool terminationRequested_ = false;
  int busyCount_ = 0;

  // The members below go in the reverse order of these declarations: what
  // uses another member is declared after it.

  // Read by every posted call, also one posted by another thread while the
  // members below go: it lives until the end.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // What other threads (the control channel's) run on this thread; also
  // served while a stop waits for the backup thread.
  std::unique_ptr<TOwnerThreadCalls> ownerCalls_;
  std::unique_ptr<TdmLocalDB> store_;
  std::unique_ptr<TBkupPlans> plans_;  // null while the plan table cannot be read
  std::unique_ptr<TTrayHealth> health_;
  std::unique_ptr<ThreadMessages> threadMessages_;
  std::unique_ptr<ISoftwareLibrary> upgraderLibrary_;  // the upgrader's, unless the settings name one
  ISoftwareLibrary* library_;                          // null: no library
  std::unique_ptr<TUpgradeCheck> upgradeCheck_;        // null without a library
  std::unique_ptr<TFleetHealthWatch> fleetHealth_;
  std::unique_ptr<TFleetReporterThread> fleetReporter_;  // reads the store
  std::unique_ptr<TAutoBkupController> autoBkup_;        // its stop serves the owner thread's calls
  TManualRunState manualRun_;                            // its end is waited for
  std::unique_ptr<IWindowTimer> displayTimer_;
  std::unique_ptr<TSingleInstancePoller> singleInstance_;
  std::unique_ptr<TIpcServer> ipcServer_;  // no request may arrive while the rest goes

  // Last, so the first to go: calls posted to the window's thread that run
  // later, also while a member above waits for its thread, do nothing.
  struct PostedCallsEnd {
    std::shared_ptr<bool>& alive;
    ~PostedCallsEnd() { *alive = false; }
  } postedCallsEnd_{alive_};
};
