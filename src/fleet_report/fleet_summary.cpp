/*
 * Turns the flat rows of the report table into one record per computer and OS user, gives each a
 * single verdict, and counts verdicts and builds. SummarizeFleet groups first, judges second and
 * sorts last; ProblemPlans and LastSuccess work on the plans a record has gathered. The current
 * time comes in with the table, not from a local clock.
 */
#include "fleet_report/fleet_summary.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "bkup_plan/plan_health.h"

namespace {

// The stored state as a health state; anything else counts as failed.
THealthState storedState(const std::string& state) {
  // A name's position is taken as its enum value, so the name list and THealthState must keep the
  // same order.
  for (size_t i = 0; i < HealthStateNames.size(); ++i)
    if (HealthStateNames[i] == state) return static_cast<THealthState>(i);
  return hsFailed;
}

}  // namespace

std::vector<const TFleetRow*> TFleetComputer::ProblemPlans() const {
  // The pointers lead into this object's own plans and dangle once that vector reallocates or is
  // destroyed.
  std::vector<const TFleetRow*> found;
  for (const TFleetRow& plan : plans)
    if (IsHealthAlarm(storedState(plan.state))) found.push_back(&plan);
  return found;
}

std::string TFleetComputer::LastSuccess() const {
  std::string newest;
  // Comparing text finds the latest time because ReadFleetTable formats times year first and
  // zero-padded; "" sorts below them all.
  for (const TFleetRow& plan : plans) newest = std::max(newest, plan.lastSuccess);
  return newest;
}

TFleetSummary SummarizeFleet(const TFleetTable& table, double silentHours) {
  TFleetSummary summary;
  summary.serverNow = table.serverNow;
  summary.silentHours = silentHours;

  std::map<std::pair<std::string, std::string>, TFleetComputer> byName;
  for (const TFleetRow& row : table.rows) {
    TFleetComputer& computer = byName[{row.computerName, row.osUser}];
    computer.computerName = row.computerName;
    computer.osUser = row.osUser;
    // One report writes all rows of a computer; the newest row tells its build.
    if (computer.plans.empty() || row.receivedAt >= computer.lastReport) {
      computer.version = row.version;
      computer.platform = row.platform;
      computer.lastReport = row.receivedAt;
    }
    computer.plans.push_back(row);
  }

  // 48 hours give 172800 seconds; a report exactly that old still passes, one second more makes
  // the computer silent.
  const double silentSeconds = silentHours * 3600;
  std::map<std::pair<std::string, std::string>, int> versions;
  for (auto& [name, computer] : byName) {
    THealthState worst = hsOk;
    for (const TFleetRow& plan : computer.plans) worst = std::max(worst, storedState(plan.state));
    if (static_cast<double>(summary.serverNow - computer.lastReport) > silentSeconds) {
      computer.problem = TFleetProblem::Silent;
      ++summary.silent;
    } else if (worst == hsFailed) {
      computer.problem = TFleetProblem::Failed;
      ++summary.failed;
    } else if (worst == hsStale) {
      computer.problem = TFleetProblem::Stale;
      ++summary.stale;
    } else {
      ++summary.ok;
    }
    ++versions[{computer.version, computer.platform}];
    // Moved only after its build is counted above, which still needs the version and platform
    // strings.
    summary.computers.push_back(std::move(computer));
  }
  summary.total = static_cast<int>(summary.computers.size());

  // Problems first; the enum's order puts silent before failed before stale.
  const auto rank = [](const TFleetComputer& c) {
    // None is 0 and would lead the list, so it ranks 99, behind Silent 1, Failed 2 and Stale 3.
    return c.problem == TFleetProblem::None ? 99 : static_cast<int>(c.problem);
  };
  // Stable, so each group keeps the name order of the map.
  std::stable_sort(summary.computers.begin(), summary.computers.end(),
                   [&](const TFleetComputer& a, const TFleetComputer& b) { return rank(a) < rank(b); });

  for (const auto& [build, count] : versions) summary.versions.push_back({build.first, build.second, count});
  // Version strings compare byte by byte; the newest first.
  std::stable_sort(summary.versions.begin(), summary.versions.end(),
                   [](const TFleetVersionCount& a, const TFleetVersionCount& b) {
                     // Swapping a and b for the version alone makes it descend while the platform
                     // ascends.
                     return std::tie(b.version, a.platform) < std::tie(a.version, b.platform);
                   });
  return summary;
}
