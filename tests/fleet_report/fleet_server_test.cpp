// The fleet report against the test server (scripts/with-mariadb.sh):
// simulated computers, each a data folder and a computer name from the
// environment, reporting through the daemon's reporter; maintctl fleet as
// a real process. These tests own the whole report table: they run alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bkup_plan/bkup_plan.h"
#include "fleet_report/fleet_reporter.h"
#include "platform/local_time.h"
#include "support/controller_fixture.h"
#include "support/software_lib_server.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport;

// One simulated computer: its data folder with plans, and its reporter.
struct Computer {
  // Declared before the store, which opens inside this folder. Members are destroyed in reverse
  // order, so the store goes first and the folder after it.
  TempDir dir;
  TdmLocalDB store{dir.str()};
  std::vector<std::string> log;
  TFleetIdentity identity;

  explicit Computer(const std::string& name) {
    // The override lasts only for this constructor. The identity is read within it and kept, so
    // several computers with different names can exist side by side in one process.
    const ScopedEnv env("MAINTD_COMPUTER_NAME", name.c_str());
    identity = OwnFleetIdentity();
  }

  // Builds a reporter environment around this computer's store. The callbacks point back into the
  // Computer, so it must outlive any reporter that uses the result. The upgrader is owned twice:
  // by the connect callback and by the caller through keep.
  TFleetReporterEnv Env(SoftwareLibSettings settings, std::shared_ptr<TdmUpgrader>* keep) {
    auto upgrader =
        std::make_shared<TdmUpgrader>(TdmUpgrader::Options{testdb::ClientLibrary(), settings, {}});
    *keep = upgrader;
    TFleetReporterEnv env;
    env.store = &store;
    env.connect = [upgrader] { return upgrader->OpenConnection(); };
    env.identity = identity;
    env.log = [this](TLogLevel, const std::string& text) { log.push_back(text); };
    // The draw is 0 whatever argument is passed, so it brings no chance into a run.
    env.draw = [](int64_t) { return 0; };
    return env;
  }

  // Reports once through the daemons' account.
  bool Report() {
    // Declared before the reporter and so destroyed after it: the upgrader stays alive as long as
    // the reporter that connects through it.
    std::shared_ptr<TdmUpgrader> keep;
    TFleetReporter reporter(Env(testdb::Account("READER"), &keep));
    return reporter.Report();
  }
};

// A TDateTime counts days, so 1/24 is one hour and now - 2 * Hour is two hours ago.
const TDateTime Hour = 1.0 / 24;

struct FleetServer : ::testing::Test {
  // The server check comes first because the delete already connects. The table is emptied because
  // the totals in these tests count every computer in it, and rows left by an earlier test would
  // change them.
  void SetUp() override {
    REQUIRE_TEST_SERVER();
    testdb::Admin().Exec("delete from fleet_report");
  }

  // A configuration directory with software_lib.cnf for an account, and the
  // data folder maintctl's --data-dir names.
  TempDir config;
  // Initialized from config, so it has to stay declared after it.
  std::string dataDir = (config.path() / "data").string();

  // Writes the account into software_lib.cnf, runs the tool and returns its exit status and
  // output. The file is rewritten on each call, so a role or password holds for that run only. An
  // empty password argument means the account's own password.
  ToolRun maintctl(std::vector<std::string> args, const std::string& role = "PUBLISHER",
                   const std::string& password = {}) {
    const SoftwareLibSettings s = testdb::Account(role);
    fs::create_directories(dataDir);
    writeFile(config.file("software_lib.cnf"),
              "[software_lib]\nhost=" + s.host + "\nport=" + std::to_string(s.port) + "\nuser=" + s.user +
                  "\npassword=\"" + (password.empty() ? s.password : password) + "\"\n");
    // The file holds a password in plain text, so only its owner keeps access. This replaces the
    // permission bits the file was created with.
    fs::permissions(config.file("software_lib.cnf"), fs::perms::owner_read | fs::perms::owner_write);
    args.push_back("--data-dir");
    args.push_back(dataDir);
    return runTool(MAINTCTL, args);
  }

  // Each row comes back as one string with its columns joined by a bar, as in
  // 1|alice|ok|succeeded. Ordering by plan_no lets tests compare the whole list.
  std::vector<std::string> rowsOf(const std::string& computer) {
    return testdb::Admin().Rows(
        "select plan_no, plan_user, state, last_result from fleet_report where computer_name=:c order by "
        "plan_no",
        {{"c", computer}});
  }
};

// Exit status 1 means the status was read and at least one computer has a problem; 0 means none
// has, and 2, tested further down, that the command could not do its work.
TEST_F(FleetServer, StatusListsExactlyTheFailedAndTheSilentComputer) {
  const TDateTime now = NowLocal();
  Computer ok("fleet-pc-ok"), failed("fleet-pc-failed"), silent("fleet-pc-silent");
  // The plan is due at the time of day two hours back and its result is one hour old, so the
  // latest due run has been made and the plan is not stale. This holds across midnight: at 00:30
  // the plan is due at 22:30 and the result is from 23:30, both on the day before.
  writePlans(ok.store, {{"alice", TimeOf(now - 2 * Hour), ok.dir.str()}});
  writeResults(ok.store, {{"alice", now - Hour, erSucceeded}});
  // One failed and one good plan on the same computer: it must count once, as failed.
  writePlans(failed.store, {{"bob", TimeOf(now - 2 * Hour), failed.dir.str()},
                            {"bob2", TimeOf(now - 2 * Hour), failed.dir.str()}});
  writeResults(failed.store, {{"bob", now - Hour, erFailed}, {"bob2", now - Hour, erSucceeded}});
  // The text has a second line, "more". The expected outputs below end at "remote unreachable", so
  // only the first line of an error reaches the report.
  failed.store.AddLog("bob", llError, "把本地备份库推送到服务器失败：remote unreachable\nmore");
  writePlans(silent.store, {{"carol", TimeOf(now - 2 * Hour), silent.dir.str()}});
  writeResults(silent.store, {{"carol", now - Hour, erSucceeded}});
  // The log is read only when the assertion fails, so the empty log of a successful report is
  // never asked for its front.
  for (Computer* c : {&ok, &failed, &silent}) ASSERT_TRUE(c->Report()) << c->log.front();
  // The silent one last reported three days ago (by the server's clock).
  testdb::Admin().Exec(
      "update fleet_report set received_at = received_at - interval 72 hour where computer_name=:c",
      {{"c", "fleet-pc-silent"}});

  ToolRun run = maintctl({"fleet", "status"});
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<std::string> lines;
  for (size_t start = 0; start < run.out.size();) {
    const size_t end = run.out.find('\n', start);
    lines.push_back(run.out.substr(start, end - start));
    start = end + 1;
  }
  const std::string osUser = ok.identity.osUser;
  ASSERT_GE(lines.size(), 4u) << run.out;
  // rfind from position 0 compares the beginning only; what follows the hours on this line is left
  // open. The silent computer comes before the failed one although its name sorts after it.
  EXPECT_EQ(lines[0].rfind("fleet-pc-silent\t" + osUser + "\tsilent\tno report for 72 hours", 0), 0u)
      << lines[0];
  // The result was stored in local time and is shown in UTC, so the offset is taken off as a
  // fraction of a day: at +8 hours, 28800 / 86400 is a third of a day, and 12:00 becomes 04:00.
  EXPECT_EQ(
      lines[1],
      "fleet-pc-failed\t" + osUser + "\tfailed\tplan bob (" + failed.dir.str() + ") failed at " +
          FormatDateTime("yyyy-mm-dd hh:nn:ss", now - Hour - platform::currentUtcOffsetSeconds() / 86400.0) +
          " UTC: 把本地备份库推送到服务器失败：remote unreachable");
  // Each computer falls under one heading, so the four counts add up to the total: 1 + 1 + 0 + 1 =
  // 3.
  EXPECT_EQ(lines[2], "totals: computers 3, ok 1, failed 1, stale 0, silent 1");
  // All three identities were taken in this one process, so they share a version and platform and
  // form a single group.
  EXPECT_EQ(lines[3], "version " + ok.identity.version + " " + ok.identity.platform + ": 3");

  run = maintctl({"fleet", "status", "--json"});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto document = nlohmann::json::parse(run.out);
  std::vector<std::pair<std::string, std::string>> problems;
  for (const auto& item : document["problems"]) problems.emplace_back(item["computer"], item["problem"]);
  EXPECT_EQ(problems, (std::vector<std::pair<std::string, std::string>>{{"fleet-pc-silent", "silent"},
                                                                        {"fleet-pc-failed", "failed"}}));
  EXPECT_EQ(document["problems"][1]["plans"][0]["last_error"],
            "把本地备份库推送到服务器失败：remote unreachable");
  // Compared as parsed documents, so the order of the keys in the output does not matter.
  EXPECT_EQ(document["totals"],
            nlohmann::json::parse(R"({"computers":3,"ok":1,"failed":1,"stale":0,"silent":1})"));
  EXPECT_EQ(document["versions"][0]["computers"], 3);

  // Silent only after a longer time: the silent computer is fine again.
  run = maintctl({"fleet", "status", "--silent-hours", "100"});
  // 72 hours of silence are within 100, so that computer moves from silent to ok. The failed one
  // remains and keeps the status at 1.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("totals: computers 3, ok 2, failed 1, stale 0, silent 0"), std::string::npos)
      << run.out;

  // The daemons' own account may read the table too.
  run = maintctl({"fleet", "status", "--json"}, "READER");
  EXPECT_EQ(run.status, 1) << run.err;

  // Nothing wrong: exit 0.
  testdb::Admin().Exec("delete from fleet_report where computer_name <> :c", {{"c", "fleet-pc-ok"}});
  run = maintctl({"fleet", "status"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST_F(FleetServer, StatusThatCannotBeReadExitsTwo) {
  const ToolRun run = maintctl({"fleet", "status"}, "PUBLISHER", "wrongpassword");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Access denied"), std::string::npos) << run.err;
  // The password must not be repeated in the error text.
  EXPECT_EQ(run.err.find("wrongpassword"), std::string::npos);
  // This run logs in with the account's real password, so the status 2 comes from the rejected
  // value 0 and not from the login.
  EXPECT_EQ(maintctl({"fleet", "status", "--silent-hours", "0"}).status, 2);
}

TEST_F(FleetServer, APlanRemovedLocallyDisappearsAfterTheNextReport) {
  const TDateTime now = NowLocal();
  Computer pc("fleet-pc-removal");
  writePlans(pc.store, {{"alice", TimeOf(now - 2 * Hour), pc.dir.str()},
                        {"bob", TimeOf(now - 2 * Hour), pc.dir.str()}});
  writeResults(pc.store, {{"alice", now - Hour, erSucceeded}, {"bob", now - Hour, erFailed}});
  ASSERT_TRUE(pc.Report());
  EXPECT_EQ(rowsOf("fleet-pc-removal"),
            (std::vector<std::string>{"1|alice|ok|succeeded", "2|bob|failed|failed"}));

  writePlans(pc.store, {{"bob", TimeOf(now - 2 * Hour), pc.dir.str()}});
  ASSERT_TRUE(pc.Report());
  // Bob moves from number 2 to number 1 and no row 2 is left over: a report replaces the
  // computer's whole set of rows, and plan_no is a position in the current list, not a lasting
  // key.
  EXPECT_EQ(rowsOf("fleet-pc-removal"), (std::vector<std::string>{"1|bob|failed|failed"}));

  // Every plan gone: the computer still shows, with its version.
  writePlans(pc.store, {});
  ASSERT_TRUE(pc.Report());
  // The placeholder row has number 0 and an empty user, while real plans are numbered from 1.
  EXPECT_EQ(rowsOf("fleet-pc-removal"), (std::vector<std::string>{"0||ok|not executed"}));
}

TEST_F(FleetServer, TheDaemonsAccountCannotChangeTheLibraryNorTheServersClock) {
  Computer pc("fleet-pc-reader");
  // The same account first reports successfully, so the refusals below are not those of an account
  // that cannot write at all.
  ASSERT_TRUE(pc.Report());
  testdb::Admin reader("READER");
  const char* attempts[] = {
      "insert into software_title(sw_name, sw_version, version_num, target_platform, file_name) "
      "values('x', 'x', 1, 'x', 'x')",
      "update software_title set file_name='x'",
      "delete from software_title",
      "insert into software_file_data(sw_id, part_no, file_data) values(1, 0, 'x')",
      "delete from software_file_data",
      "update fleet_report set received_at = now() + interval 1 year",
      "insert into fleet_report(computer_name, os_user, plan_no, plan_user, folder, state, last_result, "
      "last_error, daemon_version, platform, received_at) values('x', 'x', 1, 'x', 'x', 'ok', 'x', '', 'x', "
      "'x', "
      "now() + interval 1 year)",
      "drop table fleet_report",
      "create table fleet_extra(a int)",
  };
  for (const char* sql : attempts) {
    SCOPED_TRACE(sql);
    try {
      reader.Exec(sql);
      // Reached only when Exec did not throw, that is when the server carried the statement out.
      ADD_FAILURE() << "the reader was allowed to do it";
    } catch (const ESoftwareLibError& e) {
      // 1142 is the server's refusal for a table and 1143 for a column. Insisting on these two
      // keeps a misspelt statement, which fails with another code, from passing as a refusal.
      EXPECT_TRUE(e.code() == 1142 || e.code() == 1143) << e.code() << " " << e.what();
    }
  }
}

TEST_F(FleetServer, AnUnreachableServerCostsOneLogLineHoweverLongItStaysDown) {
  Computer pc("fleet-pc-offline");
  SoftwareLibSettings nowhere = testdb::Account("READER");
  nowhere.host = "127.0.0.1";
  nowhere.port = 1;  // nothing listens there
  std::shared_ptr<TdmUpgrader> keepDown, keepUp;
  TFleetReporterEnv down = pc.Env(nowhere, &keepDown);
  bool serverUp = false;
  TFleetReporterEnv env = down;
  // The two connect functions are copied into the callback, but serverUp is captured by reference,
  // so changing the variable below switches the server on or off for the same reporter.
  env.connect = [&, up = pc.Env(testdb::Account("READER"), &keepUp).connect, down = down.connect] {
    return serverUp ? up() : down();
  };
  TFleetReporter reporter(env);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(reporter.Report());
  // Five failed reports, one line: repeats are kept out of the log.
  ASSERT_EQ(pc.log.size(), 1u);
  EXPECT_EQ(pc.log[0].rfind("无法连接软件库服务器，未能报告备份概况：", 0), 0u) << pc.log[0];

  // Back: the report goes; down again: told again, once.
  serverUp = true;
  EXPECT_TRUE(reporter.Report());
  // The successful report adds no line, but it ends the outage, so the next failure counts as a
  // new one.
  EXPECT_EQ(pc.log.size(), 1u);
  serverUp = false;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(reporter.Report());
  EXPECT_EQ(pc.log.size(), 2u);
}

TEST_F(FleetServer, TheReporterThreadReportsAtStartAndTellsThePanelTheProblems) {
  Computer other("fleet-pc-other");
  writePlans(other.store, {{"dave", EncodeTime(0, 0, 0, 0), other.dir.str()}});
  writeResults(other.store, {{"dave", NowLocal() - Hour, erFailed}});
  ASSERT_TRUE(other.Report());

  Computer pc("fleet-pc-thread");
  std::shared_ptr<TdmUpgrader> keep;
  TFleetReporterEnv env = pc.Env(testdb::Account("READER"), &keep);
  // The callback runs on the reporter's thread, so the list is guarded. Both are declared outside
  // the block below and outlive the thread object.
  std::mutex mutex;
  std::vector<int> told;
  env.fleetProblems = [&](int problems) {
    const std::lock_guard<std::mutex> lock(mutex);
    told.push_back(problems);
  };
  {
    TFleetReporterThread thread(env);
    // Waits for the first attempt, at most 200 times 50 ms, or 10 seconds.
    for (int i = 0; i < 200 && thread.ReportsTried() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An occasion within the minute waits for it: no second report now.
    thread.Request();
    // Gives a second report that wrongly starts at once the time to show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(thread.ReportsTried(), 1);
  }
  EXPECT_EQ(rowsOf("fleet-pc-thread"), (std::vector<std::string>{"0||ok|not executed"}));
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(told, std::vector<int>{1});  // the other computer's failed plan
}

// The daemon's window logic with a library set up: it reports at start,
// and with the administrator option its panel tells the fleet's problems.
// The client library is set up once per process and torn down by the end
// of any client in it: while a daemon's reporter may connect, the test
// reads through one client of its own that it keeps.
class FleetWindow : public ControllerTest {
 protected:
  // Empty until a test creates it, so rowsOf may be called only after that.
  std::unique_ptr<testdb::Admin> admin;
  std::vector<std::string> rowsOf(const std::string& computer) {
    return admin->Rows("select plan_no, state from fleet_report where computer_name=:c", {{"c", computer}});
  }
};

TEST_F(FleetWindow, ReportsAtStartAndTheAdminPanelCountsTheProblemComputers) {
  REQUIRE_TEST_SERVER();
  testdb::Admin().Exec("delete from fleet_report");
  Computer failed("fleet-pc-failing");
  writePlans(failed.store, {{"bob", EncodeTime(0, 0, 0, 0), failed.dir.str()}});
  writeResults(failed.store, {{"bob", NowLocal() - Hour, erFailed}});
  ASSERT_TRUE(failed.Report());
  // Created only now, when the short-lived clients above have ended, and before the controller
  // whose reporter may connect at any time.
  admin = std::make_unique<testdb::Admin>();

  // Set before the controller is created, so that its report goes out under this name.
  const ScopedEnv name("MAINTD_COMPUTER_NAME", "fleet-pc-window");
  TdmUpgrader upgrader(TdmUpgrader::Options{testdb::ClientLibrary(), testdb::Account("READER"), {}});
  create(nullptr, {"-admin"}, &upgrader);
  ASSERT_TRUE(thread.RunPostedUntil([&] { return !view.fleetLine.empty(); }, std::chrono::seconds(20)));
  // Only fleet-pc-failing counts; the window's own row is ok.
  EXPECT_EQ(view.fleetLine, "有1台电脑报告备份问题");
  EXPECT_EQ(rowsOf("fleet-pc-window"), std::vector<std::string>{"0|ok"});
  EXPECT_TRUE(view.errors.empty());

  // Without the option the report goes, the panel gets no line.
  admin->Exec("delete from fleet_report where computer_name=:c", {{"c", "fleet-pc-window"}});
  // The row of the first run has just been deleted, so a row found below was written by this
  // second controller.
  create(nullptr, {}, &upgrader);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // With no panel line to wait for, the table itself is polled until the row appears or 20 seconds
  // pass.
  while (rowsOf("fleet-pc-window").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rowsOf("fleet-pc-window"), std::vector<std::string>{"0|ok"})
      << ::testing::PrintToString(logTexts());
  thread.RunPosted();
  EXPECT_EQ(view.fleetLine, "");
}

TEST_F(FleetWindow, NoReportWhenTurnedOff) {
  REQUIRE_TEST_SERVER();
  testdb::Admin().Exec("delete from fleet_report");
  const ScopedEnv name("MAINTD_COMPUTER_NAME", "fleet-pc-off");
  SoftwareLibSettings settings = ParseSoftwareLibSettings("[fleet]\nreport=off\n");
  const SoftwareLibSettings reader = testdb::Account("READER");
  // The connection fields are copied one by one because assigning the whole of reader would
  // overwrite the parsed report=off. With a working account, a missing row cannot be blamed on a
  // failed login.
  settings.host = reader.host;
  settings.port = reader.port;
  settings.user = reader.user;
  settings.password = reader.password;
  TdmUpgrader upgrader(TdmUpgrader::Options{testdb::ClientLibrary(), settings, {}});
  create(nullptr, {"-admin"}, &upgrader);
  // An absence can only be checked after a wait: half a second in which a report at start could be
  // made.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  thread.RunPosted();
  // The controller is freed before the test opens its own client, so the two never use the client
  // library at the same time.
  controller.reset();
  admin = std::make_unique<testdb::Admin>();
  EXPECT_TRUE(rowsOf("fleet-pc-off").empty());
  EXPECT_EQ(view.fleetLine, "");
}

}  // namespace
