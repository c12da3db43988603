#pragma once

#include <exception>
#include <functional>
#include <thread>

#include "bkup_plan/bkup_plan.h"

// The manual run of one plan on a thread of its own, so that the window's
// thread goes on while git works. The plan is a copy: a refresh of the plan
// list meanwhile does not touch it, and its result is not stored.
//
// onLog runs on the run's thread after each log record, onDone there once at
// the end with the run's error (null when none); both must only post to the
// window's thread. Freeing the object waits for the run's end (each git
// command is bounded).
class TManualPlanRun {
 public:
  using Done = std::function<void(std::exception_ptr error)>;

  TManualPlanRun(TBkupPlan plan, std::string commitMessage, std::function<void()> onLog, Done onDone);
  ~TManualPlanRun();
  TManualPlanRun(const TManualPlanRun&) = delete;
  TManualPlanRun& operator=(const TManualPlanRun&) = delete;

 private:
  void run();

  TBkupPlan plan_;
  std::string commitMessage_;
  std::function<void()> onLog_;
  Done onDone_;
  std::thread thread_;  // last: starts once everything above is set
};
