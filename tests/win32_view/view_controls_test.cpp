// The plan grid and the log view of the Win32 window, on a hidden parent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/multi_line_log.h"
#include "win32_view/win32_log_view.h"
#include "win32_view/win32_plan_grid.h"
#include "window_logic/log_lines.h"

namespace {

class ViewControls : public testing::Test {
 protected:
  void SetUp() override {
    parent = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 700, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
  }
  void TearDown() override { ::DestroyWindow(parent); }

  static TPlanRow row(int planIndex, const std::string& number, const std::string& user,
                      bool failed = false) {
    TPlanRow r;
    r.planIndex = planIndex;
    r.number = number;
    r.user = user;
    r.plannedTime = "07:05";
    r.lastRun = "-";
    r.result = failed ? "失败" : "尚未执行";
    r.resultFailed = failed;
    r.folder = "C:\\备份\\" + user;
    return r;
  }

  HWND parent = nullptr;
};

TEST_F(ViewControls, TheGridShowsTheRowsAndKeepsTheCurrentRowAcrossARefresh) {
  TWin32PlanGrid grid(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(grid.Handle(), 0, 0, 900, 220, TRUE);
  const std::vector<TPlanRow> three = {row(0, "1", "张三"), row(1, "2", "李四", true), row(2, "3", "王五")};
  grid.ShowPlans(three);
  ASSERT_EQ(grid.RowCount(), 3);
  EXPECT_EQ(grid.CellText(1, 0), L"2");
  EXPECT_EQ(grid.CellText(1, 1), L"李四");
  EXPECT_EQ(grid.CellText(1, 4), L"失败");
  EXPECT_EQ(grid.CellText(2, 5), L"C:\\备份\\王五");
  EXPECT_EQ(grid.CurrentPlanIndex(), 0);  // the first row is current at first

  // A right click (or a click) on the third row makes it current; a refresh keeps it.
  ListView_SetItemState(grid.Handle(), 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(grid.CurrentPlanIndex(), 2);
  grid.ShowPlans(three);
  EXPECT_EQ(grid.CurrentPlanIndex(), 2);

  // Fewer rows: the first becomes current; the row that stands for no plan has none.
  grid.ShowPlans({row(0, "1", "张三")});
  EXPECT_EQ(grid.CurrentPlanIndex(), 0);
  grid.ShowPlans({row(-1, "1", "")});
  EXPECT_EQ(grid.RowCount(), 1);
  EXPECT_EQ(grid.CellText(0, 0), L"1");
  EXPECT_EQ(grid.CurrentPlanIndex(), -1);
}

TEST_F(ViewControls, TheGridWidensColumnsOneToFourAndKeepsTheFolderColumn) {
  TWin32PlanGrid grid(parent, USER_DEFAULT_SCREEN_DPI);
  grid.ShowPlans({row(0, "1", "张三")});
  for (const int width : {1200, 700}) {
    ::MoveWindow(grid.Handle(), 0, 0, width, 220, TRUE);
    RECT client{};
    ::GetClientRect(grid.Handle(), &client);
    int total = 0;
    for (int c = 0; c < 6; ++c) total += ListView_GetColumnWidth(grid.Handle(), c);
    EXPECT_EQ(ListView_GetColumnWidth(grid.Handle(), 0), 48);
    if (width == 1200) {
      EXPECT_EQ(ListView_GetColumnWidth(grid.Handle(), 5), 400);
      EXPECT_LE(client.right - total, 4);  // the rest goes to columns 1 to 4
      EXPECT_GT(ListView_GetColumnWidth(grid.Handle(), 1), 93);
    } else {
      EXPECT_LT(ListView_GetColumnWidth(grid.Handle(), 5), 400);  // the folder gives way
      EXPECT_GE(ListView_GetColumnWidth(grid.Handle(), 5), 160);
      EXPECT_GE(ListView_GetColumnWidth(grid.Handle(), 1), 93);
    }
  }
}

TEST_F(ViewControls, OnlyACutOffCellHasAHint) {
  TWin32PlanGrid grid(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(grid.Handle(), 0, 0, 560, 220, TRUE);  // the folder column gives way to its minimum
  TPlanRow longFolder = row(0, "1", "张三");
  longFolder.folder = "C:\\Users\\张三\\Documents\\生产数据\\二〇二六年\\十二月\\车间一";
  grid.ShowPlans({longFolder, row(1, "2", "李四")});
  EXPECT_TRUE(grid.IsCellTextCut(0, 5));
  EXPECT_FALSE(grid.IsCellTextCut(1, 5));
  EXPECT_FALSE(grid.IsCellTextCut(0, 1));
  EXPECT_FALSE(grid.IsCellTextCut(0, 0));
  EXPECT_FALSE(grid.IsCellTextCut(5, 5));  // no such row
}

TEST_F(ViewControls, TheLogShowsItsLastLineAfterARefresh) {
  TWin32LogView log(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(log.Handle(), 0, 0, 800, 200, TRUE);
  std::vector<TLogLine> lines;
  for (int i = 0; i < 100; ++i)
    lines.push_back({"第" + std::to_string(i) + "行 [信息]", TLogLineColour::Normal});
  log.SetLines(lines);
  EXPECT_EQ(log.LineCount(), 100u);
  EXPECT_EQ(log.TopLine() + log.VisibleLineCount(), 100);
  EXPECT_GT(log.TopLine(), 0);

  // Scrolled up by the operator, then refreshed: the last line again.
  ::SendMessageW(log.Handle(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(log.TopLine(), 0);
  lines.push_back({"新的一行", TLogLineColour::Error});
  log.SetLines(lines);
  EXPECT_EQ(log.TopLine() + log.VisibleLineCount(), 101);

  // Fewer lines than fit: from the first.
  log.SetLines({lines[0], lines[1]});
  EXPECT_EQ(log.TopLine(), 0);
  log.Clear();
  EXPECT_EQ(log.LineCount(), 0u);
}

// The view draws a record on one line: its colour and number are the record's.
TEST_F(ViewControls, TheLogColoursAndNumbersByRecord) {
  TWin32LogView log(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(log.Handle(), 0, 0, 800, 600, TRUE);
  log.SetLines(LogLines(testsupport::MultiLineLogRecords()));
  std::vector<TLogLineColour> firstLines;
  for (const auto& line : testsupport::MultiLineLogScreenLines())
    if (line.number != 0) firstLines.push_back(line.colour);
  ASSERT_EQ(log.LineCount(), firstLines.size());
  for (size_t i = 0; i < firstLines.size(); ++i) EXPECT_EQ(log.LineColour(i), firstLines[i]) << i;
}

}  // namespace
