#include "bkup_plan/auto_bkup_controller.h"

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"

TAutoBkupController::TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd)
    : store_(store), notifyWnd_(notifyWnd), clock_(systemClock_) {}

TAutoBkupController::TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock)
    : store_(store), notifyWnd_(notifyWnd), clock_(clock) {}

TAutoBkupController::~TAutoBkupController() {
  StopAutoBkupThread();
}

void TAutoBkupController::StartAutoBkupThread() {
  if (AutoBkupThread_) return;
  AutoBkupThread_ = std::make_unique<TAutoBkupThread>(store_, notifyWnd_, clock_);
}

void TAutoBkupController::StopAutoBkupThread() {
  if (!AutoBkupThread_) return;
  AutoBkupThread_->Terminate();
  AutoBkupThread_->WaitFor();
  AutoBkupThread_.reset();
}

std::string TAutoBkupController::ManualRunCommitMessage() {
  return "在\"" + ApplicationTitle() + "\"中手动执行的备份计划";
}

void TAutoBkupController::RunPlanByHand(TBkupPlan& plan, const std::function<void()>& onLog) {
  StopAutoBkupThread();
  try {
    plan.Run(ManualRunCommitMessage(), onLog);
  } catch (...) {
    StartAutoBkupThread();
    throw;
  }
  StartAutoBkupThread();
}
