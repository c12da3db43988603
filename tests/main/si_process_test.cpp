// The guard between real processes (si_probe, a small program around the
// guard): hand-over of a command line, a lock left by a killed first
// instance, clean-up after SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>
#include <string>

#include "main/child_process.h"
#include "main/dir_listing.h"
#include "support/temp_dir.h"

using testsupport::ChildProcess;
using testsupport::filesIn;
using testsupport::TempDir;

namespace {

TEST(SingleInstanceProcesses, SecondProcessHandsOverItsCommandLineAndExitsZero) {
  TempDir dir;
  ChildProcess first(SI_PROBE, {dir.str(), "maintd"});
  // Waiting for this line orders the two starts; without it the second process could win the lock
  // and report "first".
  ASSERT_EQ(first.readLine(), "first");
  // A space, a comma and quotes inside the arguments show that the hand-over keeps the argument
  // borders.
  ChildProcess second(SI_PROBE, {dir.str(), "maintd", "-admin", "two words", "a,\"b\""});
  EXPECT_EQ(second.readLine(), "second");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.readLine(), "params probe|-admin|two words|a,\"b\"");
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd"});  // no request or response left

  // The signal has to lead to an orderly end: exit status 0 instead of death by signal, and the
  // lock file removed.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(SingleInstanceProcesses, LockOfAKilledFirstInstanceDoesNotBlockTheNextStart) {
  TempDir dir;
  {
    ChildProcess crashed(SI_PROBE, {dir.str(), "maintd"});
    ASSERT_EQ(crashed.readLine(), "first");
    crashed.signal(SIGKILL);
    // SIGKILL cannot be caught, so no clean-up runs; wait reports such a death as 128 plus the
    // signal number, here 137.
    EXPECT_EQ(crashed.wait(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "SI_maintd"));  // left behind
  ChildProcess next(SI_PROBE, {dir.str(), "maintd"});
  // The leftover file alone must not turn the newcomer into a second instance.
  EXPECT_EQ(next.readLine(), "first");
  next.signal(SIGINT);
  EXPECT_EQ(next.wait(), 0);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(SingleInstanceProcesses, ProgramsWithDifferentNamesRunSideBySide) {
  TempDir dir;
  ChildProcess a(SI_PROBE, {dir.str(), "maintd"});
  // One name is the beginning of the other, so a lock matched or removed by prefix would show up
  // here.
  ChildProcess b(SI_PROBE, {dir.str(), "maintd2"});
  EXPECT_EQ(a.readLine(), "first");
  EXPECT_EQ(b.readLine(), "first");
  a.signal(SIGTERM);
  EXPECT_EQ(a.wait(), 0);
  // The end of one program takes away its own lock file and leaves that of the other, which is
  // still running.
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"SI_maintd2"});
  b.signal(SIGTERM);
  EXPECT_EQ(b.wait(), 0);
}

}  // namespace
