#include "bkup_plan/auto_bkup_thread.h"

#include <exception>

#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/dm_localdb.h"

namespace {
constexpr std::chrono::milliseconds PollInterval(50);
}

TAutoBkupThread::TAutoBkupThread(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock)
    : store_(store), NotifyWnd(notifyWnd), clock_(clock), thread_([this] { Execute(); }) {}

TAutoBkupThread::~TAutoBkupThread() {
  Terminate();
  WaitFor();
}

void TAutoBkupThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

int64_t TAutoBkupThread::unixNow() {
  return LocalDateTimeToUnixSeconds(clock_.Now());
}

void TAutoBkupThread::Execute() {
  // An error outside the guarded loop (the start line, the first post, the
  // error or exit line) ends the thread where it happens.
  try {
    store_.AddLog(AutoBkupThreadUser, llInfo, "自动备份线程已经启动");
    NotifyWnd.PostNotify(WM_AUTO_BKUP_STARTED);
    int64_t next = unixNow() / 60 * 60 + 60;
    while (!terminated_) {
      try {
        const int64_t t = unixNow();
        if (t < next) {
          clock_.Sleep(PollInterval);
        } else {
          NotifyWnd.PostNotify(WM_AUTO_BKUP_TICK);
          next = t / 60 * 60 + 60;
          CheckPlans();
        }
      } catch (const std::exception& e) {
        store_.AddLog(AutoBkupThreadUser, llError, std::string("自动备份遇到意外错误：") + e.what());
        terminated_ = true;
      }
    }
    store_.AddLog(AutoBkupThreadUser, llInfo, "自动备份线程已经退出");
    NotifyWnd.PostNotify(WM_AUTO_BKUP_STOPPED);
  } catch (...) {
  }
  finished_ = true;
}

void TAutoBkupThread::CheckPlans() {
  TBkupPlans plans(store_);
  for (int i = 0; i < plans.Count(); ++i) {
    if (terminated_) break;
    if (plans.Items(i).RunIfDue(clock_.Now())) {
      plans.SaveResults();
      NotifyWnd.PostNotify(WM_AUTO_BKUP_PLAN_DONE);
    }
  }
}
