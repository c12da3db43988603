#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app_def/date_time.h"

// A stop request for a thread that sleeps: the sleeper wakes as soon as it
// is made.
class TStopRequest {
 public:
  void Request();
  bool Requested() const { return requested_; }
  // Sleeps until the system clock reaches until, or a stop is requested.
  // The wait follows the system clock when it is set. True when stopped.
  bool WaitUntil(std::chrono::system_clock::time_point until);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// The time source and the pause of the automatic backup thread.
class IClock {
 public:
  virtual ~IClock() = default;
  // The current local date and time.
  virtual TDateTime Now() = 0;
  // Returns when duration has passed on this clock, or earlier when stop is
  // requested.
  virtual void Wait(std::chrono::milliseconds duration, TStopRequest& stop) = 0;
};

// The computer's clock. A wait ends at a point of the system clock, so a
// clock set forward ends it early and a clock set back makes it longer.
class TSystemClock final : public IClock {
 public:
  TDateTime Now() override;
  void Wait(std::chrono::milliseconds duration, TStopRequest& stop) override;
};
