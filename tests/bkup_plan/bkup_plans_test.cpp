#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

#include "bkup_plan/bkup_plan.h"
#include "dm_localdb/table_errors.h"
#include "platform/file_ops.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace {

using namespace testsupport;

class BkupPlansTest : public testing::Test {
 protected:
  TempDir dir;
  TdmLocalDB db{dir.str()};
};

TEST_F(BkupPlansTest, EmptyTableGivesNoPlansAndSavingLeavesNoResultFile) {
  TBkupPlans plans(db);
  EXPECT_EQ(plans.Count(), 0);
  writeResults(db, {{"gone", EncodeDate(2024, 1, 1), erSucceeded}});
  plans.SaveResults();
  EXPECT_FALSE(platform::fileExists(db.ResultFileName()));
  EXPECT_EQ(TBkupPlans(db).Count(), 0);
}

TEST_F(BkupPlansTest, JoinsResultsByExactUserName) {
  const TDateTime t1 = EncodeDate(2024, 3, 1) + EncodeTime(9, 0, 0, 0);
  const TDateTime t2 = EncodeDate(2024, 3, 2) + EncodeTime(10, 0, 0, 0);
  const TDateTime t3 = EncodeDate(2024, 3, 3) + EncodeTime(11, 0, 0, 0);
  const TDateTime t4 = EncodeDate(2024, 3, 4) + EncodeTime(12, 0, 0, 0);
  writePlans(db, {{"Li", EncodeTime(17, 30, 0, 0), "/a"},
                  {"li", EncodeTime(8, 0, 0, 0), "/b"},
                  {"Wang", 0.5, "/c"},
                  {"Wang", 0.25, "/d"},
                  {"Zhou", 0.5, "/e"}});
  writeResults(db, {{"li", t1, erSucceeded},
                    {"Zhao", t2, erFailed},  // no plan of that user
                    {"li", t3, erFailed},    // later record for the same user wins
                    {"Wang", t4, erSucceeded},
                    {"Zhou", t2, 7}});  // out of range: taken as a failed run

  TBkupPlans plans(db);
  ASSERT_EQ(plans.Count(), 5);
  const TBkupPlan& li = plans.Items(0);
  EXPECT_EQ(li.user_name, "Li");
  EXPECT_EQ(li.bkup_path, "/a");
  EXPECT_EQ(FormatDateTime("hh:nn", li.bkup_time), "17:30");
  EXPECT_EQ(li.last_exec_result, erNotExecuted);
  EXPECT_EQ(li.last_exec_time, 0);
  EXPECT_EQ(li.LastExecTimeText(), "-");
  EXPECT_EQ(li.ResultText(), "尚未执行");

  EXPECT_EQ(plans.Items(1).last_exec_result, erFailed);
  EXPECT_EQ(plans.Items(1).last_exec_time, t3);
  EXPECT_EQ(plans.Items(2).last_exec_result, erSucceeded);
  EXPECT_EQ(plans.Items(2).last_exec_time, t4);
  EXPECT_EQ(plans.Items(3).last_exec_result, erNotExecuted);  // second plan of the same user
  EXPECT_EQ(plans.Items(4).last_exec_result, erFailed);

  EXPECT_EQ(plans.FindByUserName("Li"), &plans.Items(0));
  EXPECT_EQ(plans.FindByUserName("li"), &plans.Items(1));
  EXPECT_EQ(plans.FindByUserName("LI"), nullptr);
  EXPECT_EQ(plans.FindByUserName("Wang"), &plans.Items(2));

  plans.SaveResults();
  EXPECT_EQ(readResults(db), (std::vector<ResultRow>{
                                 {"li", t3, erFailed}, {"Wang", t4, erSucceeded}, {"Zhou", t2, erFailed}}));
}

// A damaged last-run time (a stored value that is no date-time) must not stop
// every tick: the plan loads, is not due, shows no time and is written back.
TEST_F(BkupPlansTest, AStoredRunTimeThatIsNoNumberIsNotDueAndIsKept) {
  constexpr size_t LastExecTimeInFile = 103 + 52;  // first record, second field
  const TDateTime today = EncodeDate(2024, 5, 10);
  for (const double stored :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), 1e300}) {
    writePlans(db, {{"li", EncodeTime(17, 30, 0, 0), "/a"}});
    writeResults(db, {{"li", today, erSucceeded}});
    std::string bytes = readFile(db.ResultFileName());
    std::memcpy(bytes.data() + LastExecTimeInFile, &stored, sizeof stored);
    writeFile(db.ResultFileName(), bytes);

    std::unique_ptr<TBkupPlans> plans;
    ASSERT_NO_THROW(plans = std::make_unique<TBkupPlans>(db)) << stored;
    const TBkupPlan& li = plans->Items(0);
    EXPECT_EQ(li.last_exec_result, erSucceeded);
    EXPECT_FALSE(li.IsDue(today + EncodeTime(18, 0, 0, 0))) << stored;
    EXPECT_EQ(li.LastExecTimeText(), "-");
    ASSERT_NO_THROW(plans->SaveResults()) << stored;
    EXPECT_FALSE(TBkupPlans(db).Items(0).IsDue(today + 1 + EncodeTime(18, 0, 0, 0))) << stored;
  }
}

TEST_F(BkupPlansTest, PlannedTimeDropsTheDatePart) {
  // A plan file written by another program may hold bkup_time as a full
  // date-time.
  std::vector<TFieldDef> defs = TdmLocalDB::PlanFieldDefs();
  defs[1].typeCode = static_cast<int32_t>(TFieldType::ftDateTime);
  TMemTable table(db.PlanFileName(), defs);
  table.OpenEmpty();
  table.AppendRecord({std::string("Li"), TDateTime(1.75), std::string("/a")});
  table.StoreToFile();

  TBkupPlans plans(db);
  ASSERT_EQ(plans.Count(), 1);
  EXPECT_DOUBLE_EQ(plans.Items(0).bkup_time, 0.75);
}

TEST(BkupPlanTextTest, ResultAndTimeTexts) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  struct Case {
    TExecResult result;
    TDateTime time;
    const char* resultText;
    const char* timeText;
  };
  const TDateTime t = EncodeDate(2020, 1, 2) + EncodeTime(8, 5, 59, 999);
  for (const Case& c :
       {Case{erFailed, t, "失败", "2020-01-02 08:05"}, Case{erSucceeded, t, "成功", "2020-01-02 08:05"},
        Case{erNotExecuted, t, "尚未执行", "-"}}) {
    TBkupPlan plan(db);
    plan.last_exec_result = c.result;
    plan.last_exec_time = c.time;
    EXPECT_EQ(plan.ResultText(), c.resultText);
    EXPECT_EQ(plan.LastExecTimeText(), c.timeText);
  }
}

TEST_F(BkupPlansTest, StoreErrorsReachTheCallerAndReleaseTheTable) {
  writePlans(db, {{"Li", 0.5, "/a"}});
  writeResults(db, {{"Li", EncodeDate(2024, 1, 1), erSucceeded}});
  TBkupPlans plans(db);
  ASSERT_EQ(plans.Items(0).last_exec_result, erSucceeded);

  writeFile(db.ResultFileName(), "damaged");
  EXPECT_THROW(TBkupPlans{db}, EStoreError);
  EXPECT_THROW(plans.LoadResults(), EStoreError);
  EXPECT_EQ(plans.Items(0).last_exec_result, erNotExecuted);  // reset before the failed read
  EXPECT_THROW(plans.SaveResults(), EStoreError);
  EXPECT_EQ(readFile(db.ResultFileName()), "damaged");

  // The failed reads released their copies: the table opens at once.
  platform::deleteFile(db.ResultFileName());
  plans.LoadResults();
  plans.Items(0).last_exec_result = erFailed;
  plans.SaveResults();
  EXPECT_EQ(readResults(db).size(), 1u);
}

struct DueCase {
  const char* name;
  TDateTime planned;
  TExecResult result;
  TDateTime lastRun;
  TDateTime now;
  bool due;
};

void PrintTo(const DueCase& c, std::ostream* os) {
  *os << c.name;
}

const TDateTime Today = EncodeDate(2024, 5, 10);
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
TDateTime at(int h, int m) {
  return EncodeTime(h, m, 0, 0);
}

class DueTest : public testing::TestWithParam<DueCase> {};

TEST_P(DueTest, DueOnceTheTimeHasComeAndNoRunStartedAfterIt) {
  const DueCase& c = GetParam();
  TempDir dir;
  TdmLocalDB db(dir.str());
  TBkupPlan plan(db);
  plan.bkup_time = c.planned;
  plan.last_exec_result = c.result;
  plan.last_exec_time = c.lastRun;
  EXPECT_EQ(plan.IsDue(c.now), c.due);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DueTest,
    testing::Values(
        DueCase{"NeverRunTimeNotCome", at(17, 30), erNotExecuted, 0, Today + at(17, 29), false},
        DueCase{"NeverRunTimeCome", at(17, 30), erNotExecuted, 0, Today + at(17, 31), true},
        DueCase{"NeverRunIgnoresStoredTime", at(17, 30), erNotExecuted, Today + 1, Today + at(17, 31), true},
        DueCase{"PlannedEqualsNow", at(17, 30), erNotExecuted, 0, Today + at(17, 30), true},
        DueCase{"RanTodayAfterPlanned", at(17, 30), erSucceeded, Today + at(17, 31), Today + at(18, 0),
                false},
        DueCase{"RanAtPlannedTime", at(17, 30), erSucceeded, Today + at(17, 30), Today + at(18, 0), false},
        DueCase{"RanTodayBeforePlanned", at(17, 30), erSucceeded, Today + at(9, 0), Today + at(17, 30), true},
        DueCase{"FailedTodayNotRetried", at(17, 30), erFailed, Today + at(17, 31), Today + at(23, 0), false},
        DueCase{"FailedYesterday", at(17, 30), erFailed, Today - 1 + at(17, 31), Today + at(17, 30), true},
        DueCase{"RanYesterdayNotYetTime", at(17, 30), erSucceeded, Today - 1 + at(17, 31), Today + at(9, 0),
                false},
        DueCase{"NowNotANumber", at(17, 30), erNotExecuted, 0, NaN, false},
        DueCase{"LastRunNotANumber", at(17, 30), erFailed, NaN, Today + at(18, 0), false}),
    [](const testing::TestParamInfo<DueCase>& info) { return std::string(info.param.name); });

TEST(RunIfDueTest, NotDueDoesNothing) {
  TempDir dir;
  TdmLocalDB db(dir.str());
  TBkupPlan plan(db);
  plan.user_name = "Li";
  plan.bkup_path = dir.file("missing");
  plan.bkup_time = at(17, 30);
  EXPECT_FALSE(plan.RunIfDue(Today + at(17, 0)));
  EXPECT_EQ(plan.last_exec_result, erNotExecuted);
  EXPECT_FALSE(platform::fileExists(db.LogFileName()));
  // Due: it runs (and fails here), whatever the outcome it reports true.
  EXPECT_TRUE(plan.RunIfDue(Today + at(17, 30)));
  EXPECT_EQ(plan.last_exec_result, erFailed);
}

}  // namespace
