/*
 * Turns failed plan results into notices, each run reported once. Seed and Take share told_, which
 * maps a user to the run time last reported; Take skips a failure whose time matches, and
 * otherwise asks FailureReason to search the log for the cause.
 */
#include "bkup_plan/failure_notices.h"

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/dm_localdb.h"

namespace {

// A record written in the same millisecond as the run's start may carry a
// time rounded a little below it.
constexpr double OneMSec = 1.0 / MSecsPerDay;

}  // namespace

void TFailureNotices::Seed(const TBkupPlans& plans) {
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    if (plan.last_exec_result == erFailed) told_[plan.user_name] = plan.last_exec_time;
  }
}

std::vector<TFailureNotice> TFailureNotices::Take(const TBkupPlans& plans, const TdmLocalDB& store,
                                                  const THealthReport* health) {
  std::vector<TFailureNotice> notices;
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    if (plan.last_exec_result != erFailed) continue;
    // Health entries are matched to plans by index, so both must come from the same list. A plan
    // skipped here is not marked as told and can still be reported later.
    if (health != nullptr && health->plans.at(static_cast<size_t>(i)).state != hsFailed) continue;
    const auto told = told_.find(plan.user_name);
    if (told != told_.end() && told->second == plan.last_exec_time) continue;
    // Marked before the log is read, so a failing lookup does not make the same run appear again.
    told_[plan.user_name] = plan.last_exec_time;
    TFailureNotice notice{plan.user_name, plan.bkup_path, plan.last_exec_time, {}};
    try {
      notice.reason = FailureReason(store, plan.user_name, plan.last_exec_time);
    } catch (const std::exception&) {
      // The failure is told without its reason rather than not at all.
    }
    notices.push_back(std::move(notice));
  }
  return notices;
}

std::string FailureReason(const TdmLocalDB& store, const std::string& user, TDateTime since) {
  const std::unique_ptr<TMemTable> log = store.LogTable();
  store.OpenTable(*log);
  std::string text;
  for (log->First(); !log->Eof(); log->Next()) {
    if (log->FieldAsInteger("log_level") != llError || log->FieldAsString("user_name") != user) continue;
    if (log->FieldAsDateTime("rec_time") < since - OneMSec) continue;
    // No break here: a later match overwrites an earlier one, leaving the last in table order.
    text = log->FieldAsString("log_text");
  }
  log->Close();
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}
