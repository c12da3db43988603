#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app_def/date_time.h"
#include "bkup_plan/notify_target.h"
#include "bkup_plan/thread_clock.h"
#include "support/eventually.h"

namespace testsupport {

// A clock whose time moves only when the thread waits, by the length of the
// wait, up to a horizon; there it stands still, and a wait lasts until the
// stop request (for an hour at most): a thread that did not wake on its stop
// would hang the test.
class FakeClock : public IClock {
 public:
  explicit FakeClock(TDateTime start, TDateTime horizon) : ms_(toMs(start)), horizon_(toMs(horizon)) {}

  TDateTime Now() override {
    std::lock_guard lock(mutex_);
    return static_cast<double>(ms_) / MSecsPerDay;
  }
  void Wait(std::chrono::milliseconds d, TStopRequest& stop) override {
    {
      std::lock_guard lock(mutex_);
      if (ms_ + d.count() <= horizon_) {
        ms_ += d.count();
        return;
      }
      atHorizon_ = true;
    }
    stop.WaitUntil(std::chrono::system_clock::now() + std::chrono::hours(1));
  }
  void set(TDateTime t) {
    std::lock_guard lock(mutex_);
    ms_ = toMs(t);
  }
  bool atHorizon() {
    std::lock_guard lock(mutex_);
    return atHorizon_;
  }

 private:
  static int64_t toMs(TDateTime t) { return std::llround(t * MSecsPerDay); }
  std::mutex mutex_;
  int64_t ms_;
  int64_t horizon_;
  bool atHorizon_ = false;
};

// Records the messages posted to it with the clock's time at posting.
class NotifyRecorder : public INotifyTarget {
 public:
  struct Event {
    int message;
    TDateTime time;
  };
  explicit NotifyRecorder(IClock& clock) : clock_(clock) {}

  void PostNotify(int message) override {
    const TDateTime now = clock_.Now();
    size_t index;
    {
      std::lock_guard lock(mutex_);
      events_.push_back({message, now});
      index = events_.size() - 1;
    }
    if (onPost) onPost(message, index);
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<int> messages() {
    std::vector<int> m;
    for (const Event& e : events()) m.push_back(e.message);
    return m;
  }

  // Runs on the posting thread after the message is recorded.
  std::function<void(int message, size_t index)> onPost;

 private:
  IClock& clock_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace testsupport
