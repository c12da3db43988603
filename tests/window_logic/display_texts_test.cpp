// What the window's logic hands a view to draw: the plan grid's rows, the
// log lines' colours, the failure bubble's texts, and the administrator
// option that shows the panel.

#include <gtest/gtest.h>

#include "app_def/app_def.h"
#include "bkup_plan/bkup_plan.h"
#include "bkup_plan/plan_health.h"
#include "support/multi_line_log.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "window_logic/admin_option.h"
#include "window_logic/log_lines.h"
#include "window_logic/plan_rows.h"
#include "window_logic/tray_health.h"

namespace {

// Flattens a row into the order of the grid's six text columns, so that one vector comparison
// checks them together. planIndex, health and resultFailed are not text and have to be checked
// apart.
std::vector<std::string> cells(const TPlanRow& row) {
  return {row.number, row.user, row.plannedTime, row.lastRun, row.result, row.folder};
}

// One state per plan in every part of the window: the grid's result, the
// icon's hint; each plan here in another state.
class PlanStates : public testing::Test {
 protected:
  // The order of the plans written here is the order of the rows and their planIndex. Results are
  // matched to plans by user name; 张三 and 孙七 get none, which makes them the two plans without a
  // last run.
  PlanStates() {
    // 王五's time lies one millisecond before midnight: the grid has to cut it to 23:59, as rounding
    // up would give the next day.
    testsupport::writePlans(store, {{"张三", EncodeTime(7, 5, 0, 0), "/home/zs/文档"},
                                    {"李四", EncodeTime(16, 0, 0, 0), "/home/ls"},
                                    {"王五", EncodeTime(23, 59, 59, 999), "D:\\备份"},
                                    {"赵六", EncodeTime(8, 0, 0, 0), "/gone"},
                                    {"孙七", EncodeTime(23, 0, 0, 0), "/home/sq"}});
    testsupport::writeResults(store, {{"李四", EncodeDateTime({2026, 1, 2, 16, 0, 3, 0}), erSucceeded},
                                      {"王五", EncodeDateTime({2026, 12, 31, 23, 59, 59, 0}), erFailed},
                                      {"赵六", EncodeDateTime({2026, 1, 2, 8, 0, 1, 0}), erFailed}});
  }
  testsupport::TempDir dir;
  // Declared after dir because it is built from dir's path; members are destroyed in reverse, so
  // the store goes before its folder.
  const TdmLocalDB store{dir.str()};
  // 2026-01-02 17:00; every folder but "/gone" exists.
  THealthReport health(const TBkupPlans& plans) const {
    // The fixed time makes the states repeatable: at 17:00 the 07:05 plan without a run is
    // overdue, while the 23:00 one is still to come. The lambda stands in for the file system, so
    // none of these folders has to exist on the machine.
    return CheckPlansHealth(plans, EncodeDateTime({2026, 1, 2, 17, 0, 0, 0}), [](const std::string& path) {
      return TFolderCheck{path != "/gone", {}};
    });
  }
};

TEST_F(PlanStates, TheGridShowsEveryCellAndTheResultByTheStateEveryViewTells) {
  const TBkupPlans plans(store);
  const THealthReport report = health(plans);
  const std::vector<TPlanRow> rows = PlanRows(&plans, &report);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(cells(rows[0]),
            (std::vector<std::string>{"1", "张三", "07:05", "-", "逾期未备份", "/home/zs/文档"}));
  EXPECT_EQ(cells(rows[1]),
            (std::vector<std::string>{"2", "李四", "16:00", "2026-01-02 16:00", "成功", "/home/ls"}));
  EXPECT_EQ(cells(rows[2]),
            (std::vector<std::string>{"3", "王五", "23:59", "2026-12-31 23:59", "失败", "D:\\备份"}));
  // 赵六's last run failed too, but the missing folder takes precedence: the cell tells the folder's
  // state, not the run's, while the time of that run is still shown.
  EXPECT_EQ(cells(rows[3]),
            (std::vector<std::string>{"4", "赵六", "08:00", "2026-01-02 08:00", "目录不存在", "/gone"}));
  EXPECT_EQ(cells(rows[4]), (std::vector<std::string>{"5", "孙七", "23:00", "-", "尚未执行", "/home/sq"}));
  // In plan order. A successful run and a plan not yet due both count as hsOk, so the result text
  // tells more than the health does.
  const THealthState states[] = {hsStale, hsOk, hsFailed, hsDisabled, hsOk};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rows[static_cast<size_t>(i)].planIndex, i);
    EXPECT_EQ(rows[static_cast<size_t>(i)].health, states[i]) << i;
    // Index 2 is the failed plan. Index 3 also has a failed run, but a disabled plan must not be
    // marked as failed.
    EXPECT_EQ(rows[static_cast<size_t>(i)].resultFailed, i == 2);
  }
}

TEST_F(PlanStates, TheIconsHintNamesThePlansThatCallForALook) {
  const TBkupPlans plans(store);
  // One line per plan that needs a look, in plan order, after the usual hint. 赵六 is left out
  // although its last run failed.
  EXPECT_EQ(TTrayHealth::Hint(plans, health(plans)), TrayHint() + "\n张三：逾期未备份\n王五：备份失败");
  // 王五 counts as up to date with a success at 00:00, because its next planned time, 23:59, is
  // still ahead at 17:00. 赵六 keeps its failure, to show that being disabled silences it.
  testsupport::writeResults(store, {{"张三", EncodeDateTime({2026, 1, 2, 7, 5, 0, 0}), erSucceeded},
                                    {"李四", EncodeDateTime({2026, 1, 2, 16, 0, 3, 0}), erSucceeded},
                                    {"王五", EncodeDateTime({2026, 1, 2, 0, 0, 0, 0}), erSucceeded},
                                    {"赵六", EncodeDateTime({2026, 1, 2, 8, 0, 1, 0}), erFailed}});
  const TBkupPlans fine(store);
  EXPECT_EQ(TTrayHealth::Hint(fine, health(fine)), TrayHint()) << "a disabled plan raises no alarm";
}

TEST(PlanRows, NoPlansGiveOneRowWithTheHintReferringToNone) {
  testsupport::TempDir dir;
  const TdmLocalDB store(dir.str());
  const TBkupPlans none(store);
  // A null pointer and an empty list must give the same row. The cast gives both entries one type,
  // without which the braced list would not compile. The health report is left out of the call, as
  // there is no plan to judge.
  for (const TBkupPlans* plans : {static_cast<const TBkupPlans*>(nullptr), &none}) {
    const std::vector<TPlanRow> rows = PlanRows(plans);
    ASSERT_EQ(rows.size(), 1u);
    // The hint takes the folder cell and the other five stay empty. The planIndex of -1 below
    // keeps the row from being taken for plan 0.
    EXPECT_EQ(cells(rows[0]), (std::vector<std::string>{"", "", "", "", "", NoPlansHint}));
    EXPECT_EQ(rows[0].planIndex, -1);
    EXPECT_FALSE(rows[0].resultFailed);
  }
}

TEST(LogLineColours, ARecordOfSeveralLinesKeepsItsColourAndOneNumber) {
  const std::vector<std::string> records = testsupport::MultiLineLogRecords();
  const auto expected = testsupport::MultiLineLogScreenLines();
  const std::vector<TLogScreenLine> lines = LogScreenLines(LogLines(records));
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("screen line " + std::to_string(i));
    EXPECT_EQ(lines[i].colour, expected[i].colour);
    // Continuation lines carry the number 0, so a view can tell a record's first line from the
    // rest.
    EXPECT_EQ(lines[i].recordNumber, expected[i].number);
  }
  // The text is split at the breaks, a "\r" before one included.
  EXPECT_EQ(lines[0].text, records[0]);
  EXPECT_EQ(lines[2].text, "hint: Updates were rejected");
  // The leading spaces are part of the text: splitting a record must not trim its lines.
  EXPECT_EQ(lines[17].text, "   -13  option line");
  // A break at the end adds no line; an empty record still takes one.
  EXPECT_EQ(
      LogScreenLines({{"a [错误]\n", TLogLineColour::Error}, {"", TLogLineColour::Normal}}),
      (std::vector<TLogScreenLine>{{"a [错误]", TLogLineColour::Error, 1}, {"", TLogLineColour::Normal, 2}}));
}

// The colour comes from a marker found anywhere in the line, not just from the level after the
// time. So an error that quotes [警告] is a warning, and an information line that quotes [成功] is a
// success. The marker has to match exactly: "[错误 ]" with a space inside stays Normal.
TEST(LogLineColours, WarningBeforeErrorBeforeSuccess) {
  const struct {
    const char* line;
    TLogLineColour colour;
  } cases[] = {
      {"2026-01-02 08:05:00.000 [信息] 张三> 开始执行自动备份计划", TLogLineColour::Normal},
      {"2026-01-02 08:05:00.000 [警告] 张三> 备份文件夹内的文件没有变动", TLogLineColour::Warning},
      {"2026-01-02 08:05:00.000 [错误] 张三> 推送失败", TLogLineColour::Error},
      {"2026-01-02 08:05:00.000 [成功] 张三> 备份计划完成", TLogLineColour::Success},
      {"2026-01-02 08:05:00.000 [错误] 张三> 输出里有 [警告]", TLogLineColour::Warning},
      {"2026-01-02 08:05:00.000 [信息] 张三> 文本里的 [成功]", TLogLineColour::Success},
      {"[错误 ] 张三", TLogLineColour::Normal},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.emplace_back(c.line);
  const std::vector<TLogLine> coloured = LogLines(lines);
  ASSERT_EQ(coloured.size(), std::size(cases));
  for (size_t i = 0; i < coloured.size(); ++i) {
    EXPECT_EQ(coloured[i].text, cases[i].line);
    EXPECT_EQ(coloured[i].colour, cases[i].colour) << cases[i].line;
  }
}

TEST(FailureBubble, TitleNamesTheUserTextTheTimeTheFirstErrorLineAndTheFolder) {
  // The seconds are set to 7 to show that the bubble cuts the time to minutes: 05:06:07 becomes
  // 05:06.
  TFailureNotice notice{"张三", "/home/zs", EncodeDateTime({2026, 3, 4, 5, 6, 7, 0}), "推送失败"};
  EXPECT_EQ(TTrayHealth::NoticeTitle(notice), "备份失败：张三");
  EXPECT_EQ(TTrayHealth::NoticeText(notice),
            "2026-03-04 05:06 执行的备份计划失败\n推送失败\n备份目录：/home/zs");
  notice.reason.clear();  // no error record found: no empty line
  EXPECT_EQ(TTrayHealth::NoticeText(notice), "2026-03-04 05:06 执行的备份计划失败\n备份目录：/home/zs");
}

TEST(AdminOption, OnlyTheExactSpellings) {
  // The option may stand at any position and take one dash or two. With two dashes an "=" may
  // follow, with or without a value, and the value is not looked at. Case counts, and a longer
  // word such as "--administrator" does not match.
  const struct {
    std::vector<std::string> args;
    bool admin;
  } cases[] = {
      {{}, false},          {{"-admin"}, true},           {{"x", "--admin"}, true},
      {{"--admin="}, true}, {{"--admin=yes"}, true},      {{"-Admin"}, false},
      {{"admin"}, false},   {{"--administrator"}, false}, {{"-admin2"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasAdminOption(c.args), c.admin) << ::testing::PrintToString(c.args);
}

}  // namespace
