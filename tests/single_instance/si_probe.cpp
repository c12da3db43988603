// A stand-in program for process tests of the single-instance guard:
//   si_probe <exchange dir> <executable name> [arguments...]
// The first instance prints "first", then serves requests every 20 ms and
// prints each received command line as "params <item>|<item>|..." until
// SIGTERM or SIGINT, after which it cleans up like the daemon and exits 0.
// A later instance prints its role ("second" or "no-answer"), hands over
// its arguments (item 0 is "probe") and exits 0. When the lock file cannot be
// taken it prints "error <reason>" and exits 5.
//   si_probe --exe-path GO_FILE
// waits until GO_FILE exists, then prints the program's own path as the
// platform first resolves it.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "single_instance/single_instance.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--exe-path") {
    for (int i = 0; i < 1000 && !platform::fileExists(argv[2]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("%s\n", platform::executablePath().c_str());
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: si_probe <dir> <name> [args...]\n");
    return 2;
  }
  platform::TerminationRequests termination;
  if (!termination.install()) return 3;
  TSingleInstanceGuard guard(argv[1], argv[2]);
  TInstanceRole role;
  try {
    role = guard.Start();
  } catch (const ESingleInstanceError& e) {
    std::printf("error %s\n", e.what());
    return 5;
  }
  if (role != TInstanceRole::First) {
    std::printf("%s\n", role == TInstanceRole::Second ? "second" : "no-answer");
    std::fflush(stdout);
    std::vector<std::string> items{"probe"};
    for (int i = 3; i < argc; ++i) items.emplace_back(argv[i]);
    return guard.PostParameters(items) ? 0 : 4;
  }
  guard.SetParametersHandler([](const std::vector<std::string>& items) {
    std::string line = "params ";
    for (size_t i = 0; i < items.size(); ++i) line += (i ? "|" : "") + items[i];
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::printf("first\n");
  std::fflush(stdout);
  while (!termination.takeRequest()) {
    guard.CheckMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
