#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace maintctl {

// One subcommand of "maintctl lib": run gets the arguments from its name on.
struct LibSubcommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

// The table of subcommands, in lib_commands.cpp; each lives in the file of
// its concern (keygen and sign: signing_commands.cpp).
const std::vector<LibSubcommand>& LibSubcommands();

// Library access (lib_commands.cpp).
int RunLibNewest(const std::vector<std::string>& args);
int RunLibPublish(const std::vector<std::string>& args);
int RunLibFetch(const std::vector<std::string>& args);

// The value of --version-num; throws UsageError for anything but a whole number.
int64_t VersionNumArgument(const std::string& text);

}  // namespace maintctl
