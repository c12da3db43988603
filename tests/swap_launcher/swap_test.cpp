// swap_launcher's work with a daemon that is still running or has ended,
// with new builds that come up or do not, and with every point at which a
// swap can fail: afterwards the old program runs (holds the lock) and the
// backup log holds exactly one error record naming the reason.

#include "swap.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app_cfg/app_cfg.h"
#include "dm_localdb/dm_localdb.h"
#include "lock_held.h"
#include "platform/exclusive_file.h"
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/rolled_back_versions.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using testsupport::eventually;
using testsupport::readFile;
using testsupport::writeFile;

// Runs SwapAndRestart on shell scripts that stand in for the daemon's builds, all inside one
// temporary folder. The Swap fixture installs an old build, offers a new one and holds the
// single-instance lock itself, so a test decides when the daemon "ends" by closing daemonLock. A
// started script takes the same lock and deletes the pending record to confirm, which gives the
// tests their evidence: file bytes, started files, the lock and the log. Rounds within one test
// share that folder and log, so each must wait for the previous script to let go. The last tests
// check the record's text format, the confirmation rules and the timeout setting without starting
// programs.
constexpr const char* kOldVersion = "2021-06-09 13:12:28";
constexpr const char* kNewVersion = "2021-06-10 08:00:00";

// A daemon stand-in: takes the single-instance lock (flock, as the guard
// does), notes its start, confirms an upgrade recorded for its version,
// optionally writes its .version and holds the lock for a while.
std::string fakeDaemon(const std::string& lockFile, const std::string& pendingFile,
                       const std::string& versionFile, const std::string& startedFile,
                       const std::string& version, double holdSeconds) {
  // Descriptor 9 is opened for appending, so the lock file is not truncated, and it stays open
  // across the final exec: the lock lasts as long as the process does. A second copy finds it
  // taken and exits with 3 before it notes a start.
  std::string script = "#!/bin/sh\nexec 9>>'" + lockFile + "'\nflock -n 9 || exit 3\n";
  script += "echo started >>'" + startedFile + "'\n";
  // An empty version gives a build that takes the lock but never confirms.
  if (!version.empty()) {
    // Confirming means deleting the record, and only when a whole line of it matches. A script
    // with kOldVersion finds no such line in a record for kNewVersion, leaves the record alone and
    // carries on.
    script += "grep -qx 'version=" + version + "' '" + pendingFile + "' 2>/dev/null && rm -f '" +
              pendingFile + "'\n";
    script += "printf 'app_title=x\\r\\nversion_str=" + version + "\\r\\n' >'" + versionFile + "'\n";
  }
  // exec puts sleep in the shell's place, under the same process id, so ending the started process
  // also frees the lock; a child sleep would outlive the shell and keep it.
  script += "exec sleep " + std::to_string(holdSeconds) + "\n";
  return script;
}

class Swap : public ::testing::Test {
 protected:
  // Leaves the state of a running daemon: the old script is at target, the new one waits in temp,
  // and the lock is held by the fixture, not by a script. old-started therefore appears only if
  // the tool starts the old program.
  void SetUp() override {
    fs::create_directory(dir.path() / "temp");
    fs::create_directory(dir.path() / "bin");
    fs::create_directory(dir.path() / "data");
    writeFile(target, daemon(dir.file("old-started"), kOldVersion, 1.5));
    // These permissions are set on target only, not on newBuild, so finding them after an upgrade
    // shows that the swap carried them over.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    oldBytes = readFile(target);
    writeNewBuild(daemon(dir.file("new-started"), kNewVersion, 1.5));
    request.newBuild = newBuild;
    request.target = target;
    request.expectedVersion = kNewVersion;
    request.lockDir = dir.file("temp");
    request.dataDir = dir.file("data");
    // Appears in the log text of the hanging build as 3秒; change both together.
    request.waitForConfirm = std::chrono::seconds(3);
    // The running daemon's single-instance lock.
    ASSERT_TRUE(daemonLock.open(lockFile, platform::ExclusiveFile::Mode::CreateOrTruncate));
  }
  void TearDown() override {
    // The stand-ins hold the lock for a moment; let them end inside the fixture's folder's life.
    daemonLock.close();
    platform::ExclusiveFile lock;
    for (int i = 0; i < 300 && !lock.open(lockFile, platform::ExclusiveFile::Mode::ReadExisting); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::string daemon(const std::string& startedFile, const std::string& version, double holdSeconds) const {
    return fakeDaemon(lockFile, PendingUpgradePath(dir.file("data")), versionFile, startedFile, version,
                      holdSeconds);
  }
  void writeNewBuild(const std::string& script) { writeFile(newBuild, script); }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    TdmLocalDB(dir.file("data")).ReadLog(lines);
    return lines;
  }

  // What every failure leaves: the old program in place, nothing staged,
  // no record of an unconfirmed upgrade, and one error record more.
  void expectOldProgramBack(size_t errorsBefore, const std::string& reason) {
    EXPECT_EQ(readFile(target), oldBytes);
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_FALSE(fs::exists(target + ".swap"));
    EXPECT_FALSE(fs::exists(target + ".old"));
    EXPECT_FALSE(fs::exists(target + ".failed"));
    EXPECT_FALSE(fs::exists(PendingUpgradePath(dir.file("data"))));
    EXPECT_FALSE(SwapInProgress(target));
    const auto lines = logLines();
    // ASSERT leaves this helper when the count is wrong, so lines.back() is not reached on an
    // empty log. Callers go on regardless.
    ASSERT_EQ(lines.size(), errorsBefore + 1);
    EXPECT_NE(lines.back().find("[错误] 岚舟电脑维护精灵> "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(reason), std::string::npos) << lines.back();
  }

  // Must stay the first member: the paths below are initialised from it in order of declaration,
  // and it is destroyed after them and after daemonLock.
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
  // The lock is freed 300 ms after the thread starts, but the clock starts slightly later, hence
  // the margin of 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  daemonEnds.join();
  // newBuild must still be readable here, so the swap works from a copy and leaves the downloaded
  // file in place.
  EXPECT_EQ(readFile(target), readFile(newBuild));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(target + ".swap"));
  EXPECT_FALSE(fs::exists(target + ".old"));
  EXPECT_FALSE(fs::exists(PendingUpgradePath(dir.file("data"))));
  EXPECT_FALSE(SwapInProgress(target));
  EXPECT_TRUE(fs::exists(dir.file("new-started")));
  EXPECT_FALSE(fs::exists(dir.file("old-started")));
  EXPECT_TRUE(logLines().empty());
  EXPECT_FALSE(TRolledBackVersions(dir.file("data")).Contains(kNewVersion));
}

TEST_F(Swap, ANewBuildThatDoesNotComeUpIsRolledBackAndTheOldOneRunsAgain) {
  daemonLock.close();
  const std::string started = dir.file("new-started");
  struct Case {
    const char* what;
    std::string script;
    const char* reason;
  };
  // The two 0.3 s builds end well within the 3 s wait, so they count as exited; the one holding
  // for 60 s outlasts it and has to be ended by the tool. The build with kOldVersion looks for its
  // own version in the record, does not find it and so never confirms.
  const Case cases[] = {
      {"crashes at once", "#!/bin/sh\necho started >>'" + started + "'\nexit 1\n", "新版本在确认之前退出"},
      {"ends after taking the lock, unconfirmed", daemon(started, "", 0.3), "新版本在确认之前退出"},
      {"confirms another version", daemon(started, kOldVersion, 0.3), "新版本在确认之前退出"},
      {"is no program", "not a program", "新版本无法启动"},
      {"hangs holding the lock", daemon(started, "", 60), "新版本未在3秒内确认，已结束"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed so that its presence later proves a start in this round.
    fs::remove(dir.file("old-started"));
    // The log grows from round to round, so each round compares with its own starting count.
    const size_t before = logLines().size();
    writeNewBuild(c.script);
    // From the second round on kNewVersion is already among the rolled-back versions, and
    // SwapAndRestart must still try it.
    const SwapResult result = SwapAndRestart(request);
    EXPECT_EQ(result.outcome, SwapOutcome::RolledBack) << result.error;
    expectOldProgramBack(before,
                         std::string("升级到版本2021-06-10 08:00:00失败，已恢复原来的版本：") + c.reason);
    // The script writes this file after taking the lock, so the lock check that follows has about
    // 1.5 s before the script ends.
    EXPECT_TRUE(eventually([&] { return fs::exists(dir.file("old-started")); }));
    EXPECT_TRUE(eventually([&] { return lockHeld(lockFile); }));
    EXPECT_TRUE(TRolledBackVersions(dir.file("data")).Contains(kNewVersion));
    TearDown();  // the old program's stand-in ends
  }
}

// Failures before anything is replaced: the daemon has ended (or never
// does), and the old program runs again.
TEST_F(Swap, FailurePointsBeforeTheSwapLeaveTheOldProgramRunning) {
  struct Case {
    const char* what;
    std::function<void(SwapRequest&)> arrange;
    std::string reason;
  };
  const std::string binDir = dir.file("bin");
  const std::string tempDir = dir.file("temp");
  // Reports 100 bytes free for one folder and 2^40 for the others. The path is compared as text,
  // so it must be spelt as the tool passes it. The inner lambda copies full because it outlives
  // the call that made it.
  const auto fullFolder = [](const std::string& full) {
    return [full](const std::string& folder) -> std::optional<uint64_t> {
      return folder == full ? uint64_t{100} : uint64_t{1} << 40;
    };
  };
  const Case cases[] = {
      {"the program's folder is read-only",
       [](SwapRequest& r) {
         r.probeFolder = [](const std::string&) { return std::string("Permission denied"); };
       },
       "程序所在的文件夹"},
      {"the temporary folder is full", [&](SwapRequest& r) { r.freeSpace = fullFolder(tempDir); },
       "磁盘空间不足：" + tempDir},
      {"the program's folder is full", [&](SwapRequest& r) { r.freeSpace = fullFolder(binDir); },
       "磁盘空间不足：" + binDir},
      {"the new build is missing", [&](SwapRequest& r) { r.newBuild = dir.file("temp/absent"); },
       "新版本\"" + dir.file("temp/absent") + "\"不是文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first round reopens the lock SetUp already took; later rounds take it anew after
    // TearDown() closed it.
    ASSERT_TRUE(daemonLock.open(lockFile, platform::ExclusiveFile::Mode::CreateOrTruncate));
    fs::remove(dir.file("old-started"));
    const size_t before = logLines().size();
    // A copy, so that one case's false probe or path does not carry over into the next.
    SwapRequest arranged = request;
    c.arrange(arranged);
    std::thread daemonEnds([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      daemonLock.close();
    });
    const SwapResult result = SwapAndRestart(arranged);
    daemonEnds.join();
    EXPECT_EQ(result.outcome, SwapOutcome::Failed);
    expectOldProgramBack(before, "升级失败，原来的版本继续运行：" + c.reason);
    EXPECT_TRUE(eventually([&] { return lockHeld(lockFile); }));
    EXPECT_FALSE(fs::exists(dir.file("new-started")));
    TearDown();
  }
}

TEST_F(Swap, ADaemonThatDoesNotEndKeepsRunningAndTheToolGivesUp) {
  // Shorter than a second, so the whole seconds in the expected message come out as 0秒.
  request.waitForExit = std::chrono::milliseconds(300);
  const SwapResult result = SwapAndRestart(request);
  EXPECT_EQ(result.outcome, SwapOutcome::Failed);
  expectOldProgramBack(0, "升级失败：原来的程序未在0秒内退出，升级取消");
  EXPECT_TRUE(lockHeld(lockFile));
  EXPECT_FALSE(fs::exists(dir.file("old-started")));  // it never ended: no second copy
}

TEST_F(Swap, OneToolPerProgramAtATime) {
  platform::ExclusiveFile otherTool;
  ASSERT_TRUE(otherTool.open(SwapLockPath(target), platform::ExclusiveFile::Mode::CreateOrTruncate));
  EXPECT_TRUE(SwapInProgress(target));
  // With the daemon's lock free, only the other tool's lock can make the swap fail.
  daemonLock.close();
  const SwapResult result = SwapAndRestart(request);
  EXPECT_EQ(result.outcome, SwapOutcome::Failed);
  EXPECT_NE(result.error.find("另一个升级辅助工具正在升级"), std::string::npos) << result.error;
  // expectOldProgramBack does not fit here: otherTool still holds the swap lock, so SwapInProgress
  // stays true.
  EXPECT_EQ(readFile(target), oldBytes);
  EXPECT_EQ(logLines().size(), 1u);
}

// A tool killed (logoff, shutdown) after it renamed the new build over the
// program leaves the record of the unconfirmed upgrade; an administrator
// sees it and puts the old program back.
TEST_F(Swap, AToolKilledAfterTheRenameIsUndoneByMaintctlUpgradeRollback) {
  daemonLock.close();
  // A new build that neither takes the lock nor confirms.
  writeNewBuild("#!/bin/sh\nexec sleep 5\n");
  fs::create_directory(dir.path() / "xdg");
  // Launcher and maintctl get the same folders, so that both work on the same record and log, away
  // from the user's own.
  const std::vector<std::pair<std::string, std::string>> env = {{"TEMP", dir.file("temp")},
                                                                {"TMP", dir.file("temp")},
                                                                {"XDG_DATA_HOME", dir.file("xdg")},
                                                                {"HOME", dir.file("xdg")},
                                                                {"MAINTD_UPGRADE_VERSION", kNewVersion}};
  const auto maintctl = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command;
    for (const auto& [name, value] : env) command.push_back(name + "=" + value);
    command.push_back(MAINTCTL);
    command.insert(command.end(), args.begin(), args.end());
    return testsupport::runTool("/usr/bin/env", command);
  };
  {
    testsupport::ChildProcess tool(SWAP_LAUNCHER, {newBuild, target}, env);
    ASSERT_TRUE(tool.started());
    // Both waits must succeed before the kill: the bytes show the rename, the status shows the
    // record. The kill has to come within the 5 s the new build sleeps, since its exit would make
    // the tool roll back by itself.
    ASSERT_TRUE(eventually([&] { return readFile(target) == readFile(newBuild); }));
    ASSERT_TRUE(eventually([&] { return maintctl({"upgrade", "status"}).status == 1; }));
    tool.signal(SIGKILL);
    EXPECT_EQ(tool.wait(), 128 + SIGKILL);
  }
  const testsupport::ToolRun status = maintctl({"upgrade", "status"});
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "unconfirmed\t2021-06-10 08:00:00\nprogram\t" + target + "\nold\t" + target +
                            ".old\tkept\nswap_launcher\tnot running\n");

  const testsupport::ToolRun rollback = maintctl({"upgrade", "rollback"});
  EXPECT_EQ(rollback.status, 0) << rollback.err;
  EXPECT_EQ(rollback.out, "rolled back\t" + target + "\tstarted\n");
  EXPECT_EQ(readFile(target), oldBytes);
  EXPECT_FALSE(fs::exists(target + ".old"));
  EXPECT_TRUE(eventually([&] { return lockHeld(lockFile); }));
  EXPECT_EQ(maintctl({"upgrade", "status"}).out, "none\n");
  const testsupport::ToolRun log = maintctl({"log"});
  // Equal positions would also result from no record at all (npos twice); the next check rules
  // that out.
  EXPECT_EQ(log.out.find("[错误]"), log.out.rfind("[错误]")) << log.out;  // exactly one error record
  EXPECT_NE(log.out.find(
                "[错误] 岚舟电脑维护精灵> 升级到版本2021-06-10 08:00:00未被确认，已由管理员恢复原来的版本"),
            std::string::npos)
      << log.out;

  // Nothing left to undo; a running program is not swapped under its feet.
  EXPECT_NE(maintctl({"upgrade", "rollback"}).status, 0);
}

TEST(PendingUpgrade, RecordsRoundTripAndDamagedOnesAreNone) {
  const TPendingUpgrade pending{kNewVersion, "/opt/m/maintd", "/opt/m/maintd.old"};
  const std::string text = EncodePendingUpgrade(pending);
  EXPECT_EQ(text, "version=2021-06-10 08:00:00\nprogram=/opt/m/maintd\nold=/opt/m/maintd.old\n");
  const auto decoded = DecodePendingUpgrade(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->program, pending.program);
  // In turn: no old line, an empty program, a carriage return, lines out of order, and a fourth
  // line. Decoding is strict, so a half-written record is not acted on.
  for (const char* bad :
       {"version=x\nprogram=/p\n", "version=x\nprogram=\nold=/o\n", "version=x\r\nprogram=/p\nold=/o\n",
        "program=/p\nversion=x\nold=/o\n", "version=x\nprogram=/p\nold=/o\nmore\n"})
    EXPECT_FALSE(DecodePendingUpgrade(bad)) << bad;
}

TEST(PendingUpgrade, AStartConfirmsItsOwnVersionDropsAStaleRecordAndLeavesOtherPrograms) {
  testsupport::TempDir dir;
  const std::string data = dir.str();
  struct Case {
    std::string program;
    std::string version;
    TPendingOnStart outcome;
    bool recordLeft;
  };
  // program and version are what the record says; the start is always /opt/m/maintd with
  // kNewVersion. A record without a version is confirmed by any start of its program, one for
  // another version is dropped as stale, and one for another program stays.
  const Case cases[] = {
      {"/opt/m/maintd", kNewVersion, TPendingOnStart::Confirmed, false},
      {"/opt/m/maintd", "", TPendingOnStart::Confirmed, false},
      {"/opt/m/maintd", kOldVersion, TPendingOnStart::Stale, false},
      {"/opt/other/maintd", kNewVersion, TPendingOnStart::OtherProgram, true},
  };
  EXPECT_EQ(ConfirmPendingUpgrade(data, "/opt/m/maintd", kNewVersion), TPendingOnStart::None);
  for (const Case& c : cases) {
    WritePendingUpgrade(data, {c.version, c.program, c.program + ".old"});
    EXPECT_TRUE(UpgradeUnsettled(data, c.program));
    EXPECT_EQ(ConfirmPendingUpgrade(data, "/opt/m/maintd", kNewVersion), c.outcome) << c.program << c.version;
    EXPECT_EQ(fs::exists(PendingUpgradePath(data)), c.recordLeft);
    // False in each case: either the record is gone, or it belongs to the other program.
    EXPECT_EQ(UpgradeUnsettled(data, "/opt/m/maintd"), false);
    // Needed for the record that the other program's case leaves behind.
    RemovePendingUpgrade(data);
  }
}

TEST(UpgradeConfirmTimeout, AWholeNumberOfSecondsUpToTenMinutesElseTheDefault) {
  testsupport::TempDir dir;
  // 600 is the last value accepted; 601 falls back to 30 s and is not cut down to 600.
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
  // Without a version the text says 新版本 where the number would stand.
  EXPECT_EQ(RollbackLogText(""), "升级到新版本失败，已恢复原来的版本");
}

}  // namespace
