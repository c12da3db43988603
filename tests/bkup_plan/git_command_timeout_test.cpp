#include "bkup_plan/git_command_timeout.h"

#include <gtest/gtest.h>

#include "app_cfg/app_cfg.h"
#include "shell_utils/shell_utils.h"
#include "support/temp_dir.h"

namespace {

TEST(GitCommandTimeout, TakesAWholeNumberOfMinutesFromTheConfiguration) {
  using std::chrono::minutes;
  EXPECT_EQ(GitCommandTimeout(nullptr), DefaultShellCommandTimeout);
  const struct {
    const char* file;
    std::chrono::milliseconds expected;
  } cases[] = {
      {"", DefaultShellCommandTimeout},
      {"Other=1\r\nGitCommandTimeoutMinutes=5\r\n", minutes(5)},
      {"GitCommandTimeoutMinutes=10080\r\n", minutes(10080)},
      {"GitCommandTimeoutMinutes=10081\r\n", DefaultShellCommandTimeout},
      {"GitCommandTimeoutMinutes=0\r\n", DefaultShellCommandTimeout},
      {"GitCommandTimeoutMinutes=-3\r\n", DefaultShellCommandTimeout},
      {"GitCommandTimeoutMinutes=5 min\r\n", DefaultShellCommandTimeout},
      {"GitCommandTimeoutMinutes=99999999999999999999\r\n", DefaultShellCommandTimeout},
      {"GitCommandTimeoutMinutes=\r\n", DefaultShellCommandTimeout},
  };
  testsupport::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testsupport::writeFile(dir.file("a.cfg"), c.file);
    const TAppConfig config(dir.file("a.cfg"));
    EXPECT_EQ(GitCommandTimeout(&config), c.expected);
  }
}

}  // namespace
