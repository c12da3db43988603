#pragma once

#include <memory>

#include "qt_view/qt_window_thread.h"
#include "qt_view/termination_watcher.h"
#include "window_logic/daemon_start.h"

class TApplication;
class TQtMainWindow;

// The Qt front end of the daemon's start-up: the application object's
// event loop, the termination signals brought into it, the Qt window.
class TQtFrontEnd : public IDaemonFrontEnd {
 public:
  explicit TQtFrontEnd(TApplication& app);
  ~TQtFrontEnd() override;

  bool InstallTermination(std::function<void()> onRequest, std::string* error) override;
  void TakeTerminationRequest() override;
  void EndMessageLoops() override;
  IWindowThread& WindowThread() override { return thread_; }
  IMainView& CreateMainView() override;
  void ConnectMainView(TMainWindowController* controller) override;
  void DestroyMainView() override;
  int RunMessageLoop() override;
  void ShowStartupError(const std::string& text) override;

 private:
  TApplication& app_;
  TTerminationWatcher termination_;
  TQtWindowThread thread_;
  std::unique_ptr<TQtMainWindow> window_;
};
