#include "window_logic/tray_health.h"

#include "bkup_plan/bkup_plan.h"
#include "window_logic/main_view.h"

void TTrayHealth::Update(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now, IMainView& view) {
  const THealthState overall = CheckPlansHealth(plans, now).overall;
  if (overall != overall_ || !seeded_) view.SetTrayHealth(overall);
  overall_ = overall;
  if (!seeded_) {
    notices_.Seed(plans);
    seeded_ = true;
    return;
  }
  for (const TFailureNotice& notice : notices_.Take(plans, store))
    view.ShowNotification(NoticeTitle(notice), NoticeText(notice));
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
