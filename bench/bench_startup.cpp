// Start-up figures of the real daemon (offscreen platform, private TEMP and
// XDG_DATA_HOME):
//   - cold start: from spawning maintd to its message loop running hidden and
//     polling (the "ready" line of MAINTD_EVENT_LOG), median of 10 starts;
//   - resident memory (VmRSS) of a first instance after 5 s idle;
//   - second start: from spawning a second maintd to the first instance's
//     ShowFromOtherInstance (the "shown" line), median of 20 starts.
// Prints the figures; asserts nothing.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Timestamps of the event's lines in the log.
std::vector<long long> eventTimes(const std::string& log, const std::string& event) {
  std::vector<long long> times;
  std::ifstream in(log);
  std::string name;
  long long t = 0;
  while (in >> name >> t)
    if (name == event) times.push_back(t);
  return times;
}

bool waitForCount(const std::string& log, const std::string& event, size_t count, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (eventTimes(log, event).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

long vmRssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = -1;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

void printStats(const char* what, std::vector<long long> ms) {
  std::sort(ms.begin(), ms.end());
  const auto pick = [&](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1) + 0.5)]; };
  std::printf("%-44s n=%zu  median %lld ms  min %lld  p90 %lld  max %lld\n", what, ms.size(), pick(0.5),
              ms.front(), pick(0.9), ms.back());
}

struct Sandbox {
  TempDir root;
  std::string log = root.file("events.log");
  Sandbox() {
    std::filesystem::create_directory(root.path() / "temp");
    std::filesystem::create_directory(root.path() / "data");
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"TEMP", root.file("temp")},
            {"XDG_DATA_HOME", root.file("data")},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"MAINTD_EVENT_LOG", log}};
  }
};

}  // namespace

int main() {
  std::printf("maintd: %s\n", MAINTD);

  std::vector<long long> cold;
  long rss = -1;
  for (int i = 0; i < 10; ++i) {
    Sandbox box;
    const long long t0 = nowMs();
    ChildProcess first(MAINTD, {}, box.env());
    if (!waitForCount(box.log, "ready", 1)) {
      std::fprintf(stderr, "maintd did not become ready\n");
      return 1;
    }
    cold.push_back(eventTimes(box.log, "ready").front() - t0);
    if (i == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      rss = vmRssKb(first.pid());
    }
    first.signal(SIGTERM);
    first.wait();
  }
  printStats("cold start to hidden and polling", cold);
  std::printf("%-44s %ld kB\n", "VmRSS of the first instance after 5 s idle", rss);

  Sandbox box;
  ChildProcess first(MAINTD, {}, box.env());
  if (!waitForCount(box.log, "ready", 1)) return 1;
  std::vector<long long> shown, secondExit;
  for (size_t i = 1; i <= 20; ++i) {
    const long long t0 = nowMs();
    ChildProcess second(MAINTD, {"-admin"}, box.env());
    const int rc = second.wait();
    const long long ended = nowMs();
    if (rc != 0 || !waitForCount(box.log, "shown", i, 5000)) {
      std::fprintf(stderr, "second start %zu failed (exit %d)\n", i, rc);
      return 1;
    }
    shown.push_back(eventTimes(box.log, "shown")[i - 1] - t0);
    secondExit.push_back(ended - t0);
    // Starts by hand are seconds apart; vary the phase against the first
    // instance's 500 ms poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 37 * static_cast<int>(i % 14)));
  }
  printStats("second start -> first instance's window shown", shown);
  printStats("second start -> second process ended", secondExit);
  first.signal(SIGTERM);
  first.wait();
  return 0;
}
