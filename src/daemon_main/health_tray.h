#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>

#include "app_def/date_time.h"
#include "bkup_plan/failure_notices.h"
#include "bkup_plan/plan_health.h"

class QSystemTrayIcon;
class TBkupPlans;
class TdmLocalDB;

// The program's icon for an overall health state: the plain icon while
// nothing calls for attention, with a badge for stale (amber) or failed
// (red) plans.
QIcon HealthIcon(THealthState overall);

// The notification-area icon's share of the plans' health: the icon follows
// the overall state, and each failed run is told once through notify (a
// bubble). Failures present at the first update are taken as known: the
// badge shows them, no bubble repeats them at every start.
class THealthTray {
 public:
  using Notify = std::function<void(const QString& title, const QString& text)>;

  // icon must outlive this object.
  THealthTray(QSystemTrayIcon& icon, Notify notify);

  void Update(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now);
  THealthState Overall() const { return overall_; }

  // The bubble's texts for a failed run.
  static QString NoticeTitle(const TFailureNotice& notice);
  static QString NoticeText(const TFailureNotice& notice);

 private:
  QSystemTrayIcon& icon_;
  Notify notify_;
  TFailureNotices notices_;
  bool seeded_ = false;
  THealthState overall_ = hsOk;
};
