#include "window_logic/plan_rows.h"

#include <string>

#include "app_def/date_time.h"
#include "bkup_plan/bkup_plan.h"

std::vector<TPlanRow> PlanRows(const TBkupPlans* plans, const THealthReport* health) {
  std::vector<TPlanRow> rows;
  const int count = plans != nullptr ? plans->Count() : 0;
  THealthReport own;
  if (health == nullptr && count > 0) {
    own = CheckPlansHealth(*plans, NowLocal());
    health = &own;
  }
  for (int i = 0; i < count; ++i) {
    const TBkupPlan& plan = plans->Items(i);
    TPlanRow row;
    row.planIndex = i;
    row.number = std::to_string(i + 1);
    row.user = plan.user_name;
    row.plannedTime = FormatDateTime("hh:nn", plan.bkup_time);
    row.lastRun = plan.LastExecTimeText();
    // The state every view and maintctl status tell, not the bare result: a
    // plan that never ran past its time is overdue, not just "not run yet".
    row.health = health->plans.at(static_cast<size_t>(i)).state;
    row.result = HealthResultText(plan, row.health);
    row.resultFailed = row.health == hsFailed;
    row.folder = plan.bkup_path;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    TPlanRow empty;
    empty.folder = NoPlansHint;
    rows.push_back(std::move(empty));
  }
  return rows;
}
