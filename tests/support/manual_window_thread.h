#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window_logic/window_thread.h"

namespace testsupport {

// The window's thread of a test: posted calls run when the test says so,
// timers fire when the test fires them (and only while started), folder
// changes are announced by the test.
class ManualWindowThread : public IWindowThread {
 public:
  class Timer : public IWindowTimer {
   public:
    Timer(ManualWindowThread& owner, std::chrono::milliseconds interval, std::function<void()> onTimeout)
        : owner_(owner), interval_(interval), onTimeout_(std::move(onTimeout)) {
      owner_.timers_.push_back(this);
    }
    ~Timer() override { std::erase(owner_.timers_, this); }
    void Start() override { active_ = true; }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }
    std::chrono::milliseconds Interval() const override { return interval_; }
    // The period has passed: runs the handler when started.
    void Fire() {
      if (active_) onTimeout_();
    }

   private:
    ManualWindowThread& owner_;
    std::chrono::milliseconds interval_;
    std::function<void()> onTimeout_;
    bool active_ = false;
  };

  class Watch : public IFolderWatch {
   public:
    Watch(ManualWindowThread& owner, std::string folder, std::function<void()> onChange)
        : owner_(owner), folder(std::move(folder)), onChange(std::move(onChange)) {
      owner_.watches_.push_back(this);
    }
    ~Watch() override { std::erase(owner_.watches_, this); }

    ManualWindowThread& owner_;
    std::string folder;
    std::function<void()> onChange;
  };

  void Post(std::function<void()> call) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(call));
  }
  std::unique_ptr<IWindowTimer> CreateTimer(std::chrono::milliseconds interval,
                                            std::function<void()> onTimeout) override {
    return std::make_unique<Timer>(*this, interval, std::move(onTimeout));
  }
  std::unique_ptr<IFolderWatch> WatchFolder(const std::string& folder,
                                            std::function<void()> onChange) override {
    return std::make_unique<Watch>(*this, folder, std::move(onChange));
  }

  // Runs the calls posted so far and those they post; their count.
  int RunPosted() {
    int count = 0;
    for (;;) {
      std::function<void()> call;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (posted_.empty()) return count;
        call = std::move(posted_.front());
        posted_.pop_front();
      }
      call();
      ++count;
    }
  }
  // Runs posted calls as they come until done() holds; false when it did
  // not within the bound (a hang of what the test waits for).
  bool RunPostedUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      RunPosted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A wait of the window's thread: posted calls run as they come (counted in
  // RunDuringWaits()) until done() holds.
  void RunUntil(const std::function<bool()>& done) override {
    for (;;) {
      runDuringWaits_ += RunPosted();
      if (done()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  int RunDuringWaits() const { return runDuringWaits_; }

  // The timer of that interval, or nullptr.
  Timer* TimerOf(std::chrono::milliseconds interval) const {
    const auto it = std::find_if(timers_.begin(), timers_.end(),
                                 [&](const Timer* t) { return t->Interval() == interval; });
    return it != timers_.end() ? *it : nullptr;
  }
  const std::vector<Watch*>& Watches() const { return watches_; }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<Timer*> timers_;
  std::vector<Watch*> watches_;
  int runDuringWaits_ = 0;
};

}  // namespace testsupport
