/*
 * Checks how a plan's last result, last run, planned time and folder turn into a health state, and
 * how the states of several plans turn into one overall state. The single-plan cases set the
 * fields of a plan directly; the cases with several plans write rows to a store, load them and
 * pass a probe that answers from a map instead of the disk. The real folder probe is tested on its
 * own at the end. The current time is a fixed constant, so the ages do not depend on when the
 * tests run.
 */
#include "bkup_plan/plan_health.h"

#include <gtest/gtest.h>

#include <map>

#include "bkup_plan/bkup_plan.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;

// Times count in days, so an hour is 1/24 and "Now - 7" is a week ago.
const TDateTime Now = EncodeDate(2026, 12, 16) + EncodeTime(10, 0, 0, 0);
constexpr double Hour = 1.0 / 24;

TEST(PlanHealth, OnePlanByItsLastRunItsTimeAndItsFolder) {
  TempDir dir;
  const TdmLocalDB db(dir.str());
  // A success stays hsOk up to and including 36 h and is hsStale at 37 h. A failure is hsFailed
  // whatever its age. A plan that never ran turns hsStale from its planned time on: at 10:00 one
  // planned for 10:00 is stale, one planned for 17:30 is not. A missing folder comes before all of
  // these and gives hsDisabled.
  const struct {
    const char* what;
    TExecResult result;
    TDateTime lastRun;
    TDateTime planned;
    bool folderExists;
    THealthState state;
  } cases[] = {
      {"just ran", erSucceeded, Now - 1.0 / 1440, EncodeTime(9, 59, 0, 0), true, hsOk},
      {"35 h after a success", erSucceeded, Now - 35 * Hour, EncodeTime(17, 30, 0, 0), true, hsOk},
      {"36 h after a success", erSucceeded, Now - 36 * Hour, EncodeTime(17, 30, 0, 0), true, hsOk},
      {"37 h after a success", erSucceeded, Now - 37 * Hour, EncodeTime(17, 30, 0, 0), true, hsStale},
      {"a success in the future", erSucceeded, Now + 2 * Hour, EncodeTime(8, 0, 0, 0), true, hsOk},
      {"failed an hour ago", erFailed, Now - Hour, EncodeTime(9, 0, 0, 0), true, hsFailed},
      {"failed a week ago", erFailed, Now - 7, EncodeTime(9, 0, 0, 0), true, hsFailed},
      {"never ran, before its time", erNotExecuted, 0, EncodeTime(17, 30, 0, 0), true, hsOk},
      {"never ran, at its time", erNotExecuted, 0, EncodeTime(10, 0, 0, 0), true, hsStale},
      {"never ran, after its time", erNotExecuted, 0, EncodeTime(8, 0, 0, 0), true, hsStale},
      {"folder gone after a success", erSucceeded, Now - Hour, EncodeTime(9, 0, 0, 0), false, hsDisabled},
      {"folder gone after a failure", erFailed, Now - Hour, EncodeTime(9, 0, 0, 0), false, hsDisabled},
      {"folder gone, never ran", erNotExecuted, 0, EncodeTime(8, 0, 0, 0), false, hsDisabled},
  };
  for (const auto& c : cases) {
    TBkupPlan plan(db);
    plan.bkup_time = c.planned;
    plan.last_exec_result = c.result;
    plan.last_exec_time = c.lastRun;
    EXPECT_EQ(PlanHealth(plan, Now, c.folderExists), c.state) << c.what;
  }
}

class PlansHealthTest : public testing::Test {
 protected:
  // A probe over a map of folders; folders not in it exist.
  TFolderProbe probe() const {
    // The map is searched when the probe is called, so the fixture has to outlive the function
    // returned here.
    return [this](const std::string& path) {
      const auto it = folders.find(path);
      return it == folders.end() ? TFolderCheck{true, {}} : it->second;
    };
  }
  std::vector<THealthState> states(const THealthReport& report) const {
    std::vector<THealthState> result;
    for (const TPlanHealth& p : report.plans) result.push_back(p.state);
    return result;
  }

  TempDir dir;
  TdmLocalDB db{dir.str()};
  std::map<std::string, TFolderCheck> folders;
};

TEST_F(PlansHealthTest, OverallIsTheWorstOfSeveralPlans) {
  writePlans(db, {{"ok", EncodeTime(9, 0, 0, 0), "/ok"},
                  {"gone", EncodeTime(9, 0, 0, 0), "/gone"},
                  {"stale", EncodeTime(9, 0, 0, 0), "/stale"},
                  {"failed", EncodeTime(9, 0, 0, 0), "/failed"}});
  writeResults(db, {{"ok", Now - Hour, erSucceeded},
                    {"gone", Now - Hour, erSucceeded},
                    {"stale", Now - 40 * Hour, erSucceeded},
                    {"failed", Now - Hour, erFailed}});
  // Not there and no error text means the folder is known to be missing; with an error text its
  // state is unknown.
  folders["/gone"] = {false, {}};
  const TBkupPlans plans(db);
  const THealthReport all = CheckPlansHealth(plans, Now, probe());
  // The states come back in the order the plans were written. "stale" ran 40 h ago, beyond the 36
  // h limit, and "gone" is disabled in spite of its recent success.
  EXPECT_EQ(states(all), (std::vector<THealthState>{hsOk, hsDisabled, hsStale, hsFailed}));
  EXPECT_EQ(all.overall, hsFailed);

  // Without the failed plan the stale one is the worst; a disabled plan next
  // to a healthy one is no alarm.
  writeResults(db, {{"ok", Now - Hour, erSucceeded},
                    {"gone", Now - Hour, erSucceeded},
                    {"stale", Now - 40 * Hour, erSucceeded},
                    {"failed", Now - Hour, erSucceeded}});
  // The rows were rewritten, so the plans are loaded anew. The severity runs from hsOk through
  // hsDisabled and hsStale to hsFailed.
  EXPECT_EQ(CheckPlansHealth(TBkupPlans(db), Now, probe()).overall, hsStale);
  writePlans(db, {{"ok", EncodeTime(9, 0, 0, 0), "/ok"}, {"gone", EncodeTime(9, 0, 0, 0), "/gone"}});
  const THealthReport quiet = CheckPlansHealth(TBkupPlans(db), Now, probe());
  EXPECT_EQ(quiet.overall, hsDisabled);
  EXPECT_FALSE(IsHealthAlarm(quiet.overall));
}

TEST_F(PlansHealthTest, NoPlansAreOk) {
  const THealthReport report = CheckPlansHealth(TBkupPlans(db), Now, probe());
  EXPECT_TRUE(report.plans.empty());
  EXPECT_EQ(report.overall, hsOk);
}

TEST_F(PlansHealthTest, AFolderThatCannotBeProbedKeepsItsReasonAndCountsAsPresent) {
  writePlans(db, {{"li", EncodeTime(9, 0, 0, 0), "/locked/li"}});
  writeResults(db, {{"li", Now - Hour, erFailed}});
  // Were this taken for a missing folder, the plan would be hsDisabled and its failed run would no
  // longer raise an alarm.
  folders["/locked/li"] = {false, "Permission denied"};
  const THealthReport report = CheckPlansHealth(TBkupPlans(db), Now, probe());
  ASSERT_EQ(report.plans.size(), 1u);
  EXPECT_EQ(report.plans[0].state, hsFailed);
  EXPECT_EQ(report.plans[0].folderError, "Permission denied");
}

TEST(ProbeFolder, TellsFoldersFromFilesAndMissingPaths) {
  TempDir dir;
  writeFile(dir.file("file"), "x");
  EXPECT_TRUE(ProbeFolder(dir.str()).exists);
  // For a path that is plainly no folder the error stays empty; a text there would make the health
  // check count the folder as present.
  for (const std::string& path :
       {dir.file("file"), dir.file("missing"), dir.file("missing") + "/below", std::string()}) {
    const TFolderCheck check = ProbeFolder(path);
    EXPECT_FALSE(check.exists) << path;
    EXPECT_EQ(check.error, "") << path;
  }
#ifndef _WIN32
  // A name the system refuses: the state is unknown, with the reason.
  const std::string tooLong = dir.str() + "/" + std::string(5000, 'a');
  // A name of 5000 characters is beyond what common file systems take, so the system reports an
  // error other than "not found".
  const TFolderCheck check = ProbeFolder(tooLong);
  EXPECT_FALSE(check.exists);
  EXPECT_NE(check.error.find("File name too long"), std::string::npos) << check.error;
#endif
}

}  // namespace
