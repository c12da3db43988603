// The local store's log against the plain file work it cannot avoid: each
// AddLog reads the whole log, rewrites it to a temporary file, flushes and
// renames it; the baseline does only that, on the same file.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "dm_localdb/dm_localdb.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"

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

BENCHMARK(BM_AddLog)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileBaseline)
    ->ArgsProduct({{1000, 10000, 50000}, {1, 0}})
    ->ArgNames({"records", "flush"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLog)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
