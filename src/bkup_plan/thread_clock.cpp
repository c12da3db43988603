#include "bkup_plan/thread_clock.h"

void TStopRequest::Request() {
  {
    // Under the lock, so that a sleeper between its test and its wait
    // cannot miss the wake-up.
    const std::lock_guard<std::mutex> lock(mutex_);
    requested_ = true;
  }
  wake_.notify_all();
}

bool TStopRequest::WaitUntil(std::chrono::system_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_until(lock, until, [this] { return requested_.load(); });
}

TDateTime TSystemClock::Now() {
  return NowLocal();
}

void TSystemClock::Wait(std::chrono::milliseconds duration, TStopRequest& stop) {
  stop.WaitUntil(std::chrono::system_clock::now() + duration);
}
