// Wake-ups and CPU time of the idle daemon: the real maintd (offscreen
// platform, private TEMP, XDG_DATA_HOME and runtime folder, an empty plan
// table) is left alone for a while, then measured over 20 s:
//   - wake-ups per second: the context switches of all its threads, from
//     /proc/<pid>/task/*/status: voluntary ones (each sleep that ended) and
//     involuntary ones (preempted while running, which depends on the load
//     of the machine);
//   - CPU: user plus system time, from /proc/<pid>/stat, as a share of one
//     core;
//   - wake-ups per second of each thread, to tell who wakes.
// Prints the figures; asserts nothing.
//
//   bench_idle                       the Qt build (MAINTD)
//   bench_idle --wine PATH.exe       the Windows build under wine: the
//                                    program's threads are threads of a
//                                    Linux process, measured the same way
//                                    (wine's own threads of that process
//                                    included); it runs in the wine prefix
//                                    of WINEPREFIX, with its TEMP.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"

using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

struct Switches {
  long long voluntary = 0;
  long long involuntary = 0;
};

// Context switches of every thread of pid, by thread id and name.
std::map<std::string, Switches> switchesByThread(pid_t pid) {
  std::map<std::string, Switches> result;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string key, name;
    Switches switches;
    while (in >> key) {
      if (key == "Name:") {
        in >> name;
      } else if (key == "voluntary_ctxt_switches:") {
        in >> switches.voluntary;
      } else if (key == "nonvoluntary_ctxt_switches:") {
        in >> switches.involuntary;
      }
      in.ignore(1 << 12, '\n');
    }
    result[task.path().filename().string() + " " + name] = switches;
  }
  return result;
}

// utime + stime of pid in clock ticks.
long long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces: the fields count from its end.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

bool waitForReady(const std::string& log) {
  // Up to 10 s for the Qt build, more for a wine that starts its prefix.
  for (int i = 0; i < 30000; ++i) {
    std::ifstream in(log);
    std::string name;
    while (in >> name)
      if (name == "ready") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The process whose command line names program: the child itself when it
// does (wine's loader keeps its process), else the first other one.
pid_t processRunning(pid_t child, const std::string& program) {
  const auto names = [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(program) != std::string::npos;
  };
  if (names(child)) return child;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos && names(std::stoi(name)))
      return std::stoi(name);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool underWine = argc == 3 && std::string(argv[1]) == "--wine";
  const std::string program = underWine ? std::filesystem::absolute(argv[2]).string() : MAINTD;
  std::printf("maintd: %s%s\n", program.c_str(), underWine ? " (under wine)" : "");
  TempDir root;
  for (const char* dir : {"temp", "data", "run"}) std::filesystem::create_directory(root.path() / dir);
  std::filesystem::permissions(root.path() / "run", std::filesystem::perms::owner_all);
  const std::string log = root.file("events.log");
  std::string windowsLog = "Z:" + log;
  std::replace(windowsLog.begin(), windowsLog.end(), '/', '\\');
  ChildProcess daemon = underWine ? ChildProcess("/usr/bin/wine", {program},
                                                 {{"MAINTD_EVENT_LOG", windowsLog}, {"WINEDEBUG", "-all"}})
                                  : ChildProcess(MAINTD, {},
                                                 {{"TEMP", root.file("temp")},
                                                  {"TMP", ""},
                                                  {"XDG_DATA_HOME", root.file("data")},
                                                  {"XDG_RUNTIME_DIR", root.file("run")},
                                                  {"QT_QPA_PLATFORM", "offscreen"},
                                                  {"MAINTD_EVENT_LOG", log}});
  if (!waitForReady(log)) {
    std::fprintf(stderr, "maintd did not become ready\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up settles
  const pid_t pid =
      underWine ? processRunning(daemon.pid(), program.substr(program.rfind('/') + 1)) : daemon.pid();
  if (pid < 0) {
    std::fprintf(stderr, "the program's process was not found\n");
    return 1;
  }

  constexpr int kSeconds = 20;
  const auto before = switchesByThread(pid);
  const long long cpuBefore = cpuTicks(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto after = switchesByThread(pid);
  const long long cpuAfter = cpuTicks(pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  Switches total;
  std::printf("%-24s %12s %12s  (per second)\n", "thread", "voluntary", "involuntary");
  for (const auto& [thread, count] : after) {
    const auto old = before.find(thread);
    const Switches start = old == before.end() ? Switches{} : old->second;
    const Switches delta{count.voluntary - start.voluntary, count.involuntary - start.involuntary};
    total.voluntary += delta.voluntary;
    total.involuntary += delta.involuntary;
    std::printf("%-24s %12.1f %12.1f\n", thread.c_str(), static_cast<double>(delta.voluntary) / seconds,
                static_cast<double>(delta.involuntary) / seconds);
  }
  const double cpuShare = 100.0 * static_cast<double>(cpuAfter - cpuBefore) /
                          static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::printf(
      "idle over %.1f s: %.1f wake-ups/s (%.1f voluntary + %.1f involuntary), CPU %.3f %% of one core\n",
      seconds, static_cast<double>(total.voluntary + total.involuntary) / seconds,
      static_cast<double>(total.voluntary) / seconds, static_cast<double>(total.involuntary) / seconds,
      cpuShare);

  if (underWine) ::kill(pid, SIGKILL);  // wine's process ends without its clean-up either way
  daemon.signal(SIGTERM);
  daemon.wait();
  return 0;
}
