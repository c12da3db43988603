// maintctl as a real process: table dump/load, plans, log, bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "dm_localdb/table_format.h"
#include "platform/exclusive_file.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using testsupport::shellQuote;
using testsupport::ToolRun;

// Tests prepare tables in this process through db and then run the tool on the same files, so a
// table must be saved and closed before the tool is started. Files a test needs for itself go to
// io, which keeps them out of the data folder that snapshot() compares.
struct MaintctlFixture : ::testing::Test {
  TempDir dir;
  TempDir io;
  // Opened on dir's path, so it has to be declared after dir.
  TdmLocalDB db{dir.str()};

  // input is the text that "table load" reads; the data folder is not added here, so commands that
  // need it pass --data-dir themselves.
  ToolRun maintctl(const std::vector<std::string>& args, const std::string& input = {}) {
    return testsupport::runTool(MAINTCTL, args, input);
  }

  // Every table file of the data folder with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // The length check keeps size() - 5 from wrapping around for short names. For "plan.data", 9
      // characters, the last five are compared; other files, such as lock files, are left out.
      if (name.size() > 5 && name.substr(name.size() - 5) == ".data")
        files[name] = readFile(entry.path().string());
    }
    return files;
  }
};

// Dumps real tables to JSON, loads the text into another file and compares the two. The plan and
// log tables are written by the program's own code; the third is made by hand to hold values these
// do not have.
TEST_F(MaintctlFixture, DumpAndLoadRoundTripEveryTable) {
  ASSERT_EQ(maintctl({"plan", "add", "--user", "li", "--time", "17:30", "--path", "/home/li", "--data-dir",
                      dir.str()})
                .status,
            0);
  db.AddLog("自动备份线程", llWarn, "警告");
  // Each field is given as name, size, type and required mark. The types are a date with time, a
  // text of at most 4 bytes, an integer and a time of day.
  TMemTable odd(dir.file("odd.data"),
                {{"when", 0, 11, false}, {"text", 4, 1, false}, {"n", 0, 3, true}, {"at", 0, 10, false}});
  odd.OpenEmpty();
  // A date counts days from 1899-12-30 and its fraction runs forward even below zero: -1.25 is one
  // day back, then a quarter of a day on, 1899-12-29 06:00. The text holds two bytes that are not
  // valid UTF-8.
  odd.AppendRecord({-1.25, std::string("a\xff\xfe"), int32_t{-7}, EncodeTime(23, 59, 59, 999)});
  // The text is 6 bytes long and is cut to 4, which splits the second character: its one remaining
  // byte appears as U+FFFD in the dump. The empty values have to come out as null.
  odd.AppendRecord({TFieldValue{}, std::string("全部"), TFieldValue{}, TFieldValue{}});
  odd.StoreToFile();

  // copy.data is overwritten on each pass, so every comparison concerns the file just loaded.
  for (const std::string& file : {db.PlanFileName(), db.LogFileName(), dir.file("odd.data")}) {
    const ToolRun dump = maintctl({"table", "dump", file});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const ToolRun load = maintctl({"table", "load", dir.file("copy.data")}, dump.out);
    ASSERT_EQ(load.status, 0) << load.err;
    const std::string original = readFile(file), copy = readFile(dir.file("copy.data"));
    // In the odd table a bad byte comes back as the three bytes of U+FFFD, so "a" with two bad
    // bytes grows from 3 bytes to 7 and is cut to 4. The file sizes still agree because a text
    // takes the same room whatever its length.
    if (file != dir.file("odd.data")) {
      EXPECT_EQ(copy, original) << file;
    } else {
      // Invalid UTF-8 comes back as U+FFFD, so only the other fields match.
      EXPECT_EQ(copy.size(), original.size());
    }
  }
  // The required mark of "n" is not kept: the files carry 0 for every field.
  const ToolRun dump = maintctl({"table", "dump", dir.file("odd.data")});
  const auto expected = nlohmann::json::parse(R"({
    "fields": [{"name": "when", "size": 0, "type": 11, "required": 0},
               {"name": "text", "size": 4, "type": 1, "required": 0},
               {"name": "n", "size": 0, "type": 3, "required": 0},
               {"name": "at", "size": 0, "type": 10, "required": 0}],
    "records": [{"when": "1899-12-29 06:00:00.000", "text": "a\ufffd\ufffd", "n": -7, "at": "23:59:59.999"},
                {"when": null, "text": "全\ufffd", "n": null, "at": null}]})");
  // Compared as parsed JSON, so spacing and the order of keys do not matter.
  EXPECT_EQ(nlohmann::json::parse(dump.out), expected);
}

// A table without records has no file: loading one removes what was there instead of storing an
// empty table.
TEST_F(MaintctlFixture, LoadWithoutRecordsDeletesTheFile) {
  const std::string file = dir.file("t.data");
  ASSERT_EQ(maintctl({"table", "load", file}, R"({"fields":[{"name":"a","size":3,"type":1,"required":0}],
                                                  "records":[{"a":"xyzw"}]})")
                .status,
            0);
  // The empty field list is enough, since OpenFromFile takes the fields from the file.
  TMemTable table(file, {});
  table.OpenFromFile();
  // "xyzw" is cut to the field's size of 3 without an error.
  EXPECT_EQ(table.FieldAsString("a"), "xyz");
  ASSERT_EQ(
      maintctl({"table", "load", file}, R"({"fields":[{"name":"a","size":3,"type":1,"required":0}]})").status,
      0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Names are compared with regard to case, so "li" and "Li" are two users with a plan each.
TEST_F(MaintctlFixture, PlansWithTheirResultsAndTheLog) {
  const std::string d = dir.str();
  // Seconds are optional on input; the list shows 17:30:59 as 17:30.
  for (const auto& [user, time, path] :
       {std::tuple{"li", "08:05", "/home/li"}, std::tuple{"Li", "17:30:59", "/home/Li"},
        std::tuple{"王", "23:59", "/home/王 备份"}}) {
    const ToolRun run =
        maintctl({"plan", "add", "--user", user, "--time", time, "--path", path, "--data-dir", d});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The list joins each plan with its user's result, so the rows below vary what it can meet: two
  // results for one user, none for another and one without a plan.
  auto results = db.ResultTable();
  db.OpenTable(*results);
  // The value 1.0 is a day in 1899; this row must give way to the one of 2020 that follows.
  results->AppendRecord({std::string("li"), 1.0, int32_t{erSucceeded}});
  // The 59 seconds are dropped in the list, not rounded up to 08:06.
  results->AppendRecord({std::string("li"), EncodeDateTime({2020, 1, 2, 8, 5, 59, 0}), int32_t{erFailed}});
  // A result whose user has no plan must not produce a line.
  results->AppendRecord({std::string("nobody"), 1.0, int32_t{erSucceeded}});
  // An ordinal the daemon never writes: shown as the daemon shows it.
  results->AppendRecord({std::string("王"), EncodeDateTime({2021, 6, 9, 18, 0, 5, 0}), int32_t{7}});
  // The tool is another process and reads the file, so the rows have to be on disk before it runs.
  db.SaveAndCloseTable(*results);

  ToolRun list = maintctl({"plan", "list", "--data-dir", d});
  EXPECT_EQ(list.status, 0);
  // The columns are user, planned time, last run, its result and the folder. A plan without a
  // result shows "-" and the text for not yet run.
  EXPECT_EQ(list.out,
            "li\t08:05\t2020-01-02 08:05\t失败\t/home/li\n"
            "Li\t17:30\t-\t尚未执行\t/home/Li\n"
            "王\t23:59\t2021-06-09 18:00\t失败\t/home/王 备份\n");

  EXPECT_EQ(maintctl({"plan", "remove", "--user", "Li", "--data-dir", d}).status, 0);
  list = maintctl({"plan", "list", "--data-dir", d});
  // Removing "Li" must not take "li" along; the tab ends the name, so a longer one would not match
  // by accident.
  EXPECT_EQ(list.out.find("Li\t"), std::string::npos);
  EXPECT_NE(list.out.find("li\t"), std::string::npos);

  db.AddLog("li", llWarn, "磁盘快满了");
  std::vector<std::string> lines;
  // AddLog takes no time from the caller, so the expected line is read back from the table instead
  // of being spelled out here.
  db.ReadLog(lines);
  const ToolRun log = maintctl({"log", "--data-dir", d});
  EXPECT_EQ(log.status, 0);
  EXPECT_EQ(log.out, lines.at(0) + "\n");
}

TEST_F(MaintctlFixture, HelpAndVersionAnswerOnStandardOutput) {
  for (const char* help : {"-h", "--help"}) {
    const ToolRun run = maintctl({help});
    EXPECT_EQ(run.status, 0) << help;
    // rfind with start position 0 can match only at the beginning, which makes it a test for a
    // prefix.
    EXPECT_EQ(run.out.rfind("usage:\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("maintctl status"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const ToolRun version = maintctl({"--version"});
  EXPECT_EQ(version.status, 0);
  // The constants are those built into this test, so tool and test have to come from the same
  // build.
  EXPECT_EQ(version.out,
            "maintctl " + std::string(BuildVersion) + " (" + std::string(TargetPlatform) + ")\n");
}

// plan add stores the folder as an absolute path, says what it added, and
// warns (still exit status 0) about what would keep the runs from backing up.
TEST_F(MaintctlFixture, PlanAddStoresAnAbsoluteFolderAndWarnsAboutItsState) {
  testsupport::GitRemoteFixture git;  // a working copy with an upstream
  // A repository made by git init alone has no remote and so no upstream branch, which sets it
  // apart from the fixture's working copy.
  const std::string noUpstream = git.path("no-upstream");
  testsupport::sh(git.path(""), "git init -q -b main no-upstream");
  TempDir plain;
  // Git looks for a repository in the folders above as well. The ceiling stops it at plain, so the
  // case holds even when the temporary folder itself lies inside a working copy.
  testsupport::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", plain.path().parent_path().c_str());
  // A trailing slash and a ".." are resolved before storing, so "slash" and "relative" both end as
  // the path of the working copy. A questionable folder is stored all the same, with one warning.
  const struct {
    const char* user;
    std::string path;  // as typed
    std::string stored;
    const char* warning;  // part of the one warning, or nullptr for none
  } cases[] = {
      {"ok", git.work(), git.work(), nullptr},
      {"slash", git.work() + "/", git.work(), nullptr},
      {"missing", git.path("gone"), git.path("gone"), "does not exist"},
      {"plain", plain.str(), plain.str(), "is not a git working copy"},
      {"local", noUpstream, noUpstream, "has no upstream branch"},
      {"relative", "work/../work", git.work(), nullptr},
  };
  for (const auto& c : cases) {
    // The relative folder is typed in the fixture's folder.
    const std::string cd = c.path.front() == '/' ? "" : "cd " + shellQuote(git.path("")) + " && ";
    // Goes through a shell instead of the fixture's maintctl(), because the relative case needs
    // another current folder. Paths are quoted, and both outputs go to io, away from the tables.
    std::string command = cd + shellQuote(MAINTCTL) + " plan add --user " + c.user + " --time 17:30 --path " +
                          shellQuote(c.path) + " --data-dir " + shellQuote(dir.str());
    command += " >" + shellQuote(io.file("out")) + " 2>" + shellQuote(io.file("err"));
    const int raw = std::system(command.c_str());
    const std::string out = readFile(io.file("out"));
    const std::string err = readFile(io.file("err"));
    // std::system returns a wait status, not the exit status; a death by signal becomes -1 and
    // cannot pass for success.
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << c.user << ": " << err;
    // The confirmation shows the time with seconds, unlike "plan list", and the folder as stored,
    // not as typed.
    EXPECT_EQ(out, std::string("added\t") + c.user + "\t17:30:00\t" + c.stored + "\n");
    if (c.warning == nullptr) {
      EXPECT_EQ(err, "") << c.user;
    } else {
      EXPECT_EQ(err.rfind("maintctl: warning: ", 0), 0u) << err;
      EXPECT_NE(err.find(c.warning), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
  // Confirms from the table that the absolute path was saved, not merely printed.
  const ToolRun list = maintctl({"plan", "list", "--data-dir", dir.str()});
  EXPECT_NE(list.out.find("relative\t17:30\t-\t尚未执行\t" + git.work() + "\n"), std::string::npos)
      << list.out;
}

// Every command here has to fail with status 1, an empty standard output and tables that keep
// their bytes. The plan of "li" gives the failed loads something to destroy.
TEST_F(MaintctlFixture, BadInputFailsWithOneMessageAndChangesNothing) {
  const std::string d = dir.str();
  ASSERT_EQ(
      maintctl({"plan", "add", "--user", "li", "--time", "08:00", "--path", "/p", "--data-dir", d}).status,
      0);
  // The length is passed because the bytes contain zeros; without it the string would end after
  // the first byte.
  writeFile(dir.file("damaged.data"), std::string("\x01\0\0\0\x01\0\0\0", 8));
  const std::string plan = dir.file("plan.data");
  // The opening half of a JSON object, left without its closing brace; a case adds the records and
  // closes it.
  const std::string fields = R"({"fields":[{"name":"user_name","size":50,"type":1,"required":0}],)";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;  // part of the message
  };
  // Several values lie just past a limit: 24:00 as a time of day, minute 60, a user name of 51
  // bytes where 50 fit. In the "who" case the first record is good and the second is not, so
  // storing records one by one would already have changed the plan table.
  const Case cases[] = {
      {{"table", "load", plan}, "{\"fields\": [", "malformed JSON"},
      {{"table", "load", plan},
       R"({"fields":[{"name":"x","size":0,"type":6,"required":0}]})",
       "Fieldtype of Field \"x\" not supported."},
      {{"table", "load", plan}, fields + R"("records":[{"user_name":"a"},{"who":"b"}]})", "no field \"who\""},
      {{"table", "load", plan}, fields + R"("records":[{"user_name":5}]})", "needs a text"},
      {{"table", "load", plan},
       R"({"fields":[{"name":"t","size":0,"type":10}],"records":[{"t":"24:00:00.000"}]})",
       "time of day"},
      {{"table", "load"}, "", "missing FILE"},
      {{"table", "dump", dir.file("damaged.data")}, "", "Stream read error"},
      {{"table", "dump", dir.file("absent.data")}, "", "no table file"},
      {{"plan", "add", "--user", "wang", "--time", "25:00", "--path", "/w", "--data-dir", d},
       "",
       "invalid time"},
      {{"plan", "add", "--user", "wang", "--time", "12:60", "--path", "/w", "--data-dir", d},
       "",
       "invalid time"},
      {{"plan", "add", "--user", "wang", "--path", "/w", "--data-dir", d}, "", "missing option --time"},
      {{"plan", "add", "--user", "li", "--time", "09:00", "--path", "/w", "--data-dir", d},
       "",
       "has a plan already"},
      {{"plan", "add", "--user", std::string(51, 'u'), "--time", "09:00", "--path", "/w", "--data-dir", d},
       "",
       "longer than 50 bytes"},
      {{"plan", "remove", "--user", "nobody", "--data-dir", d}, "", "has no plan"},
      {{"plan", "list", "--data-dir"}, "", "needs a value"},
      {{"plan"}, "", "missing subcommand"},
      {{"frobnicate"}, "", "unknown command"},
      {{"ipc", "send"}, "", "missing TEXT"},
      {{"ipc", "send", "req:close", "--channel-dir", d}, "", "no daemon serves the control channel"},
      {{"ipc", "reply-server", "--count", "0", "--channel-dir", d}, "", "invalid --count"},
  };
  // Taken after the plan and the damaged file are in place, so both are covered by the comparison.
  const auto before = snapshot();
  for (const Case& c : cases) {
    const ToolRun run = maintctl(c.args, c.input);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_TRUE(run.out.empty()) << c.message;
    EXPECT_EQ(run.err.rfind("maintctl: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Compared after each command, so a change is reported with the case that caused it.
    EXPECT_EQ(snapshot(), before) << c.message;
  }

  // A damaged plan table is reported and left as it is.
  writeFile(plan, "\x02");
  const ToolRun run =
      maintctl({"plan", "add", "--user", "wang", "--time", "09:00", "--path", "/w", "--data-dir", d});
  EXPECT_EQ(run.status, 1);
  // The whole text is compared: the position is that of the first byte, and no second message may
  // follow.
  EXPECT_EQ(run.err, "maintctl: Error in data stream at position 0\n");
  EXPECT_EQ(readFile(plan), "\x02");
}

}  // namespace

namespace {

// maintctl status on real tables: one line per plan, the exit status a
// monitoring system reads, JSON, and nothing written.
TEST_F(MaintctlFixture, StatusTellsHealthByExitStatusAndChangesNothing) {
  const std::string d = dir.str();
  TempDir temp;  // this user's temporary folder: no daemon holds a lock there
  testsupport::ScopedEnv tempVar("TEMP", temp.str().c_str());
  const std::string noDaemon = "daemon\tnot running\n";
  const TDateTime now = NowLocal();
  // Times count in days, so an hour is 1/24.
  const TDateTime hourAgo = now - 1.0 / 24;
  const std::string folder = io.str();
  // Replaces the whole plan table. The planned time is midnight, so at whatever hour the test
  // runs, today's time has already passed and a plan without a result is overdue.
  auto plans = [&](const std::vector<std::tuple<std::string, std::string>>& rows) {
    auto table = db.PlanTable();
    db.OpenTable(*table);
    table->Clear();
    for (const auto& [user, path] : rows) table->AppendRecord({user, EncodeTime(0, 0, 0, 0), path});
    db.SaveAndCloseTable(*table);
  };
  // Replaces the whole result table, so no result of an earlier case shines through.
  auto results = [&](const std::vector<std::tuple<std::string, TDateTime, int32_t>>& rows) {
    auto table = db.ResultTable();
    db.OpenTable(*table);
    table->Clear();
    for (const auto& [user, time, result] : rows) table->AppendRecord({user, time, result});
    db.SaveAndCloseTable(*table);
  };
  const std::string lastRun = FormatDateTime("yyyy-mm-dd hh:nn", hourAgo);
  // The cases run in order on the same tables, and some change only a part: the 40-hour case and
  // the damaged table both keep the plan set before them. The exit status is 0 when all is well, 1
  // for an overdue or failed backup, 2 when the state cannot be told and 3 without any plan.
  const struct {
    const char* what;
    std::function<void()> setUp;
    int status;
    std::string out;  // all of stdout, or "" to skip
    std::string err;  // part of stderr
  } cases[] = {
      {"no plan", [&] { plans({}); }, 3, "no backup plan\n" + noDaemon, ""},
      {"all ok",
       [&] {
         plans({{"li", folder}});
         results({{"li", hourAgo, erSucceeded}});
       },
       0, "li\tok\t" + lastRun + "\t成功\t" + folder + "\n" + noDaemon, ""},
      {"ok next to a missing folder",
       [&] {
         // A plan whose folder does not exist counts as disabled and does not spoil the overall
         // status 0.
         plans({{"li", folder}, {"wang", folder + "/gone"}});
         results({{"li", hourAgo, erSucceeded}, {"wang", hourAgo, erSucceeded}});
       },
       0,
       "li\tok\t" + lastRun + "\t成功\t" + folder + "\nwang\tdisabled\t" + lastRun + "\t成功\t" + folder +
           "/gone\n" + noDaemon,
       ""},
      {"never ran after its time",
       [&] {
         plans({{"li", folder}});
         results({});
       },
       1, "li\tstale\t-\t尚未执行\t" + folder + "\n" + noDaemon, ""},
      {"a success of 40 hours ago",
       [&] {
         // The same plan with a success an hour old is fine; at 40 hours the result is too old and
         // the status is 1, although the run itself went well.
         results({{"li", now - 40.0 / 24, erSucceeded}});
       },
       1, "", ""},
      {"a failed run",
       [&] {
         // One failed plan is enough for status 1, even beside a good one.
         plans({{"li", folder}, {"wang", folder}});
         results({{"li", hourAgo, erSucceeded}, {"wang", hourAgo, erFailed}});
         // The entry is written now, thus after the run of an hour ago, and so serves as its
         // reason. Only the text before the line break is shown, which keeps each plan on one
         // line.
         db.AddLog("wang", llError, "把本地备份库推送到服务器失败：error: failed to push\nhint: fetch first");
       },
       1,
       "li\tok\t" + lastRun + "\t成功\t" + folder + "\nwang\tfailed\t" + lastRun + "\t失败\t" + folder +
           "\t把本地备份库推送到服务器失败：error: failed to push\n" + noDaemon,
       ""},
      {"a damaged result table", [&] { writeFile(dir.file("bkup_result.data"), "\x02"); }, 2, "",
       "cannot read the backup plans in \"" + d + "\": Error in data stream"},
      {"a folder that cannot be looked at",
       [&] {
         // The damaged file has to go first, or its read error would hide the one this case is
         // about.
         std::filesystem::remove(dir.file("bkup_result.data"));
         std::filesystem::create_symlink(io.file("loop"), io.file("loop"));  // stat fails: ELOOP
         // A folder that cannot be examined is not the same as an absent one: the plan is not
         // called disabled, and the status is 2.
         plans({{"li", io.file("loop")}});
       },
       2, "",
       "cannot tell whether folder \"" + io.file("loop") + "\" exists: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    c.setUp();
    // Taken after setUp, which itself writes to the folder; only changes made by the tool may
    // count.
    const auto before = snapshot();
    // snapshot() sees nothing but table files, so counting all names also catches a lock or log
    // file the tool might leave.
    const auto namesBefore = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    const ToolRun run = maintctl({"status", "--data-dir", d});
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.out << run.err;
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out) << c.what;
    }
    // Unlike an empty out, which skips the check, an empty err demands that nothing was reported.
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "") << c.what;
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
    }
    EXPECT_EQ(snapshot(), before) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), namesBefore) << c.what;
  }

  // A data folder that does not exist means no plan, and asking for the status must not create it.
  const ToolRun missing = maintctl({"status", "--data-dir", dir.file("never-made")});
  EXPECT_EQ(missing.status, 3);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never-made")));
  // Other commands answer bad input with 1, but here 1 already tells of a backup in trouble, so a
  // wrong option gives 2.
  EXPECT_EQ(maintctl({"status", "--data-dir", d, "--verbose"}).status, 2);  // a wrong command line
}

TEST_F(MaintctlFixture, StatusAsJson) {
  // A fixed time lets the expected text be written out in full, including the seconds that JSON
  // shows and the plain list drops.
  const TDateTime ranAt = EncodeDateTime({2026, 12, 15, 17, 30, 5, 0});
  auto plans = db.PlanTable();
  db.OpenTable(*plans);
  plans->AppendRecord({std::string("li"), EncodeTime(17, 30, 0, 0), io.str()});
  // This folder is not created, so the plan has to come out as disabled, and without a result its
  // last time is null.
  plans->AppendRecord({std::string("王"), EncodeTime(8, 5, 0, 0), io.file("gone")});
  db.SaveAndCloseTable(*plans);
  auto results = db.ResultTable();
  db.OpenTable(*results);
  results->AppendRecord({std::string("li"), ranAt, int32_t{erFailed}});
  db.SaveAndCloseTable(*results);
  // The last error of the run, written after its start; an older one is not its reason.
  auto log = db.LogTable();
  db.OpenTable(*log);
  // A whole day before the run, so it must not be given as the reason for the failure.
  log->AppendRecord({ranAt - 1.0, std::string("li"), int32_t{llError}, std::string("昨天的错误")});
  // 1/86400 of a day is one second after the start of the run. The second line of the text must
  // not reach the output.
  log->AppendRecord({ranAt + 1.0 / 86400, std::string("li"), int32_t{llError},
                     std::string("检查变动的文件失败：fatal: not a git repository\nsecond line")});
  db.SaveAndCloseTable(*log);

  // This user's daemon holds its single-instance lock in the temporary folder.
  TempDir temp;
  testsupport::ScopedEnv tempVar("TEMP", temp.str().c_str());
  platform::ExclusiveFile lock;
  // Held by the test process, so the tool meets a lock that another process really owns, as it
  // would with a running daemon.
  ASSERT_TRUE(lock.open(temp.file("SI_maintd"), platform::ExclusiveFile::Mode::CreateOrTruncate));

  const ToolRun run = maintctl({"status", "--json", "--data-dir", dir.str()});
  EXPECT_EQ(run.status, 1) << run.err;
  // The literal is split to insert the two folder names. Only the failed plan has last_error; the
  // disabled one lacks the key altogether instead of carrying null.
  const auto expected =
      nlohmann::json::parse(R"({"state": "failed", "daemon": "running", "plans": [
      {"user_name": "li", "state": "failed", "bkup_time": "17:30", "last_exec_time": "2026-12-15 17:30:05",
       "last_exec_result": "失败", "bkup_path": ")" +
                            io.str() + R"(", "last_error": "检查变动的文件失败：fatal: not a git repository"},
      {"user_name": "王", "state": "disabled", "bkup_time": "08:05", "last_exec_time": null,
       "last_exec_result": "尚未执行", "bkup_path": ")" +
                            io.file("gone") + R"("}]})");
  EXPECT_EQ(nlohmann::json::parse(run.out), expected);
  // The lock was still held when the tool answered, so "running" was judged against a live owner.
  EXPECT_TRUE(lock.isOpen());
  // Plain ASCII, the Chinese as \u escapes: a reader that takes the bytes
  // in another code page (PowerShell on Chinese Windows) reads it right.
  EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) { return (c & 0x80) == 0; })) << run.out;
  // The doubled backslashes search for the escape as it is written in the output, before any JSON
  // parser turns it into characters.
  EXPECT_NE(run.out.find("\\u5931\\u8d25"), std::string::npos) << run.out;  // 失败

  // The daemon gone: the lock file may stay behind, nobody holds it.
  lock.close();
  // Both daemon states are read from the same data, so the changed answer is due to the lock
  // alone.
  EXPECT_EQ(nlohmann::json::parse(maintctl({"status", "--json", "--data-dir", dir.str()}).out)["daemon"],
            "not running");
  // Works whether or not close left the file, since remove does not fail on an absent one; the
  // last call then sees a folder without any lock file.
  std::filesystem::remove(temp.file("SI_maintd"));
  const ToolRun none = maintctl({"status", "--json", "--data-dir", dir.file("never-made")});
  // Status 3 still comes with a complete JSON object, so a reader can parse the answer in every
  // state shown here.
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(nlohmann::json::parse(none.out),
            nlohmann::json::parse(R"({"state": "no plan", "daemon": "not running", "plans": []})"));
}

}  // namespace

namespace {

// maintctl autostart from an installation folder with a space in its name:
// the entry starts the daemon installed beside the tool.
TEST(MaintctlAutostart, EntryStartsTheDaemonBesideTheToolAndIsRemoved) {
  TempDir root;
  const std::filesystem::path bin = root.path() / "Program Files" / "maintd 1.0";
  std::filesystem::create_directories(bin);
  // The tool looks for the daemon beside itself, so it is copied to a folder whose contents the
  // test controls.
  std::filesystem::copy_file(MAINTCTL, bin / "maintctl");
  const std::string tool = (bin / "maintctl").string();
  const std::string config = root.file("config");
  // Runs the copied tool with its own XDG_CONFIG_HOME, which keeps the entry out of the real
  // user's autostart folder. Standard error is merged into the output, so messages and answers
  // arrive in one text.
  auto run = [&](const std::string& args) {
    const std::string out = root.file("out");
    const int raw = std::system(("XDG_CONFIG_HOME=" + shellQuote(config) + " " + shellQuote(tool) + " " +
                                 args + " >" + shellQuote(out) + " 2>&1")
                                    .c_str());
    return std::pair<int, std::string>(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out));
  };
  const std::string entry = config + "/autostart/maintd.desktop";

  auto [status, out] = run("autostart enable");
  // Without a daemon to start, enable has to fail before it writes an entry.
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("no daemon \"" + (bin / "maintd").string() + "\" beside maintctl"), std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(entry));

  // An empty file is enough: enabling does not depend on what the daemon file contains.
  writeFile((bin / "maintd").string(), "");
  // tie assigns to the two names bound above, so each later step replaces both status and output.
  std::tie(status, out) = run("autostart enable");
  ASSERT_EQ(status, 0) << out;
  // The quotes around the command keep the path with its spaces together as one program name.
  EXPECT_EQ(readFile(entry), "[Desktop Entry]\nType=Application\nName=岚舟电脑维护精灵\nExec=\"" +
                                 bin.string() + "/maintd\"\nTerminal=false\n");
  std::tie(status, out) = run("autostart status");
  EXPECT_EQ(status, 0);
  // Shows the command as it stands in the entry, quotes included, and then the path of the entry.
  EXPECT_EQ(out, "enabled\t\"" + bin.string() + "/maintd\"\t" + entry + "\n");

  std::tie(status, out) = run("autostart disable");
  EXPECT_EQ(status, 0) << out;
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::tie(status, out) = run("autostart status");
  EXPECT_EQ(out, "disabled\t" + entry + "\n");
  EXPECT_EQ(status, 1) << "absent, like an entry that is not enabled";
  // An absent or unknown action is an error as well, though with the same status 1 that "disabled"
  // gives.
  EXPECT_EQ(run("autostart").first, 1);
  EXPECT_EQ(run("autostart start").first, 1);
}

}  // namespace
