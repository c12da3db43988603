// How the window looks to its user: grid columns that show what matters
// whole, columns the operator sized staying so, the log view keeping the
// operator's place, the status line beside the administrator panel.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>

#include "dm_localdb/dm_localdb.h"
#include "qt_view/log_view.h"
#include "qt_view/plan_grid.h"
#include "qt_view/qt_main_window.h"
#include "qt_window.h"
#include "support/multi_line_log.h"
#include "support/store_rows.h"
#include "window_logic/log_lines.h"
#include "window_logic/plan_rows.h"

namespace {

// Checks layout by driving real widgets on Qt's event loop and reading back widths, scroll
// positions, colours and geometry. The fixture fills the store before a test builds its window,
// because the window reads the same folder through a store of its own and starts its backup thread
// on creation. The log view tests need neither store nor window: they feed lines to a bare
// TLogView. Geometry is read only once the widgets are shown, since sizes before that are not the
// final ones.
class WindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::writePlans(store, {{"wangxiaoming", EncodeTime(7, 5, 0, 0), "/home/wxm/文档"},
                                    {"张三", EncodeTime(23, 58, 0, 0), "/home/zs/" + std::string(300, 'x')}});
    // Runs of today, so the window's backup thread finds nothing due while a test runs.
    testsupport::writeResults(store,
                              {{"wangxiaoming", NowLocal(), erFailed}, {"张三", NowLocal(), erSucceeded}});
    store.EmptyLog();
  }
  // Runs after the test's window is gone, also when an ASSERT ended the test early. Tests of this
  // executable share one data folder, so plans left here would show up in the next test's window.
  void TearDown() override { testsupport::writePlans(store, {}); }

  static int totalWidth(const TPlanGrid& grid) {
    int sum = 0;
    for (int c = 0; c < grid.columnCount(); ++c) sum += grid.columnWidth(c);
    return sum;
  }

  TdmLocalDB store;  // the folder the window's own store uses
};

TEST_F(WindowLayout, GridShowsDateTimeUserAndResultWholeWithAndWithoutAdministratorPanel) {
  for (const bool admin : {false, true}) {
    SCOPED_TRACE(admin ? "with the administrator panel" : "without it");
    // A fresh window for each pass, so that the widths measured with the panel are not left over
    // from the layout without it.
    testsupport::QtWindow window;
    TQtMainWindow& w = window.view;
    w.adminPanel()->setVisible(admin);
    w.show();
    // Lets pending layout and resize events arrive before any width is read.
    QCoreApplication::processEvents();
    const TPlanGrid& grid = *w.planGrid();
    ASSERT_EQ(grid.rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
      for (const int c :
           {TPlanGrid::colUser, TPlanGrid::colTime, TPlanGrid::colLastExec, TPlanGrid::colResult})
        EXPECT_FALSE(grid.IsCellTextCut(row, c)) << grid.item(row, c)->text().toStdString();
    }
    // The loop above covers only the texts these two rows show; this compares the column with the
    // width the grid itself says it needs.
    EXPECT_GE(grid.columnWidth(TPlanGrid::colResult), grid.NeededWidth(TPlanGrid::colResult))
        << "尚未执行 too";
    // Everything fits the grid's width: no sideways scrolling to reach a column.
    EXPECT_LE(totalWidth(grid), grid.viewport()->width());
    // With the check above, at most 3 pixels may stay unused. Sharing 550 pixels among four
    // columns, for example, gives 137 each and leaves 2 over.
    EXPECT_GT(totalWidth(grid), grid.viewport()->width() - 4);
    // The panel takes width from the grid, so the folder's 400 pixels are expected only without
    // it.
    if (!admin) {
      EXPECT_EQ(grid.columnWidth(TPlanGrid::colPath), 400);
    }
  }
}

TEST_F(WindowLayout, ADoubleClickOnABorderFitsTheColumnAndAResizeKeepsIt) {
  testsupport::QtWindow window;
  TQtMainWindow& w = window.view;
  w.show();
  TPlanGrid& grid = *w.planGrid();
  QHeaderView& header = *grid.horizontalHeader();
  const int column = TPlanGrid::colTime;
  const int before = grid.columnWidth(column);
  // The last pixel inside the column: one that starts at 200 and is 100 wide gives 299. Qt takes a
  // double click that near the edge as one on the resize handle.
  const int border = header.sectionViewportPosition(column) + header.sectionSize(column) - 1;
  QTest::mouseDClick(header.viewport(), Qt::LeftButton, {}, QPoint(border, header.height() / 2));
  const int fitted = grid.columnWidth(column);
  ASSERT_LT(fitted, before) << "the planned times and the title need less than the share it had";
  EXPECT_TRUE(grid.IsOperatorSized(column));

  // Wider and back: the other narrow columns follow, the fitted one stays.
  const int user = grid.columnWidth(TPlanGrid::colUser);
  w.resize(1200, 666);
  QCoreApplication::processEvents();
  EXPECT_EQ(grid.columnWidth(column), fitted);
  // Shows that the resize really shared out the width anew; otherwise the fitted column would have
  // stayed the same for no reason.
  EXPECT_GT(grid.columnWidth(TPlanGrid::colUser), user);
  w.resize(1000, 666);
  QCoreApplication::processEvents();
  EXPECT_EQ(grid.columnWidth(column), fitted);
  grid.ShowRows(PlanRows(nullptr));  // a refresh
  EXPECT_EQ(grid.columnWidth(column), fitted);
}

TEST(LogViewColours, EveryScreenLineInItsRecordsColourNumberedByRecord) {
  TLogView view;
  view.resize(700, 600);  // every line in sight: only shown lines are coloured
  view.show();
  view.SetLines(LogLines(testsupport::MultiLineLogRecords()));
  const auto expected = testsupport::MultiLineLogScreenLines();
  // Each text block is one screen line, so a record of several lines counts several times. The
  // loop below uses the same index for blocks and expected lines, hence ASSERT.
  ASSERT_EQ(static_cast<size_t>(view.document()->blockCount()), expected.size());
  // Colours arrive from the event loop after SetLines, so the test waits for the last line's. This
  // relies on the sample records ending in a success.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return view.ShownLineColour(static_cast<int>(expected.size()) - 1) == TLogLineColour::Success; },
      2000));
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("screen line " + std::to_string(i));
    EXPECT_EQ(view.ShownLineColour(static_cast<int>(i)), expected[i].colour);
    EXPECT_EQ(view.RecordNumberOfLine(static_cast<int>(i)), expected[i].number);
  }
}

TEST(LogViewPlace, AnUnchangedLogKeepsTheOperatorsPlaceAChangedOneShowsTheNewestLine) {
  TLogView view;
  view.resize(500, 200);
  view.show();
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i)
    lines.push_back("2026-12-16 08:00:00.000 [信息] li> line " + std::to_string(i));
  // Without one overlong line the horizontal bar would have no range, and setting it to 40 below
  // would be clamped to 0.
  lines.back() += std::string(300, '=');  // wider than the view
  view.SetLines(LogLines(lines));
  QScrollBar& down = *view.verticalScrollBar();
  QScrollBar& across = *view.horizontalScrollBar();
  EXPECT_EQ(down.value(), down.maximum());
  EXPECT_EQ(across.value(), 0) << "the newest line from its start";

  // Both values lie away from either end, so a jump to the newest line or back to the start would
  // be noticed.
  down.setValue(20);
  across.setValue(40);
  view.SetLines(LogLines(lines));  // the refresh of every 30 seconds
  EXPECT_EQ(down.value(), 20);
  EXPECT_EQ(across.value(), 40);

  lines.push_back("2026-12-16 08:00:30.000 [成功] li> 备份计划完成");
  view.SetLines(LogLines(lines));
  // The added line raises the maximum, so staying at the old bottom would fail here too.
  EXPECT_EQ(down.value(), down.maximum());
  EXPECT_EQ(across.value(), 0);
}

TEST(LogViewCopy, TheOperatorSelectsLinesAndCopiesThemWithCtrlC) {
  TLogView view;
  view.resize(500, 200);
  view.show();
  const std::vector<TLogLine> lines = {{"09:00 [错误] 张三> 推送失败", TLogLineColour::Error},
                                       {"09:01 [信息] 张三> 备份计划完成", TLogLineColour::Normal}};
  view.SetLines(lines);
  QClipboard& clipboard = *QGuiApplication::clipboard();
  // The clipboard belongs to the whole application; clearing it keeps an earlier text from passing
  // for this copy.
  clipboard.clear();
  // A click at the first line's start, Shift and a click at the second's end.
  const QRect first = view.cursorRect(QTextCursor(view.document()->firstBlock()));
  QTextCursor end(view.document()->lastBlock());
  end.movePosition(QTextCursor::EndOfBlock);
  // cursorRect gives viewport coordinates, which is why the clicks below go to the viewport and
  // not to the view.
  const QRect last = view.cursorRect(end);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, first.center());
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, last.center());
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.text(), QStringLiteral("09:00 [错误] 张三> 推送失败\n09:01 [信息] 张三> 备份计划完成"));
  // Ctrl+A takes everything; the selection shows over the lines' colours.
  QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
  // Lengths are compared, not texts: selectedText separates lines with U+2029 where toPlainText
  // has a newline, one character each.
  EXPECT_EQ(view.textCursor().selectedText().size(), view.toPlainText().size());
  const QImage shown = view.viewport()->grab().toImage();
  bool highlighted = false;
  // Scans a short stretch of the first line; one pixel of pure highlight is enough, as glyphs
  // cover part of the background.
  for (int x = first.right() + 4; x < first.right() + 60 && !highlighted; ++x) {
    const QColor pixel = shown.pixelColor(x, first.center().y());
    // Which of the two colours is painted depends on whether the view's window is active, so
    // either counts.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
      highlighted |= pixel == view.palette().color(group, QPalette::Highlight);
  }
  EXPECT_TRUE(highlighted);
}

TEST_F(WindowLayout, StatusLineSitsAtTheBottomBesideTheAdministratorPanel) {
  testsupport::QtWindow window;
  TQtMainWindow& w = window.view;
  // The panel is hidden by default, so it has to be shown for there to be anything beside the
  // status line.
  w.adminPanel()->show();
  w.show();
  QCoreApplication::processEvents();
  const auto* statusLine = w.findChild<QStatusBar*>();
  ASSERT_NE(statusLine, nullptr);
  // Both rectangles are mapped to the window's coordinates, as the two widgets may have different
  // parents.
  const QRect panel(w.adminPanel()->mapTo(&w, QPoint()), w.adminPanel()->size());
  const QRect status(statusLine->mapTo(&w, QPoint()), statusLine->size());
  // QRect's right() is the last pixel inside: a panel 200 wide at 0 gives 199, and a status line
  // starting at 200 passes.
  EXPECT_GE(status.left(), panel.right());
  EXPECT_EQ(status.bottom(), panel.bottom()) << "both reach the bottom of the window";
  EXPECT_EQ(status.right(), w.rect().right());
}

}  // namespace
