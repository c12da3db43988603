#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app_def/date_time.h"
#include "bkup_plan/plan_health.h"

class TBkupPlans;
class TdmLocalDB;

// Who reports: the computer, the operating-system user the daemon runs as,
// and the daemon's build.
struct TFleetIdentity {
  std::string computerName;
  std::string osUser;
  std::string version;   // BuildVersion
  std::string platform;  // TargetPlatform
};

// This daemon's identity: the computer's name (MAINTD_COMPUTER_NAME when
// set, so that several simulated computers can share one machine), the
// OS user, the running build.
TFleetIdentity OwnFleetIdentity();

// Column sizes of the report table in bytes; longer values are cut at a
// character boundary, never refused.
inline constexpr size_t FleetNameBytes = 64;
inline constexpr size_t FleetPlanUserBytes = 100;
inline constexpr size_t FleetFolderBytes = 500;
inline constexpr size_t FleetErrorBytes = 200;
inline constexpr size_t FleetVersionBytes = 32;
inline constexpr size_t FleetPlatformBytes = 20;

// One plan of this computer as the report holds it.
struct TFleetPlanRow {
  int planNo = 0;  // 1, 2, ... in the order of the plan list; 0 stands for "no plan"
  std::string planUser;
  std::string folder;
  THealthState state = hsOk;
  std::string lastRun;      // UTC "yyyy-mm-dd hh:nn:ss"; "" when it never ran
  std::string lastResult;   // FleetResultNames
  std::string lastSuccess;  // UTC; "" when none is known
  std::string lastError;    // first line of the last run's error; "" when it did not fail
};

// The results as the report table spells them.
inline constexpr const char* FleetResultNames[] = {"not executed", "succeeded", "failed"};

// The rows of this computer's plans at local time now. A computer without
// plans gives one row (plan_no 0, state ok) so that its version and its
// report time still show. Each row's last error and last success come from
// the backup log of store; a log that cannot be read leaves them empty.
std::vector<TFleetPlanRow> FleetPlanRows(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now,
                                         int64_t utcOffsetSeconds, const TFolderProbe& probe = ProbeFolder);

// text cut to at most maxBytes without splitting a UTF-8 character.
std::string CutUtf8(std::string text, size_t maxBytes);
