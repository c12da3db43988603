#include "bkup_plan/auto_bkup_thread.h"

#include <exception>

#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/dm_localdb.h"

TAutoBkupThread::TAutoBkupThread(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock,
                                 std::function<void()> onFinished)
    : store_(store), NotifyWnd(notifyWnd), clock_(clock), onFinished_(std::move(onFinished)), thread_([this] {
        Execute();
      }) {}

TAutoBkupThread::~TAutoBkupThread() {
  Terminate();
  WaitFor();
}

void TAutoBkupThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

// The clock's Unix time in milliseconds: its whole seconds as the minute
// ticks count them, and the milliseconds that tell how far into that second
// it is.
int64_t TAutoBkupThread::unixNowMs() {
  const int64_t ms = DateTimeToMSecs(clock_.Now());
  const int64_t inSecond = (ms % 1000 + 1000) % 1000;
  const TDateTime wholeSecond = static_cast<double>(ms - inSecond) / MSecsPerDay;
  return LocalDateTimeToUnixSeconds(wholeSecond) * 1000 + inSecond;
}

void TAutoBkupThread::Execute() {
  // An error outside the guarded loop (the start line, the first post, the
  // error or exit line) ends the thread where it happens.
  try {
    store_.AddLog(AutoBkupThreadUser, llInfo, "自动备份线程已经启动");
    NotifyWnd.PostNotify(WM_AUTO_BKUP_STARTED);
    int64_t next = unixNowMs() / 1000 / 60 * 60 + 60;
    while (!stop_.Requested()) {
      try {
        const int64_t nowMs = unixNowMs();
        const int64_t t = nowMs / 1000;
        if (t < next) {
          clock_.Wait(std::chrono::milliseconds(next * 1000 - nowMs), stop_);
        } else {
          NotifyWnd.PostNotify(WM_AUTO_BKUP_TICK);
          next = t / 60 * 60 + 60;
          CheckPlans();
        }
      } catch (const std::exception& e) {
        store_.AddLog(AutoBkupThreadUser, llError, std::string("自动备份遇到意外错误：") + e.what());
        stop_.Request();
      }
    }
    store_.AddLog(AutoBkupThreadUser, llInfo, "自动备份线程已经退出");
    NotifyWnd.PostNotify(WM_AUTO_BKUP_STOPPED);
  } catch (...) {
  }
  finished_ = true;
  if (onFinished_) onFinished_();
}

void TAutoBkupThread::CheckPlans() {
  struct BusyFlag {
    explicit BusyFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    std::atomic<bool>& flag_;
  } busy(busy_);
  TBkupPlans plans(store_);
  for (int i = 0; i < plans.Count(); ++i) {
    if (stop_.Requested()) break;
    if (plans.Items(i).RunIfDue(clock_.Now())) {
      plans.SaveResults();
      NotifyWnd.PostNotify(WM_AUTO_BKUP_PLAN_DONE);
    }
  }
}
