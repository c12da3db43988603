#include "bkup_plan/auto_bkup_thread.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "bkup_plan/auto_bkup_controller.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/owner_thread_calls.h"
#include "dm_localdb/table_errors.h"
#include "platform/file_ops.h"
#include "support/fake_clock.h"
#include "support/git_fixture.h"
#include "support/store_rows.h"

namespace {

using namespace testsupport;

const TDateTime Day = EncodeDate(2024, 5, 10);
TDateTime at(int h, int m, int s, int ms = 0) {
  return Day + EncodeTime(h, m, s, ms);
}
std::string hms(TDateTime t) {
  return FormatDateTime("hh:nn:ss.zzz", t);
}

const LogRow kStarted{AutoBkupThreadUser, llInfo, "自动备份线程已经启动"};
const LogRow kExited{AutoBkupThreadUser, llInfo, "自动备份线程已经退出"};

#ifndef _WIN32  // the git repositories of these runs are made through /bin/sh
// Gives the working copy a change whose "git add" is held: a clean filter
// creates the file running once git is in it, then waits until the file
// release exists.
void holdGitAdd(const GitRemoteFixture& git, const std::string& running, const std::string& release) {
  GitRemoteFixture::writeScript(git.path("slow.sh"), "touch '" + running + "'\nwhile [ ! -e '" + release +
                                                         "' ]; do sleep 0.02; done\ncat\n");
  sh(git.work(), "git config filter.slow.clean '" + git.path("slow.sh") + "'");
  writeFile(git.work() + "/.gitattributes", "*.txt filter=slow\n");
  writeFile(git.work() + "/data.txt", "new\n");
}
#endif

class AutoBkupThreadTest : public testing::Test {
 protected:
  TempDir dataDir;
  TdmLocalDB db{dataDir.str()};
};

struct TickCase {
  const char* name;
  TDateTime start;
  TDateTime setAtFirstTick;  // NaN: leave the clock alone
  TDateTime horizon;
  std::vector<std::string> ticks;
};

void PrintTo(const TickCase& c, std::ostream* os) {
  *os << c.name;
}

class TickTest : public AutoBkupThreadTest, public testing::WithParamInterface<TickCase> {};

TEST_P(TickTest, TicksOnMinuteBoundariesOfTheClock) {
  const TickCase& c = GetParam();
  FakeClock clock(c.start, c.horizon);
  NotifyRecorder recorder(clock);
  recorder.onPost = [&](int message, size_t index) {
    // Index 1 is the first tick; a jump here acts as a pass lasting until then.
    if (message == WM_AUTO_BKUP_TICK && index == 1 && !std::isnan(c.setAtFirstTick))
      clock.set(c.setAtFirstTick);
  };
  {
    TAutoBkupController controller(db, recorder, clock);
    controller.StartAutoBkupThread();
    ASSERT_TRUE(eventually([&] { return clock.atHorizon(); }));
  }
  const auto events = recorder.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().message, WM_AUTO_BKUP_STARTED);
  EXPECT_EQ(events.back().message, WM_AUTO_BKUP_STOPPED);
  std::vector<std::string> ticks;
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].message, WM_AUTO_BKUP_TICK);
    ticks.push_back(hms(events[i].time));
  }
  EXPECT_EQ(ticks, c.ticks);
  // Ticks without due plans write nothing.
  EXPECT_EQ(readLogRows(db), (std::vector<LogRow>{kStarted, kExited}));
}

constexpr double Keep = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, TickTest,
    testing::Values(
        TickCase{"MidMinute", at(10, 0, 30), Keep, at(10, 2, 30), {"10:01:00.000", "10:02:00.000"}},
        TickCase{"OnTheBoundary", at(10, 1, 0), Keep, at(10, 2, 30), {"10:02:00.000"}},
        TickCase{"LongPass",
                 at(10, 0, 30),
                 at(10, 3, 20),
                 at(10, 4, 30),
                 {"10:01:00.000", "10:03:20.000", "10:04:00.000"}},
        TickCase{"ClockSetBack", at(10, 0, 30), at(9, 1, 0), at(10, 2, 30), {"10:01:00.000", "10:02:00.000"}},
        TickCase{"ClockSetForward",
                 at(10, 0, 30),
                 at(12, 0, 10),
                 at(12, 1, 30),
                 {"10:01:00.000", "12:00:10.000", "12:01:00.000"}}),
    [](const testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32  // the git repositories of these runs are made through /bin/sh
TEST_F(AutoBkupThreadTest, StopDuringAPassLetsTheRunningPlanFinishAndRunsNoOther) {
  GitRemoteFixture git;
  const std::string running = git.path("running"), release = git.path("release");
  holdGitAdd(git, running, release);
  writePlans(db, {{"A", 0, git.work()}, {"B", 0, git.path("b")}, {"C", 0, git.path("c")}});

  FakeClock clock(at(10, 0, 59, 900), at(23, 0, 0));
  NotifyRecorder recorder(clock);
  {
    TAutoBkupThread thread(db, recorder, clock);
    ASSERT_TRUE(eventually([&] { return platform::fileExists(running); }));
    EXPECT_TRUE(thread.Busy());  // an upgrade waits for it
    thread.Terminate();
    writeFile(release, "");
    thread.WaitFor();
    EXPECT_FALSE(thread.Busy());
  }
  EXPECT_EQ(recorder.messages(), (std::vector<int>{WM_AUTO_BKUP_STARTED, WM_AUTO_BKUP_TICK,
                                                   WM_AUTO_BKUP_PLAN_DONE, WM_AUTO_BKUP_STOPPED}));
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.front(), kStarted);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(log[i].user, "A") << log[i];
  EXPECT_EQ(log[5].text, "备份计划完成");
  EXPECT_EQ(log.back(), kExited);
  const auto results = readResults(db);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].user, "A");
  EXPECT_EQ(results[0].result, erSucceeded);
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "每日自动备份\n");
}
#endif

#ifndef _WIN32  // the git repositories of these runs are made through /bin/sh
// While a stop waits for a plan in progress, the owner's thread serves the
// calls of other threads (the control channel's requests): a start finds the
// thread still held, and a second stop waits for the same end.
TEST_F(AutoBkupThreadTest, AStopServesCallsWhileItWaitsForTheRunningPlan) {
  GitRemoteFixture git;
  const std::string running = git.path("running"), release = git.path("release");
  holdGitAdd(git, running, release);
  writePlans(db, {{"A", 0, git.work()}});

  FakeClock clock(at(10, 0, 59, 900), at(23, 0, 0));
  NotifyRecorder recorder(clock);
  TOwnerThreadCalls calls({});  // no event loop here: only the stop serves them
  TAutoBkupController controller(db, recorder, clock, &calls);
  controller.StartAutoBkupThread();
  ASSERT_TRUE(eventually([&] { return platform::fileExists(running); }));

  const std::thread::id owner = std::this_thread::get_id();
  bool startServedDuringThePlan = false, secondStopEnded = false;
  std::atomic<bool> secondStop{false};
  // The plan is held until the second stop waits as well (or, should calls
  // not be served, until the time is up).
  std::thread releaser([&] {
    eventually([&] { return secondStop.load(); });
    writeFile(release, "");
  });
  std::thread companion([&] {
    calls.Call([&] {
      startServedDuringThePlan = std::this_thread::get_id() == owner && !platform::fileExists(release);
      controller.StartAutoBkupThread();
    });
    calls.Call([&] {
      secondStop = true;
      controller.StopAutoBkupThread();
      secondStopEnded = controller.AutoBkupThread() == nullptr;
    });
  });
  controller.StopAutoBkupThread();
  releaser.join();
  calls.Close();  // a call that was never served returns
  companion.join();

  EXPECT_TRUE(startServedDuringThePlan);
  EXPECT_TRUE(secondStopEnded);
  EXPECT_EQ(controller.AutoBkupThread(), nullptr);
  // One thread only, its plan run to the end.
  EXPECT_EQ(recorder.messages(), (std::vector<int>{WM_AUTO_BKUP_STARTED, WM_AUTO_BKUP_TICK,
                                                   WM_AUTO_BKUP_PLAN_DONE, WM_AUTO_BKUP_STOPPED}));
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.front(), kStarted);
  EXPECT_EQ(log.back(), kExited);
}

// With the owner's event loop given (the window's), a stop that waits for
// the running plan goes on handling the owner's events: here a message sent
// from another thread, whose answer is what lets the plan end. Were the
// wait deaf, the sender would give up after its bound and release the plan
// itself.
TEST_F(AutoBkupThreadTest, AStopWaitsInTheOwnersEventLoop) {
  GitRemoteFixture git;
  const std::string running = git.path("running"), release = git.path("release");
  holdGitAdd(git, running, release);
  writePlans(db, {{"A", 0, git.work()}});

  // The owner's event loop: posted events, run in order.
  std::mutex mutex;
  std::deque<std::function<void()>> events;
  const auto post = [&](std::function<void()> event) {
    const std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  int eventsDuringTheStop = 0;
  const auto runUntil = [&](const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> event;
      {
        const std::lock_guard lock(mutex);
        if (!events.empty()) {
          event = std::move(events.front());
          events.pop_front();
        }
      }
      if (event) {
        event();
        ++eventsDuringTheStop;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  };
  TOwnerThreadCalls calls([&] { post([&] { calls.RunPending(); }); });
  calls.SetEventLoop(runUntil);

  FakeClock clock(at(10, 0, 59, 900), at(23, 0, 0));
  NotifyRecorder recorder(clock);
  TAutoBkupController controller(db, recorder, clock, &calls);
  controller.StartAutoBkupThread();
  ASSERT_TRUE(eventually([&] { return platform::fileExists(running); }));

  const std::thread::id owner = std::this_thread::get_id();
  std::promise<bool> answer;
  std::thread sender([&] {
    auto answered = answer.get_future();
    post([&] { answer.set_value(std::this_thread::get_id() == owner); });
    const bool inTime = answered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the waiting thread did not answer";
    EXPECT_TRUE(inTime && answered.get());
    writeFile(release, "");
  });
  controller.StopAutoBkupThread();
  sender.join();
  EXPECT_EQ(controller.AutoBkupThread(), nullptr);
  EXPECT_GE(eventsDuringTheStop, 1);
  EXPECT_EQ(recorder.messages(), (std::vector<int>{WM_AUTO_BKUP_STARTED, WM_AUTO_BKUP_TICK,
                                                   WM_AUTO_BKUP_PLAN_DONE, WM_AUTO_BKUP_STOPPED}));
}
#endif

TEST_F(AutoBkupThreadTest, StoreErrorEndsTheThreadWithOneLineAndOnlyStopStartRevivesIt) {
  writePlans(db, {{"A", 0, dataDir.file("a")}});
  writeFile(db.ResultFileName(), "damaged");
  std::string storeMessage;
  try {
    TBkupPlans plans(db);
  } catch (const EStoreError& e) {
    storeMessage = e.what();
  }
  ASSERT_FALSE(storeMessage.empty());

  FakeClock clock(at(10, 0, 59, 900), at(10, 1, 30));
  NotifyRecorder recorder(clock);
  TAutoBkupController controller(db, recorder, clock);
  controller.StartAutoBkupThread();
  ASSERT_TRUE(eventually([&] { return controller.AutoBkupThread()->Finished(); }));
  const std::vector<LogRow> ended{
      kStarted, {AutoBkupThreadUser, llError, "自动备份遇到意外错误：" + storeMessage}, kExited};
  EXPECT_EQ(readLogRows(db), ended);
  EXPECT_EQ(recorder.messages(),
            (std::vector<int>{WM_AUTO_BKUP_STARTED, WM_AUTO_BKUP_TICK, WM_AUTO_BKUP_STOPPED}));

  const TAutoBkupThread* ended_thread = controller.AutoBkupThread();
  controller.StartAutoBkupThread();
  EXPECT_EQ(controller.AutoBkupThread(), ended_thread);
  EXPECT_EQ(readLogRows(db).size(), 3u);

  platform::deleteFile(db.ResultFileName());
  controller.StopAutoBkupThread();
  EXPECT_EQ(controller.AutoBkupThread(), nullptr);
  controller.StartAutoBkupThread();
  ASSERT_TRUE(eventually([&] { return readLogRows(db).size() == 4; }));
  EXPECT_EQ(readLogRows(db).back(), kStarted);
  EXPECT_FALSE(controller.AutoBkupThread()->Finished());
}

TEST_F(AutoBkupThreadTest, UnwritableStartLineEndsTheThreadSilently) {
  writePlans(db, {{"A", 0, dataDir.file("a")}});
  writeFile(db.LogFileName(), "damaged");
  FakeClock clock(at(10, 0, 59, 900), at(10, 1, 30));
  NotifyRecorder recorder(clock);
  TAutoBkupController controller(db, recorder, clock);
  controller.StartAutoBkupThread();
  ASSERT_TRUE(eventually([&] { return controller.AutoBkupThread()->Finished(); }));
  EXPECT_TRUE(recorder.events().empty());
  EXPECT_FALSE(platform::fileExists(db.ResultFileName()));
}

}  // namespace
