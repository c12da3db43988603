/*
 * Runs real commands through RunShellCommand and checks the joined output, the result, the working
 * folder, the choice of shell and the time limit. The tests steer the look-up of git and the shell
 * through PATH, and the shell's profile through HOME. They expect git and bash in /usr/bin.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "shell_utils/shell_utils.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

TEST(FindGitRootTest, ParentOfTheFolderHoldingGit) {
  {
    testsupport::ScopedEnv path("PATH", "/nonexistent:/usr/bin");
    EXPECT_EQ(FindGitRoot(), "/usr/");
  }
  TempDir empty;
  testsupport::ScopedEnv path("PATH", empty.str().c_str());
  EXPECT_EQ(FindGitRoot(), "");
}

// Only exit status 0 counts as success; a shell ended by a signal fails like one with a non-zero
// status.
TEST(RunShellCommandTest, JoinsStandardErrorAndReportsExitStatus) {
  struct Case {
    const char* command;
    bool ok;
    const char* output;
  };
  for (const Case& c : {Case{"echo out; echo err >&2", true, "out\nerr\n"},
                        Case{"echo out; echo err >&2; exit 3", false, "out\nerr\n"},
                        Case{"printf '%s|' \"a b\" 'c\"d'", true, "a b|c\"d|"},
                        Case{"shopt -q login_shell && echo login", true, "login\n"},
                        Case{"cat; echo end", true, "end\n"},  // standard input is empty
                        Case{"kill -9 $$", false, ""}}) {
    // Old content shows that the output is replaced, even by an empty one.
    std::string output = "stale";
    EXPECT_EQ(RunShellCommand("", c.command, output), c.ok) << c.command;
    EXPECT_EQ(output, c.output) << c.command;
  }
}

// A daemon started without standard descriptors (closed by its starter): the
// pipes of the runner then get the lowest numbers, which the child's own
// standard descriptors must not swallow.
TEST(RunShellCommandTest, ClosedStandardDescriptorsOfTheDaemonStillGiveAnEmptyInput) {
  TempDir home;  // no login profile: four quick shells
  testsupport::ScopedEnv homeVar("HOME", home.str().c_str());
  const std::vector<std::vector<int>> closedSets = {{0}, {0, 1}, {0, 1, 2}, {1, 2}};
  for (const auto& closed : closedSets) {
    std::vector<int> saved;
    for (int fd : closed) {
      // The copies start at 10 to leave the low numbers free for the runner's pipes, and close on
      // exec so that the shell does not inherit them.
      saved.push_back(fcntl(fd, F_DUPFD_CLOEXEC, 10));
      ASSERT_GE(saved.back(), 0);
      close(fd);
    }
    std::string output;
    const bool ok = RunShellCommand("", "cat; echo end", output);
    // The descriptors are restored before anything is checked, because a failed check prints to
    // standard output.
    for (size_t i = 0; i < closed.size(); ++i) {
      dup2(saved[i], closed[i]);
      close(saved[i]);
    }
    std::string which;
    for (int fd : closed) which += std::to_string(fd) + " ";
    EXPECT_TRUE(ok) << "closed: " << which;
    EXPECT_EQ(output, "end\n") << "closed: " << which;
  }
}

TEST(RunShellCommandTest, RunsInTheFolder) {
  TempDir dir;
  std::string output;
  // "pwd -P" resolves symbolic links, so the expected path is made canonical too.
  ASSERT_TRUE(RunShellCommand(dir.str(), "pwd -P", output));
  EXPECT_EQ(output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunShellCommandTest, ShellThatCannotStartLeavesItsReason) {
  TempDir dir;
  testsupport::ScopedEnv path("PATH", "/usr/bin:/bin");
  std::string output = "stale";
  EXPECT_FALSE(RunShellCommand(dir.file("missing"), "echo never", output));
  EXPECT_EQ(output, "Cannot start \"/usr/bin/bash\": cannot enter \"" + dir.file("missing") +
                        "\": No such file or directory");
}

// A git built into /usr/local (or any folder without bin/bash beside it):
// the commands still run through a login shell of the system.
TEST(RunShellCommandTest, GitWithoutItsOwnShellUsesBashOnThePath) {
  TempDir dir;
  testsupport::ScopedEnv home("HOME", dir.str().c_str());
  std::filesystem::create_directories(dir.path() / "local" / "bin");
  // The link is not followed when the root is derived: the result is "local/" in the temporary
  // folder, not "/usr/". No bash lies in its bin folder, so the search goes on along PATH.
  std::filesystem::create_symlink("/usr/bin/git", dir.path() / "local" / "bin" / "git");
  const std::string path = dir.file("local/bin") + ":/usr/bin:/bin";
  testsupport::ScopedEnv pathVar("PATH", path.c_str());
  ASSERT_EQ(FindGitRoot(), dir.file("local/"));

  std::string output;
  ASSERT_TRUE(RunShellCommand(dir.str(), "echo \"$BASH\"; git --version", output)) << output;
  EXPECT_EQ(output.rfind("/usr/bin/bash\ngit version ", 0), 0u) << output;
}

// Opening /dev/tty fails without a controlling terminal, so "no-tty" shows that a command cannot
// ask for input there.
TEST(RunShellCommandTest, CommandsCannotPrompt) {
  std::string output;
  ASSERT_TRUE(RunShellCommand("",
                              "echo \"$GIT_TERMINAL_PROMPT,$GCM_INTERACTIVE,[$GIT_ASKPASS]\"; "
                              "if (exec </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi",
                              output));
  EXPECT_EQ(output, "0,never,[]\nno-tty\n");
}

// A zombie (state Z) counts as gone: it has ended and only waits to be reaped. The program name
// stands in parentheses and may itself hold ")", so the last one is sought; in "12 (sleep) Z 1"
// the state is two characters after it.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(RunShellCommandTest, CommandPastTheBoundIsEndedWithItsChildren) {
  TempDir dir;
  // A login shell reads the user's profile; an empty home keeps its start
  // well inside the bound.
  testsupport::ScopedEnv home("HOME", dir.str().c_str());
  const std::string pidFile = dir.file("child.pid");
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunShellCommand(dir.str(), "echo started; sleep 100 & echo $! > child.pid; sleep 100", output,
                               std::chrono::seconds(2)));
  // 60 seconds lies well between the bound of 2 and the sleep of 100, so a slow machine passes but
  // an unbounded run does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(output, "started\n");

  const pid_t child = static_cast<pid_t>(std::stol(testsupport::readFile(pidFile)));
  bool gone = false;
  // The child may vanish a little after the runner returns, so it gets up to about five seconds
  // (100 times 50 ms).
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = processGone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "background child " << child << " still runs";
}

}  // namespace
