// The manual run against a real git working copy and its remote.

#include <gtest/gtest.h>

#include "bkup_plan/git_fixture.h"
#include "bkup_plan/store_helpers.h"
#include "controller_fixture.h"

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

}  // namespace
