// The manual run of the current plan: off the window's thread, one at a
// time, with the backup thread stopped around it, nothing stored.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/controller_fixture.h"
#include "support/store_rows.h"

namespace {

using testsupport::ControllerTest;

// Each test begins with the window open, plan 0 current and the backup thread alive but idle, so
// whatever the log gains afterwards comes from the manual run or from stopping and starting the
// thread around it.
class ManualRun : public ControllerTest {
 protected:
  // The plan and its result are stored before create(), because the backup thread is already
  // running once this returns and decides from the stored rows whether the plan is due.
  void SetUp() override {
    // Ran today, so the backup thread finds nothing due; the folder is
    // missing, so the run fails fast wherever it runs.
    testsupport::writePlans(store, {{"甲", 0.0, data.file("missing")}});
    testsupport::writeResults(store, {{"甲", ranToday, erSucceeded}});
    create();
    controller->OnOpenClicked();
    ASSERT_TRUE(threadRunning());
    view.currentPlan = 0;
  }
  // The end of the run reaches the controller through calls posted to the window's thread, so the
  // wait has to deliver them; a plain sleep would never see the run end.
  bool runEnded() {
    return thread.RunPostedUntil([&] { return !controller->IsManualRunActive(); });
  }
  long count(const std::string& line) const {
    const std::vector<std::string> lines = logTexts();
    return std::count(lines.begin(), lines.end(), line);
  }

  // A TDateTime counts days, so 1.0 / 86400 is one second before the fixture was built.
  const TDateTime ranToday = NowLocal() - 1.0 / 86400;
  // count() compares whole lines, so these three must match the log text exactly, level and plan
  // name included.
  const std::string started = "[信息] 甲> 开始执行自动备份计划";
  const std::string threadStarted = "[信息] 自动备份线程> 自动备份线程已经启动";
  const std::string threadExited = "[信息] 自动备份线程> 自动备份线程已经退出";
};

TEST_F(ManualRun, BusyAndDisabledUntilItEndsASecondClickIsIgnoredTheThreadRunsAgain) {
  store.EmptyLog();
  const int logShows = view.logShows;
  controller->OnRunPlanClicked();
  EXPECT_TRUE(controller->IsManualRunActive());
  EXPECT_TRUE(view.busy);
  EXPECT_FALSE(view.manualRunEnabled);
  EXPECT_FALSE(displayTimer().IsActive());
  // The thread is already gone when the click returns, not merely asked to stop.
  EXPECT_EQ(controller->AutoBkupThread(), nullptr);
  controller->OnRunPlanClicked();  // queued while the first runs: ignored

  ASSERT_TRUE(runEnded());
  EXPECT_FALSE(view.busy);
  EXPECT_TRUE(view.manualRunEnabled);
  EXPECT_TRUE(displayTimer().IsActive());
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  EXPECT_GT(view.logShows, logShows) << "the run's lines are shown as they come";
  EXPECT_EQ(count(started), 1);
  const std::vector<std::string> lines = logTexts();
  ASSERT_FALSE(lines.empty());
  // The log was emptied before the click, so the exit record in first place shows that the thread
  // had ended before the run wrote anything.
  EXPECT_EQ(lines.front(), threadExited);
  // The new thread writes this record itself, possibly after the run is reported as ended, hence
  // another wait.
  EXPECT_TRUE(thread.RunPostedUntil([&] { return count(threadStarted) == 1; }));
  // The run failed; a stored result would say so.
  const std::vector<testsupport::ResultRow> results = testsupport::readResults(store);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].result, erSucceeded) << "a manual run is not stored";
  // The tolerance is a hundredth of a second, while a result stored by this run would be about a
  // second or more later than ranToday.
  EXPECT_NEAR(results[0].time, ranToday, 1.0 / 86400 / 100);
}

TEST_F(ManualRun, RequestsDuringTheRunChooseWhetherTheThreadRunsAfterIt) {
  const struct {
    const char* requests;
    // The last request wins: "stop" leaves no thread after the run, "stop start" brings it back.
    bool threadAfter;
  } cases[] = {{"", true}, {"stop", false}, {"stop start", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requests);
    controller->OnRunPlanClicked();
    ASSERT_TRUE(controller->IsManualRunActive());
    const std::string requests = c.requests;
    if (requests.find("stop") != std::string::npos)
      controller->HandleControlRequest("req:stop_auto_bkup_thread");
    if (requests.find("start") != std::string::npos)
      controller->HandleControlRequest("req:start_auto_bkup_thread");
    EXPECT_EQ(controller->AutoBkupThread(), nullptr) << "never beside the run";
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(controller->AutoBkupThread() != nullptr, c.threadAfter);
    // Gives the next case a running thread again after the one that ended without it.
    controller->StartAutoBkupThread();
  }
}

TEST_F(ManualRun, AnErrorOfTheRunIsShownAfterTheThreadRunsAgain) {
  damage(store.LogFileName());  // the run's first record fails
  controller->OnRunPlanClicked();
  ASSERT_TRUE(runEnded());
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find("Wrong data stream marker"), std::string::npos) << view.errors[0];
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  EXPECT_FALSE(view.busy);
  EXPECT_TRUE(view.manualRunEnabled);
}

TEST_F(ManualRun, NoCurrentPlanRunsNothing) {
  // With one plan stored only index 0 is valid: -1 lies before it and 1 just past the end.
  for (const int current : {-1, 1}) {
    view.currentPlan = current;
    const TAutoBkupThread* running = controller->AutoBkupThread();
    controller->OnRunPlanClicked();
    EXPECT_FALSE(controller->IsManualRunActive());
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(controller->AutoBkupThread(), running) << "not stopped and started";
  }
}

TEST_F(ManualRun, AnEndDuringTheRunWaitsForItAndStartsNoThread) {
  controller->OnRunPlanClicked();
  ASSERT_TRUE(controller->IsManualRunActive());
  controller->OnExitClicked();
  EXPECT_TRUE(view.loopEnded);
  // Destroying the controller has to wait for the run, which may still be working at this point.
  controller.reset();  // the loop has ended: the window goes, after the run
  // Calls still queued are delivered with the controller gone; a thread started by the ending run
  // would show up as the last log line.
  thread.RunPosted();
  const std::vector<std::string> lines = logTexts();
  EXPECT_EQ(count(started), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back(), threadStarted);
}

}  // namespace
