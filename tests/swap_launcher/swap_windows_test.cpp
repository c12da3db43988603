// swap_launcher's work as Windows has it: the old program's file cannot be
// replaced while it runs, only renamed, and a virus scanner may hold the new
// build or the old program for a moment. Afterwards either the new build
// runs confirmed, or the old program is back and runs with one error record.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "dm_localdb/dm_localdb.h"
#include "lock_held.h"
#include "platform/exclusive_file.h"
#include "platform/process.h"
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/rolled_back_versions.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "swap.h"

namespace {

namespace fs = std::filesystem;
using testsupport::eventually;
using testsupport::readFile;
using testsupport::writeFile;

constexpr const char* kOldVersion = "2021-06-09 13:12:28";
constexpr const char* kNewVersion = "2021-06-10 08:00:00";

// The line that tells two stand-in builds apart.
std::string tagOf(const std::string& path) {
  const std::string bytes = readFile(path);
  const size_t start = bytes.rfind("\n#stand-in ");
  return start == std::string::npos ? "no stand-in" : bytes.substr(start + 1);
}

// Holds path as a scanner does, with no sharing at all, for a while.
class HeldFile {
 public:
  HeldFile(const std::string& path, std::chrono::milliseconds hold) {
    EXPECT_TRUE(file_.open(path, platform::ExclusiveFile::Mode::ReadExisting)) << file_.lastErrorText();
    release_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      file_.close();
    });
  }
  ~HeldFile() { release_.join(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  platform::ExclusiveFile file_;
  std::thread release_;
};

class WindowsSwap : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"temp", "bin", "data"}) fs::create_directory(dir.path() / sub);
    writeFile(oldProgram, standIn("old", kOldVersion, true, 1500));
    fs::copy_file(oldProgram, target);
    writeFile(newBuild, standIn("new", kNewVersion, true, 1500));
    request.newBuild = newBuild;
    request.target = target;
    request.expectedVersion = kNewVersion;
    request.lockDir = dir.file("temp");
    request.dataDir = dir.file("data");
    request.waitForExit = std::chrono::seconds(10);
    request.waitForConfirm = std::chrono::seconds(5);
  }
  void TearDown() override {
    if (running) running->kill(std::chrono::seconds(5));
    // A copy the tool started ends by itself or holds the lock; let it go before the folder does.
    for (int i = 0; i < 500 && lockHeld(lockFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  static std::string standIn(const std::string& tag, const std::string& version, bool lock, int holdMs) {
    return readFile(STAND_IN_DAEMON) + "\n#stand-in tag=" + tag + ";version=" + version +
           ";hold_ms=" + std::to_string(holdMs) + ";lock=" + (lock ? "1" : "0") + "\n";
  }

  // The old program runs from target without its lock: a daemon on its
  // way out, whose file Windows keeps from being replaced.
  void startOldProgramOnItsWayOut() {
    writeFile(oldProgram, standIn("running", kOldVersion, false, 60000));
    fs::remove(target);
    fs::copy_file(oldProgram, target);
    platform::ProcessRequest start;
    start.program = target;
    std::string error;
    ASSERT_TRUE(running.emplace().start(start, &error)) << error;
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.file("data/started-running")); }));
  }

  // The programs of the case before have ended and the old program is in place.
  void nextCase() {
    TearDown();
    for (const char* f : {"data/started-new", "data/started-old"}) fs::remove(dir.file(f));
    // A program's file stays busy for a moment after its end.
    EXPECT_TRUE(eventually([&] {
      std::error_code ec;
      fs::remove(target + ".old", ec);
      if (tagOf(target) != tagOf(oldProgram)) fs::remove(target, ec);
      if (!fs::exists(target)) fs::copy_file(oldProgram, target, ec);
      return tagOf(target) == tagOf(oldProgram) && !fs::exists(target + ".old");
    }));
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    TdmLocalDB(dir.file("data")).ReadLog(lines);
    return lines;
  }

  void expectOldProgramBack(size_t errorsBefore, const std::string& reason) {
    EXPECT_EQ(tagOf(target), tagOf(oldProgram));
    for (const char* suffix : {".swap", ".old", ".failed"})
      EXPECT_FALSE(fs::exists(target + suffix)) << suffix;
    EXPECT_FALSE(fs::exists(PendingUpgradePath(dir.file("data"))));
    EXPECT_FALSE(SwapInProgress(target));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), errorsBefore + 1);
    EXPECT_NE(lines.back().find("[错误] 岚舟电脑维护精灵> "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(reason), std::string::npos) << lines.back();
    EXPECT_TRUE(eventually([&] { return fs::exists(dir.file("data/started-old")); }));
    EXPECT_TRUE(eventually([&] { return lockHeld(lockFile); }));
  }

  void expectUpgraded(const SwapResult& result) {
    EXPECT_EQ(result.outcome, SwapOutcome::Upgraded) << result.error;
    EXPECT_EQ(tagOf(target), tagOf(newBuild));
    EXPECT_EQ(readFile(dir.file("data/started-new")), target + "\n");
    EXPECT_FALSE(fs::exists(target + ".swap"));
    EXPECT_FALSE(fs::exists(PendingUpgradePath(dir.file("data"))));
    EXPECT_TRUE(fs::exists(dir.file("data/started-new")));
    EXPECT_FALSE(fs::exists(dir.file("data/started-old")));
    EXPECT_TRUE(logLines().empty());
  }

  testsupport::TempDir dir;
  // Paths as the system gives them back, so that the record names the program as it runs.
  std::string target = (dir.path() / "bin" / "maintd.exe").string();
  std::string newBuild = (dir.path() / "temp" / "maintd.exe").string();
  std::string lockFile = (dir.path() / "temp" / "SI_maintd_exe").string();
  testsupport::ScopedEnv dataDirVariable{"STAND_IN_DATA_DIR", dir.file("data").c_str()};
  testsupport::ScopedEnv lockDirVariable{"STAND_IN_LOCK_DIR", dir.file("temp").c_str()};
  std::string oldProgram = dir.file("old.exe");  // what target holds before the swap
  SwapRequest request;
  std::optional<platform::StartedProcess> running;
};

TEST_F(WindowsSwap, TheRunningOldProgramIsRenamedAsideAndTheNewBuildConfirmed) {
  startOldProgramOnItsWayOut();
  const SwapResult result = SwapAndRestart(request);
  expectUpgraded(result);
  EXPECT_TRUE(running->isRunning());  // its file was renamed under it
}

// A scanner holding a file for a moment only delays the swap.
TEST_F(WindowsSwap, AFileHeldForAMomentIsTriedAgain) {
  for (const char* held : {"the new build", "the old program"}) {
    SCOPED_TRACE(held);
    nextCase();
    const HeldFile scanner(std::string(held) == "the new build" ? newBuild : target,
                           std::chrono::milliseconds(800));
    const auto start = std::chrono::steady_clock::now();
    const SwapResult result = SwapAndRestart(request);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    expectUpgraded(result);
  }
}

TEST_F(WindowsSwap, ANewBuildHeldTooLongLeavesTheOldProgramRunning) {
  request.waitForHeldFile = std::chrono::milliseconds(600);
  const HeldFile scanner(newBuild, std::chrono::seconds(3));
  const SwapResult result = SwapAndRestart(request);
  EXPECT_EQ(result.outcome, SwapOutcome::Failed);
  expectOldProgramBack(0, "升级失败，原来的版本继续运行：无法准备新版本：");
  EXPECT_FALSE(fs::exists(dir.file("data/started-new")));
}

TEST_F(WindowsSwap, ANewBuildThatDoesNotComeUpIsRenamedAsideAndTheOldOneRunsAgain) {
  struct Case {
    const char* what;
    std::string build;
    const char* reason;
  };
  const Case cases[] = {
      {"crashes at once", standIn("new", kNewVersion, false, 0), "新版本在确认之前退出"},
      {"hangs holding the lock", standIn("new", "", true, 60000), "新版本未在5秒内确认，已结束"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nextCase();
    const size_t before = logLines().size();
    writeFile(newBuild, c.build);
    const SwapResult result = SwapAndRestart(request);
    EXPECT_EQ(result.outcome, SwapOutcome::RolledBack) << result.error;
    expectOldProgramBack(before,
                         std::string("升级到版本2021-06-10 08:00:00失败，已恢复原来的版本：") + c.reason);
    EXPECT_TRUE(fs::exists(dir.file("data/started-new")));
    EXPECT_TRUE(TRolledBackVersions(dir.file("data")).Contains(kNewVersion));
  }
}

}  // namespace
