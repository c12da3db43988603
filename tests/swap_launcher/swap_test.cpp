// swap_launcher's work with a daemon that is still running or has ended.

#include "swap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/exclusive_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path() / "temp");
    fs::create_directory(dir.path() / "bin");
    writeFile(target, "#!/bin/sh\necho old\n");
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    writeFile(newBuild, "#!/bin/sh\necho started > '" + dir.file("started") + "'\n");
    request.newBuild = newBuild;
    request.target = target;
    request.lockDir = dir.file("temp");
    // The running daemon's single-instance lock.
    ASSERT_TRUE(daemonLock.open(dir.file("temp/SI_maintd"), platform::ExclusiveFile::Mode::CreateOrTruncate));
  }

  testsupport::TempDir dir;
  std::string target = dir.file("bin/maintd");
  std::string newBuild = dir.file("temp/maintd");
  SwapRequest request;
  platform::ExclusiveFile daemonLock;
};

TEST_F(Swap, WaitsForTheDaemonThenReplacesAndStartsTheProgram) {
  std::thread daemonEnds([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    daemonLock.close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SwapAndRestart(request), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  daemonEnds.join();
  EXPECT_EQ(readFile(target), readFile(newBuild));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(target + ".swap"));
  for (int i = 0; i < 500 && !fs::exists(dir.file("started")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(dir.file("started")));  // the new build runs
}

TEST_F(Swap, FailuresLeaveTheProgramAsItWas) {
  request.waitForExit = std::chrono::milliseconds(300);
  EXPECT_EQ(SwapAndRestart(request), "the running program did not end");

  daemonLock.close();
  request.newBuild = dir.file("temp/absent");
  EXPECT_NE(SwapAndRestart(request).find("is not a file"), std::string::npos);

  EXPECT_EQ(readFile(target), "#!/bin/sh\necho old\n");
  EXPECT_FALSE(fs::exists(target + ".swap"));
  EXPECT_FALSE(fs::exists(dir.file("started")));
}

}  // namespace
