// The local store's log against the plain file work it cannot avoid: each
// AddLog reads the whole log, rewrites it to a temporary file, flushes and
// renames it; the baseline does only that, on the same file. Then reading
// the log: the store's ReadLog in this process next to `maintctl log`, a
// fresh process that reads and prints the same log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dm_localdb/dm_localdb.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/process.h"

namespace {

const TDateTime Base = EncodeDateTime({2021, 6, 9, 18, 0, 0, 0});
constexpr double Second = 1.0 / 86400;

// A scratch folder with a log of n records, one second apart, the oldest
// exactly 32 days before the store's clock. The clock moves on by a second
// at each read, so every append removes one old record and the log keeps
// its size.
class LogFixture {
 public:
  explicit LogFixture(int records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "maintd-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    db_ = std::make_unique<TdmLocalDB>(dir_,
                                       [ticks] { return Base + static_cast<double>((*ticks)++) * Second; });
    TMemTable log(db_->LogFileName(), TdmLocalDB::LogFieldDefs());
    log.OpenEmpty();
    const std::string text(120, 'x');  // a typical git output line
    for (int i = 0; i < records; ++i) {
      log.AppendRecord({Base - LogRetentionDays + i * Second, std::string("user01"), int32_t{i % 4}, text});
    }
    log.StoreToFile();
  }
  ~LogFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const TdmLocalDB& db() const { return *db_; }
  const std::string& dir() const { return dir_; }
  std::string file(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::unique_ptr<TdmLocalDB> db_;
};

// Read the log whole, write it whole to a temporary file, flush, rename.
void readWriteRename(const std::string& path, const std::string& temporary, bool flush) {
  platform::ExclusiveFile in;
  if (!in.open(path, platform::ExclusiveFile::Mode::ReadExisting)) std::abort();
  std::string bytes(static_cast<size_t>(in.size()), '\0');
  in.read(bytes.data(), bytes.size());
  in.close();
  platform::ExclusiveFile out;
  if (!out.open(temporary, platform::ExclusiveFile::Mode::CreateOrTruncate)) std::abort();
  out.write(bytes.data(), bytes.size());
  if (flush) out.sync();
  out.close();
  platform::replaceFile(temporary, path);
}

void BM_AddLog(benchmark::State& state) {
  LogFixture fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) fixture.db().AddLog("user01", llInfo, "开始执行自动备份计划");
}

void BM_FileBaseline(benchmark::State& state) {
  LogFixture fixture(static_cast<int>(state.range(0)));
  const std::string log = fixture.db().LogFileName();
  for (auto _ : state) readWriteRename(log, log + ".copy", state.range(1) != 0);
}

void BM_ReadLog(benchmark::State& state) {
  LogFixture fixture(static_cast<int>(state.range(0)));
  std::vector<std::string> lines;
  for (auto _ : state) {
    fixture.db().ReadLog(lines);
    benchmark::DoNotOptimize(lines.data());
  }
}

// `maintctl log` on the fixture's folder, its output read through a pipe.
// Returns the number of lines, -1 when it failed.
int64_t maintctlLogLines(const std::string& dataDir) {
  platform::ProcessRequest request;
  request.program = MAINTCTL;
  request.arguments = {"log", "--data-dir", dataDir};
  const platform::CapturedRun run = platform::runCaptured(request, std::chrono::minutes(1));
  if (!run.exited || run.exitStatus != 0) return -1;
  int64_t lines = 0;
  for (const char c : run.output) lines += c == '\n';
  return lines;
}

// `maintctl log` on the fixture's folder with its output going to /dev/null,
// started the light way (posix_spawn), so that the time is the tool's own;
// true when it exits 0.
bool maintctlLogQuiet(const std::string& dataDir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = MAINTCTL, command = "log", option = "--data-dir", dir = dataDir;
  char* argv[] = {program.data(), command.data(), option.data(), dir.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Per iteration the store's ReadLog here, then `maintctl log` (start, read,
// render, print, end) on the same log. Reported time is maintctl's; the
// counters give both and ratio = maintctl / ReadLog. empty_ms is maintctl
// on a folder without a log: the share of starting a process.
void BM_MaintctlLogVsReadLog(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int records = static_cast<int>(state.range(0));
  LogFixture fixture(records);
  LogFixture empty(0);
  if (maintctlLogLines(fixture.dir()) != records) state.SkipWithError("maintctl log printed other lines");
  std::vector<std::string> lines;
  double readLogS = 0, maintctlS = 0, emptyS = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    fixture.db().ReadLog(lines);
    readLogS += std::chrono::duration<double>(Clock::now() - t).count();
    if (lines.size() != static_cast<size_t>(records)) state.SkipWithError("ReadLog gave other lines");

    t = Clock::now();
    const bool ok = maintctlLogQuiet(fixture.dir());
    const double m = std::chrono::duration<double>(Clock::now() - t).count();
    t = Clock::now();
    if (!ok || !maintctlLogQuiet(empty.dir())) state.SkipWithError("maintctl log failed");
    emptyS += std::chrono::duration<double>(Clock::now() - t).count();
    maintctlS += m;
    state.SetIterationTime(m);
  }
  using benchmark::Counter;
  state.counters["readlog_ms"] = Counter(readLogS * 1000, Counter::kAvgIterations);
  state.counters["maintctl_ms"] = Counter(maintctlS * 1000, Counter::kAvgIterations);
  state.counters["empty_ms"] = Counter(emptyS * 1000, Counter::kAvgIterations);
  state.counters["ratio"] = readLogS > 0 ? maintctlS / readLogS : 0;
}

BENCHMARK(BM_AddLog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBaseline)
    ->ArgsProduct({{1000, 10000, 50000}, {1, 0}})
    ->ArgNames({"records", "flush"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLog)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaintctlLogVsReadLog)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
