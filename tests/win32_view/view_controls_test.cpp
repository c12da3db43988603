// The plan grid and the log view of the Win32 window, on a hidden parent.
#include <gtest/gtest.h>

#include <algorithm>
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

// What the log view paints, as a bitmap of its client area.
class PrintedView {
 public:
  explicit PrintedView(HWND window) {
    ::GetClientRect(window, &client_);
    const HDC screen = ::GetDC(nullptr);
    dc_ = ::CreateCompatibleDC(screen);
    bitmap_ = ::CreateCompatibleBitmap(screen, client_.right, client_.bottom);
    ::ReleaseDC(nullptr, screen);
    old_ = ::SelectObject(dc_, bitmap_);
    ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc_), PRF_CLIENT);
  }
  ~PrintedView() {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  // Whether a pixel of colour lies in the band of rows [top, bottom) and
  // columns [left, right).
  bool Has(COLORREF colour, int left, int top, int right, int bottom) const {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x)
        if (::GetPixel(dc_, x, y) == colour) return true;
    return false;
  }
  int Width() const { return client_.right; }

 private:
  RECT client_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

std::wstring clipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return L"(clipboard busy)";
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = chars;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

// Ctrl held down for this thread while action runs.
template <class Action>
void withControlDown(Action action) {
  BYTE keys[256] = {};
  ::GetKeyboardState(keys);
  BYTE held[256];
  std::copy(std::begin(keys), std::end(keys), std::begin(held));
  held[VK_CONTROL] = 0x80;
  ::SetKeyboardState(held);
  action();
  ::SetKeyboardState(keys);
}

// Records of several lines (git's output): each screen line in its
// record's colour, numbered on the record's first line only.
TEST_F(ViewControls, TheLogColoursAndNumbersByRecord) {
  TWin32LogView log(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(log.Handle(), 0, 0, 800, 600, TRUE);
  log.SetLines(LogLines(testsupport::MultiLineLogRecords()));
  const auto expected = testsupport::MultiLineLogScreenLines();
  ASSERT_EQ(log.RowCount(), static_cast<int>(expected.size()));
  ASSERT_GE(log.VisibleLineCount(), log.RowCount());
  EXPECT_EQ(log.LineCount(), 5u);
  const int h = log.RowHeight();
  const PrintedView printed(log.Handle());
  const COLORREF numbers = RGB(0x80, 0x80, 0x80);
  const int gutter = 40;  // the numbers' strip at 96 DPI is wider than this
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("screen line " + std::to_string(i));
    const int top = static_cast<int>(i) * h;
    EXPECT_EQ(printed.Has(numbers, 0, top, gutter, top + h), expected[i].number != 0);
    const TRgb colour = window_colours::LogText(expected[i].colour);
    EXPECT_TRUE(
        printed.Has(RGB(colour.red, colour.green, colour.blue), gutter, top, printed.Width(), top + h));
  }
}

TEST_F(ViewControls, TheLogsTextIsSelectedWithTheMouseOrCtrlAAndCopiedWithCtrlC) {
  TWin32LogView log(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(log.Handle(), 0, 0, 800, 200, TRUE);
  const std::vector<TLogLine> lines = {
      {"09:00 [错误] 张三> git push 失败\nfatal: unable to access", TLogLineColour::Error},
      {"09:01 [信息] 张三> 备份计划完成", TLogLineColour::Normal}};
  log.SetLines(lines);
  EXPECT_EQ(log.SelectedText(), L"");
  const int h = log.RowHeight();
  // From the first row's start (a press in the gutter) to past the end of
  // the continuation row.
  const HWND view = log.Handle();
  ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, h / 2));
  ::SendMessageW(view, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(790, h + h / 2));
  ::SendMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(790, h + h / 2));
  EXPECT_EQ(log.SelectedText(), L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access");

  // A refresh with the same records keeps the selection; Ctrl+C copies it.
  log.SetLines(lines);
  withControlDown([&] { ::SendMessageW(view, WM_KEYDOWN, 'C', 0); });
  EXPECT_EQ(clipboardText(), L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access");

  // Shift and a click extend it into the next record; a double click takes one record.
  ::SendMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(790, 2 * h + h / 2));
  ::SendMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(790, 2 * h + h / 2));
  EXPECT_EQ(
      log.SelectedText(),
      L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access\r\n09:01 [信息] 张三> 备份计划完成");
  ::SendMessageW(view, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(100, h + h / 2));
  EXPECT_EQ(log.SelectedText(), L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access");

  // Ctrl+A takes everything; WM_COPY (the edit menu's way) copies too.
  withControlDown([&] { ::SendMessageW(view, WM_KEYDOWN, 'A', 0); });
  ::SendMessageW(view, WM_COPY, 0, 0);
  EXPECT_EQ(
      clipboardText(),
      L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access\r\n09:01 [信息] 张三> 备份计划完成");

  // A new record leaves the selection of the rows before it; a change
  // under it (the oldest record pruned) ends it.
  std::vector<TLogLine> more = lines;
  more.push_back({"09:02 [成功] 李四> 推送成功", TLogLineColour::Success});
  log.SetLines(more);
  EXPECT_EQ(
      log.SelectedText(),
      L"09:00 [错误] 张三> git push 失败\r\nfatal: unable to access\r\n09:01 [信息] 张三> 备份计划完成");
  log.SetLines({more.begin() + 1, more.end()});
  EXPECT_EQ(log.SelectedText(), L"");
}

// The grid's notifications handed to it by its parent, as the window does
// (its rows' colours come with them).
LRESULT CALLBACK forwardNotifications(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR grid) {
  LRESULT result = 0;
  if (message == WM_NOTIFY &&
      reinterpret_cast<TWin32PlanGrid*>(grid)->HandleNotify(*reinterpret_cast<NMHDR*>(lParam), &result))
    return result;
  return ::DefSubclassProc(window, message, wParam, lParam);
}

TEST_F(ViewControls, UnderHighContrastTheGridAndTheLogDrawInTheSystemsColours) {
  TWin32PlanGrid grid(parent, USER_DEFAULT_SCREEN_DPI);
  struct Forwarding {
    HWND parent;
    Forwarding(HWND p, TWin32PlanGrid* grid) : parent(p) {
      ::SetWindowSubclass(parent, forwardNotifications, 1, reinterpret_cast<DWORD_PTR>(grid));
    }
    ~Forwarding() { ::RemoveWindowSubclass(parent, forwardNotifications, 1); }
  } forwarding(parent, &grid);
  ::MoveWindow(grid.Handle(), 0, 0, 900, 220, TRUE);
  grid.ShowPlans({row(0, "1", "张三"), row(1, "2", "李四", true)});
  TWin32LogView log(parent, USER_DEFAULT_SCREEN_DPI);
  ::MoveWindow(log.Handle(), 0, 230, 800, 200, TRUE);
  log.SetLines({{"09:00 [错误] 李四> 推送失败\nfatal: unable to access", TLogLineColour::Error}});
  RECT second{};
  ASSERT_TRUE(ListView_GetItemRect(grid.Handle(), 1, &second, LVIR_BOUNDS));
  const int h = log.RowHeight();

  // The palette's own colours: a tinted second row, red text on black.
  {
    const PrintedView rows(grid.Handle());
    EXPECT_TRUE(rows.Has(RGB(0xE3, 0xFF, 0xFF), 0, second.top + 1, rows.Width(), second.bottom - 1));
    const PrintedView lines(log.Handle());
    EXPECT_TRUE(lines.Has(RGB(0xFF, 0x00, 0x00), 40, 0, lines.Width(), 2 * h));
  }
  // The system's: the tint and the red are gone, the user's colours remain.
  const TWin32Palette contrast = Win32Palette(true);
  grid.SetPalette(contrast);
  log.SetPalette(contrast);
  const PrintedView rows(grid.Handle());
  EXPECT_FALSE(rows.Has(RGB(0xE3, 0xFF, 0xFF), 0, second.top + 1, rows.Width(), second.bottom - 1));
  EXPECT_TRUE(rows.Has(::GetSysColor(COLOR_WINDOW), 0, second.top + 1, rows.Width(), second.bottom - 1));
  const PrintedView lines(log.Handle());
  EXPECT_FALSE(lines.Has(RGB(0xFF, 0x00, 0x00), 40, 0, lines.Width(), 2 * h));
  EXPECT_TRUE(lines.Has(::GetSysColor(COLOR_WINDOW), 40, 0, lines.Width(), 2 * h));
  EXPECT_TRUE(lines.Has(::GetSysColor(COLOR_WINDOWTEXT), 40, h, lines.Width(), 2 * h));
}

}  // namespace
