// Program entry of the daemon: start-up order, single instance, message loop
// and shutdown.

#include <QTimer>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "bkup_plan/git_command_timeout.h"
#include "daemon_main/application.h"
#include "window_logic/event_trace.h"
#include "daemon_main/main_window.h"
#include "daemon_main/termination_watcher.h"
#include "dm_upgrader/dm_upgrader.h"
#include "main/single_instance.h"
#include "platform/paths.h"

namespace {

// The command line as a second instance hands it over: item 0 the
// executable's path, then every argument as given.
std::vector<std::string> commandLineItems(int argc, char** argv) {
  std::vector<std::string> items;
  std::string exe = platform::executablePath();
  items.push_back(exe.empty() && argc > 0 ? std::string(argv[0]) : exe);
  for (int i = 1; i < argc; ++i) items.emplace_back(argv[i]);
  return items;
}

// Saves and frees the configuration object when start-up leaves early or the
// message loop has ended, before anything the application object owns.
struct AppCfgUnit {
  AppCfgUnit() { AppCfgStartup(); }
  ~AppCfgUnit() { AppCfgShutdown(); }
  AppCfgUnit(const AppCfgUnit&) = delete;
  AppCfgUnit& operator=(const AppCfgUnit&) = delete;
};

// The guard of this process when it is the first instance. When another copy
// runs, the command line is handed to it and the result is null, with the
// exit code of this process in exitCode (1 when the hand-over failed). A
// termination request (terminating set through the watcher) ends a wait for
// the running copy.
std::unique_ptr<TSingleInstanceGuard> StartSingleInstance(const std::vector<std::string>& items,
                                                          TerminationWatcher& termination,
                                                          const bool& terminating, int& exitCode) {
  std::string notice;
  auto guard = TSingleInstanceGuard::ForThisProcess(&notice);
  if (!notice.empty()) std::fprintf(stderr, "maintd: %s\n", notice.c_str());
  const TInstanceRole role = guard->start();
  if (role == TInstanceRole::siFirst) return guard;
  if (!guard->postParameters(items)) {
    std::fprintf(stderr, "maintd: could not reach the running copy: %s\n", guard->lastError().c_str());
    exitCode = 1;
    return nullptr;
  }
  if (role == TInstanceRole::siSecond) return nullptr;
  // No answer: the running copy is busy, or ending while it waits for a git
  // command. Stay until it takes the request, or take its place once it has
  // gone, so that a start during its shutdown does not leave no daemon.
  const auto stopRequested = [&] {
    termination.takeRequest();  // no event loop runs yet
    return terminating;
  };
  switch (guard->watchPostedRequest(GitCommandTimeout(AppConfig()), stopRequested)) {
    case TWatchOutcome::woBecameFirst:
      std::fprintf(stderr, "maintd: the running copy has ended; starting in its place\n");
      return guard;
    case TWatchOutcome::woGaveUp:
      std::fprintf(stderr, "maintd: the running copy has not taken the request; it stays queued for it\n");
      return nullptr;
    case TWatchOutcome::woTaken:
    case TWatchOutcome::woStopped:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Taken before the GUI platform removes its own options from argv.
  const std::vector<std::string> items = commandLineItems(argc, argv);

  TApplication app(argc, argv);
  auto appCfg = std::make_unique<AppCfgUnit>();

  SetApplicationTitle(std::string(AppTitle));
  // No application display name: the platform would append it to the
  // window caption, which must read exactly as MainWindowCaption().
  // The window and the tray menu come and go; only termination ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);

  // A logout's SIGTERM (or Ctrl+C) ends the program like "退出程序",
  // whenever it comes. Before the window exists (or while its creation shows
  // an error box) it ends every running loop, and start-up goes straight to
  // the shutdown below, so that the guard always removes its files.
  TerminationWatcher termination;
  std::string error;
  if (!termination.install(&error))
    std::fprintf(stderr, "maintd: termination signals not caught: %s\n", error.c_str());
  bool terminating = false;
  TfmMain* window = nullptr;
  QObject::connect(&termination, &TerminationWatcher::requested, [&] {
    terminating = true;
    if (window != nullptr) window->requestTermination();
    // Also ends nested loops (an error box), and one started later returns at once.
    QCoreApplication::exit(0);
  });

  std::unique_ptr<TSingleInstanceGuard> guard;
  int secondExitCode = 0;
  try {
    guard = StartSingleInstance(items, termination, terminating, secondExitCode);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "maintd: %s\n", e.what());
    return 2;
  }
  if (!guard) return secondExitCode;

  termination.takeRequest();  // one that came while the guard started
  std::unique_ptr<TfmMain> fmMain;
  // The software library's client comes before the window and goes after it.
  std::unique_ptr<TdmUpgrader> dmUpgrader;
  if (!terminating) dmUpgrader = std::make_unique<TdmUpgrader>();
  if (!terminating) fmMain = std::make_unique<TfmMain>(guard.get(), dmUpgrader.get());
  int exitCode = 0;
  if (!terminating) {
    window = fmMain.get();
    guard->setParametersHandler(
        [window](const std::vector<std::string>& received) { window->ShowFromOtherInstance(received); });
    QTimer::singleShot(0, [] { TraceEvent("ready"); });
    exitCode = app.exec();
  }
  TraceEvent("exit");

  appCfg.reset();
  fmMain.reset();
  dmUpgrader.reset();
  guard.reset();
  return exitCode;
}
