/*
 * Compares each plan's user, folder and state with those of the previous call, position by
 * position, so a mere reordering also counts as a change.
 */
#include "fleet_report/fleet_health_watch.h"

#include "bkup_plan/bkup_plan.h"

bool TFleetHealthWatch::Changed(const TBkupPlans& plans, const THealthReport& health) {
  Seen now;
  for (int i = 0; i < plans.Count() && static_cast<size_t>(i) < health.plans.size(); ++i)
    now.emplace_back(plans.Items(i).user_name, plans.Items(i).bkup_path,
                     health.plans[static_cast<size_t>(i)].state);
  const bool changed = seen_.has_value() && *seen_ != now;
  seen_ = std::move(now);
  return changed;
}
