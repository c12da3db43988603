/*
 * Compares each health report with what the previous update kept and passes the view only the
 * differences. Icon and hint are settled first, then the bubbles. The first call only seeds the
 * notices, so bubbles can appear from the second call on.
 */
#include "window_logic/tray_health.h"

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "window_logic/main_view.h"

void TTrayHealth::Update(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now, IMainView& view) {
  Update(plans, CheckPlansHealth(plans, now), store, view);
}

void TTrayHealth::Update(const TBkupPlans& plans, const THealthReport& health, const TdmLocalDB& store,
                         IMainView& view) {
  // overall_ starts as hsOk, so without the seeded_ test a healthy first report would leave the
  // icon unset.
  if (health.overall != overall_ || !seeded_) view.SetTrayHealth(health.overall);
  overall_ = health.overall;
  std::string hint = Hint(plans, health);
  // On the first update a hint equal to the bare title is skipped, as the controller has already
  // set it.
  if (hint != hint_ && (seeded_ || hint != TrayHint())) view.SetTrayHint(hint);
  hint_ = std::move(hint);
  if (!seeded_) {
    notices_.Seed(plans);
    seeded_ = true;
    return;
  }
  for (const TFailureNotice& notice : notices_.Take(plans, store, &health))
    view.ShowNotification(NoticeTitle(notice), NoticeText(notice));
}

std::string TTrayHealth::Hint(const TBkupPlans& plans, const THealthReport& health) {
  std::string hint = TrayHint();
  for (int i = 0; i < plans.Count(); ++i) {
    const std::string_view alarm = HealthAlarmText(health.plans.at(static_cast<size_t>(i)).state);
    if (!alarm.empty()) hint += "\n" + plans.Items(i).user_name + "：" + std::string(alarm);
  }
  return hint;
}

std::string TTrayHealth::NoticeTitle(const TFailureNotice& notice) {
  return "备份失败：" + notice.user_name;
}

std::string TTrayHealth::NoticeText(const TFailureNotice& notice) {
  std::string text = FormatDateTime("yyyy-mm-dd hh:nn", notice.last_exec_time) + " 执行的备份计划失败";
  if (!notice.reason.empty()) text += "\n" + notice.reason;
  text += "\n备份目录：" + notice.bkup_path;
  return text;
}
