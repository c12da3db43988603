// The window's decisions: creation and its error policy, showing, closing
// and ending, the timers' rules, the control channel's requests, the plans'
// health in the notification area, the upload button.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>

#include "dm_upgrader/dm_upgrader.h"
#include "platform/message_channel.h"
#include "single_instance/si_messages.h"
#include "single_instance/single_instance.h"
#include "support/controller_fixture.h"
#include "support/recording_message_server.h"
#include "support/store_rows.h"
#include "window_logic/log_lines.h"
#include "window_logic/version_file.h"

namespace {

using testsupport::ControllerTest;
using Controller = ControllerTest;

// Compares whole entries, so a record that merely contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Controller, CreationLeavesTheWindowHiddenWithItsTextsAndStartsItsWork) {
  create();
  EXPECT_FALSE(view.shown);
  EXPECT_EQ(view.caption, MainWindowCaption());
  EXPECT_EQ(view.trayHint, TrayHint());
  EXPECT_TRUE(view.trayIconShown);
  // The view keeps a list of the states it was given, so this also checks that creation set the
  // icon's state once.
  EXPECT_EQ(view.trayHealth, std::vector<THealthState>{hsOk});
  EXPECT_FALSE(view.adminPanelVisible);
  EXPECT_FALSE(view.uploadVisible);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(displayTimer().IsActive());
  EXPECT_FALSE(singleInstanceTimer().IsActive()) << "no guard";
  EXPECT_TRUE(thread.Watches().empty());
  EXPECT_TRUE(controller->IsControlChannelActive());
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  EXPECT_TRUE(threadRunning());
  // Creation also writes the version file, at a path derived from the executable's.
  EXPECT_EQ(testsupport::readFile(VersionFilePath(settings().executablePath)), VersionFileText());

  // A second create() replaces the controller and starts with a fresh view record; the arguments
  // after the guard are the program's command line.
  create(nullptr, {"x", "-admin"});
  EXPECT_TRUE(view.adminPanelVisible);
}

TEST_F(Controller, ADamagedPlanTableIsShownAndTheWindowGoesOnUntilARefreshWorks) {
  testsupport::TempDir exchange;
  TSingleInstanceGuard guard(exchange.str(), "maintd");
  ASSERT_EQ(guard.Start(), TInstanceRole::First);
  // Damaged before the controller exists, so that its very first reading of the plans fails.
  damage(store.PlanFileName());
  create(&guard);
  // One box for the failure, and creation still goes through to its end: the backup thread, the
  // polling timer and the folder watch checked below are all there.
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  EXPECT_TRUE(singleInstanceTimer().IsActive());
  ASSERT_EQ(thread.Watches().size(), 1u);
  EXPECT_EQ(thread.Watches()[0]->folder, guard.ExchangeDir());

  // Opening the window refreshes: the failure is shown, no row refers to a
  // plan, and the display timer stays off so it is not shown every 30 s.
  controller->OnOpenClicked();
  // The window is shown although the refresh that goes with opening it failed.
  EXPECT_TRUE(view.shown);
  ASSERT_EQ(view.errors.size(), 2u);
  EXPECT_EQ(view.errors[1], view.errors[0]);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].planIndex, -1);
  EXPECT_FALSE(displayTimer().IsActive());

  // The damaged table is replaced by a readable one with a single plan, as if it had been repaired
  // while the program runs.
  std::filesystem::remove(store.PlanFileName());
  testsupport::writePlans(store, {{"张三", 0.0, data.str()}});
  controller->OnRefreshClicked();
  // Still the two errors from before: the successful refresh adds none, brings the real row back
  // and starts the display timer again.
  EXPECT_EQ(view.errors.size(), 2u);
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].user, "张三");
  EXPECT_TRUE(displayTimer().IsActive());
}

TEST_F(Controller, CloseBoxHidesUnlessTheProgramEnds) {
  for (const bool exitFirst : {false, true}) {
    SCOPED_TRACE(exitFirst ? "after 退出程序" : "while running");
    create();
    controller->OnOpenClicked();
    if (exitFirst) controller->OnExitClicked();
    // The return value tells the view whether the window may really close: false means it was
    // merely hidden, true that the program is ending. The window disappears in both cases.
    EXPECT_EQ(controller->OnCloseRequested(), exitFirst);
    EXPECT_FALSE(view.shown);
    EXPECT_EQ(view.loopEnded, exitFirst);
    EXPECT_EQ(controller->TerminationRequested(), exitFirst);
    // Hiding leaves the timer running, so a reopened window goes on refreshing; ending the program
    // stops it.
    EXPECT_EQ(displayTimer().IsActive(), !exitFirst);
  }
}

TEST_F(Controller, EveryWayOfOpeningShowsFreshPlansAndLog) {
  // Pointers to members let one loop drive both handlers through the same checks.
  const struct {
    const char* name;
    void (TMainWindowController::*open)();
  } ways[] = {{"icon", &TMainWindowController::OnTrayIconClicked},
              {"打开程序", &TMainWindowController::OnOpenClicked}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    create();
    // Written after create(), so the row and the log line below can come only from the refresh
    // that opening makes.
    testsupport::writePlans(store, {{"王五", 0.5, data.str()}});
    store.AddLog("王五", llError, "推送失败");
    (controller.get()->*way.open)();
    EXPECT_TRUE(view.shown);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].user, "王五");
    ASSERT_FALSE(view.log.empty());
    EXPECT_EQ(view.log.back().colour, TLogLineColour::Error);
    // Skips the time stamp: "2026-01-02 08:05:00.000" has 23 characters, and the space after it
    // makes 24.
    EXPECT_EQ(view.log.back().text.substr(24), "[错误] 王五> 推送失败");
    (controller.get()->*way.open)();
    EXPECT_EQ(view.activations, 2) << "a shown window is brought to the front";
  }
  // A later start shows a hidden window and brings a shown one to the front.
  // -admin on that start opens the panel; a start without it leaves the
  // panel open; a lone "-admin" is the program's own name, not the option.
  create();
  // The first argument is the program's name and is skipped, so this list holds no option at all.
  // The window is still shown and its log refreshed.
  controller->ShowFromOtherInstance({"-admin"});
  EXPECT_TRUE(view.shown);
  EXPECT_EQ(view.logShows, 1);
  EXPECT_FALSE(view.adminPanelVisible);
  // The option keeps its exact spelling here too: a capital A does not open the panel.
  controller->ShowFromOtherInstance({"/usr/bin/maintd", "-Admin"});
  EXPECT_FALSE(view.adminPanelVisible);
  controller->ShowFromOtherInstance({"/usr/bin/maintd", "-admin"});
  EXPECT_TRUE(view.adminPanelVisible);
  controller->ShowFromOtherInstance({"/usr/bin/maintd"});
  EXPECT_EQ(view.activations, 4) << "each later start brings the window to the front";
  EXPECT_TRUE(view.adminPanelVisible);
}

TEST_F(Controller, DisplayTimerRefreshesWhileShownAndStopsWhenARefreshFails) {
  create();
  displayTimer().Fire();  // hidden: no refresh (and no library to ask)
  EXPECT_EQ(view.logShows, 0);
  EXPECT_TRUE(displayTimer().IsActive());
  controller->OnOpenClicked();
  displayTimer().Fire();
  // One showing of the log from opening the window and one from the tick.
  EXPECT_EQ(view.logShows, 2);
  EXPECT_TRUE(displayTimer().IsActive());

  controller->StopAutoBkupThread();  // nothing else writes the log now
  // Runs what the stopped thread still has posted, so that none of it meets the damaged log below.
  thread.RunPosted();
  damage(store.LogFileName());
  displayTimer().Fire();
  EXPECT_EQ(view.errors.size(), 1u);
  // A failing refresh switches off its own timer; otherwise the same box would come back at every
  // tick.
  EXPECT_FALSE(displayTimer().IsActive());

  // Emptying the log makes it readable again, so the manual refresh succeeds and restarts the
  // timer without a second error.
  store.EmptyLog();
  controller->OnRefreshClicked();
  EXPECT_EQ(view.errors.size(), 1u);
  EXPECT_TRUE(displayTimer().IsActive());
}

// A controller with a guard that holds the role of the first instance. The handler counts the
// requests that reach it and, with failFirst set, throws on the first one.
class SingleInstance : public ControllerTest {
 protected:
  void SetUp() override {
    // The guard has to hold its role and have its handler before create() passes it to the
    // controller.
    ASSERT_EQ(guard.Start(), TInstanceRole::First);
    guard.SetParametersHandler([this](const std::vector<std::string>&) {
      // Counted before the throw, so a request whose handler fails still shows in handled.
      if (++handled == 1 && failFirst) throw std::runtime_error("store unreadable");
    });
    create(&guard);
  }
  // Leaves a message file in the exchange folder, as a later start of the program would. The
  // number gives each request a file name of its own, for example SI_maintd-00000001.
  void request(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "SI_maintd-%08d", number);
    testsupport::writeFile(exchange.file(name),
                           single_instance::encodeMessage(single_instance::kMsgParameters, "maintd"));
  }

  // Declared before the guard, which is built from its path, and so removed after the guard is
  // gone.
  testsupport::TempDir exchange;
  TSingleInstanceGuard guard{exchange.str(), "maintd"};
  int handled = 0;
  bool failFirst = false;
};

TEST_F(SingleInstance, OneRequestPerTickAndPollingSurvivesAFailingHandler) {
  failFirst = true;
  request(1);
  request(2);
  singleInstanceTimer().Fire();
  // Two requests are waiting, but one tick takes one of them.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(view.errors, std::vector<std::string>{"store unreadable"});
  // Unlike the display timer, this one survives a failure: if it stopped, later starts of the
  // program would get no answer.
  EXPECT_TRUE(singleInstanceTimer().IsActive());
  singleInstanceTimer().Fire();
  EXPECT_EQ(handled, 2);
  EXPECT_EQ(view.errors.size(), 1u);
}

TEST_F(SingleInstance, AChangeAfterAQuietSpellIsServedAtOnceOneSoonAfterARequestWaits) {
  request(1);
  // Stands for the folder watch noticing a change. It does not serve the request itself but starts
  // the short early poll timer.
  thread.Watches().at(0)->onChange();
  ASSERT_TRUE(earlyPollTimer().IsActive());
  thread.Watches().at(0)->onChange();  // the same early poll
  earlyPollTimer().Fire();
  // Two changes led to a single early poll, which served the one waiting request.
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(earlyPollTimer().IsActive()) << "once";

  request(2);
  thread.Watches().at(0)->onChange();
  EXPECT_FALSE(earlyPollTimer().IsActive()) << "served less than 500 ms ago: the next tick takes it";
  singleInstanceTimer().Fire();
  // The request that got no early poll is not lost: the regular tick picks it up.
  EXPECT_EQ(handled, 2);
}

// The companion program's reply server.
using ReplyServer = TRecordingMessageServer;

class Requests : public ControllerTest {
 protected:
  // Sends as the companion program does, from another thread, while this
  // one serves the window's thread.
  platform::SendResult send(const std::string& text) {
    // sendMessage waits for the answer, and the answer needs this thread to run its posted calls.
    // Sent from here directly, the message would wait for a thread that is itself waiting.
    auto result = std::async(std::launch::async, [&] {
      return platform::sendMessage(settings().controlServerId, platform::kTextMessage, text, channel.str());
    });
    // A wait of zero seconds only asks whether the result is there, so this thread keeps serving
    // posted calls in between.
    EXPECT_TRUE(thread.RunPostedUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return result.get();
  }
};

TEST_F(Requests, EachIsLoggedAndOnlyTheThreeKnownOnesAreCarriedOutAndConfirmed) {
  // One server for all cases, so its payloads add up; each case therefore compares with the count
  // taken before its own request.
  ReplyServer reply(settings().replyServerId, channel.str());
  // Requests are compared exactly: capitals, a space or a zero byte at the end make them unknown,
  // and unknown ones change nothing. The length 10 is the nine characters of req:close and the
  // zero byte, which a plain literal would lose. req:close leaves the backup thread in place; it
  // asks for the program's end.
  const struct {
    std::string text;
    bool confirmed;
    bool threadAfter;
    bool ending;
  } cases[] = {
      {"req:stop_auto_bkup_thread", true, false, false},
      {"req:start_auto_bkup_thread", true, true, false},
      {"req:close", true, true, true},
      {"REQ:CLOSE", false, true, false},
      {"req:close ", false, true, false},
      {std::string("req:close\0", 10), false, true, false},
      {"你好", false, true, false},
      {"", false, true, false},  // not even logged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    create();
    ASSERT_TRUE(threadRunning());
    // Stopped beforehand, as a start request would otherwise change nothing that could be seen.
    if (c.text == "req:start_auto_bkup_thread") controller->StopAutoBkupThread();
    const size_t confirmations = reply.payloads().size();
    // Removes the records of creation and of earlier cases, so that the check below sees this
    // request's own.
    store.EmptyLog();
    // Handled tells that the message was taken, not that it was carried out: unknown and empty
    // texts get it too.
    EXPECT_EQ(send(c.text), platform::SendResult::Handled);
    EXPECT_EQ(reply.payloads().size(), confirmations + (c.confirmed ? 1 : 0)) << "before the sender returned";
    if (c.confirmed) {
      EXPECT_EQ(reply.payloads().back(), "rsp:OK");
    }
    EXPECT_EQ(controller->AutoBkupThread() != nullptr, c.threadAfter);
    EXPECT_EQ(controller->TerminationRequested(), c.ending);
    EXPECT_EQ(view.loopEnded, c.ending);
    // A stored text ends at a zero byte.
    EXPECT_EQ(contains(logTexts(),
                       "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: " + c.text.substr(0, c.text.find('\0'))),
              !c.text.empty());
  }
}

TEST_F(Requests, AReplyServerThatIsMissingIsNoFailureARequestThatCannotBeLoggedIs) {
  create();
  controller->StopAutoBkupThread();
  thread.RunPosted();
  // The confirmation has nowhere to go, yet the sender gets Handled and the thread is started.
  EXPECT_EQ(send("req:start_auto_bkup_thread"), platform::SendResult::Handled);  // no reply server
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  // Stopped again so that the next start request, if it were carried out, would show.
  controller->StopAutoBkupThread();
  thread.RunPosted();

  damage(store.LogFileName());
  // The request is recorded before it is carried out. With the log damaged the record fails, the
  // sender is told so and the thread stays stopped.
  EXPECT_EQ(send("req:start_auto_bkup_thread"), platform::SendResult::Failed);
  EXPECT_EQ(controller->AutoBkupThread(), nullptr) << "nothing done after the failed record";
  store.EmptyLog();
  EXPECT_EQ(send("hello"), platform::SendResult::Handled);
  // The whole log: the request that failed left no record behind.
  EXPECT_EQ(logTexts(), std::vector<std::string>{"[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: hello"});
}

// A reply server that takes the confirmation and never answers is given up
// after a bound: the request stays done, the failure is logged, and the
// window goes on serving.
TEST_F(Requests, AReplyServerThatNeverAnswersIsGivenUp) {
  // Keeps the reply server's handler waiting until the end of the test. The future is shared so
  // that the handler can hold a copy of its own.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::MessageServer hanging;
  hanging.start(
      settings().replyServerId,
      [released](uint32_t, const std::string&) {
        // The 30 seconds are well above the controller's bound of 5, so it is the controller that
        // gives up first; they also let the handler end if the test stops early.
        released.wait_for(std::chrono::seconds(30));
        return true;
      },
      channel.str());
  create();
  controller->StopAutoBkupThread();
  thread.RunPosted();
  store.EmptyLog();
  // The result is that of the request, not of its confirmation: the thread was started, so the
  // sender gets Handled although the confirmation failed.
  EXPECT_EQ(send("req:start_auto_bkup_thread"), platform::SendResult::Handled);
  EXPECT_NE(controller->AutoBkupThread(), nullptr);
  EXPECT_EQ(send("hello"), platform::SendResult::Handled);
  const std::vector<std::string> log = logTexts();
  EXPECT_TRUE(contains(log, "[错误] 岚舟电脑维护精灵> 发送确认消息rsp:OK失败：no answer within 5 s"));
  // The later message comes last in the log, after the failure, so the window was serving again by
  // then.
  EXPECT_EQ(log.back(), "[信息] 岚舟电脑维护精灵> 收到IPCCLient消息: hello");
  // Lets the waiting handler return now instead of after its 30 seconds.
  release.set_value();
}

TEST_F(Controller, TheBackupThreadsMessagesSetTheStatusLine) {
  create();
  ASSERT_TRUE(threadRunning());
  controller->StopAutoBkupThread();
  // The text arrives as a call posted to the window's thread, so the posted calls have to run
  // before it can be seen.
  EXPECT_TRUE(thread.RunPostedUntil([&] { return view.status == "自动备份已经在后台退出"; }));
  controller->StartAutoBkupThread();
  EXPECT_TRUE(threadRunning());
}

TEST_F(Controller, TheIconFollowsThePlansHealthAndEachNewFailureGivesOneBubble) {
  // Failed earlier today, not due again: the thread leaves it alone.
  const TDateTime earlier = NowLocal() - 1.0 / 86400;
  // The planned time 0.0 is midnight, so a run one second ago counts as today's.
  testsupport::writePlans(store, {{"tester", 0.0, data.str()}});
  testsupport::writeResults(store, {{"tester", earlier, erFailed}});
  create();
  EXPECT_EQ(view.trayHealth, std::vector<THealthState>{hsFailed});
  EXPECT_TRUE(view.notifications.empty()) << "known at the start: the badge tells it";

  const TDateTime failedAgain = NowLocal();
  // A record of two lines: the bubble is to quote the first and leave out the second.
  store.AddLog("tester", llError, "推送失败\n第二行");
  testsupport::writeResults(store, {{"tester", failedAgain, erFailed}});
  // Refreshed twice on purpose: the second time the failure is already known and must not give
  // another bubble.
  controller->OnRefreshClicked();
  controller->OnRefreshClicked();
  ASSERT_EQ(view.notifications.size(), 1u);
  EXPECT_EQ(view.notifications[0].first, "备份失败：tester");
  EXPECT_EQ(view.notifications[0].second, FormatDateTime("yyyy-mm-dd hh:nn", failedAgain) +
                                              " 执行的备份计划失败\n推送失败\n备份目录：" + data.str());
  EXPECT_EQ(view.trayHealth, std::vector<THealthState>{hsFailed}) << "set only when it changes";
  // The hint does change although the state does not: it now names the failed plan after the usual
  // text.
  EXPECT_EQ(view.trayHint, TrayHint() + "\ntester：备份失败");
  EXPECT_TRUE(view.rows.at(0).resultFailed);

  testsupport::writeResults(store, {{"tester", NowLocal(), erSucceeded}});
  controller->OnRefreshClicked();
  // The change from failed to fine adds a second entry, while the success gives no bubble.
  EXPECT_EQ(view.trayHealth, (std::vector<THealthState>{hsFailed, hsOk}));
  EXPECT_EQ(view.trayHint, TrayHint());
  EXPECT_EQ(view.notifications.size(), 1u);
}

// A plan whose folder does not exist is disabled in every part: its failed
// runs give neither badge nor bubble, and the grid does not call them failed.
TEST_F(Controller, APlanWithoutItsFolderIsDisabledEverywhere) {
  // A TDateTime counts in days, so 1.0 / 86400 is one second.
  const TDateTime earlier = NowLocal() - 1.0 / 86400;
  // The path lies in the test's own data folder but is not created.
  testsupport::writePlans(store, {{"tester", 0.0, data.file("missing")}});
  testsupport::writeResults(store, {{"tester", earlier, erFailed}});
  create();
  EXPECT_EQ(view.trayHealth, std::vector<THealthState>{hsDisabled});
  store.AddLog("tester", llError, "检查变动的文件失败：");
  // A new failure after creation, which for a plan with its folder would give a bubble, as in the
  // test above.
  testsupport::writeResults(store, {{"tester", NowLocal(), erFailed}});
  controller->OnRefreshClicked();
  EXPECT_TRUE(view.notifications.empty());
  EXPECT_EQ(view.trayHint, TrayHint());
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_EQ(view.rows[0].result, "目录不存在");
  EXPECT_EQ(view.rows[0].health, hsDisabled);
  // The stored result is still erFailed; the missing folder overrides it in the row.
  EXPECT_FALSE(view.rows[0].resultFailed);
}

TEST_F(Controller, UploadStaysHiddenWithoutALibraryThatAnswers) {
  SoftwareLibSettings unreachable;
  unreachable.host = "127.0.0.1";
  unreachable.port = 1;  // nothing listens there
  unreachable.user = "nobody";
  // Three ways to have no answer: a library file that does not exist, settings left at their
  // defaults, and a server address where the connection fails. The null pointer in the loop adds
  // the case of no upgrader at all.
  TdmUpgrader withoutLibrary(TdmUpgrader::Options{{data.file("missing-library")}, unreachable});
  TdmUpgrader withoutServer(TdmUpgrader::Options{TdmUpgrader::DefaultLibraryPaths(), SoftwareLibSettings()});
  TdmUpgrader unanswered(TdmUpgrader::Options{TdmUpgrader::DefaultLibraryPaths(), unreachable});
  for (TdmUpgrader* upgrader :
       {static_cast<TdmUpgrader*>(nullptr), &withoutLibrary, &withoutServer, &unanswered}) {
    // Emptied before create(), because it is creation that asks the library and may write the
    // record counted below.
    store.EmptyLog();
    create(nullptr, {}, upgrader);
    EXPECT_FALSE(view.uploadVisible);
    EXPECT_TRUE(view.errors.empty()) << "the upgrade check reports why, not a box";
    // Only a server that is set and cannot be reached is worth a record.
    std::vector<std::string> errors;
    // logTexts() gives records without their time, so the level stands first; rfind with position
    // 0 tests for that beginning.
    for (const std::string& line : logTexts())
      if (line.rfind("[错误]", 0) == 0) errors.push_back(line);
    ASSERT_EQ(errors.size(), upgrader == &unanswered ? 1u : 0u) << testing::PrintToString(errors);
    if (upgrader == &unanswered) {
      // Compares the beginning only, up to the colon; the reason that follows is left open.
      EXPECT_EQ(errors[0].rfind("[错误] " + std::string(AppTitle) + "> 无法连接软件库服务器：", 0), 0u)
          << errors[0];
    }
  }
  create();
  controller->OnUploadClicked();  // no library: nothing to do
  EXPECT_TRUE(view.informations.empty());
  EXPECT_FALSE(view.busy);
}

}  // namespace
