/*
 * Runs whole backup plans with real git commands on a working copy and its remote, then compares
 * the log rows, the plan's last result and the last commit subject on either side. A run goes
 * through the check for changes, the commit and the push; the first step that fails writes an
 * error row and ends it, so the number of rows tells how far it came. The failures are provoked
 * from outside the plan: with hooks, a filter, an aged lock file, a foreign commit, environment
 * variables and a local server that asks for a password.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "bkup_plan/auto_bkup_controller.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/git_index_lock.h"
#include "http_auth_server.h"
#include "platform/file_ops.h"
#include "shell_utils/shell_utils.h"
#include "support/git_fixture.h"
#include "support/store_rows.h"

namespace {

using namespace testsupport;

// These texts are compared byte for byte with the log, so a change of wording in the plan has to
// be made here too.
const char* const kStart = "开始执行自动备份计划";
const char* const kChanged = "备份文件夹内的文件有变动";
const char* const kCommitted = "把变动的文件备份到本地库完成";

// The members are public because the functions in the NothingToCommitCase table work on the
// fixture from outside the class.
class PlanRunTest : public testing::Test {
 public:
  PlanRunTest() : plan(db) {
    plan.user_name = "Li";
    plan.bkup_path = git.work();
  }

  // Runs the plan and checks the start time it leaves.
  void run(const std::string& message = AutoBkupCommitMessage) {
    // The recorded time has to lie between the two readings, which shows that this run set it and
    // not an earlier one.
    const TDateTime before = NowLocal();
    plan.Run(message);
    const TDateTime after = NowLocal();
    EXPECT_GE(plan.last_exec_time, before);
    EXPECT_LE(plan.last_exec_time, after);
  }

  void change(const std::string& name = "data.txt") {
    // The content depends on the name alone: a second call with the same name after a commit
    // leaves git nothing to commit.
    writeFile(git.work() + "/" + name, "changed " + name + "\n");
  }

  // The log holds exactly these records of the plan's user, in order.
  void expectLog(const std::vector<std::pair<TLogLevel, std::string>>& expected) {
    std::vector<LogRow> want;
    for (const auto& [level, text] : expected) want.push_back({"Li", level, text});
    EXPECT_EQ(readLogRows(db), want);
  }

  // The order matters: the store lies in dataDir and the plan is built on db, so each is made
  // after what it needs and destroyed before it.
  TempDir dataDir;
  TdmLocalDB db{dataDir.str()};
  GitRemoteFixture git;
  TBkupPlan plan;
};

TEST_F(PlanRunTest, MissingFolderFailsTheFirstCommandWithTheReason) {
  plan.bkup_path = git.path("missing");
  run();
  const auto log = readLogRows(db);
  // Two rows are the start and the failed check for changes; neither commit nor push was tried.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, llError);
  // rfind with position 0 tests for the start of the text. The rest holds the system's reason,
  // which is not fixed here.
  EXPECT_EQ(log[1].text.rfind("检查变动的文件失败：Cannot start ", 0), 0u) << log[1].text;
  EXPECT_NE(log[1].text.find("cannot enter \"" + git.path("missing") + "\": "), std::string::npos)
      << log[1].text;
  EXPECT_EQ(plan.last_exec_result, erFailed);
}

TEST_F(PlanRunTest, FolderOutsideAWorkingCopyLogsGitsMessage) {
  TempDir plain;
  // Git searches the parent folders for a repository. The ceiling stops that search, so a
  // repository above the temporary folder cannot be found by chance.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", plain.path().parent_path().c_str());
  plan.bkup_path = plain.str();
  run();
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, llError);
  EXPECT_EQ(log[1].text.rfind("检查变动的文件失败：", 0), 0u);
  EXPECT_NE(log[1].text.find("not a git repository"), std::string::npos) << log[1].text;
  EXPECT_EQ(plan.last_exec_result, erFailed);
}

TEST_F(PlanRunTest, CleanWorkingCopyEndsWithoutCommit) {
  run();
  expectLog({{llInfo, kStart}, {llSucc, "备份文件夹内的文件没有变动，无需备份"}});
  EXPECT_EQ(plan.last_exec_result, erSucceeded);
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "initial\n");
}

TEST_F(PlanRunTest, FailedCommitLogsItsOutput) {
  // A pre-commit hook that exits with 1 makes git refuse the commit, and what it prints becomes
  // the output the log has to show.
  GitRemoteFixture::writeScript(git.work() + "/.git/hooks/pre-commit", "echo hook refuses; exit 1\n");
  change();
  run();
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], (LogRow{"Li", llInfo, kStart}));
  EXPECT_EQ(log[1], (LogRow{"Li", llSucc, kChanged}));
  EXPECT_EQ(log[2], (LogRow{"Li", llError, "把变动的文件备份到本地库失败：hook refuses\n"}));
  EXPECT_EQ(plan.last_exec_result, erFailed);
}

// An index.lock left by a git that was ended blocks every later run; one
// older than the git time bound (30 minutes by default) is ours to remove,
// a younger one may belong to a git that still runs.
TEST_F(PlanRunTest, StaleIndexLockIsRemovedBeforeTheRun) {
  namespace fs = std::filesystem;
  const std::string lock = git.work() + "/.git/index.lock";
  EXPECT_EQ(GitIndexLockPath(git.work()), lock);
  // A folder that does not exist has no lock path; the result is empty, not a path below the
  // missing folder.
  EXPECT_EQ(GitIndexLockPath(git.path("missing")), "");

  change();
  writeFile(lock, "");
  // At 29 minutes the lock is below the bound of 30, so the run leaves it alone and git itself
  // fails on it.
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(29));
  run();
  EXPECT_TRUE(fs::exists(lock));
  auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].level, llError);
  EXPECT_NE(log[1].text.find("index.lock"), std::string::npos) << log[1].text;

  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(31));
  run();
  EXPECT_FALSE(fs::exists(lock));
  log = readLogRows(db);
  // The first run left two rows. The second adds six: the start, the warning about the removed
  // lock at index 3, the change, the commit, the push and the end at index 7.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[3], (LogRow{"Li", llWarn, StaleIndexLockRemovedText + lock}));
  EXPECT_EQ(log[7], (LogRow{"Li", llSucc, "备份计划完成"}));
  EXPECT_EQ(plan.last_exec_result, erSucceeded);
}

// The session ends while git stages the folder (a slow clean filter, run
// while git holds the index lock): the command is ended, the lock it leaves
// is removed, the outcome is a failure on record, and the next run works.
TEST_F(PlanRunTest, EndedCommandLeavesNoIndexLock) {
  namespace fs = std::filesystem;
  const std::string lock = git.work() + "/.git/index.lock";
  const std::string inFilter = git.path("in-filter");
  // The script first leaves a file as a sign that git has reached the filter, then sleeps far
  // longer than the test needs.
  GitRemoteFixture::writeScript(git.path("slow.sh"), "touch '" + inFilter + "'\nsleep 60\ncat\n");
  sh(git.work(), "git config filter.slow.clean '" + git.path("slow.sh") + "'");
  writeFile(git.work() + "/.gitattributes", "*.txt filter=slow\n");
  change();
  // Run returns only when its command has ended, so it gets its own thread and this one can end
  // the command.
  std::thread runner([&] { plan.Run(AutoBkupCommitMessage); });
  // Waits for the filter's sign for at most 1500 times 20 ms, which is 30 s. Ending the command
  // before that could hit git before it has taken the lock.
  for (int i = 0; i < 1500 && !fs::exists(inFilter); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(lock)) << "git holds its lock while the filter runs";
  EndShellCommands();
  runner.join();
  EXPECT_FALSE(fs::exists(lock));
  const auto log = readLogRows(db);
  // The rows are the start, the failed command and the warning about the lock. The lock is seconds
  // old here, so it is removed because this run's own command was cut short, not because of its
  // age.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].level, llError);
  EXPECT_EQ(log[1].text.rfind("检查变动的文件失败：", 0), 0u) << log[1].text;
  EXPECT_EQ(log[2], (LogRow{"Li", llWarn, CutShortIndexLockRemovedText + lock}));
  EXPECT_EQ(plan.last_exec_result, erFailed);

  // .gitattributes still names the filter, but git passes files through unchanged when a filter
  // has no command configured. The next run can therefore stage the same change.
  sh(git.work(), "git config --unset filter.slow.clean");
  run();
  EXPECT_EQ(plan.last_exec_result, erSucceeded);
}

TEST_F(PlanRunTest, RejectedPushKeepsTheLocalCommit) {
  // The remote now has a commit that the working copy lacks, so git refuses the push as not a
  // fast-forward.
  git.pushForeignCommit();
  change();
  run();
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2], (LogRow{"Li", llSucc, kCommitted}));
  EXPECT_EQ(log[3].level, llError);
  EXPECT_EQ(log[3].text.rfind("把本地备份库推送到服务器失败：", 0), 0u);
  EXPECT_NE(log[3].text.find("rejected"), std::string::npos) << log[3].text;
  EXPECT_EQ(plan.last_exec_result, erFailed);
  // The commit stays in the local repository although the push failed, and the foreign commit on
  // the server is not overwritten.
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.work()), "每日自动备份\n");
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "foreign\n");
}

// With nothing to commit, what the upstream lacks decides: a run says
// "success" only when the server has every commit of the branch.
struct NothingToCommitCase {
  const char* name;
  std::function<void(PlanRunTest&)> before;            // runs before the run looked at
  std::vector<std::pair<TLogLevel, std::string>> log;  // of an error line: its start
  const char* errorOutputHas;
  TExecResult result;
  const char* remoteSubject;
};

class NothingToCommitTest : public PlanRunTest, public testing::WithParamInterface<NothingToCommitCase> {};

TEST_P(NothingToCommitTest, PushesWhatTheServerLacks) {
  const NothingToCommitCase& c = GetParam();
  c.before(*this);
  // A failed ASSERT in the function of the case leaves just that function, so the test has to stop
  // here itself.
  if (HasFatalFailure()) return;
  // The function may have run the plan already. In the first case that leaves four rows, from the
  // start to the refused push, so the rows compared begin at index 4.
  const size_t earlier = readLogRows(db).size();
  run();
  const auto log = readLogRows(db);
  ASSERT_EQ(log.size() - earlier, c.log.size());
  for (size_t i = 0; i < c.log.size(); ++i) {
    const LogRow& row = log[earlier + i];
    EXPECT_EQ(row.user, "Li");
    EXPECT_EQ(row.level, c.log[i].first);
    if (row.level == llError) {
      // An error row is matched by its start and by a part of git's output. errorOutputHas is null
      // in the cases without an error row, which do not reach this branch.
      EXPECT_EQ(row.text.rfind(c.log[i].second, 0), 0u) << row.text;
      EXPECT_NE(row.text.find(c.errorOutputHas), std::string::npos) << row.text;
    } else {
      EXPECT_EQ(row.text, c.log[i].second);
    }
  }
  EXPECT_EQ(plan.last_exec_result, c.result);
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), c.remoteSubject);
}

const char* const kNoChange = "备份文件夹内的文件没有变动，无需备份";

INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToCommitTest,
    testing::Values(
        NothingToCommitCase{
            "RejectedThenAcceptedWithNoNewChange",
            [](PlanRunTest& t) {
              // The server refuses the first push, so the commit exists only locally. Once the
              // hook is deleted, the next run finds no change in the folder and still has to push
              // that commit.
              const std::string hook = t.git.remote() + "/hooks/pre-receive";
              GitRemoteFixture::writeScript(hook, "echo server refuses; exit 1\n");
              t.change();
              t.run();
              ASSERT_EQ(t.plan.last_exec_result, erFailed);
              ASSERT_EQ(GitRemoteFixture::lastSubject(t.git.remote()), "initial\n");
              ::unlink(hook.c_str());
            },
            {{llInfo, kStart}, {llSucc, "把本地备份库推送到服务器完成"}, {llSucc, "备份计划完成"}},
            nullptr,
            erSucceeded,
            "每日自动备份\n"},
        NothingToCommitCase{"NoUpstreamFailsAsAPush",
                            [](PlanRunTest& t) { sh(t.git.work(), "git branch -q --unset-upstream"); },
                            {{llInfo, kStart}, {llError, "把本地备份库推送到服务器失败："}},
                            "no upstream branch",
                            erFailed,
                            "initial\n"},
        NothingToCommitCase{"LevelWithTheUpstream",
                            [](PlanRunTest&) {},
                            {{llInfo, kStart}, {llSucc, kNoChange}},
                            nullptr,
                            erSucceeded,
                            "initial\n"},
        NothingToCommitCase{"BehindTheUpstreamWithNothingOfItsOwn",
                            [](PlanRunTest& t) {
                              // The fetch moves only the remote-tracking branch. The local branch
                              // is then behind but has no commit of its own, so there is nothing
                              // to push.
                              t.git.pushForeignCommit();
                              sh(t.git.work(), "git fetch -q");
                            },
                            {{llInfo, kStart}, {llSucc, kNoChange}},
                            nullptr,
                            erSucceeded,
                            "foreign\n"}),
    [](const testing::TestParamInfo<NothingToCommitCase>& info) { return std::string(info.param.name); });

TEST_F(PlanRunTest, SuccessfulRunPushesTheCommitAndNotifiesAfterEachRecord) {
  change();
  std::vector<size_t> recordsSeen;
  const TDateTime before = NowLocal();
  // The callback counts the rows already stored: 1, 2, 3, 4, 5 shows that it is called once for
  // each record and after the record can be read.
  plan.Run(AutoBkupCommitMessage, [&] { recordsSeen.push_back(readLogRows(db).size()); });
  EXPECT_GE(plan.last_exec_time, before);
  expectLog({{llInfo, kStart},
             {llSucc, kChanged},
             {llSucc, kCommitted},
             {llSucc, "把本地备份库推送到服务器完成"},
             {llSucc, "备份计划完成"}});
  EXPECT_EQ(recordsSeen, (std::vector<size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(plan.last_exec_result, erSucceeded);
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "每日自动备份\n");
}

TEST_F(PlanRunTest, ManualRunMessageLosesItsQuotesInTheShell) {
  change();
  run(TAutoBkupController::ManualRunCommitMessage());
  EXPECT_EQ(plan.last_exec_result, erSucceeded);
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "在岚舟电脑维护精灵中手动执行的备份计划\n");
}

// The users' desktops run in Chinese; git's status text must still be the
// English one the change test looks for.
TEST_F(PlanRunTest, ChineseMessageCatalogueStillBacksUpTheChange) {
  // LANGUAGE only takes effect under a locale other than C: zh_CN.UTF-8 where
  // it is generated, else C.UTF-8, which every current C library provides.
  const char* lang = "zh_CN.UTF-8";
  // newlocale returns null when the system does not have the locale, which makes it a test for its
  // presence.
  if (locale_t probe = newlocale(LC_ALL_MASK, lang, locale_t{})) {
    freelocale(probe);
  } else {
    lang = "C.UTF-8";
  }
  // LC_ALL and LC_MESSAGES take precedence over LANG, so neither may remain set from the
  // environment of the test run.
  ScopedEnv language("LANGUAGE", "zh_CN"), langVar("LANG", lang), all("LC_ALL", nullptr),
      messages("LC_MESSAGES", nullptr);
  // A plain git status shows whether git really translates here. If it prints English, the test
  // would pass without having tested anything, so it is skipped.
  if (sh(git.work(), "git status").find("On branch") != std::string::npos)
    GTEST_SKIP() << "git prints English under LANGUAGE=zh_CN: its Chinese catalogue is not installed";

  change();
  run();
  expectLog({{llInfo, kStart},
             {llSucc, kChanged},
             {llSucc, kCommitted},
             {llSucc, "把本地备份库推送到服务器完成"},
             {llSucc, "备份计划完成"}});
  EXPECT_EQ(GitRemoteFixture::lastSubject(git.remote()), "每日自动备份\n");
}

TEST_F(PlanRunTest, PushAskingForCredentialsFailsInsteadOfWaiting) {
  // A password dialog that would never be answered: without the runner's
  // settings git starts it and waits for ever.
  const std::string asked = git.path("asked");
  const std::string dialog = git.path("dialog.sh");
  // The file shows whether the dialog was started at all; the long sleep plays the user who does
  // not answer.
  GitRemoteFixture::writeScript(dialog, "touch '" + asked + "'; sleep 600\n");
  ScopedEnv askpass("GIT_ASKPASS", dialog.c_str());
  ScopedEnv sshAskpass("SSH_ASKPASS", dialog.c_str());
  HttpAuthServer server;
  sh(git.work(), "git remote set-url origin '" + server.url("/backup.git") + "'");
  change();
  run();
  const auto log = readLogRows(db);
  // The start, the change and the commit succeed as usual; the fourth row is the push that the
  // server answered with 401.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].level, llError);
  EXPECT_NE(log[3].text.find("terminal prompts disabled"), std::string::npos) << log[3].text;
  // At least one request shows that the push got as far as the server and did not fail before it.
  EXPECT_GT(server.requests(), 0);
  EXPECT_FALSE(platform::fileExists(asked));
  EXPECT_EQ(plan.last_exec_result, erFailed);
}

}  // namespace
