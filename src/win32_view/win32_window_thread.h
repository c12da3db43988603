#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "window_logic/window_thread.h"

// The window's thread of the Win32 view: a hidden message-only window of the
// thread that creates this object receives the posted calls (a queue under a
// lock, woken by PostMessage) and the timers (SetTimer). Everything runs
// inside that thread's message loop, also while a message box or a menu
// runs its own loop. Folder watches wait on a helper thread each and post
// back.
class TWin32WindowThread : public IWindowThread {
 public:
  // Reports an exception that left a posted call or a timer: nothing may
  // unwind through the system's frames of the message loop.
  using ErrorReport = std::function<void(const std::string& text)>;

  // Throws std::runtime_error with the reason when the window cannot be made.
  explicit TWin32WindowThread(ErrorReport report);
  ~TWin32WindowThread() override;
  TWin32WindowThread(const TWin32WindowThread&) = delete;
  TWin32WindowThread& operator=(const TWin32WindowThread&) = delete;

  void Post(std::function<void()> call) override;
  void RunUntil(const std::function<bool()>& done) override;
  std::unique_ptr<IWindowTimer> CreateTimer(std::chrono::milliseconds interval,
                                            std::function<void()> onTimeout) override;
  std::unique_ptr<IFolderWatch> WatchFolder(const std::string& folder,
                                            std::function<void()> onChange) override;

  // Runs call, reporting an exception that leaves it.
  void RunReported(const std::function<void()>& call) const;

 private:
  class Timer;
  friend class Timer;
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void runPosted();
  void runTimer(UINT_PTR id);

  ErrorReport report_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;  // guarded by mutex_
  bool wakePending_ = false;                  // guarded by mutex_
  // Timers by id; shared so that a timer freed by its own handler stays
  // alive until the handler has returned.
  std::map<UINT_PTR, std::shared_ptr<std::function<void()>>> timers_;
  UINT_PTR nextTimerId_ = 1;
};
