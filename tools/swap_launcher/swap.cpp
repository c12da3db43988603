#include "swap.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "self_upgrade/pending_upgrade.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/version_description.h"
#include "single_instance/si_messages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

std::string seconds(std::chrono::milliseconds bound) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

enum class LockState { Absent, Free, Held };

LockState lockState(const std::string& lockFile) {
  if (!platform::fileExists(lockFile)) return LockState::Absent;
  platform::ExclusiveFile lock;
  if (lock.open(lockFile, platform::ExclusiveFile::Mode::ReadExisting)) return LockState::Free;
  return lock.wasBusy() ? LockState::Held : LockState::Free;
}

// True once no process holds the daemon's single-instance lock.
bool waitForDaemonExit(const std::string& lockFile, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    // Gone, or left behind by a daemon that ended without removing it.
    if (lockState(lockFile) != LockState::Held) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// Runs op again while another process holds a file it needs for now (a
// virus scanner reading the new build, or the old program still being let
// go of), every kHeldFileStep until bound has passed; other failures end it
// at once. error holds the last failure.
constexpr auto kHeldFileStep = std::chrono::milliseconds(250);

bool retryWhileHeld(std::chrono::milliseconds bound, std::string& error,
                    const std::function<bool(platform::FileOpError&)>& op) {
  const auto deadline = Clock::now() + bound;
  platform::FileOpError failure;
  while (!op(failure)) {
    error = failure.text;
    if (!failure.heldByOther || Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kHeldFileStep);
  }
  return true;
}

bool renameRetrying(const std::string& from, const std::string& to, std::chrono::milliseconds bound,
                    std::string& error) {
  return retryWhileHeld(bound, error,
                        [&](platform::FileOpError& e) { return platform::replaceFile(from, to, e); });
}

// A copy of from at to with the permissions of model.
bool copyWithPermissions(const std::string& from, const std::string& to, const std::string& model,
                         std::chrono::milliseconds bound, std::string& error) {
  if (!retryWhileHeld(bound, error,
                      [&](platform::FileOpError& e) { return platform::copyFile(from, to, e); })) {
    platform::deleteFile(to);
    return false;
  }
  std::error_code ec;
  fs::permissions(platform::utf8Path(to), fs::status(platform::utf8Path(model)).permissions(), ec);
  if (!ec) return true;
  error = ec.message();
  platform::deleteFile(to);
  return false;
}

// Puts the kept old program back at program. A running program's file
// cannot be replaced on every system but can be renamed: whatever lies at
// program (a new build that may still be going away) is moved aside first.
bool putOldProgramBack(const std::string& oldProgram, const std::string& program,
                       std::chrono::milliseconds bound, std::string& error) {
  const std::string aside = program + ".failed";
  if (platform::fileExists(program) && !renameRetrying(program, aside, bound, error)) return false;
  if (!renameRetrying(oldProgram, program, bound, error)) {
    std::string ignored;
    if (!platform::fileExists(program)) renameRetrying(aside, program, bound, ignored);
    return false;
  }
  platform::deleteFile(aside);  // a program still ending keeps it; the next swap replaces it
  return true;
}

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(platform::utf8Path(path), ec));
}

// The backup log and the data folder of the user; a store that cannot be
// opened leaves the records unwritten (there is nowhere else to put them).
class TUpgradeRecords {
 public:
  explicit TUpgradeRecords(const std::string& dataDir) {
    try {
      store_ = dataDir.empty() ? std::make_unique<TdmLocalDB>() : std::make_unique<TdmLocalDB>(dataDir);
      dataDir_ = store_->DataDir();
    } catch (...) {
      dataDir_ = dataDir;
    }
  }
  const std::string& dataDir() const { return dataDir_; }
  void error(const std::string& text) const {
    try {
      if (store_) store_->AddLog(std::string(AppTitle), llError, text);
    } catch (...) {
    }
  }
  void rolledBack(const std::string& version) const {
    try {
      if (!version.empty()) TRolledBackVersions(dataDir_).Add(version);
    } catch (...) {
    }
  }

 private:
  std::unique_ptr<TdmLocalDB> store_;
  std::string dataDir_;
};

std::string startProgram(const std::string& program) {
  platform::ProcessRequest start;
  start.program = program;
  std::string error;
  if (platform::startDetached(start, &error)) return {};
  return "；原来的程序无法启动：" + error;
}

class TSwap {
 public:
  explicit TSwap(const SwapRequest& request)
      : request_(request),
        records_(request.dataDir),
        staged_(request.target + ".swap"),
        old_(request.target + ".old") {}

  SwapResult run() {
    if (!isRegularFile(request_.target)) return failed("升级失败：程序\"" + request_.target + "\"不是文件");
    std::string error;
    const std::string dir = request_.lockDir.empty() ? platform::userTempDir(&error) : request_.lockDir;
    if (dir.empty()) return failed("升级失败：没有临时目录：" + error);
    lockFile_ =
        platform::joinPath(dir, single_instance::singleInstanceId(platform::fileNameOf(request_.target)));

    platform::ExclusiveFile swapLock;
    if (!swapLock.open(SwapLockPath(request_.target), platform::ExclusiveFile::Mode::CreateOrTruncate,
                       platform::ExclusiveFile::Accept::OwnRegularFile)) {
      // Another tool at work on this program ends with a daemon running itself.
      if (swapLock.wasBusy())
        return failed("升级失败：另一个升级辅助工具正在升级\"" + request_.target + "\"");
      return keepOld("程序所在的文件夹" + FolderOf(request_.target) + "不可写：" + swapLock.lastErrorText());
    }
    const SwapResult result = swap();
    swapLock.close();
    platform::deleteFile(SwapLockPath(request_.target));
    return result;
  }

 private:
  SwapResult failed(const std::string& text) const {
    records_.error(text);
    return {SwapOutcome::Failed, text};
  }

  // Nothing was changed: the old program runs again once the daemon is gone.
  SwapResult keepOld(const std::string& why) const {
    if (!waitForDaemonExit(lockFile_, request_.waitForExit))
      return failed("升级失败，原来的版本继续运行：" + why);
    return failed("升级失败，原来的版本继续运行：" + why + startProgram(request_.target));
  }

  SwapResult swap() {
    if (!waitForDaemonExit(lockFile_, request_.waitForExit)) {
      // It may still be on its way out (a backup's git at its end): once it
      // is gone within a second spell, it is started again.
      const std::string why = "原来的程序未在" + seconds(request_.waitForExit) + "秒内退出，升级取消";
      if (!waitForDaemonExit(lockFile_, request_.waitForExit)) return failed("升级失败：" + why);
      return failed("升级失败：" + why + startProgram(request_.target));
    }
    if (!isRegularFile(request_.newBuild)) return keepOld("新版本\"" + request_.newBuild + "\"不是文件");
    if (const std::string why = request_.probeFolder(request_.target); !why.empty())
      return keepOld("程序所在的文件夹" + FolderOf(request_.target) + "不可写：" + why);
    std::error_code ec;
    const uint64_t size = fs::file_size(platform::utf8Path(request_.newBuild), ec);
    if (ec) return keepOld("无法读取新版本：" + ec.message());
    const std::string room =
        CheckRoomForSwap(FolderOf(request_.target), FolderOf(request_.newBuild), size, request_.freeSpace);
    if (!room.empty()) return keepOld("磁盘空间不足：" + room);

    // The new build is copied beside the target, so every rename stays on
    // one file system. The running program's file cannot be replaced on
    // every system but can be renamed: it is moved aside to .old and the
    // new build renamed in.
    std::string error;
    if (!copyWithPermissions(request_.newBuild, staged_, request_.target, request_.waitForHeldFile, error))
      return keepOld("无法准备新版本：" + error);
    try {
      WritePendingUpgrade(records_.dataDir(), {request_.expectedVersion, request_.target, old_});
    } catch (const std::exception& e) {
      platform::deleteFile(staged_);
      return keepOld(std::string("无法记录升级：") + e.what());
    }
    if (!renameRetrying(request_.target, old_, request_.waitForHeldFile, error)) {
      platform::deleteFile(staged_);
      RemovePendingUpgrade(records_.dataDir());
      return keepOld("无法保留原来的版本：" + error);
    }
    if (!renameRetrying(staged_, request_.target, request_.waitForHeldFile, error)) {
      platform::deleteFile(staged_);
      const std::string why = "无法替换程序：" + error;
      if (!putOldProgramBack(old_, request_.target, request_.waitForHeldFile, error))
        return notRestored(why, error);
      RemovePendingUpgrade(records_.dataDir());
      return keepOld(why);
    }

    // The old build's description must not pass for the new one's.
    platform::deleteFile(VersionFilePath(request_.target));
    platform::StartedProcess newBuild;
    platform::ProcessRequest start;
    start.program = request_.target;
    if (!newBuild.start(start, &error)) return rollBack("新版本无法启动：" + error);
    const auto deadline = Clock::now() + request_.waitForConfirm;
    for (;;) {
      if (confirmed()) {
        platform::deleteFile(old_);
        return {SwapOutcome::Upgraded, {}};
      }
      if (!newBuild.isRunning()) return rollBack("新版本在确认之前退出");
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    newBuild.kill(request_.waitForExit);
    return rollBack("新版本未在" + seconds(request_.waitForConfirm) + "秒内确认，已结束");
  }

  // The new build took the lock and removed the record of the upgrade.
  bool confirmed() const {
    return !platform::fileExists(PendingUpgradePath(records_.dataDir())) &&
           lockState(lockFile_) == LockState::Held;
  }

  SwapResult rollBack(const std::string& why) {
    const std::string failure = RollbackLogText(request_.expectedVersion);
    // A new build that was ended, or still ends, lets go of the lock first.
    waitForDaemonExit(lockFile_, request_.waitForExit);
    std::string error;
    if (!putOldProgramBack(old_, request_.target, request_.waitForHeldFile, error))
      return notRestored(why, error);
    RemovePendingUpgrade(records_.dataDir());
    records_.rolledBack(request_.expectedVersion);
    const std::string text = failure + "：" + why + startProgram(request_.target);
    records_.error(text);
    return {SwapOutcome::RolledBack, text};
  }

  // The record of the upgrade stays, so the administrator can undo it.
  SwapResult notRestored(const std::string& why, const std::string& error) const {
    return failed("升级到版本" + request_.expectedVersion + "失败，无法恢复原来的版本（保留为\"" + old_ +
                  "\"，可用maintctl upgrade rollback恢复）：" + why + "；" + error);
  }

  const SwapRequest& request_;
  TUpgradeRecords records_;
  std::string staged_;
  std::string old_;
  std::string lockFile_;
};

}  // namespace

std::string RollbackLogText(const std::string& version) {
  if (version.empty()) return "升级到新版本失败，已恢复原来的版本";
  return "升级到版本" + version + "失败，已恢复原来的版本";
}

std::chrono::milliseconds UpgradeConfirmTimeout(const TAppConfig* config) {
  if (config == nullptr) return SwapRequest::DefaultUpgradeConfirmTimeout();
  const std::string text = config->Value(UpgradeConfirmEntry);
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 1 || value > 600)
    return SwapRequest::DefaultUpgradeConfirmTimeout();
  return std::chrono::seconds(value);
}

SwapResult SwapAndRestart(const SwapRequest& request) {
  return TSwap(request).run();
}

std::string UndoneUpgradeLogText(const std::string& version) {
  return "升级到版本" + version + "未被确认，已由管理员恢复原来的版本";
}

UndoResult UndoPendingUpgrade(const std::string& dataDir, const std::string& lockDir) {
  const auto refused = [](std::string why) { return UndoResult{false, std::move(why)}; };
  const TUpgradeRecords records(dataDir);
  const std::optional<TPendingUpgrade> pending = ReadPendingUpgrade(records.dataDir());
  if (!pending) return refused("no unconfirmed upgrade in \"" + records.dataDir() + "\"");
  platform::ExclusiveFile swapLock;
  if (!swapLock.open(SwapLockPath(pending->program), platform::ExclusiveFile::Mode::CreateOrTruncate,
                     platform::ExclusiveFile::Accept::OwnRegularFile))
    return refused(swapLock.wasBusy() ? "a swap_launcher is still at work on \"" + pending->program + "\""
                                      : "cannot take the swap lock beside \"" + pending->program +
                                            "\": " + swapLock.lastErrorText());
  const auto release = [&] {
    swapLock.close();
    platform::deleteFile(SwapLockPath(pending->program));
  };
  std::string error;
  const std::string dir = lockDir.empty() ? platform::userTempDir(&error) : lockDir;
  if (dir.empty()) {
    release();
    return refused("no temporary directory: " + error);
  }
  const std::string lockFile =
      platform::joinPath(dir, single_instance::singleInstanceId(platform::fileNameOf(pending->program)));
  if (lockState(lockFile) == LockState::Held) {
    release();
    return refused("\"" + pending->program + "\" is running; end it first (maintctl ipc send req:close)");
  }
  if (!isRegularFile(pending->oldProgram)) {
    release();
    return refused("the kept old program \"" + pending->oldProgram + "\" is missing");
  }
  if (!putOldProgramBack(pending->oldProgram, pending->program, std::chrono::seconds(5), error)) {
    release();
    return refused("cannot put \"" + pending->oldProgram + "\" back: " + error);
  }
  RemovePendingUpgrade(records.dataDir());
  records.rolledBack(pending->version);
  platform::deleteFile(VersionFilePath(pending->program));
  const std::string startFailure = startProgram(pending->program);
  records.error(UndoneUpgradeLogText(pending->version) + startFailure);
  release();
  return {true, "rolled back\t" + pending->program + (startFailure.empty() ? "\tstarted" : "\tnot started")};
}
