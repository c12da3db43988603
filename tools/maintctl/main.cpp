// maintctl: administration of the maintenance daemon's local data.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"
#include "platform/console.h"

namespace {

// Prints the usage line by line to indent each one. For "a\nb" the first pass prints "a" and moves
// start to 2; the second finds no line end, prints the rest and stops.
void printGroupUsage(FILE* out, const maintctl::CommandGroup& group) {
  const std::string usage = group.usage;
  for (size_t start = 0;;) {
    const size_t end = usage.find('\n', start);
    // Without a further line end, end is npos and the length is far too large; substr then cuts it
    // at the end of the text.
    platform::writeText(out, "  " + usage.substr(start, end - start) + "\n");
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void printUsage(FILE* out) {
  platform::writeText(out, "usage:\n");
  for (const auto& group : maintctl::CommandGroups()) printGroupUsage(out, group);
}

}  // namespace

// Answers help and version itself and hands everything else to a group from the table. Errors of a
// handler are turned into messages and exit statuses here.
int main(int argc, char** argv) {
  std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // Help that was asked for goes to stdout with status 0; a call without arguments is a mistake
    // and gets the same text on stderr with 1.
    printUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  if (args[0] == "--version") {
    const bool written = platform::writeText(
        stdout, "maintctl " + std::string(BuildVersion) + " (" + std::string(TargetPlatform) + ")\n");
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const auto& group : maintctl::CommandGroups()) {
    if (args[0] != group.name) continue;
    // UsageError derives from std::runtime_error, so its handler must come first; otherwise the
    // usage would not be shown.
    try {
      return group.run(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const maintctl::UsageError& e) {
      platform::writeText(stderr, std::string("maintctl: ") + e.what() + "\nusage:\n");
      printGroupUsage(stderr, group);
      // The group's own status, so a mistyped "fleet" command gives 2 and not the 1 that stands
      // for an alarm.
      return group.errorStatus;
    } catch (const std::exception& e) {
      platform::writeText(stderr, std::string("maintctl: ") + e.what() + "\n");
      return group.errorStatus;
    }
  }
  platform::writeText(stderr, "maintctl: unknown command \"" + args[0] + "\"\n");
  printUsage(stderr);
  return 1;
}
