#pragma once

#include <string>
#include <vector>

namespace maintctl {

// One group of subcommands ("table", "plan", ...): run gets the arguments
// after the group name and returns the exit status; errors are thrown.
struct CommandGroup {
  const char* name;
  const char* usage;  // one or more lines, each "maintctl <group> ..."
  int (*run)(const std::vector<std::string>& args);
  // The exit status when run throws (a wrong command line included).
  int errorStatus = 1;
};

const std::vector<CommandGroup>& CommandGroups();

// The groups, each in its own file.
int RunTableCommand(const std::vector<std::string>& args);
int RunPlanCommand(const std::vector<std::string>& args);
int RunLogCommand(const std::vector<std::string>& args);
int RunIpcCommand(const std::vector<std::string>& args);
int RunStatusCommand(const std::vector<std::string>& args);
int RunAutostartCommand(const std::vector<std::string>& args);
// Exit status 1 from "upgrade status" when an upgrade is unconfirmed.
int RunUpgradeCommand(const std::vector<std::string>& args);
// maintctl lib: its subcommands are in lib_commands.h.
int RunLibCommand(const std::vector<std::string>& args);

// Exit statuses of "status", in the sense monitoring systems give them.
inline constexpr int StatusAllOk = 0;
inline constexpr int StatusAlarm = 1;       // a plan is stale or failed
inline constexpr int StatusUnreadable = 2;  // the state cannot be read
inline constexpr int StatusNoPlan = 3;
// maintctl fleet: exit statuses as "status" (StatusUnreadable when the
// report table cannot be read).
int RunFleetCommand(const std::vector<std::string>& args);

}  // namespace maintctl
