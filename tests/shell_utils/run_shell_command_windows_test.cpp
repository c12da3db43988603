// The shell runner on Windows, against a stub login shell placed where a git
// installation keeps it (STUB_BASH writes back how it was started).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "shell_utils/command_line.h"
#include "shell_utils/shell_utils.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A git installation with a space in its folder name: cmd\git.exe found
// through PATH, the stub as bin\bash.exe, and a working folder whose name
// has Chinese and a space.
class StubShell : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root / "cmd");
    fs::create_directories(root / "bin");
    fs::create_directories(folder);
    std::ofstream(root / "cmd" / "git.exe").put('\0');
    fs::copy_file(STUB_BASH, shell);
  }

  TempDir dir;
  const fs::path root = dir.path() / "Program Files" / "Git";
  const fs::path shell = root / "bin" / "bash.exe";
  const fs::path folder = dir.path() / u8"备份 文件夹";
  ScopedEnv path{"PATH", (root / "cmd").string().c_str()};
};

struct Report {
  std::string line;
  std::vector<std::string> args;
  std::string cwd;
};

Report parse(const std::string& output) {
  Report report;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    const std::string entry = output.substr(start, end - start);
    if (entry.rfind("line=", 0) == 0) report.line = entry.substr(5);
    if (entry.rfind("arg=", 0) == 0) report.args.push_back(entry.substr(4));
    if (entry.rfind("cwd=", 0) == 0) report.cwd = entry.substr(4);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return report;
}

TEST_F(StubShell, CommandReachesTheShellAsOneArgumentUnchanged) {
  EXPECT_EQ(FindGitRoot(), root.string() + "\\");
  const std::string commands[] = {
      "git add . && git status",
      "git commit -m \"在\"岚舟电脑维护精灵\"中手动执行的备份计划\"",
      "git commit -m \"每日自动备份\"",
      "echo \"a  b\" 'c d' \"\"",
      "\"quoted at both ends\"",
      "  spaces around  ",
      "tabs\tinside",
      "",
  };
  for (const std::string& command : commands) {
    std::string output;
    ASSERT_TRUE(RunShellCommand(utf8(folder), command, output)) << command << "\n" << output;
    const Report report = parse(output);
    EXPECT_EQ(report.line, ShellCommandLine(utf8(shell), command));
    EXPECT_EQ(report.args, (std::vector<std::string>{"--login", "-c", command})) << output;
    EXPECT_EQ(report.cwd, utf8(folder));
  }
}

TEST_F(StubShell, ExitStatusDecidesTheOutcome) {
  for (const int status : {0, 1, 3, 128, 255, 70000}) {
    const std::string command = "exit " + std::to_string(status);
    std::string output;
    EXPECT_EQ(RunShellCommand(utf8(folder), command, output), status == 0) << command;
    EXPECT_EQ(parse(output).args.back(), command);

    platform::ProcessRequest request;
    request.program = utf8(shell);
    request.commandLine = ShellCommandLine(request.program, command);
    const platform::CapturedRun run = platform::runCaptured(request, std::chrono::seconds(60));
    EXPECT_TRUE(run.started && run.exited && !run.timedOut) << command;
    EXPECT_EQ(run.exitStatus, status);
  }
}

TEST_F(StubShell, MissingShellFailsWithTheReason) {
  fs::remove(shell);
  std::string output;
  EXPECT_FALSE(RunShellCommand(utf8(folder), "git status", output));
  EXPECT_EQ(output, NoLoginShellText);
}

// git not on PATH (a "Git Bash only" installation): the shell's place would
// be \bin\bash.exe on the current drive, where any local user may put a
// program. A planted C:\bin\bash.exe never runs, and the command fails with
// the line that names what is missing.
TEST_F(StubShell, PlantedShellAtTheDrivesRootNeverRuns) {
  const fs::path planted = "C:\\bin\\bash.exe";
  ASSERT_FALSE(fs::exists(planted)) << "left from elsewhere";
  fs::create_directories(planted.parent_path());
  fs::copy_file(STUB_BASH, planted);
  const fs::path marker = dir.path() / "planted-ran";
  const ScopedEnv mark{"STUB_BASH_MARKER", marker.string().c_str()};
  const ScopedEnv noGit{"PATH", "C:\\windows\\system32"};
  const fs::path before = fs::current_path();
  fs::current_path("C:\\");
  for (const std::string& workFolder : {std::string(), utf8(folder)}) {
    std::string output;
    EXPECT_FALSE(RunShellCommand(workFolder, "git status", output));
    EXPECT_EQ(output, NoLoginShellText);
  }
  fs::current_path(before);
  fs::remove(planted);
  fs::remove(planted.parent_path());
  EXPECT_FALSE(fs::exists(marker)) << "the planted shell ran";

  // The stub itself does leave the marker where it is allowed to run.
  const ScopedEnv withGit{"PATH", (root / "cmd").string().c_str()};
  std::string output;
  EXPECT_TRUE(RunShellCommand(utf8(folder), "git status", output)) << output;
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(StubShell, CommandPastTheBoundIsEndedWithItsChildren) {
  // The shell's child holds this file without sharing while it lives.
  const fs::path held = folder / "held";
  std::string output;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunShellCommand(utf8(folder), "tree " + utf8(held), output, std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  ASSERT_NE(output.find("holding\n"), std::string::npos) << output;

  bool released = false;
  for (int i = 0; i < 100 && !released; ++i) {
    released = std::ofstream(held, std::ios::app).is_open();
    if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(released) << "the shell's child still runs";
}

}  // namespace
