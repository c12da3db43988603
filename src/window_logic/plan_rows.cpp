#include "window_logic/plan_rows.h"

#include <string>

#include "app_def/date_time.h"
#include "bkup_plan/bkup_plan.h"

std::vector<TPlanRow> PlanRows(const TBkupPlans* plans) {
  std::vector<TPlanRow> rows;
  const int count = plans != nullptr ? plans->Count() : 0;
  for (int i = 0; i < count; ++i) {
    const TBkupPlan& plan = plans->Items(i);
    TPlanRow row;
    row.planIndex = i;
    row.number = std::to_string(i + 1);
    row.user = plan.user_name;
    row.plannedTime = FormatDateTime("hh:nn", plan.bkup_time);
    row.lastRun = plan.LastExecTimeText();
    row.result = plan.ResultText();
    // A failed run is the one thing in the grid that asks for attention.
    row.resultFailed = plan.last_exec_result == erFailed;
    row.folder = plan.bkup_path;
    rows.push_back(std::move(row));
  }
  if (rows.empty()) {
    TPlanRow empty;
    empty.number = "1";
    rows.push_back(std::move(empty));
  }
  return rows;
}
