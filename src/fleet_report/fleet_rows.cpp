/*
 * Turns the plan list into the rows of a report. Health is computed once for all plans, and the
 * log is scanned once for successes, which are then looked up by user name. Local times become UTC
 * text and long texts are cut to their column size on the way. Trouble reading the log costs only
 * the details drawn from it, not the rows.
 */
#include "fleet_report/fleet_rows.h"

#include <map>
#include <memory>

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/failure_notices.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/mem_table.h"
#include "platform/computer_identity.h"
#include "platform/paths.h"

namespace {

// The offset is what local time is ahead of UTC: with 28800, 08:00 local becomes 00:00.
std::string utcText(TDateTime local, int64_t utcOffsetSeconds) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss",
                        local - static_cast<double>(utcOffsetSeconds) / static_cast<double>(SecsPerDay));
}

// Local time of each user's last run that ended in success, from the log.
std::map<std::string, TDateTime> lastSuccesses(const TdmLocalDB& store) {
  std::map<std::string, TDateTime> found;
  const std::unique_ptr<TMemTable> log = store.LogTable();
  store.OpenTable(*log);
  for (log->First(); !log->Eof(); log->Next()) {
    if (log->FieldAsInteger("log_level") != llSucc) continue;
    const std::string text = log->FieldAsString("log_text");
    // Other success records do not mark the end of a run, so only these two texts count.
    if (text != PlanDoneText && text != NothingToBackUpText) continue;
    // A later record overwrites an earlier one of the same user, so the last in table order wins.
    found[log->FieldAsString("user_name")] = log->FieldAsDateTime("rec_time");
  }
  log->Close();
  return found;
}

}  // namespace

TFleetIdentity OwnFleetIdentity() {
  std::string name = platform::environmentVariable("MAINTD_COMPUTER_NAME");
  if (name.empty()) name = platform::computerName();
  return {CutUtf8(name, FleetNameBytes), CutUtf8(platform::osUserName(), FleetNameBytes),
          std::string(BuildVersion), std::string(TargetPlatform)};
}

std::string CutUtf8(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // This is the index of the first byte dropped. Cutting two three-byte characters to 4 bytes
  // starts at 4, a continuation byte, and steps back to 3, keeping one whole character.
  size_t end = maxBytes;
  // Back to the first byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::vector<TFleetPlanRow> FleetPlanRows(const TBkupPlans& plans, const TdmLocalDB& store, TDateTime now,
                                         int64_t utcOffsetSeconds, const TFolderProbe& probe) {
  std::vector<TFleetPlanRow> rows;
  if (plans.Count() == 0) {
    rows.push_back({0, "", "", hsOk, "", FleetResultNames[erNotExecuted], "", ""});
    return rows;
  }
  const THealthReport health = CheckPlansHealth(plans, now, probe);
  std::map<std::string, TDateTime> successes;
  try {
    successes = lastSuccesses(store);
  } catch (const std::exception&) {
    // Reported without the log's details rather than not at all.
  }
  for (int i = 0; i < plans.Count(); ++i) {
    const TBkupPlan& plan = plans.Items(i);
    TFleetPlanRow row;
    row.planNo = i + 1;
    row.planUser = CutUtf8(plan.user_name, FleetPlanUserBytes);
    row.folder = CutUtf8(plan.bkup_path, FleetFolderBytes);
    row.state = health.plans[static_cast<size_t>(i)].state;
    const bool ran = plan.last_exec_result != erNotExecuted && IsValidDateTime(plan.last_exec_time);
    if (ran) row.lastRun = utcText(plan.last_exec_time, utcOffsetSeconds);
    // Indexed by the result's enumerator, so the names must keep the enum's order.
    row.lastResult = FleetResultNames[plan.last_exec_result];
    // A successful last run is itself the last success; otherwise the log's entry for the user
    // serves, and without one the field stays empty.
    if (plan.last_exec_result == erSucceeded && ran) {
      row.lastSuccess = row.lastRun;
    } else if (const auto success = successes.find(plan.user_name); success != successes.end()) {
      row.lastSuccess = utcText(success->second, utcOffsetSeconds);
    }
    if (plan.last_exec_result == erFailed) {
      // Caught per plan, so an unreadable reason leaves this error empty and the row is still
      // reported.
      try {
        row.lastError = CutUtf8(FailureReason(store, plan.user_name, plan.last_exec_time), FleetErrorBytes);
      } catch (const std::exception&) {
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}
