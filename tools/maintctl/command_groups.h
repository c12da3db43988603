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
};

const std::vector<CommandGroup>& CommandGroups();

// The groups, each in its own file.
int RunTableCommand(const std::vector<std::string>& args);
int RunPlanCommand(const std::vector<std::string>& args);
int RunLogCommand(const std::vector<std::string>& args);
int RunIpcCommand(const std::vector<std::string>& args);

}  // namespace maintctl
