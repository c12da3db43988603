#pragma once

#include <map>
#include <string>
#include <vector>

#include "app_def/date_time.h"
#include "bkup_plan/plan_health.h"

class TBkupPlans;
class TdmLocalDB;

// One failed run to tell the user about.
struct TFailureNotice {
  std::string user_name;
  std::string bkup_path;
  TDateTime last_exec_time = 0;
  std::string reason;  // first line of the run's error record; "" when none is found
};

// Tells each failed run once: a plan's failure is new while its run time
// differs from the one told last for that user. Used by one thread.
class TFailureNotices {
 public:
  // Takes the failures the plans show now as told (they are old news).
  void Seed(const TBkupPlans& plans);
  // The failures not told yet, each with the reason found in store's log;
  // they count as told from now on. With health (of the same plans), a plan
  // counts only while its state is hsFailed: a disabled plan's failed runs
  // raise no alarm.
  std::vector<TFailureNotice> Take(const TBkupPlans& plans, const TdmLocalDB& store,
                                   const THealthReport* health = nullptr);

 private:
  std::map<std::string, TDateTime> told_;  // user name -> run time of the last failure told
};

// The first line of the text of the last error record that user wrote at or
// after since; "" when there is none. Store errors go to the caller.
std::string FailureReason(const TdmLocalDB& store, const std::string& user, TDateTime since);
