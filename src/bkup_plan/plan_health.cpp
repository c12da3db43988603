/*
 * Rates backup plans by their last result, their age and their folder, and turns the rating into
 * texts for the grid and the icon's hint. CheckPlansHealth() probes each plan's folder, passes the
 * answer to PlanHealth() and keeps the worst state as the overall one.
 */
#include "bkup_plan/plan_health.h"

#include <algorithm>

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "platform/file_ops.h"

THealthState PlanHealth(const TBkupPlan& plan, TDateTime now, bool folderExists) {
  if (!folderExists) return hsDisabled;
  switch (plan.last_exec_result) {
    case erFailed:
      return hsFailed;
    // Times count in days, so the limit is 36 / 24 = 1.5, and a success exactly that old is still
    // hsOk.
    case erSucceeded:
      // A success older than a day and a half always has a planned time
      // after it, so its age alone tells. A success in the future (the clock
      // was set back) counts as recent.
      return now - plan.last_exec_time <= HealthMaxSuccessAgeHours / 24 ? hsOk : hsStale;
    case erNotExecuted:
    default:
      // With a planned time of 02:00, a plan that never ran is hsOk at 01:00 and hsStale from
      // 02:00 on.
      return DateOf(now) + TimeOf(plan.bkup_time) <= now ? hsStale : hsOk;
  }
}

std::string HealthResultText(const TBkupPlan& plan, THealthState state) {
  switch (state) {
    case hsDisabled:
      return std::string(DisabledResultText);
    case hsStale:
      return std::string(StaleResultText);
    case hsFailed:
    case hsOk:
      break;
  }
  return plan.ResultText();
}

std::string_view HealthAlarmText(THealthState state) {
  switch (state) {
    case hsFailed:
      return "备份失败";
    case hsStale:
      return StaleResultText;
    case hsOk:
    case hsDisabled:
      break;
  }
  return {};
}

TFolderCheck ProbeFolder(const std::string& path) {
  TFolderCheck check;
  std::string error;
  if (!platform::probeDirectory(path, check.exists, &error)) {
    // Cleared so that a result with an error never also claims that the folder exists.
    check.exists = false;
    check.error = "cannot tell whether folder \"" + path + "\" exists: " + error;
  }
  return check;
}

THealthReport CheckPlansHealth(const TBkupPlans& plans, TDateTime now, const TFolderProbe& probe) {
  THealthReport report;
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    const TFolderCheck folder = probe(plan.bkup_path);
    TPlanHealth health;
    health.folderError = folder.error;
    // A failed probe counts as present; otherwise it would show as hsDisabled and hide a failed or
    // overdue backup.
    health.state = PlanHealth(plan, now, folder.exists || !folder.error.empty());
    report.overall = std::max(report.overall, health.state);
    report.plans.push_back(std::move(health));
  }
  return report;
}
