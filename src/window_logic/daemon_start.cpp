#include "window_logic/daemon_start.h"

#include <cstdio>
#include <exception>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "bkup_plan/git_command_timeout.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_upgrader/dm_upgrader.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "single_instance/single_instance.h"
#include "window_logic/event_trace.h"
#include "window_logic/main_window_controller.h"

namespace {

// Saves and frees the configuration object when start-up leaves early or the
// message loop has ended, before the window goes.
struct AppCfgUnit {
  AppCfgUnit() { AppCfgStartup(); }
  ~AppCfgUnit() { AppCfgShutdown(); }
  AppCfgUnit(const AppCfgUnit&) = delete;
  AppCfgUnit& operator=(const AppCfgUnit&) = delete;
};

// A start that fails before the window exists: a program started from the
// desktop has no console, so the reason is shown in the front end's error
// box and kept in the backup log (where an administrator looks), and also
// written to standard error for a start from a terminal or a script.
void ReportStartFailure(IDaemonFrontEnd& frontEnd, const std::string& text) {
  std::fprintf(stderr, "maintd: %s\n", text.c_str());
  try {
    const TdmLocalDB store;
    store.AddLog(std::string(AppTitle), llError, text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "maintd: not logged: %s\n", e.what());
  }
  frontEnd.ShowStartupError(text);
}

// The guard of this process when it is the first instance. When another copy
// runs, the command line is handed to it and the result is null, with the
// exit code of this process in exitCode (1 when the hand-over failed). A
// termination request ends a wait for the running copy.
std::unique_ptr<TSingleInstanceGuard> StartSingleInstance(const std::vector<std::string>& items,
                                                          IDaemonFrontEnd& frontEnd, const bool& terminating,
                                                          int& exitCode) {
  std::string notice;
  auto guard = TSingleInstanceGuard::ForThisProcess(&notice);
  if (!notice.empty()) std::fprintf(stderr, "maintd: %s\n", notice.c_str());
  const TInstanceRole role = guard->Start();
  if (role == TInstanceRole::First) return guard;
  if (!guard->PostParameters(items)) {
    ReportStartFailure(frontEnd, "无法把启动参数交给正在运行的程序：" + guard->LastError());
    exitCode = 1;
    return nullptr;
  }
  if (role == TInstanceRole::Second) return nullptr;
  // No answer: the running copy is busy, or ending while it waits for a git
  // command. Stay until it takes the request, or take its place once it has
  // gone, so that a start during its shutdown does not leave no daemon.
  const auto stopRequested = [&] {
    frontEnd.TakeTerminationRequest();  // no message loop runs yet
    return terminating;
  };
  switch (guard->WatchPostedRequest(GitCommandTimeout(AppConfig()), stopRequested)) {
    case TWatchOutcome::BecameFirst:
      std::fprintf(stderr, "maintd: the running copy has ended; starting in its place\n");
      return guard;
    case TWatchOutcome::GaveUp:
      std::fprintf(stderr, "maintd: the running copy has not taken the request; it stays queued for it\n");
      return nullptr;
    case TWatchOutcome::Taken:
    case TWatchOutcome::Stopped:
      return nullptr;
  }
  return nullptr;
}

// The window's view and logic, connected for their common lifetime: the
// view forwards the user's actions once the logic is made (its creation
// shows errors through the view meanwhile). The logic goes first, and the
// view forwards nothing to it from then on.
class MainWindow {
 public:
  MainWindow(IDaemonFrontEnd& frontEnd, TSingleInstanceGuard& guard, TdmUpgrader& upgrader,
             const std::vector<std::string>& commandLine)
      : frontEnd_(frontEnd), view_(frontEnd.CreateMainView()) {
    try {
      controller_ = std::make_unique<TMainWindowController>(
          view_, frontEnd.WindowThread(), &guard, &upgrader,
          std::vector<std::string>(commandLine.begin() + (commandLine.empty() ? 0 : 1), commandLine.end()));
      frontEnd.ConnectMainView(controller_.get());
    } catch (...) {
      release();
      throw;
    }
  }
  ~MainWindow() { release(); }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  TMainWindowController& controller() { return *controller_; }

 private:
  void release() {
    frontEnd_.ConnectMainView(nullptr);
    controller_.reset();
    frontEnd_.DestroyMainView();
  }

  IDaemonFrontEnd& frontEnd_;
  IMainView& view_;
  std::unique_ptr<TMainWindowController> controller_;
};

}  // namespace

std::vector<std::string> CommandLineItems(int argc, char** argv) {
  std::vector<std::string> items;
  const std::string exe = platform::executablePath();
  items.push_back(exe.empty() && argc > 0 ? std::string(argv[0]) : exe);
  for (int i = 1; i < argc; ++i) items.emplace_back(argv[i]);
  return items;
}

int RunDaemon(IDaemonFrontEnd& frontEnd, const std::vector<std::string>& commandLine) {
  auto appCfg = std::make_unique<AppCfgUnit>();
  SetApplicationTitle(std::string(AppTitle));

  // A logout's termination request (or Ctrl+C) ends the program like
  // "退出程序", whenever it comes. Before the window exists (or while its
  // creation shows an error box) it ends every running loop, and start-up
  // goes straight to the shutdown below, so that the guard always removes
  // its files.
  bool terminating = false;
  TMainWindowController* controller = nullptr;
  std::string error;
  if (!frontEnd.InstallTermination(
          [&] {
            terminating = true;
            if (controller != nullptr) controller->RequestTermination();
            frontEnd.EndMessageLoops();
          },
          &error))
    std::fprintf(stderr, "maintd: termination signals not caught: %s\n", error.c_str());

  std::unique_ptr<TSingleInstanceGuard> guard;
  int secondExitCode = 0;
  try {
    guard = StartSingleInstance(commandLine, frontEnd, terminating, secondExitCode);
  } catch (const std::exception& e) {
    ReportStartFailure(frontEnd, std::string("程序无法启动：") + e.what());
    return 2;
  }
  if (!guard) return secondExitCode;

  frontEnd.TakeTerminationRequest();  // one that came while the guard started
  // The software library's client comes before the window and goes after it.
  std::unique_ptr<TdmUpgrader> upgrader;
  std::unique_ptr<MainWindow> window;
  int exitCode = 0;
  if (!terminating) {
    // The library's password lives in this process from here on.
    platform::makeProcessMemoryPrivate();
    upgrader = std::make_unique<TdmUpgrader>();
    try {
      window = std::make_unique<MainWindow>(frontEnd, *guard, *upgrader, commandLine);
    } catch (const std::exception& e) {
      // Only a local store that cannot be made ends the start here.
      frontEnd.ShowStartupError(e.what());
      exitCode = 1;
    }
  }
  if (window && !terminating) {
    controller = &window->controller();
    guard->SetParametersHandler([controller](const std::vector<std::string>& received) {
      controller->ShowFromOtherInstance(received);
    });
    frontEnd.WindowThread().Post([] { TraceEvent("ready"); });
    exitCode = frontEnd.RunMessageLoop();
  }
  TraceEvent("exit");

  controller = nullptr;
  guard->SetParametersHandler({});
  appCfg.reset();
  window.reset();
  upgrader.reset();
  guard.reset();
  return exitCode;
}
