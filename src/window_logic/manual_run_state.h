#pragma once

#include <memory>

#include "window_logic/manual_plan_run.h"

// The window's manual run from its beginning (the backup thread is being
// stopped) to its end, and what the backup thread does afterwards: while the
// run is active, requests to start or stop the thread only choose whether it
// runs again after the run; it does unless a stop came last.
class TManualRunState {
 public:
  TManualRunState() = default;
  TManualRunState(const TManualRunState&) = delete;
  TManualRunState& operator=(const TManualRunState&) = delete;

  bool Active() const { return active_; }
  // The run begins; the backup thread is wanted after it until a request says otherwise.
  void Begin() {
    active_ = true;
    threadWantedAfter_ = true;
  }
  // The run's thread, held until End().
  void Hold(std::unique_ptr<TManualPlanRun> run) { run_ = std::move(run); }
  // A request to start (true) or stop (false) the backup thread: true when
  // the active run took it as its choice for afterwards.
  bool TakeThreadRequest(bool start) {
    if (active_) threadWantedAfter_ = start;
    return active_;
  }
  // The run ended, or never started: frees its thread (waiting for its end)
  // and tells whether the backup thread is wanted again.
  bool End() {
    run_.reset();
    active_ = false;
    return threadWantedAfter_;
  }

 private:
  bool active_ = false;
  bool threadWantedAfter_ = true;
  std::unique_ptr<TManualPlanRun> run_;  // freeing it waits for the run's end
};
