// The fleet report without a server: when to report, this computer's rows,
// the administrator's summary, the page and the panel's line.
#include <gtest/gtest.h>

#include <map>

#include "bkup_plan/bkup_plan.h"
#include "fleet_report/fleet_health_watch.h"
#include "fleet_report/fleet_page.h"
#include "fleet_report/fleet_report_schedule.h"
#include "fleet_report/fleet_rows.h"
#include "fleet_report/fleet_summary.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "window_logic/fleet_line.h"

namespace {

using namespace testsupport;

// The random draw is passed in as a function, so the test picks the spread itself and can check
// the shortest and the longest period exactly. Times are plain numbers; no clock is read.
TEST(FleetReportSchedule, AtStartOnOccasionsAtMostOncePerMinuteElsePeriodically) {
  int64_t drawn = 0;
  TFleetReportSchedule schedule([&](int64_t upper) {
    // The schedule must ask for a draw up to the whole spread, not half of it: the halving happens
    // when the period is worked out.
    EXPECT_EQ(upper, TFleetReportSchedule::SpreadSeconds);
    return drawn;
  });
  const int64_t start = 1000;
  EXPECT_LE(schedule.NextDue(), start);  // the start is due at once

  drawn = 0;
  schedule.Tried(start);
  // A draw of 0 gives the period minus half the spread, a full draw the period plus half. With a
  // period of 1000 and a spread of 200, for instance, that is 900 to 1100.
  const int64_t shortest = TFleetReportSchedule::PeriodSeconds - TFleetReportSchedule::SpreadSeconds / 2;
  EXPECT_EQ(schedule.NextDue(), start + shortest);

  // A run or a change of health right after: not before a minute has passed.
  schedule.Request();
  // The limit counts from the last try, not from the request: tried at 1000, so due at 1060.
  EXPECT_EQ(schedule.NextDue(), start + 60);
  schedule.Request();  // a second occasion does not come sooner
  EXPECT_EQ(schedule.NextDue(), start + 60);

  drawn = TFleetReportSchedule::SpreadSeconds;  // the longest period
  // A new try uses up the pending request; otherwise the next due time would again be a minute
  // away instead of a whole period.
  schedule.Tried(start + 60);
  EXPECT_EQ(schedule.NextDue(), start + 60 + shortest + TFleetReportSchedule::SpreadSeconds);

  // An occasion long after the last report is due at once.
  schedule.Request();
  // Tried at 1060, the minute ends at 1120, long before 6000, so a request at that later time
  // waits for nothing.
  EXPECT_LE(schedule.NextDue(), start + 5000);
}

// A row as the table gives it back.
TFleetRow row(std::string computer, int64_t planNo, std::string state, std::string version,
              int64_t receivedAt, std::string lastSuccess = {}) {
  // The plan's user follows from its number, so plan 2 belongs to "plan2", which the summary test
  // relies on.
  TFleetRow r;
  r.computerName = std::move(computer);
  r.osUser = "user";
  r.planNo = planNo;
  r.planUser = "plan" + std::to_string(planNo);
  r.state = std::move(state);
  r.version = std::move(version);
  r.platform = "Win64";
  r.receivedAt = receivedAt;
  r.lastSuccess = std::move(lastSuccess);
  return r;
}

TEST(FleetSummary, ProblemsFirstTotalsAndVersions) {
  const int64_t now = 1'800'000'000;
  const int64_t hour = 3600;
  TFleetTable table;
  // Ages are measured against the time the table brings along, so the result does not depend on
  // this computer's clock.
  table.serverNow = now;
  table.rows = {
      row("pc-ok", 1, "ok", "2026-12-01 10:00:00", now - hour, "2026-12-16 08:00:00"),
      row("pc-ok", 2, "disabled", "2026-12-01 10:00:00", now - hour),
      row("pc-failed", 1, "ok", "2026-12-01 10:00:00", now - 2 * hour, "2026-12-16 07:00:00"),
      row("pc-failed", 2, "failed", "2026-12-01 10:00:00", now - 2 * hour, "2026-12-10 07:00:00"),
      row("pc-stale", 1, "stale", "2026-11-01 10:00:00", now - 47 * hour),
      // Failed, but silent for longer than the limit: silent it is.
      row("pc-silent", 1, "failed", "2026-11-01 10:00:00", now - 49 * hour),
      // A state no daemon writes (a forged row) counts as failed.
      row("pc-forged", 1, "splendid", "2026-12-01 10:00:00", now),
      row("pc-no-plan", 0, "ok", "2026-12-01 10:00:00", now),
  };
  // A limit of 48 hours falls between the row that is 47 hours old and the one that is 49, so both
  // sides of it are tested.
  const TFleetSummary summary = SummarizeFleet(table, 48);

  std::vector<std::pair<std::string, TFleetProblem>> order;
  for (const TFleetComputer& c : summary.computers) order.emplace_back(c.computerName, c.problem);
  // Silent comes before failed, failed before stale, and computers without a problem last. Equals
  // are sorted by name: pc-no-plan precedes pc-ok although its row came last in the table.
  const std::vector<std::pair<std::string, TFleetProblem>> expected = {
      {"pc-silent", TFleetProblem::Silent}, {"pc-failed", TFleetProblem::Failed},
      {"pc-forged", TFleetProblem::Failed}, {"pc-stale", TFleetProblem::Stale},
      {"pc-no-plan", TFleetProblem::None},  {"pc-ok", TFleetProblem::None},
  };
  EXPECT_EQ(order, expected);
  // Eight rows make six computers, since pc-ok and pc-failed have two plans each.
  EXPECT_EQ(summary.total, 6);
  // These are pc-ok, whose disabled plan does not count against it, and pc-no-plan, whose single
  // row has plan number 0.
  EXPECT_EQ(summary.ok, 2);
  EXPECT_EQ(summary.failed, 2);
  EXPECT_EQ(summary.stale, 1);
  EXPECT_EQ(summary.silent, 1);
  // Two failed, one stale and one silent; each computer counts once, under its gravest problem.
  EXPECT_EQ(summary.Problems(), 4);

  ASSERT_EQ(summary.versions.size(), 2u);
  EXPECT_EQ(summary.versions[0].version, "2026-12-01 10:00:00");  // newest first
  // Computers are counted, not rows: six rows carry this version, but they come from pc-ok,
  // pc-failed, pc-forged and pc-no-plan.
  EXPECT_EQ(summary.versions[0].computers, 4);
  EXPECT_EQ(summary.versions[1].computers, 2);

  const TFleetComputer& failed = summary.computers[1];
  ASSERT_EQ(failed.ProblemPlans().size(), 1u);
  EXPECT_EQ(failed.ProblemPlans()[0]->planUser, "plan2");
  // The latest success of any of its plans: this one is from plan 1, while the failing plan 2 last
  // succeeded on the 10th.
  EXPECT_EQ(failed.LastSuccess(), "2026-12-16 07:00:00");

  // A longer silence limit makes the silent computer's last word count.
  EXPECT_EQ(SummarizeFleet(table, 72).silent, 0);
  // At 49 hours pc-silent is now within the limit, so its failed state joins pc-failed and
  // pc-forged.
  EXPECT_EQ(SummarizeFleet(table, 72).failed, 3);
}

// Alice's last run succeeded, bob's failed and carol has not run yet. The rows must combine the
// plans, the recorded results and the log to tell these apart.
TEST(FleetPlanRows, PlansWithStateTimesInUtcLastErrorAndLastSuccess) {
  TempDir dir;
  const TdmLocalDB db(dir.str());
  const TDateTime now = EncodeDate(2026, 12, 16) + EncodeTime(10, 0, 0, 0);
  const TDateTime earlier = EncodeDate(2026, 12, 15) + EncodeTime(9, 30, 0, 0);
  const TDateTime failedRun = EncodeDate(2026, 12, 16) + EncodeTime(9, 30, 0, 0);
  writePlans(db, {{"alice", EncodeTime(9, 30, 0, 0), dir.str()},
                  {"bob", EncodeTime(9, 30, 0, 0), dir.str()},
                  {"carol", EncodeTime(17, 0, 0, 0), dir.str()}});
  // Carol gets no result on purpose: her plan is set for 17:00 and now is 10:00.
  writeResults(db, {{"alice", failedRun, erSucceeded}, {"bob", failedRun, erFailed}});
  // bob's log: a success the day before, then the failed run's error.
  {
    auto log = db.LogTable();
    db.OpenTable(*log);
    log->AppendNamed({{"rec_time", earlier},
                      {"user_name", std::string("bob")},
                      {"log_level", int32_t{llSucc}},
                      {"log_text", std::string(PlanDoneText)}});
    // A TDateTime counts days, so 1.0 / 1440 is one minute: the error is logged at 09:31, after
    // the run began.
    log->AppendNamed(
        {{"rec_time", failedRun + 1.0 / 1440},
         {"user_name", std::string("bob")},
         {"log_level", int32_t{llError}},
         {"log_text", std::string("把本地备份库推送到服务器失败：fatal: unable to access\nsecond line")}});
    // The entries must be saved before FleetPlanRows looks for bob's last success and error in the
    // log.
    db.SaveAndCloseTable(*log);
  }

  const TBkupPlans plans(db);
  // The last argument is the local offset from UTC in seconds. It is subtracted, so a run at 09:30
  // local time is reported as 01:30.
  const auto rows = FleetPlanRows(plans, db, now, 8 * 3600);  // UTC+8
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].planNo, 1);
  EXPECT_EQ(rows[0].state, hsOk);
  EXPECT_EQ(rows[0].lastRun, "2026-12-16 01:30:00");
  EXPECT_EQ(rows[0].lastResult, "succeeded");
  // Alice has no log entry at all, so her last success comes from the recorded result.
  EXPECT_EQ(rows[0].lastSuccess, "2026-12-16 01:30:00");
  EXPECT_EQ(rows[0].lastError, "");

  EXPECT_EQ(rows[1].state, hsFailed);
  EXPECT_EQ(rows[1].lastResult, "failed");
  // Bob's recorded result is the failure, so his last success has to be found in the log, on the
  // day before.
  EXPECT_EQ(rows[1].lastSuccess, "2026-12-15 01:30:00");
  // The error is cut at its first line break; "second line" is not reported.
  EXPECT_EQ(rows[1].lastError, "把本地备份库推送到服务器失败：fatal: unable to access");

  EXPECT_EQ(rows[2].planNo, 3);
  EXPECT_EQ(rows[2].planUser, "carol");
  EXPECT_EQ(rows[2].lastRun, "");
  EXPECT_EQ(rows[2].lastResult, "not executed");

  // Without plans the computer still reports itself.
  writePlans(db, {});
  // The plans are read anew after the table was emptied; the object above was made from the old
  // three.
  const TBkupPlans none(db);
  const auto alone = FleetPlanRows(none, db, now, 0);
  ASSERT_EQ(alone.size(), 1u);
  // Plan number 0 marks a row that stands for the computer itself, as real plans are numbered from
  // 1.
  EXPECT_EQ(alone[0].planNo, 0);
  EXPECT_EQ(alone[0].state, hsOk);
}

TEST(FleetPlanRows, CutsAtCharacterBoundaries) {
  EXPECT_EQ(CutUtf8("abc", 3), "abc");
  EXPECT_EQ(CutUtf8("abcd", 3), "abc");
  // The limit is in bytes: "a" and "备" need 4, so with 3 the whole character goes rather than
  // leaving part of it behind.
  EXPECT_EQ(CutUtf8("a备份", 3), "a");  // "备" is three bytes
  EXPECT_EQ(CutUtf8("a备份", 4), "a备");
  // When not even the first character fits, the result is empty, not a broken piece.
  EXPECT_EQ(CutUtf8("备份", 2), "");
}

// Names, folders and errors come from other computers, so the page must treat them as text. It
// must also load nothing from elsewhere, as it is meant to be readable by itself.
TEST(FleetPage, SelfContainedAndAForgedRowStaysText) {
  TFleetTable table;
  table.serverNow = 1'800'000'000;
  TFleetRow forged = row("<script>alert(1)</script>", 1, "failed", "2026-12-01 10:00:00", table.serverNow);
  forged.lastError = "<img src=\"http://evil.example/x.png\">";
  forged.folder = "D:\\a&b";
  table.rows = {forged, row("pc-ok", 1, "ok", "2026-12-01 10:00:00", table.serverNow)};
  // Both rows were received at the server's present time, so neither can count as silent under the
  // default limit.
  const std::string page = FleetPage(SummarizeFleet(table));

  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // The forged error contains this very sequence, so its quotes must be escaped as well as its
  // angle brackets.
  EXPECT_EQ(page.find("src=\""), std::string::npos);
  EXPECT_EQ(page.find("\"http"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(page.find("D:\\a&amp;b"), std::string::npos);
  // The totals, the forged computer among the problems before every computer.
  EXPECT_NE(page.find("<b>2</b>电脑"), std::string::npos);
  EXPECT_NE(page.find("<b>1</b>失败"), std::string::npos);
  // find gives the first occurrence, so the forged name must not appear before the heading of the
  // problem list.
  EXPECT_LT(page.find("有问题的电脑"), page.find("&lt;script"));
  EXPECT_LT(page.find("&lt;script"), page.find("所有电脑"));
}

TEST(FleetLine, CountOfProblemComputersOrNoLine) {
  // A negative count gives no line at all, while 0 still gives one saying that no computer reports
  // a problem.
  EXPECT_EQ(FleetLine(-1), "");
  EXPECT_EQ(FleetLine(0), "没有电脑报告备份问题");
  EXPECT_EQ(FleetLine(3), "有3台电脑报告备份问题");
}

TEST(FleetHealthWatch, ChangeOfAStateOrOfThePlansButNotTheFirstLook) {
  TempDir dir;
  const TdmLocalDB db(dir.str());
  writePlans(db, {{"alice", EncodeTime(9, 0, 0, 0), dir.str()}});
  const TBkupPlans plans(db);
  THealthReport health;
  // The states lie in the same order as the plans, one for each, so both must be changed together.
  health.plans = {{hsOk, {}}};
  TFleetHealthWatch watch;
  // The first look has nothing to compare with; it just remembers what it saw.
  EXPECT_FALSE(watch.Changed(plans, health));
  EXPECT_FALSE(watch.Changed(plans, health));
  health.plans = {{hsFailed, {}}};
  EXPECT_TRUE(watch.Changed(plans, health));
  // Each call stores the new state, so a change is reported once and not again while the state
  // lasts.
  EXPECT_FALSE(watch.Changed(plans, health));

  writePlans(db, {{"alice", EncodeTime(9, 0, 0, 0), dir.str()}, {"bob", EncodeTime(9, 0, 0, 0), dir.str()}});
  const TBkupPlans more(db);
  health.plans = {{hsFailed, {}}, {hsOk, {}}};
  // Alice's state is the same as before, so it is the added plan that counts as the change, even
  // though bob is well.
  EXPECT_TRUE(watch.Changed(more, health));
}

}  // namespace
