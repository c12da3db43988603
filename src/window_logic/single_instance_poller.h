#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "window_logic/window_thread.h"

class TSingleInstanceGuard;

// The first instance's service to later starts of the program: one request
// of theirs per tick of a 500 ms timer, which always goes on (a poller that
// stopped would leave every later start unanswered). A change in the
// exchange folder after a quiet spell of 500 ms is served at once, after a
// short delay in which its writer completes the new file; so requests stay
// at least 500 ms apart.
class TSingleInstancePoller {
 public:
  // Runs a handler of the window's thread to its end, reporting what it throws.
  using Reported = std::function<void(const std::function<void()>& handler)>;

  // guard: nullptr, or one that outlives the poller.
  TSingleInstancePoller(IWindowThread& thread, TSingleInstanceGuard* guard, Reported reported);
  TSingleInstancePoller(const TSingleInstancePoller&) = delete;
  TSingleInstancePoller& operator=(const TSingleInstancePoller&) = delete;

  // Starts serving when the guard is the first instance; else nothing.
  void Start();

 private:
  void poll();
  void onExchangeFolderChanged();
  bool exchangeFolderQuiet() const;

  IWindowThread& thread_;
  TSingleInstanceGuard* guard_;
  Reported reported_;
  std::optional<std::chrono::steady_clock::time_point> lastRequestServed_;
  std::unique_ptr<IWindowTimer> tickTimer_;
  std::unique_ptr<IWindowTimer> earlyPollTimer_;
  std::unique_ptr<IFolderWatch> exchangeFolderWatch_;  // last: its calls use the timers
};
