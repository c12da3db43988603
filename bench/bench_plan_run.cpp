// A plan run with a change (add, status, commit, push to a local bare remote)
// next to its floor: the same three git commands, each through the login
// shell as the plan run starts them ("bash --login -c", git's settings in the
// environment), interleaved in the same process. Reported time is the plan
// run; the counters give the floor and the daemon's overhead as a ratio. The
// login shell reads the profile of the user running the benchmark: run it
// with HOME set to an empty folder to measure against a plain account.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell_utils/git_environment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Bash = "/usr/bin/bash";

// Runs command in a plain (not login) bash in folder; true when it exits 0.
bool direct(const std::string& folder, const std::string& command) {
  platform::ProcessRequest request;
  request.program = Bash;
  request.arguments = {"-c", command};
  request.workingDirectory = folder;
  const platform::CapturedRun r = platform::runCaptured(request, std::chrono::minutes(5));
  return r.exited && r.exitStatus == 0;
}

// Runs command as the plan run does, without the daemon around it: a login
// bash in folder with git's settings; true when it exits 0.
bool login(const std::string& folder, const std::string& command) {
  platform::ProcessRequest request;
  request.program = Bash;
  request.arguments = {"--login", "-c", command};
  request.workingDirectory = folder;
  request.environment = GitCommandEnvironment(platform::environmentVariable);
  const platform::CapturedRun r = platform::runCaptured(request, std::chrono::minutes(5));
  return r.exited && r.exitStatus == 0;
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "maintd-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root = pattern;
    if (!direct(root,
                "git init -q --bare -b main remote.git && git init -q -b main work && cd work && "
                "git config user.name Bench && git config user.email bench@example.invalid && "
                "echo first > readme.txt && git add . && git commit -q -m initial && "
                "git remote add origin ../remote.git && git push -q -u origin main"))
      throw std::runtime_error("cannot set up the repositories");
  }
  ~Scratch() { std::filesystem::remove_all(root); }
  std::string work() const { return root + "/work"; }
  std::string data() const { return root + "/data"; }
  void change(int n) const { std::ofstream(work() + "/data.txt") << "change " << n << "\n"; }

  std::string root;
};

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Per iteration, each on a fresh change: the plan run (what the daemon does:
// its five log records, each flushed to disk, its configuration read and the
// three commands) and the floor (the three commands the plan run issues, each
// through "bash --login -c"). ratio = plan / floor.
void BM_PlanRunVsLoginShells(benchmark::State& state) {
  Scratch scratch;
  TdmLocalDB db(scratch.data());
  TBkupPlan plan(db);
  plan.user_name = "bench";
  plan.bkup_path = scratch.work();
  const std::string work = scratch.work();
  const std::string commands[] = {"git add . && git status",
                                  "git commit -m \"" + std::string(AutoBkupCommitMessage) + "\"", "git push"};

  double planS = 0, floorS = 0;
  int n = 0;
  for (auto _ : state) {
    db.EmptyLog();  // each run starts from a short log
    scratch.change(++n);
    auto t = Clock::now();
    plan.Run(AutoBkupCommitMessage);
    const double p = seconds(t);
    if (plan.last_exec_result != erSucceeded) state.SkipWithError("plan run failed");

    scratch.change(++n);
    t = Clock::now();
    bool ok = true;
    for (const std::string& command : commands) ok = ok && login(work, command);
    floorS += seconds(t);
    if (!ok) state.SkipWithError("a command of the floor failed");

    planS += p;
    state.SetIterationTime(p);
  }
  using benchmark::Counter;
  state.counters["plan_ms"] = Counter(planS * 1000, Counter::kAvgIterations);
  state.counters["floor_ms"] = Counter(floorS * 1000, Counter::kAvgIterations);
  state.counters["ratio"] = floorS > 0 ? planS / floorS : 0;
}
BENCHMARK(BM_PlanRunVsLoginShells)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
