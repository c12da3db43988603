// The manual run against a real git working copy and its remote.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_ops.h"
#include "single_instance/single_instance.h"
#include "support/controller_fixture.h"
#include "support/fake_clock.h"
#include "support/git_fixture.h"
#include "support/store_rows.h"

namespace {

using testsupport::ControllerTest;
using ManualRunWithGit = ControllerTest;

TEST_F(ManualRunWithGit, CommitsWithTheManualMessageBetweenTheThreadsStopAndStartAndStoresNoResult) {
  testsupport::GitRemoteFixture git;
  testsupport::writeFile(git.work() + "/data.txt", "new\n");
  testsupport::writePlans(store, {{"Li", 0.0, git.work()}});
  // Not due: only the manual run touches the folder.
  const TDateTime ranBefore = NowLocal() - 1.0 / 86400;
  testsupport::writeResults(store, {{"Li", ranBefore, erSucceeded}});
  create();
  ASSERT_TRUE(threadRunning());
  controller->OnOpenClicked();
  view.currentPlan = 0;
  store.EmptyLog();

  controller->OnRunPlanClicked();
  ASSERT_TRUE(thread.RunPostedUntil([&] { return !controller->IsManualRunActive(); }));
  EXPECT_TRUE(view.errors.empty());
  // The shell takes the message's inner quotes as its own.
  EXPECT_EQ(testsupport::GitRemoteFixture::lastSubject(git.remote()),
            "在岚舟电脑维护精灵中手动执行的备份计划\n");
  ASSERT_TRUE(thread.RunPostedUntil([&] { return logTexts().size() == 7; }));
  const std::vector<std::string> log = logTexts();
  EXPECT_EQ(log.front(), "[信息] 自动备份线程> 自动备份线程已经退出");
  EXPECT_EQ(log[1], "[信息] Li> 开始执行自动备份计划");
  EXPECT_EQ(log[5], "[成功] Li> 备份计划完成");
  EXPECT_EQ(log.back(), "[信息] 自动备份线程> 自动备份线程已经启动");
  ASSERT_EQ(view.log.size(), 6u) << "refreshed after each record of the run";
  EXPECT_EQ(view.log.back().colour, TLogLineColour::Success);
  const std::vector<testsupport::ResultRow> results = testsupport::readResults(store);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(results[0].time, ranBefore, 1.0 / 86400 / 100) << "the manual run's result is not stored";
}

// The session ends while the backup thread's plan stages its folder (a slow
// clean filter, run while git holds the index lock): within the bound the
// run is ended, the lock is gone, the failed run is stored, and the
// single-instance guard's files are removed before EndSession returns.
TEST_F(ManualRunWithGit, SessionEndDuringAPlanLeavesNoLockAndAStoredResult) {
  namespace fs = std::filesystem;
  testsupport::GitRemoteFixture git;
  const std::string inFilter = git.path("in-filter");
  testsupport::GitRemoteFixture::writeScript(git.path("slow.sh"),
                                             "touch '" + inFilter + "'\nsleep 60\ncat\n");
  testsupport::sh(git.work(), "git config filter.slow.clean '" + git.path("slow.sh") + "'");
  testsupport::writeFile(git.work() + "/.gitattributes", "*.txt filter=slow\n");
  testsupport::writeFile(git.work() + "/data.txt", "new\n");
  testsupport::writePlans(store, {{"Li", 0.0, git.work()}});
  // A tick at once, then the plan.
  testsupport::FakeClock clock(EncodeDate(2024, 5, 10) + EncodeTime(10, 0, 59, 900),
                               EncodeDate(2024, 5, 10) + EncodeTime(23, 0, 0, 0));
  backupClock = &clock;
  testsupport::TempDir exchange;
  TSingleInstanceGuard guard(exchange.str(), "maintd");
  ASSERT_EQ(guard.Start(), TInstanceRole::First);
  create(&guard);
  ASSERT_TRUE(thread.RunPostedUntil([&] { return platform::fileExists(inFilter); }));
  EXPECT_EQ(controller->SessionEndBlockReason(), "正在备份…");

  const auto start = std::chrono::steady_clock::now();
  controller->EndSession();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(controller->TerminationRequested());
  EXPECT_TRUE(view.loopEnded);
  EXPECT_EQ(controller->AutoBkupThread(), nullptr);
  EXPECT_FALSE(fs::exists(git.work() + "/.git/index.lock"));
  const auto results = testsupport::readResults(store);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, erFailed);
  EXPECT_TRUE(fs::is_empty(exchange.path())) << "the guard's files are left";
  EXPECT_EQ(controller->SessionEndBlockReason(), "");
}

}  // namespace
