// The real daemon in separate processes on the offscreen platform: a second
// start shows the first one's window, SIGTERM ends it cleanly, and copies
// under other file names do not see each other; a due plan is backed up by
// the running daemon.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/message_channel.h"
#include "support/child_process.h"
#include "support/dir_listing.h"
#include "support/git_fixture.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

using testsupport::ChildProcess;
using testsupport::filesIn;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Waits until the daemon's event log holds the given number of lines
// starting with the event.
bool waitForEvent(const std::string& log, const std::string& event, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    const std::string text = readFile(log);
    int found = 0;
    for (size_t pos = 0; (pos = text.find(event + " ", pos)) != std::string::npos; ++pos)
      if (pos == 0 || text[pos - 1] == '\n') ++found;
    if (found >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class MaintdProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root.path() / "temp");
    std::filesystem::create_directory(root.path() / "data");
    std::filesystem::create_directory(root.path() / "run");
    std::filesystem::permissions(root.path() / "run", std::filesystem::perms::owner_all);
  }
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"TEMP", root.file("temp")},          {"TMP", ""},
            {"XDG_DATA_HOME", root.file("data")}, {"XDG_RUNTIME_DIR", root.file("run")},
            {"QT_QPA_PLATFORM", "offscreen"},     {"MAINTD_EVENT_LOG", log}};
  }
  std::filesystem::path temp() const { return root.path() / "temp"; }

  TempDir root;
  std::string log = root.file("events.log");
};

TEST_F(MaintdProcess, SecondStartShowsTheFirstAndSigtermCleansUp) {
  ChildProcess first(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  EXPECT_EQ(filesIn(temp()), std::set<std::string>{"SI_maintd"});
  // The first start created the per-user configuration directory.
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "data" / "岚舟实业有限公司" / "岚舟智慧生产系统" /
                                            "电脑维护工具"));

  ChildProcess second(MAINTD, {"-admin", "two words"}, env());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(waitForEvent(log, "shown", 1, std::chrono::seconds(3)));
  EXPECT_FALSE(waitForEvent(log, "ready", 2, std::chrono::milliseconds(0)));  // the second never got that far
  EXPECT_EQ(filesIn(temp()), std::set<std::string>{"SI_maintd"});             // no request or response left

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(waitForEvent(log, "exit", 1, std::chrono::milliseconds(0)));
  EXPECT_TRUE(filesIn(temp()).empty());
}

// A termination request that comes while the window's creation shows an
// error box (the minimal platform has a screen for it, unlike offscreen)
// still ends the daemon, and the guard leaves no file behind.
// Neither asks the running copy anything: the usage, or one line on a
// machine without a display, instead of Qt's abort.
TEST_F(MaintdProcess, HelpAndAMissingDisplayEndBeforeTheWindow) {
  ChildProcess first(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  for (const char* help : {"--help", "-h"}) {
    ChildProcess usage(MAINTD, {help}, env());
    EXPECT_EQ(usage.readLine(), "usage: maintd [-admin]") << help;
    EXPECT_EQ(usage.wait(), 0) << help;
  }
  auto noDisplay = env();
  for (auto& [name, value] : noDisplay)
    if (name == "QT_QPA_PLATFORM") value = "";
  noDisplay.insert(noDisplay.end(), {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ChildProcess blind(MAINTD, {}, noDisplay, true);
  EXPECT_EQ(blind.readLine().rfind("maintd: no display", 0), 0u);
  EXPECT_EQ(blind.readLine(std::chrono::milliseconds(200)), "");
  EXPECT_EQ(blind.wait(), 1);
  EXPECT_FALSE(waitForEvent(log, "shown", 1, std::chrono::milliseconds(300)));
}

TEST_F(MaintdProcess, SigtermWhileACreationErrorIsShownEndsCleanly) {
  {
    testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.file("data").c_str());
    const TdmLocalDB store;  // the daemon's own
    testsupport::writeFile(store.PlanFileName(), "not a table");
  }
  auto environment = env();
  for (auto& [name, value] : environment)
    if (name == "QT_QPA_PLATFORM") value = "minimal";
  ChildProcess daemon(MAINTD, {}, environment, /*withStderr=*/true);
  // The error is written out just before its box opens.
  std::string line;
  for (int i = 0; i < 20 && line.rfind("maintd: ", 0) != 0; ++i) line = daemon.readLine();
  ASSERT_EQ(line.rfind("maintd: ", 0), 0u) << line;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(waitForEvent(log, "ready", 1, std::chrono::milliseconds(0)));  // still in the box
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0);
  EXPECT_TRUE(filesIn(temp()).empty());
}

TEST_F(MaintdProcess, CopiesUnderOtherNamesRunSideBySide) {
  const std::filesystem::path copy = root.path() / "maintd-copy";
  std::filesystem::copy_file(MAINTD, copy);
  ChildProcess a(MAINTD, {}, env());
  ChildProcess b(copy.string(), {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready", 2));
  EXPECT_EQ(filesIn(temp()), (std::set<std::string>{"SI_maintd", "SI_maintd_copy"}));
  a.signal(SIGINT);
  b.signal(SIGTERM);
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_TRUE(filesIn(temp()).empty());
}

TEST_F(MaintdProcess, CloseRequestOnTheControlChannelEndsTheDaemonAfterItsConfirmation) {
  ChildProcess daemon(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  ChildProcess replies(MAINTCTL, {"ipc", "reply-server", "--count", "1"}, env());
  ChildProcess waiter(MAINTCTL, {"ipc", "send", "hello"}, env());  // logged only
  EXPECT_EQ(waiter.wait(), 0);
  // Both channels are there once the reply server has started.
  for (int i = 0; i < 500 && filesIn(root.path() / "run").size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ChildProcess close(MAINTCTL, {"ipc", "send", "req:close"}, env());
  EXPECT_EQ(close.wait(), 0);
  EXPECT_EQ(replies.readLine(), "rsp:OK");
  EXPECT_EQ(replies.wait(), 0);
  EXPECT_EQ(daemon.wait(), 0);
  EXPECT_TRUE(filesIn(temp()).empty());
  EXPECT_TRUE(filesIn(root.path() / "run").empty());  // the channel is gone too
}

// A reply server that takes the confirmation and never answers holds the
// daemon for the bound only: a SIGTERM sent meanwhile still ends it cleanly.
TEST_F(MaintdProcess, AHangingReplyServerDoesNotKeepTheDaemonFromEnding) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  platform::MessageServer hanging;
  hanging.start(
      std::string(ReplyServerID),
      [released](uint32_t, const std::string&) {
        released.wait_for(std::chrono::seconds(60));
        return true;
      },
      root.file("run"));
  ChildProcess daemon(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  ChildProcess request(MAINTCTL, {"ipc", "send", "req:start_auto_bkup_thread"}, env());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the daemon now waits for the confirmation
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(std::chrono::seconds(15)), 0);
  EXPECT_EQ(request.wait(), 0);
  EXPECT_TRUE(filesIn(temp()).empty());
  release.set_value();
}

// Waits for the first minute boundary after the start, so it can take a
// minute.
TEST_F(MaintdProcess, RunsADuePlanAndStoresItsResult) {
  testsupport::GitRemoteFixture git;
  testsupport::writeFile(git.work() + "/today.txt", "changed\n");
  std::unique_ptr<TdmLocalDB> store;
  {
    testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.file("data").c_str());
    store = std::make_unique<TdmLocalDB>();  // the daemon's own
  }
  testsupport::writePlans(*store, {{"tester", 0.0, git.work()}});  // due since midnight

  ChildProcess daemon(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::vector<testsupport::ResultRow> results;
  while (results.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    results = testsupport::readResults(*store);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].user, "tester");
  EXPECT_EQ(results[0].result, erSucceeded);
  EXPECT_EQ(testsupport::GitRemoteFixture::lastSubject(git.remote()), "每日自动备份\n");

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(), 0);
  std::vector<std::string> lines;
  store->ReadLog(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("自动备份线程已经退出"), std::string::npos);
}

// "退出程序" or a logout's SIGTERM while a backup pushes: the daemon waits for
// the push before it lets go of its lock. A start in that time gets no
// answer; it must not just end, or no daemon is left once the old one is
// gone. It takes the old one's place, hidden, like any first start. Waits for
// the first minute boundary and a push of 20 s, so it can take 90 s.
TEST_F(MaintdProcess, StartDuringAShutdownThatWaitsForAPushTakesOver) {
  testsupport::GitRemoteFixture git;
  testsupport::writeFile(git.work() + "/today.txt", "changed\n");
  const std::string pushing = root.file("pushing");
  testsupport::GitRemoteFixture::writeScript(git.remote() + "/hooks/pre-receive",
                                             "touch '" + pushing + "'; sleep 20\n");
  std::unique_ptr<TdmLocalDB> store;
  {
    testsupport::ScopedEnv dataHome("XDG_DATA_HOME", root.file("data").c_str());
    store = std::make_unique<TdmLocalDB>();
  }
  testsupport::writePlans(*store, {{"tester", 0.0, git.work()}});  // due since midnight

  ChildProcess first(MAINTD, {}, env());
  ASSERT_TRUE(waitForEvent(log, "ready"));
  const auto pushDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!std::filesystem::exists(pushing) && std::chrono::steady_clock::now() < pushDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists(pushing)) << "the plan's push never started";
  first.signal(SIGTERM);
  ASSERT_TRUE(waitForEvent(log, "exit"));  // its loop has ended: it polls no more

  ChildProcess second(MAINTD, {}, env());
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0);
  EXPECT_TRUE(waitForEvent(log, "ready", 2)) << "the later start did not take over";
  EXPECT_FALSE(waitForEvent(log, "shown", 1, std::chrono::milliseconds(600)));  // hidden, as a first start
  EXPECT_EQ(testsupport::GitRemoteFixture::lastSubject(git.remote()), "每日自动备份\n");

  // It is the daemon now: a further start is answered by it.
  ChildProcess third(MAINTD, {}, env());
  EXPECT_EQ(third.wait(), 0);
  EXPECT_TRUE(waitForEvent(log, "shown", 1, std::chrono::seconds(3)));
  second.signal(SIGTERM);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(filesIn(temp()).empty());
}

}  // namespace
