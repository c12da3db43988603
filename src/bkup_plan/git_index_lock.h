#pragma once

#include <chrono>
#include <functional>
#include <string>

// git's lock of a working copy's index (.git/index.lock). A git that is ended
// in the middle of add or commit (by the time bound, by the session's end,
// by a crash) leaves it behind, and every later git command of the folder
// then fails. A plan run clears it on both sides:
//  - before the run, a lock older than the git time bound while no git
//    command of this process runs: no git of ours can still own it, and any
//    other would have been ended by its own bound long ago;
//  - after the run, the lock of a command of the run that was ended before
//    its end: its git is gone.
// Every removal is reported through onRemoved with its log text.
class TGitIndexLockCleanup {
 public:
  using Report = std::function<void(const std::string& text)>;

  TGitIndexLockCleanup(std::string folder, std::chrono::milliseconds gitBound, Report onRemoved);
  ~TGitIndexLockCleanup();
  TGitIndexLockCleanup(const TGitIndexLockCleanup&) = delete;
  TGitIndexLockCleanup& operator=(const TGitIndexLockCleanup&) = delete;

 private:
  std::string folder_;
  Report onRemoved_;
  unsigned long long cutShortBefore_;
};

// The lock file of folder's own repository ("" when folder has no .git folder).
std::string GitIndexLockPath(const std::string& folder);

// Log texts of the removals; %s is the lock file's path.
inline constexpr const char* StaleIndexLockRemovedText = "删除了过期的git锁文件：";
inline constexpr const char* CutShortIndexLockRemovedText = "git命令被中断，已删除它留下的锁文件：";
