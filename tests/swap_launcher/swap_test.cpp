// swap_launcher's work with a daemon that is still running or has ended, and
// with new builds that come up or do not.

#include "swap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_cfg/app_cfg.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/exclusive_file.h"
#include "self_upgrade/rolled_back_versions.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

constexpr const char* kNewVersion = "2021-06-10 08:00:00";

// A daemon stand-in: takes the single-instance lock (flock, as the guard
// does), optionally writes its .version, and holds the lock for a while.
std::string fakeDaemon(const std::string& lockFile, const std::string& versionFile, const std::string& marker,
                       const std::string& version, double holdSeconds) {
  std::string script = "#!/bin/sh\nexec 9>>'" + lockFile + "'\nflock -n 9 || exit 3\n";
  if (!version.empty())
    script += "printf 'app_title=x\\r\\nversion_str=" + version + "\\r\\n' >'" + versionFile + "'\n";
  script += "echo started >>'" + marker + "'\nsleep " + std::to_string(holdSeconds) + "\n";
  return script;
}

bool waitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path() / "temp");
    fs::create_directory(dir.path() / "bin");
    fs::create_directory(dir.path() / "data");
    writeFile(target, fakeDaemon(lockFile, versionFile, dir.file("old-started"), "2021-06-09 13:12:28", 1));
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    oldBytes = readFile(target);
    writeNewBuild(fakeDaemon(lockFile, versionFile, dir.file("new-started"), kNewVersion, 1));
    request.newBuild = newBuild;
    request.target = target;
    request.expectedVersion = kNewVersion;
    request.lockDir = dir.file("temp");
    request.dataDir = dir.file("data");
    request.waitForConfirm = std::chrono::seconds(3);
    // The running daemon's single-instance lock.
    ASSERT_TRUE(daemonLock.open(lockFile, platform::ExclusiveFile::Mode::CreateOrTruncate));
  }
  void TearDown() override {
    // The stand-ins hold the lock for a moment; let them end inside the fixture's folder's life.
    platform::ExclusiveFile lock;
    for (int i = 0; i < 300 && !lock.open(lockFile, platform::ExclusiveFile::Mode::ReadExisting); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  void writeNewBuild(const std::string& script) { writeFile(newBuild, script); }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    TdmLocalDB(dir.file("data")).ReadLog(lines);
    return lines;
  }

  testsupport::TempDir dir;
  std::string target = dir.file("bin/maintd");
  std::string versionFile = dir.file("bin/maintd.version");
  std::string newBuild = dir.file("temp/maintd");
  std::string lockFile = dir.file("temp/SI_maintd");
  std::string oldBytes;
  SwapRequest request;
  platform::ExclusiveFile daemonLock;
};

TEST_F(Swap, WaitsForTheDaemonThenReplacesStartsAndConfirmsTheNewBuild) {
  writeFile(versionFile, "version_str=2021-06-09 13:12:28\r\n");  // the old build's
  std::thread daemonEnds([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    daemonLock.close();
  });
  const auto start = std::chrono::steady_clock::now();
  const SwapResult result = SwapAndRestart(request);
  EXPECT_EQ(result.outcome, SwapOutcome::Upgraded) << result.error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  daemonEnds.join();
  EXPECT_EQ(readFile(target), readFile(newBuild));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(target + ".swap"));
  EXPECT_FALSE(fs::exists(target + ".old"));
  EXPECT_TRUE(fs::exists(dir.file("new-started")));
  EXPECT_FALSE(fs::exists(dir.file("old-started")));
  EXPECT_TRUE(logLines().empty());
  EXPECT_FALSE(TRolledBackVersions(dir.file("data")).Contains(kNewVersion));
}

TEST_F(Swap, ANewBuildThatDoesNotComeUpIsRolledBackAndRecorded) {
  daemonLock.close();
  const std::string started = dir.file("new-started");
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"crashes at once", "#!/bin/sh\necho started >>'" + started + "'\nexit 1\n"},
      {"ends after taking the lock, without .version", fakeDaemon(lockFile, versionFile, started, "", 0.3)},
      {"describes another version", fakeDaemon(lockFile, versionFile, started, "2021-06-09 13:12:28", 0.3)},
      {"is no program", "not a program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.file("old-started"));
    writeNewBuild(c.script);
    const SwapResult result = SwapAndRestart(request);
    EXPECT_EQ(result.outcome, SwapOutcome::RolledBack) << result.error;
    EXPECT_NE(result.error.find("the old program was put back and started again"), std::string::npos)
        << result.error;
    EXPECT_EQ(readFile(target), oldBytes);
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(target + ".swap"));
    EXPECT_FALSE(fs::exists(target + ".old"));
    EXPECT_TRUE(waitForFile(dir.file("old-started")));
    EXPECT_TRUE(TRolledBackVersions(dir.file("data")).Contains(kNewVersion));
    TearDown();  // the old program's stand-in ends
  }
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines)
    EXPECT_NE(line.find("[错误] 岚舟电脑维护精灵> 升级到版本2021-06-10 08:00:00失败，已恢复原来的版本"),
              std::string::npos)
        << line;
}

TEST_F(Swap, FailuresBeforeTheSwapLeaveTheProgramAsItWas) {
  request.waitForExit = std::chrono::milliseconds(300);
  EXPECT_EQ(SwapAndRestart(request).error, "the running program did not end");

  daemonLock.close();
  request.newBuild = dir.file("temp/absent");
  const SwapResult missing = SwapAndRestart(request);
  EXPECT_EQ(missing.outcome, SwapOutcome::Failed);
  EXPECT_NE(missing.error.find("is not a file"), std::string::npos);

  EXPECT_EQ(readFile(target), oldBytes);
  EXPECT_FALSE(fs::exists(target + ".swap"));
  EXPECT_FALSE(fs::exists(target + ".old"));
  EXPECT_FALSE(fs::exists(dir.file("new-started")));
  EXPECT_FALSE(fs::exists(dir.file("old-started")));
  EXPECT_TRUE(logLines().empty());
}

TEST(UpgradeConfirmTimeout, AWholeNumberOfSecondsUpToTenMinutesElseTheDefault) {
  testsupport::TempDir dir;
  const struct {
    const char* value;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"5", std::chrono::seconds(5)},  {"600", std::chrono::seconds(600)}, {"601", std::chrono::seconds(30)},
      {"0", std::chrono::seconds(30)}, {"-3", std::chrono::seconds(30)},   {"5s", std::chrono::seconds(30)},
      {"", std::chrono::seconds(30)},
  };
  for (const auto& c : cases) {
    TAppConfig config(dir.file("cfg"));
    config.SetValue(UpgradeConfirmEntry, c.value);
    EXPECT_EQ(UpgradeConfirmTimeout(&config), c.expected) << c.value;
  }
  EXPECT_EQ(UpgradeConfirmTimeout(nullptr), std::chrono::seconds(30));
  EXPECT_EQ(RollbackLogText(""), "升级到新版本失败，已恢复原来的版本");
}

}  // namespace
