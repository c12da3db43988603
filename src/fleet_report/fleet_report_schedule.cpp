/*
 * Derives the next due time from the last attempt, a pending request and the drawn period.
 */
#include "fleet_report/fleet_report_schedule.h"

#include <limits>
#include <random>
#include <utility>

TFleetReportSchedule::TFleetReportSchedule(std::function<int64_t(int64_t)> draw) : draw_(std::move(draw)) {}

int64_t TFleetReportSchedule::NextDue() const {
  if (!tried_) return std::numeric_limits<int64_t>::min();
  return last_ + (requested_ ? MinGapSeconds : period_);
}

void TFleetReportSchedule::Tried(int64_t now) {
  tried_ = true;
  requested_ = false;
  last_ = now;
  // With the present constants this gives 19800 to 23400 seconds, five and a half to six and a
  // half hours.
  period_ = PeriodSeconds - SpreadSeconds / 2 + draw_(SpreadSeconds);
}

int64_t DrawUniform(int64_t upper) {
  std::random_device seed;
  std::mt19937_64 generator(seed());
  return std::uniform_int_distribution<int64_t>(0, upper)(generator);
}
