#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bkup_plan/auto_bkup_thread.h"
#include "bkup_plan/thread_clock.h"

class TBkupPlan;

// The owner of the automatic backup thread on the window's side: at most one
// thread, started and stopped on the window's thread only. The window keeps
// one controller for its lifetime; destroying the controller stops the
// thread. Store and target must outlive the controller.
class TAutoBkupController {
 public:
  TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd);
  // With another clock (tests); the clock must outlive the controller.
  TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock);
  ~TAutoBkupController();
  TAutoBkupController(const TAutoBkupController&) = delete;
  TAutoBkupController& operator=(const TAutoBkupController&) = delete;

  // Starts a thread unless one is held (also when the held one has ended).
  void StartAutoBkupThread();
  // Requests the stop, waits for the end and frees the thread; nothing when
  // none is held. Blocks for as long as the plan in progress runs.
  void StopAutoBkupThread();
  // The thread held, or nullptr.
  const TAutoBkupThread* AutoBkupThread() const { return AutoBkupThread_.get(); }

  // The manual run of a plan: stops the thread, runs the plan with
  // ManualRunCommitMessage() and onLog, and starts the thread again in every
  // case; an error of the run is raised after the restart. The result stays
  // in the plan object only.
  void RunPlanByHand(TBkupPlan& plan, const std::function<void()>& onLog);

  // 在"<application title>"中手动执行的备份计划
  static std::string ManualRunCommitMessage();

 private:
  const TdmLocalDB& store_;
  INotifyTarget& notifyWnd_;
  TSystemClock systemClock_;
  IClock& clock_;
  std::unique_ptr<TAutoBkupThread> AutoBkupThread_;
};
