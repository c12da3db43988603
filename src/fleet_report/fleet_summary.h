#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fleet_report/fleet_table.h"

// Why a computer needs someone to look at it. A computer silent for longer
// than the limit counts as silent whatever its last rows said (they are
// old news); otherwise the worst state of its plans decides.
enum class TFleetProblem { None, Silent, Failed, Stale };
inline constexpr const char* FleetProblemNames[] = {"ok", "silent", "failed", "stale"};

// One reporting daemon: a computer and the OS user it runs for.
struct TFleetComputer {
  std::string computerName;
  std::string osUser;
  std::string version;
  std::string platform;
  int64_t lastReport = 0;  // Unix seconds, server clock: its newest row
  TFleetProblem problem = TFleetProblem::None;
  std::vector<TFleetRow> plans;  // its rows, in plan order (one without plan_no: none)
  // The plans behind a failed or stale computer, in plan order.
  std::vector<const TFleetRow*> ProblemPlans() const;
  // The newest last success of its plans; "" when none is known.
  std::string LastSuccess() const;
};

struct TFleetVersionCount {
  std::string version;
  std::string platform;
  int computers = 0;
};

struct TFleetSummary {
  int64_t serverNow = 0;
  double silentHours = 0;
  // Problem computers first (silent, failed, stale), then the others; by
  // name within each group.
  std::vector<TFleetComputer> computers;
  int total = 0, ok = 0, failed = 0, stale = 0, silent = 0;
  // Computers per build, newest version first.
  std::vector<TFleetVersionCount> versions;

  int Problems() const { return failed + stale + silent; }
};

inline constexpr double DefaultSilentHours = 48;

// The fleet as an administrator reads it. A state the daemons do not write
// (a forged or damaged row) counts as failed.
TFleetSummary SummarizeFleet(const TFleetTable& table, double silentHours = DefaultSilentHours);
