/*
 * Keeps at most one worker thread and ties its life to the owner. Start creates it, RequestStop
 * only flags it, and Stop flags it, waits, joins and frees it. Each creation or release bumps
 * generation_, which lets nested stops notice each other.
 */
#include "bkup_plan/auto_bkup_controller.h"

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/owner_thread_calls.h"

TAutoBkupController::TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd,
                                         TOwnerThreadCalls* calls)
    : store_(store), notifyWnd_(notifyWnd), clock_(systemClock_), calls_(calls) {}

TAutoBkupController::TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock,
                                         TOwnerThreadCalls* calls)
    : store_(store), notifyWnd_(notifyWnd), clock_(clock), calls_(calls) {}

TAutoBkupController::~TAutoBkupController() {
  StopAutoBkupThread();
}

void TAutoBkupController::StartAutoBkupThread() {
  if (autoBkupThread_) return;
  TOwnerThreadCalls* const calls = calls_;
  autoBkupThread_ = std::make_unique<TAutoBkupThread>(store_, notifyWnd_, clock_, [calls] {
    if (calls != nullptr) calls->Notify();  // ends the wait of a stop
  });
  ++generation_;
}

void TAutoBkupController::StopAutoBkupThread() {
  if (!autoBkupThread_) return;
  TAutoBkupThread* const thread = autoBkupThread_.get();
  const uint64_t generation = generation_;
  thread->Terminate();
  if (calls_ != nullptr) {
    // A served call may free the thread, so generation_ is compared first: the short circuit keeps
    // Finished() from being read through a dangling pointer.
    calls_->ServeUntil([&] { return generation_ != generation || thread->Finished(); });
    if (generation_ != generation) return;  // a call served meanwhile stopped it
  }
  // Finished() turns true before the thread's last callback, so the join is still needed; without
  // calls_ it is the whole wait.
  autoBkupThread_->WaitFor();
  autoBkupThread_.reset();
  ++generation_;
}

void TAutoBkupController::RequestStop() {
  if (autoBkupThread_) autoBkupThread_->Terminate();
}

std::string TAutoBkupController::ManualRunCommitMessage() {
  return "在\"" + ApplicationTitle() + "\"中手动执行的备份计划";
}
