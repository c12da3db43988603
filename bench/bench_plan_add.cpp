// `maintctl plan add` on a large plan table against the file work it cannot
// avoid: read the whole table, write it whole to a temporary file, flush,
// rename. Both run as fresh processes (the tool, and a plain program doing
// only the file work: `bench_plan_add --copy FILE`), so that each figure
// carries the same start of a process. The plan names a folder that does
// not exist: the tool's only check of it is one look at the path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dm_localdb/dm_localdb.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"

namespace {

const TDateTime NineOClock = 9.0 / 24;

// A scratch folder with a plan table of n plans, and a copy of the table
// that every iteration starts from.
class PlanFixture {
 public:
  explicit PlanFixture(int plans) {
    std::string pattern = (std::filesystem::temp_directory_path() / "maintd-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    const TdmLocalDB db(dir_);
    TMemTable table(db.PlanFileName(), TdmLocalDB::PlanFieldDefs());
    table.OpenEmpty();
    for (int i = 0; i < plans; ++i) {
      table.AppendRecord(
          {"user" + std::to_string(i), NineOClock, "/home/user" + std::to_string(i) + "/work"});
    }
    table.StoreToFile();
    table_ = db.PlanFileName();
    std::filesystem::copy_file(table_, table_ + ".start");
  }
  ~PlanFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& dir() const { return dir_; }
  const std::string& table() const { return table_; }
  void reset() const {
    std::filesystem::copy_file(table_ + ".start", table_, std::filesystem::copy_options::overwrite_existing);
  }

 private:
  std::string dir_;
  std::string table_;
};

// Runs argv with its output going to /dev/null, started the light way
// (posix_spawn); true when it exits 0.
bool runQuiet(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string selfPath;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Reported time is `maintctl plan add`; the counters give both figures and
// ratio = maintctl / the plain copy, as means over the iterations and as
// medians (ratio_median: the median of each iteration's ratio, the figure
// least moved by other work on the machine).
void BM_PlanAddVsCopy(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const PlanFixture fixture(static_cast<int>(state.range(0)));
  double addS = 0, copyS = 0;
  std::vector<double> adds, copies, ratios;
  for (auto _ : state) {
    fixture.reset();
    auto t = Clock::now();
    const bool added = runQuiet({MAINTCTL, "plan", "add", "--user", "newcomer", "--time", "10:00", "--path",
                                 fixture.dir() + "/missing", "--data-dir", fixture.dir()});
    const double a = std::chrono::duration<double>(Clock::now() - t).count();
    fixture.reset();
    t = Clock::now();
    const bool copied = runQuiet({selfPath, "--copy", fixture.table()});
    const double c = std::chrono::duration<double>(Clock::now() - t).count();
    if (!added || !copied) state.SkipWithError("a run failed");
    addS += a;
    copyS += c;
    adds.push_back(a * 1000);
    copies.push_back(c * 1000);
    ratios.push_back(a / c);
    state.SetIterationTime(a);
  }
  using benchmark::Counter;
  state.counters["plan_add_ms"] = Counter(addS * 1000, Counter::kAvgIterations);
  state.counters["copy_ms"] = Counter(copyS * 1000, Counter::kAvgIterations);
  state.counters["ratio"] = copyS > 0 ? addS / copyS : 0;
  state.counters["plan_add_median_ms"] = median(adds);
  state.counters["copy_median_ms"] = median(copies);
  state.counters["ratio_median"] = median(ratios);
}

BENCHMARK(BM_PlanAddVsCopy)->Arg(50000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The file work alone, as `cat FILE >FILE.tmp`, a flush and `mv` do it:
// path read through one 64 KiB buffer into a temporary file, flushed, renamed
// over path.
int copyTable(const std::string& path) {
  platform::ExclusiveFile in;
  if (!in.open(path, platform::ExclusiveFile::Mode::ReadExisting)) return 1;
  const std::string temporary = path + ".tmp";
  platform::ExclusiveFile out;
  if (!out.open(temporary, platform::ExclusiveFile::Mode::CreateOrTruncate)) return 1;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int64_t got = in.read(buffer.data(), buffer.size());
    if (got < 0) return 1;
    if (got == 0) break;
    if (!out.write(buffer.data(), static_cast<size_t>(got))) return 1;
  }
  in.close();
  if (!out.sync()) return 1;
  out.close();
  return platform::replaceFile(temporary, path) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) return copyTable(argv[2]);
  selfPath = std::filesystem::canonical("/proc/self/exe").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
