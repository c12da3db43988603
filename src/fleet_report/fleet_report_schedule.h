#pragma once

#include <cstdint>
#include <functional>

// When a daemon reports to the fleet table: at once after start, soon after
// an occasion (a finished automatic run, a change of a plan's health), and
// otherwise about every six hours, the period drawn anew each time so that
// a fleet started at the same hour spreads out; never twice within a
// minute. Times are seconds of a monotonic clock. Used by one thread.
class TFleetReportSchedule {
 public:
  static constexpr int64_t MinGapSeconds = 60;
  static constexpr int64_t PeriodSeconds = 6 * 3600;
  // The period is drawn from PeriodSeconds ± SpreadSeconds / 2.
  static constexpr int64_t SpreadSeconds = 3600;

  // draw(upper): a whole number drawn uniformly from 0 to upper.
  explicit TFleetReportSchedule(std::function<int64_t(int64_t upper)> draw);

  // An occasion to report.
  void Request() { requested_ = true; }
  // When the next report is due (any time not after now means now).
  int64_t NextDue() const;
  // A report was tried at now (sent or not: one that failed waits for the
  // next occasion like any other).
  void Tried(int64_t now);

 private:
  std::function<int64_t(int64_t)> draw_;
  bool tried_ = false;
  bool requested_ = true;  // the start is an occasion
  int64_t last_ = 0;
  int64_t period_ = PeriodSeconds;
};

// A whole number drawn uniformly from 0 to upper, from the system's entropy.
int64_t DrawUniform(int64_t upper);
