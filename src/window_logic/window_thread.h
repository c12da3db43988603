#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A timer of the window's thread: onTimeout runs there every interval while
// it is started. Freeing it stops it.
class IWindowTimer {
 public:
  virtual ~IWindowTimer() = default;
  virtual void Start() = 0;  // (re)starts the period
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual std::chrono::milliseconds Interval() const = 0;
};

// A watch of a folder; freeing it ends the watch.
class IFolderWatch {
 public:
  virtual ~IFolderWatch() = default;
};

// What the window's thread offers the window's logic: posted calls, timers
// and an optional watch of a folder. Implemented by each view's event loop
// (Qt, Win32) and by the tests' manual loop.
class IWindowThread {
 public:
  virtual ~IWindowThread() = default;

  // Any thread: call runs soon on the window's thread, in the order posted.
  // Never waits for it.
  virtual void Post(std::function<void()> call) = 0;

  // Runs the thread's events (posted calls, timers, the system's messages
  // to its windows) until done() holds, tested after each batch: a wait of
  // the window's thread that keeps its windows answering. Whatever makes
  // done() hold must then Post() a call, so that the wait looks again. A
  // request to end the message loop that comes meanwhile is kept for it.
  virtual void RunUntil(const std::function<bool()>& done) = 0;

  virtual std::unique_ptr<IWindowTimer> CreateTimer(std::chrono::milliseconds interval,
                                                    std::function<void()> onTimeout) = 0;

  // onChange runs on the window's thread soon after an entry of folder was
  // created, changed or removed, until the result is freed. Null when the
  // platform cannot watch it; the caller then relies on its timer.
  virtual std::unique_ptr<IFolderWatch> WatchFolder(const std::string& folder,
                                                    std::function<void()> onChange) = 0;
};
