#include "swap.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app_cfg/app_cfg.h"
#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "main/si_messages.h"
#include "platform/exclusive_file.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/temp_dir.h"
#include "self_upgrade/rolled_back_versions.h"
#include "self_upgrade/version_description.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(100);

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

// Renames from over to, retrying for a while: Windows keeps a program's file
// locked for a moment after it ended.
bool replaceWithRetry(const std::string& from, const std::string& to, std::chrono::milliseconds bound,
                      std::string* error) {
  const auto deadline = Clock::now() + bound;
  while (!platform::replaceFile(from, to, error)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

// A copy of from at to with the permissions of model.
std::string copyWithPermissions(const std::string& from, const std::string& to, const std::string& model) {
  std::error_code ec;
  fs::copy_file(platform::utf8Path(from), platform::utf8Path(to), fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(platform::utf8Path(to), fs::status(platform::utf8Path(model)).permissions(), ec);
  if (!ec) return {};
  platform::deleteFile(to);
  return ec.message();
}

// The text of the .version file at path, "" unless it is a regular file.
std::string readVersionFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(platform::utf8Path(path), ec))) return {};
  platform::ExclusiveFile file;
  if (!file.open(path, platform::ExclusiveFile::Mode::ReadExisting)) return {};
  std::string text(4096, '\0');  // four short lines
  const int64_t n = file.read(text.data(), text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

bool newBuildConfirmed(const std::string& lockFile, const std::string& versionFile,
                       const std::string& expectedVersion) {
  if (lockState(lockFile) != LockState::Held) return false;
  const std::string version = VersionStrOf(readVersionFile(versionFile));
  return expectedVersion.empty() ? !version.empty() : version == expectedVersion;
}

enum class StartOutcome { Confirmed, Ended, TimedOut };

// Waits until the started build is confirmed; a lock that was held and is
// free again means the build has ended.
StartOutcome waitForNewBuild(const std::string& lockFile, const std::string& versionFile,
                             const SwapRequest& request) {
  const auto deadline = Clock::now() + request.waitForConfirm;
  bool wasHeld = false;
  for (;;) {
    if (newBuildConfirmed(lockFile, versionFile, request.expectedVersion)) return StartOutcome::Confirmed;
    const bool held = lockState(lockFile) == LockState::Held;
    if (wasHeld && !held) return StartOutcome::Ended;
    wasHeld = wasHeld || held;
    if (Clock::now() >= deadline) return StartOutcome::TimedOut;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void recordRollback(const SwapRequest& request) {
  try {
    const std::unique_ptr<TdmLocalDB> db = request.dataDir.empty()
                                               ? std::make_unique<TdmLocalDB>()
                                               : std::make_unique<TdmLocalDB>(request.dataDir);
    if (!request.expectedVersion.empty()) TRolledBackVersions(db->DataDir()).Add(request.expectedVersion);
    db->AddLog(std::string(AppTitle), llError, RollbackLogText(request.expectedVersion));
  } catch (...) {
    // The old program runs again either way; the caller reports the rollback.
  }
}

}  // namespace

std::string RollbackLogText(const std::string& version) {
  if (version.empty()) return "升级到新版本失败，已恢复原来的版本";
  return "升级到版本" + version + "失败，已恢复原来的版本";
}

std::chrono::milliseconds UpgradeConfirmTimeout(const TAppConfig* config) {
  if (config == nullptr) return SwapRequest::DefaultUpgradeConfirmTimeout();
  const std::string text = config->Value(UpgradeConfirmEntry);
  int seconds = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || ec != std::errc() || ptr != end || seconds < 1 || seconds > 600)
    return SwapRequest::DefaultUpgradeConfirmTimeout();
  return std::chrono::seconds(seconds);
}

SwapResult SwapAndRestart(const SwapRequest& request) {
  const auto failed = [](std::string why) { return SwapResult{SwapOutcome::Failed, std::move(why)}; };
  std::error_code ec;
  if (!fs::is_regular_file(platform::utf8Path(request.newBuild), ec))
    return failed("the new build \"" + request.newBuild + "\" is not a file");
  if (!fs::is_regular_file(platform::utf8Path(request.target), ec))
    return failed("the program \"" + request.target + "\" is not a file");

  std::string error;
  const std::string dir = request.lockDir.empty() ? platform::userTempDir(&error) : request.lockDir;
  if (dir.empty()) return failed("no temporary directory: " + error);
  const std::string lockFile =
      platform::joinPath(dir, single_instance::singleInstanceId(platform::fileNameOf(request.target)));
  if (!waitForDaemonExit(lockFile, request.waitForExit)) return failed("the running program did not end");

  // Both copies lie beside the target, so every rename stays on one file
  // system and is atomic.
  const std::string staged = request.target + ".swap";
  const std::string old = request.target + ".old";
  if (const std::string why = copyWithPermissions(request.newBuild, staged, request.target); !why.empty())
    return failed("cannot stage the new build: " + why);
  if (const std::string why = copyWithPermissions(request.target, old, request.target); !why.empty()) {
    platform::deleteFile(staged);
    return failed("cannot keep the old program: " + why);
  }
  if (!replaceWithRetry(staged, request.target, request.waitForReplace, &error)) {
    platform::deleteFile(staged);
    platform::deleteFile(old);
    return failed("cannot replace the program: " + error);
  }

  // The old build's description must not pass for the new one's.
  const std::string versionFile = VersionFilePath(request.target);
  platform::deleteFile(versionFile);
  platform::ProcessRequest start;
  start.program = request.target;
  std::string why;
  if (platform::startDetached(start, &error)) {
    switch (waitForNewBuild(lockFile, versionFile, request)) {
      case StartOutcome::Confirmed:
        platform::deleteFile(old);
        return {SwapOutcome::Upgraded, {}};
      case StartOutcome::Ended:
        why = "the new build ended before it was ready";
        break;
      case StartOutcome::TimedOut:
        why =
            "the new build was not ready within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(request.waitForConfirm).count()) +
            " s";
        break;
    }
  } else {
    why = "the new build cannot start: " + error;
  }

  // A new build that still holds the lock (hung) is given the bound of a
  // daemon's exit before the old program goes back.
  waitForDaemonExit(lockFile, request.waitForExit);
  if (!replaceWithRetry(old, request.target, request.waitForReplace, &error))
    return failed(why + "; cannot put the old program back: " + error + " (it is kept as \"" + old + "\")");
  recordRollback(request);
  if (!platform::startDetached(start, &error))
    return failed(why + "; the old program was put back but cannot start: " + error);
  return {SwapOutcome::RolledBack, why + "; the old program was put back and started again"};
}
