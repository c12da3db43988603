#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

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
    std::string output = "stale";
    EXPECT_EQ(RunShellCommand("", c.command, output), c.ok) << c.command;
    EXPECT_EQ(output, c.output) << c.command;
  }
}

TEST(RunShellCommandTest, RunsInTheFolder) {
  TempDir dir;
  std::string output;
  ASSERT_TRUE(RunShellCommand(dir.str(), "pwd -P", output));
  EXPECT_EQ(output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunShellCommandTest, MissingFolderFailsWithEmptyOutput) {
  TempDir dir;
  std::string output = "stale";
  EXPECT_FALSE(RunShellCommand(dir.file("missing"), "echo never", output));
  EXPECT_EQ(output, "");
}

TEST(RunShellCommandTest, CommandsCannotPrompt) {
  std::string output;
  ASSERT_TRUE(RunShellCommand("",
                              "echo \"$GIT_TERMINAL_PROMPT,$GCM_INTERACTIVE,[$GIT_ASKPASS]\"; "
                              "if (exec </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi",
                              output));
  EXPECT_EQ(output, "0,never,[]\nno-tty\n");
}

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
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(output, "started\n");

  const pid_t child = static_cast<pid_t>(std::stol(testsupport::readFile(pidFile)));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = processGone(child);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "background child " << child << " still runs";
}

}  // namespace
