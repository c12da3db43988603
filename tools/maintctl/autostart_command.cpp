// maintctl autostart enable | disable | status: the per-user entry that
// starts the daemon installed beside this tool when the user logs on.
#include <cstdio>
#include <stdexcept>

#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"
#include "platform/autostart.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace maintctl {

namespace {

// The entry's name: a desktop-entry file "maintd.desktop", a Run value "maintd".
constexpr const char* EntryName = "maintd";

// The daemon beside this tool, with this tool's extension (".exe" on Windows).
std::string installedDaemon() {
  const std::string self = platform::executablePath();
  if (self.empty()) throw std::runtime_error("cannot tell where maintctl is installed");
  const std::string name = platform::fileNameOf(self);
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const std::string daemon = self.substr(0, self.size() - name.size()) + "maintd" + extension;
  if (!platform::fileExists(daemon)) throw std::runtime_error("no daemon \"" + daemon + "\" beside maintctl");
  return daemon;
}

void print(const std::string& text) {
  if (!platform::writeText(stdout, text) || std::fflush(stdout) != 0)
    throw std::runtime_error("cannot write the answer");
}

}  // namespace

int RunAutostartCommand(const std::vector<std::string>& argv) {
  const CliArgs args(argv, {});
  if (args.Positional().empty()) throw UsageError("missing subcommand");
  args.ExpectPositional(1, "subcommand");
  const std::string& command = args.Positional()[0];
  std::string error;
  if (command == "enable") {
    const std::string daemon = installedDaemon();
    if (!platform::enableAutostart(EntryName, std::string(AppTitle), daemon, &error))
      throw std::runtime_error(error);
    print("enabled\t" + daemon + "\t" + platform::autostartLocation(EntryName) + "\n");
    return 0;
  }
  if (command == "disable") {
    if (!platform::disableAutostart(EntryName, &error)) throw std::runtime_error(error);
    print("disabled\t" + platform::autostartLocation(EntryName) + "\n");
    return 0;
  }
  if (command == "status") {
    bool enabled = false;
    std::string started;
    if (!platform::readAutostart(EntryName, enabled, started, &error)) throw std::runtime_error(error);
    print(enabled ? "enabled\t" + started + "\t" + platform::autostartLocation(EntryName) + "\n"
                  : "disabled\t" + platform::autostartLocation(EntryName) + "\n");
    // A script asks "is it there?" by the exit status alone.
    return enabled ? 0 : 1;
  }
  throw UsageError("unknown subcommand \"" + command + "\"");
}

}  // namespace maintctl
