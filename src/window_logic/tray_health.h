#pragma once

#include <string>

#include "app_def/date_time.h"
#include "bkup_plan/failure_notices.h"
#include "bkup_plan/plan_health.h"

class IMainView;
class TBkupPlans;
class TdmLocalDB;

// The notification-area icon's share of the plans' health: the icon follows
// the overall state (set only when it changes: setting an icon makes the
// notification area redraw it), and each failed run is told once through a
// bubble. Failures present at the first update are taken as known: the
// badge shows them, no bubble repeats them at every start.
class TTrayHealth {
 public:
  void Update(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now, IMainView& view);
  // The same with the plans' health already checked (the grid shows it too).
  void Update(const TBkupPlans& plans, const THealthReport& health, const TdmLocalDB& store, IMainView& view);
  THealthState Overall() const { return overall_; }

  // The icon's hint: the title hint, then one line "user：备份失败" or
  // "user：逾期未备份" per plan that calls for someone to look.
  static std::string Hint(const TBkupPlans& plans, const THealthReport& health);

  // The bubble's texts for a failed run.
  static std::string NoticeTitle(const TFailureNotice& notice);
  static std::string NoticeText(const TFailureNotice& notice);

 private:
  TFailureNotices notices_;
  bool seeded_ = false;
  THealthState overall_ = hsOk;
  std::string hint_;  // as set last; the controller sets the title hint first
};
