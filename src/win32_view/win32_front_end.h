#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/termination.h"
#include "window_logic/daemon_start.h"

class TWin32MainWindow;
class TWin32WindowThread;
class IWindowTimer;

// The Win32 front end of the daemon's start-up: the thread's message loop,
// the window thread, the native window, and the system's requests to end
// (console control events, session end) brought into the loop.
class TWin32FrontEnd : public IDaemonFrontEnd {
 public:
  TWin32FrontEnd();
  ~TWin32FrontEnd() override;
  TWin32FrontEnd(const TWin32FrontEnd&) = delete;
  TWin32FrontEnd& operator=(const TWin32FrontEnd&) = delete;

  bool InstallTermination(std::function<void()> onRequest, std::string* error) override;
  void TakeTerminationRequest() override;
  void EndMessageLoops() override;
  IWindowThread& WindowThread() override;
  IMainView& CreateMainView() override;
  void ConnectMainView(TMainWindowController* controller) override;
  void DestroyMainView() override;
  int RunMessageLoop() override;
  void ShowStartupError(const std::string& text) override;

 private:
  std::unique_ptr<TWin32WindowThread> thread_;
  platform::TerminationRequests termination_;
  std::function<void()> onTermination_;
  std::unique_ptr<TWin32MainWindow> window_;
  bool loopsEnded_ = false;
};
