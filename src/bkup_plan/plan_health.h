#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_def/date_time.h"

class TBkupPlan;
class TBkupPlans;

// How a plan's backups are doing, ordered from good to bad: the overall
// state of several plans is the worst of theirs.
//   hsOk        the last run succeeded within HealthMaxSuccessAgeHours, or the
//               plan never ran and its first planned time has not come yet
//   hsDisabled  its folder does not exist, so nothing can be backed up
//   hsStale     it never ran although its planned time of today has passed,
//               or its last success is older than HealthMaxSuccessAgeHours
//   hsFailed    its last run failed
// Disabled plans are shown but raise no alarm.
enum THealthState { hsOk = 0, hsDisabled = 1, hsStale = 2, hsFailed = 3 };

// The names tools print and machines read.
inline constexpr std::array<std::string_view, 4> HealthStateNames = {"ok", "disabled", "stale", "failed"};

// A daily plan whose last success is older than this missed at least one
// planned time (a day and a half leaves half a day for a late run).
inline constexpr double HealthMaxSuccessAgeHours = 36;

// True for the states that call for someone to look.
inline bool IsHealthAlarm(THealthState state) {
  return state == hsStale || state == hsFailed;
}

// What the window's grid shows in its result column for a plan in a state:
// "失败", DisabledResultText, StaleResultText, else the result's own name
// ("成功", "尚未执行").
inline constexpr std::string_view DisabledResultText = "目录不存在";
inline constexpr std::string_view StaleResultText = "逾期未备份";
std::string HealthResultText(const TBkupPlan& plan, THealthState state);
// What the notification-area icon's hint says of a plan that calls for
// someone to look: "备份失败" or "逾期未备份"; "" for the other states.
std::string_view HealthAlarmText(THealthState state);

// The rule for one plan at the local time now, given whether its folder exists.
THealthState PlanHealth(const TBkupPlan& plan, TDateTime now, bool folderExists);

// Whether a plan's folder exists. error is set (and exists is false) when
// that cannot be told.
struct TFolderCheck {
  bool exists = false;
  std::string error;
};
using TFolderProbe = std::function<TFolderCheck(const std::string& path)>;
// The computer's own folders.
TFolderCheck ProbeFolder(const std::string& path);

struct TPlanHealth {
  THealthState state = hsOk;
  // Why the folder could not be probed; the state then counts the folder as
  // present, so the plan's runs tell what is wrong with it.
  std::string folderError;
};

struct THealthReport {
  std::vector<TPlanHealth> plans;  // in the order of the plan list
  THealthState overall = hsOk;     // the worst of plans; hsOk without plans
};

// The state of every plan of the list and the overall state.
THealthReport CheckPlansHealth(const TBkupPlans& plans, TDateTime now,
                               const TFolderProbe& probe = ProbeFolder);
