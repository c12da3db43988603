#include "window_logic/single_instance_poller.h"

#include <utility>

#include "single_instance/single_instance.h"

namespace {

constexpr std::chrono::milliseconds kTickInterval(500);
// Time for the writer of a new exchange file to complete it.
constexpr std::chrono::milliseconds kEarlyPollDelay(5);

// Stops a timer for the duration of a handler and starts it again at the
// end, also when the handler fails.
class TimerPause {
 public:
  explicit TimerPause(IWindowTimer& timer) : timer_(timer) { timer_.Stop(); }
  ~TimerPause() { timer_.Start(); }
  TimerPause(const TimerPause&) = delete;
  TimerPause& operator=(const TimerPause&) = delete;

 private:
  IWindowTimer& timer_;
};

}  // namespace

TSingleInstancePoller::TSingleInstancePoller(IWindowThread& thread, TSingleInstanceGuard* guard,
                                             Reported reported)
    : thread_(thread),
      guard_(guard),
      reported_(std::move(reported)),
      tickTimer_(thread_.CreateTimer(kTickInterval, [this] { reported_([this] { poll(); }); })),
      earlyPollTimer_(thread_.CreateTimer(kEarlyPollDelay, [this] {
        earlyPollTimer_->Stop();  // once
        reported_([this] {
          if (exchangeFolderQuiet()) poll();
        });
      })) {}

void TSingleInstancePoller::Start() {
  if (guard_ == nullptr || !guard_->IsFirstInstance()) return;
  tickTimer_->Start();
  exchangeFolderWatch_ = thread_.WatchFolder(guard_->ExchangeDir(),
                                             [this] { reported_([this] { onExchangeFolderChanged(); }); });
}

void TSingleInstancePoller::poll() {
  // Restarted also when handling a request fails.
  const TimerPause pause(*tickTimer_);
  if (guard_ != nullptr && guard_->CheckMessages()) lastRequestServed_ = std::chrono::steady_clock::now();
}

bool TSingleInstancePoller::exchangeFolderQuiet() const {
  return tickTimer_->IsActive() &&
         (!lastRequestServed_ || std::chrono::steady_clock::now() - *lastRequestServed_ >= kTickInterval);
}

void TSingleInstancePoller::onExchangeFolderChanged() {
  if (earlyPollTimer_->IsActive() || !exchangeFolderQuiet()) return;
  earlyPollTimer_->Start();
}
