#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window_logic/main_view.h"
#include "window_logic/window_thread.h"

class TMainWindowController;

// What a GUI front end (Qt, Win32) gives the daemon's start-up: its
// application object and message loop, its source of termination requests,
// the window (a view) and the window's thread. Everything is called on the
// main thread, which is the window's.
class IDaemonFrontEnd {
 public:
  virtual ~IDaemonFrontEnd() = default;

  // Starts delivering the system's requests to end the program (SIGTERM,
  // SIGINT, a logout, a console control): onRequest runs on the main thread
  // from the message loop, also from a nested one (an error box). False
  // with the reason when they cannot be caught; the program runs without.
  virtual bool InstallTermination(std::function<void()> onRequest, std::string* error) = 0;
  // Runs onRequest now for a request that came while no message loop ran.
  virtual void TakeTerminationRequest() = 0;
  // Ends every running message loop, and makes one started later return at once.
  virtual void EndMessageLoops() = 0;

  virtual IWindowThread& WindowThread() = 0;
  // Creates the window, hidden; the front end owns it until DestroyMainView().
  virtual IMainView& CreateMainView() = 0;
  // From now on the view forwards the user's actions to controller; nullptr
  // ends that (the controller is about to go).
  virtual void ConnectMainView(TMainWindowController* controller) = 0;
  virtual void DestroyMainView() = 0;

  // Runs the message loop until it is ended; its exit code.
  virtual int RunMessageLoop() = 0;
  // The default error report outside the window (start-up failures).
  virtual void ShowStartupError(const std::string& text) = 0;
};

// The daemon's start-up order, shared by every front end: configuration
// unit, title, termination hook, single-instance guard (a later start hands
// over its command line and ends, or keeps watching an unanswered request),
// software-library client, window and its logic, message loop; then the
// shutdown in reverse (configuration saved, window freed, library client
// freed, guard freed: lock and exchange files removed).
//
// commandLine: item 0 the executable's path, then every argument as given.
// Returns the process's exit code: the loop's, 0 for a later start that was
// handed over, 1 when the hand-over failed, 2 when the guard cannot start.
int RunDaemon(IDaemonFrontEnd& frontEnd, const std::vector<std::string>& commandLine);

// The command line as a later start hands it over: item 0 the executable's
// path (argv[0] when it cannot be found), then every argument as given.
std::vector<std::string> CommandLineItems(int argc, char** argv);
