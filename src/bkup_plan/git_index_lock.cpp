/*
 * Removes a leftover git index.lock around a plan run. The constructor clears one that is older
 * than any git command may run, and the destructor clears one left when a command was cut short
 * during the object's life, so the object must span all git commands of the run.
 */
#include "bkup_plan/git_index_lock.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/paths.h"
#include "shell_utils/shell_utils.h"

namespace fs = std::filesystem;

namespace {

bool isLockFile(const fs::path& path) {
  // symlink_status does not follow links, so a symbolic link is not taken for a lock file.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// True when the lock was there and is gone.
bool removeLock(const std::string& lock) {
  std::error_code ec;
  return fs::remove(platform::utf8Path(lock), ec) && !ec;
}

}  // namespace

std::string GitIndexLockPath(const std::string& folder) {
  if (folder.empty()) return {};
  const std::string gitDir = platform::joinPath(folder, ".git");
  std::error_code ec;
  // Where .git is a file or is absent, the path stays empty and both callers leave everything
  // alone.
  if (fs::symlink_status(platform::utf8Path(gitDir), ec).type() != fs::file_type::directory) return {};
  return platform::joinPath(gitDir, "index.lock");
}

TGitIndexLockCleanup::TGitIndexLockCleanup(std::string folder, std::chrono::milliseconds gitBound,
                                           Report onRemoved)
    : folder_(std::move(folder)), onRemoved_(std::move(onRemoved)), cutShortBefore_(ShellCommandsCutShort()) {
  const std::string lock = GitIndexLockPath(folder_);
  if (lock.empty() || RunningShellCommands() != 0) return;
  const fs::path path = platform::utf8Path(lock);
  if (!isLockFile(path)) return;
  std::error_code ec;
  const auto changed = fs::last_write_time(path, ec);
  // A lock no older than the bound may belong to a git still at work: with a 30 minute bound, one
  // changed 10 minutes ago stays.
  if (ec || fs::file_time_type::clock::now() - changed <= gitBound) return;
  if (removeLock(lock)) onRemoved_(StaleIndexLockRemovedText + lock);
}

TGitIndexLockCleanup::~TGitIndexLockCleanup() {
  if (ShellCommandsCutShort() == cutShortBefore_) return;
  const std::string lock = GitIndexLockPath(folder_);
  if (lock.empty() || !isLockFile(platform::utf8Path(lock)) || !removeLock(lock)) return;
  // An exception leaving a destructor would terminate the program, so a failing report is
  // swallowed.
  try {
    onRemoved_(CutShortIndexLockRemovedText + lock);
  } catch (...) {
    // The run is already leaving with an error of its own, or its record of
    // the outcome stands; the lock is gone either way.
  }
}
