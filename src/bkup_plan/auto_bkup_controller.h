#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bkup_plan/auto_bkup_thread.h"
#include "bkup_plan/thread_clock.h"

class TOwnerThreadCalls;

// The owner of the automatic backup thread on the window's side: at most one
// thread, started and stopped on the window's thread only. The window keeps
// one controller for its lifetime; destroying the controller stops the
// thread. Store, target and calls must outlive the controller.
class TAutoBkupController {
 public:
  // calls: served while a stop waits for the thread's end; nullptr serves
  // none.
  TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd, TOwnerThreadCalls* calls = nullptr);
  // With another clock (tests); the clock must outlive the controller.
  TAutoBkupController(const TdmLocalDB& store, INotifyTarget& notifyWnd, IClock& clock,
                      TOwnerThreadCalls* calls = nullptr);
  ~TAutoBkupController();
  TAutoBkupController(const TAutoBkupController&) = delete;
  TAutoBkupController& operator=(const TAutoBkupController&) = delete;

  // Starts a thread unless one is held (also when the held one has ended).
  void StartAutoBkupThread();
  // Requests the stop, waits for the end and frees the thread; nothing when
  // none is held. Waits for as long as the plan in progress runs, serving
  // the owner's calls meanwhile; a call may start or stop the thread itself
  // (a stop then waits for the same end, a start finds the thread held).
  void StopAutoBkupThread();
  // Sets the held thread's stop request flag without waiting; a later
  // StopAutoBkupThread() waits for the end and frees it.
  void RequestStop();
  // The thread held, or nullptr.
  const TAutoBkupThread* AutoBkupThread() const { return autoBkupThread_.get(); }

  // The commit message of a manual run (the window's logic runs it):
  // 在"<application title>"中手动执行的备份计划
  static std::string ManualRunCommitMessage();

 private:
  const TdmLocalDB& store_;
  INotifyTarget& notifyWnd_;
  TSystemClock systemClock_;
  IClock& clock_;
  TOwnerThreadCalls* calls_;
  std::unique_ptr<TAutoBkupThread> autoBkupThread_;
  // Counts the changes of autoBkupThread_, so that a stop can tell whether a
  // call it served replaced the thread it waits for.
  uint64_t generation_ = 0;
};
