#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TdmUpgrader;

namespace maintctl {

class CliArgs;

// One subcommand of "maintctl lib": run gets the arguments from its name on.
struct LibSubcommand {
  const char* name;
  int (*run)(const std::vector<std::string>& args);
};

// The table of subcommands, in lib_commands.cpp; each lives in the file of
// its concern (keygen and sign: signing_commands.cpp).
const std::vector<LibSubcommand>& LibSubcommands();

// The library client as the daemon creates it from the settings file (with
// --data-dir DIR: the one beside DIR), but every refusal is an error: an
// administrator at the command line wants to know why nothing happens.
std::unique_ptr<TdmUpgrader> OpenLibrary(const CliArgs& args);

// Library access (lib_commands.cpp); args start with the subcommand.
int RunLibNewest(const std::vector<std::string>& args);
int RunLibPublish(const std::vector<std::string>& args);
int RunLibFetch(const std::vector<std::string>& args);
// Keys and manifests (signing_commands.cpp).
int RunLibKeygen(const std::vector<std::string>& args);
int RunLibSign(const std::vector<std::string>& args);

// The value of --version-num; throws UsageError for anything but a whole number.
int64_t VersionNumArgument(const std::string& text);

}  // namespace maintctl
