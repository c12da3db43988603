// A plan run with a change (add, status, commit, push to a local bare remote)
// next to the same three git commands run directly by bash, interleaved in
// the same process. Reported time is the plan run; the counters give the
// other runs and the daemon's overhead as a ratio. The login shell reads the
// profile of the user running the benchmark: run it with HOME set to an empty
// folder to measure against a plain account.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/process.h"
#include "shell_utils/shell_utils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs command in a plain (not login) bash in folder; true when it exits 0.
bool direct(const std::string& folder, const std::string& command) {
  platform::ProcessRequest request;
  request.program = "/usr/bin/bash";
  request.arguments = {"-c", command};
  request.workingDirectory = folder;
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

// Per iteration, each on a fresh change: the plan run (what the daemon does);
// the three commands through RunShellCommand without log records (the
// runner's share); the three commands each in a plain "bash -c"; and all
// three in one plain bash. overhead_ratio = plan / one plain bash.
void BM_PlanRunVsDirectBash(benchmark::State& state) {
  Scratch scratch;
  TdmLocalDB db(scratch.data());
  TBkupPlan plan(db);
  plan.user_name = "bench";
  plan.bkup_path = scratch.work();
  const std::string work = scratch.work();
  const char* const add = "git add . && git status";
  const char* const commit = "git commit -m \"x\"";
  const char* const push = "git push";

  double planS = 0, runnerS = 0, threeS = 0, oneS = 0;
  int n = 0;
  for (auto _ : state) {
    db.EmptyLog();  // each run starts from a short log
    scratch.change(++n);
    auto t = Clock::now();
    plan.Run(AutoBkupCommitMessage);
    const double p = seconds(t);
    if (plan.last_exec_result != erSucceeded) state.SkipWithError("plan run failed");

    std::string out;
    scratch.change(++n);
    t = Clock::now();
    bool ok = RunShellCommand(work, add, out) && RunShellCommand(work, commit, out) &&
              RunShellCommand(work, push, out);
    runnerS += seconds(t);

    scratch.change(++n);
    t = Clock::now();
    ok = ok && direct(work, add) && direct(work, commit) && direct(work, push);
    threeS += seconds(t);

    scratch.change(++n);
    t = Clock::now();
    ok = ok && direct(work, std::string(add) + " && " + commit + " && " + push);
    oneS += seconds(t);
    if (!ok) state.SkipWithError("a direct run failed");

    planS += p;
    state.SetIterationTime(p);
  }
  using benchmark::Counter;
  state.counters["plan_ms"] = Counter(planS * 1000, Counter::kAvgIterations);
  state.counters["runner_ms"] = Counter(runnerS * 1000, Counter::kAvgIterations);
  state.counters["bash3_ms"] = Counter(threeS * 1000, Counter::kAvgIterations);
  state.counters["bash1_ms"] = Counter(oneS * 1000, Counter::kAvgIterations);
  state.counters["overhead_ratio"] = oneS > 0 ? planS / oneS : 0;
}
BENCHMARK(BM_PlanRunVsDirectBash)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
