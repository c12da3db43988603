// The lock a git that was ended leaves in a working copy: cleared before a
// run when it is older than the git time bound.
#include "bkup_plan/git_index_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GitIndexLock, AStaleLockIsRemovedBeforeTheRunAYoungOneStays) {
  const struct {
    const char* name;
    bool gitIsFolder;
    bool lockIsFile;
    std::chrono::minutes age;
    bool removed;
  } cases[] = {
      {"older than the bound", true, true, 31min, true},
      {"a day old", true, true, 24h, true},
      {"younger than the bound: a git may still run", true, true, 29min, false},
      {"a linked working copy (.git is a file)", false, true, 31min, false},
      {"not a file", true, false, 31min, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir work;
    const fs::path git = work.path() / ".git";
    if (c.gitIsFolder) {
      fs::create_directory(git);
    } else {
      testsupport::writeFile((work.path() / ".git").string(), "gitdir: elsewhere\n");
    }
    const fs::path lock = (c.gitIsFolder ? git : work.path()) / "index.lock";
    if (c.lockIsFile) {
      testsupport::writeFile(lock.string(), "");
    } else {
      fs::create_directory(lock);
    }
    std::error_code aged;
    fs::last_write_time(lock, fs::file_time_type::clock::now() - c.age, aged);
    // Wine cannot set a folder's time; a folder is never removed, whatever its age.
    if (c.lockIsFile) {
      ASSERT_FALSE(aged) << aged.message();
    }

    std::vector<std::string> reports;
    {
      const TGitIndexLockCleanup cleanup(work.str(), 30min,
                                         [&](const std::string& text) { reports.push_back(text); });
    }
    EXPECT_EQ(!fs::exists(lock), c.removed);
    if (c.removed) {
      const std::string path = platform::joinPath(platform::joinPath(work.str(), ".git"), "index.lock");
      EXPECT_EQ(reports, std::vector<std::string>{StaleIndexLockRemovedText + path});
    } else {
      EXPECT_TRUE(reports.empty());
    }
  }
}

}  // namespace
