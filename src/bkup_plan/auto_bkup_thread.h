#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "bkup_plan/notify_target.h"
#include "bkup_plan/thread_clock.h"

class TdmLocalDB;

// User name of the thread's own log records.
inline constexpr const char* AutoBkupThreadUser = "自动备份线程";

// The worker thread of the daily backups: at every full minute it loads the
// plans afresh, runs the due ones and saves the results, posting its
// WM_AUTO_BKUP_* messages to NotifyWnd. Between minutes it sleeps until the
// boundary or a stop request, whichever comes first. It starts on
// construction; the destructor requests the stop and waits for the end.
// Store, target and clock must outlive the object.
class TAutoBkupThread {
 public:
  // onFinished, when given, is called on the thread as its very last step,
  // after Finished() has become true.
  TAutoBkupThread(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock,
                  std::function<void()> onFinished = {});
  ~TAutoBkupThread();
  TAutoBkupThread(const TAutoBkupThread&) = delete;
  TAutoBkupThread& operator=(const TAutoBkupThread&) = delete;

  // Sets the stop request flag; a waiting thread sees it at once, a busy one
  // before the next plan of its pass (a plan that has begun runs to its end).
  void Terminate() { stop_.Request(); }
  bool Terminated() const { return stop_.Requested(); }
  // Waits until the thread has ended (at once when it already has).
  void WaitFor();
  // True once the thread's body has returned.
  bool Finished() const { return finished_; }
  // True while a pass over the plans runs (a due plan with its git commands).
  bool Busy() const { return busy_; }

 private:
  void Execute();
  void CheckPlans();
  int64_t unixNowMs();

  const TdmLocalDB& store_;
  INotifyTarget& NotifyWnd;
  IClock& clock_;
  std::function<void()> onFinished_;
  TStopRequest stop_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> busy_{false};
  std::thread thread_;  // last: starts once everything above is set
};
