// maintctl: administration of the maintenance daemon's local data.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "cli_args.h"
#include "command_groups.h"

namespace {

void printGroupUsage(FILE* out, const maintctl::CommandGroup& group) {
  const std::string usage = group.usage;
  for (size_t start = 0;;) {
    const size_t end = usage.find('\n', start);
    std::fprintf(out, "  %s\n", usage.substr(start, end - start).c_str());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

void printUsage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const auto& group : maintctl::CommandGroups()) printGroupUsage(out, group);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printUsage(args.empty() ? stderr : stdout);
    return args.empty() ? 1 : 0;
  }
  if (args[0] == "--version") {
    std::printf("maintctl %.*s (%.*s)\n", static_cast<int>(BuildVersion.size()), BuildVersion.data(),
                static_cast<int>(TargetPlatform.size()), TargetPlatform.data());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  for (const auto& group : maintctl::CommandGroups()) {
    if (args[0] != group.name) continue;
    try {
      return group.run(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const maintctl::UsageError& e) {
      std::fprintf(stderr, "maintctl: %s\n", e.what());
      std::fprintf(stderr, "usage:\n");
      printGroupUsage(stderr, group);
      return group.errorStatus;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "maintctl: %s\n", e.what());
      return group.errorStatus;
    }
  }
  std::fprintf(stderr, "maintctl: unknown command \"%s\"\n", args[0].c_str());
  printUsage(stderr);
  return 1;
}
