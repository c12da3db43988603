/*
 * Runs a plan on a thread that the constructor starts and the destructor joins.
 */
#include "window_logic/manual_plan_run.h"

#include <utility>

TManualPlanRun::TManualPlanRun(TBkupPlan plan, std::string commitMessage, std::function<void()> onLog,
                               Done onDone)
    : plan_(std::move(plan)),
      commitMessage_(std::move(commitMessage)),
      onLog_(std::move(onLog)),
      onDone_(std::move(onDone)),
      thread_([this] { run(); }) {}

TManualPlanRun::~TManualPlanRun() {
  thread_.join();
}

void TManualPlanRun::run() {
  std::exception_ptr error;
  try {
    plan_.Run(commitMessage_, onLog_);
  } catch (...) {
    // An exception escaping the thread's function would end the process through std::terminate, so
    // it is carried to onDone_.
    error = std::current_exception();
  }
  onDone_(error);
}
