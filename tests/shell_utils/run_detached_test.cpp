/*
 * Checks RunDetached with real processes: the program runs in a session of its own, is no child of
 * the caller, and a failed start raises EProcessError. The detached program reports through a
 * file, which waitForFile polls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "shell_utils/shell_utils.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Waits up to about five seconds (200 times 25 ms) for text that ends in a newline; returns an
// empty string if none comes.
std::string waitForFile(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    const std::string content = testsupport::readFile(path);
    if (!content.empty() && content.back() == '\n') return content;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return {};
}

TEST(RunDetachedTest, StartsTheProgramInItsOwnSessionWithArgumentsIntact) {
  TempDir dir;
  const std::string out = dir.file("out");
  // Each argument arrives unchanged: no shell splits or expands them.
  RunDetached("/bin/sh",
              {"-c", "echo \"$1|$2|$(cut -d' ' -f6 /proc/$$/stat)|$PPID\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
               out, "two words", "$HOME;*"});
  const std::string line = waitForFile(out);
  ASSERT_FALSE(line.empty());
  std::istringstream in(line);
  std::string a1, a2, sid, ppid;
  std::getline(in, a1, '|');
  std::getline(in, a2, '|');
  std::getline(in, sid, '|');
  std::getline(in, ppid);
  EXPECT_EQ(a1, "two words");
  EXPECT_EQ(a2, "$HOME;*");
  EXPECT_NE(sid, std::to_string(getsid(0)));
  EXPECT_NE(ppid, std::to_string(getpid()));
  // Nothing is left for this process to reap.
  int status = 0;
  // With WNOHANG, 0 would mean a child still running; -1 means there is no child at all.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST(RunDetachedTest, FailedStartRaises) {
  TempDir dir;
  const std::string plain = dir.file("not-executable");
  testsupport::writeFile(plain, "#!/bin/sh\n");
  chmod(plain.c_str(), 0644);
  // Three ways to fail: no such file, a file without execute permission, and a directory.
  for (const std::string& program : {dir.file("missing"), plain, dir.str()}) {
    EXPECT_THROW(RunDetached(program, {}), EProcessError) << program;
  }
  int status = 0;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
