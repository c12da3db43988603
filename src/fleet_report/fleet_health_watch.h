#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bkup_plan/plan_health.h"

// Tells when the health of the plans changed since the last look: a plan's
// state, or a plan added or removed. The first look is no change (the
// report at start covers it). Used by one thread.
class TFleetHealthWatch {
 public:
  bool Changed(const TBkupPlans& plans, const THealthReport& health);

 private:
  using Seen = std::vector<std::tuple<std::string, std::string, THealthState>>;
  std::optional<Seen> seen_;
};
