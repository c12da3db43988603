// The Qt window's plan grid, log view and manual run against a real local store
// (in the test environment's data folder) and, for the run, a real git
// working copy.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <set>

#include "dm_localdb/dm_localdb.h"
#include "qt_view/log_view.h"
#include "qt_view/plan_grid.h"
#include "qt_view/qt_main_window.h"
#include "qt_window.h"
#include "support/git_fixture.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"
#include "window_logic/plan_rows.h"

namespace {

using testsupport::QtWindow;

QStringList rowTexts(const TPlanGrid& grid, int row) {
  QStringList texts;
  for (int c = 0; c < grid.columnCount(); ++c) texts << (grid.item(row, c) ? grid.item(row, c)->text() : "?");
  return texts;
}

class WindowWithStore : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::writePlans(store, {});
    testsupport::writeResults(store, {});
    store.EmptyLog();
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    store.ReadLog(lines);
    return lines;
  }

  TdmLocalDB store;  // the folder the window's own store uses
};

TEST_F(WindowWithStore, EmptyPlanTableShowsOneEmptyRowAndRunsNothing) {
  QtWindow w;
  w.view.show();
  TPlanGrid& grid = *w.view.planGrid();
  ASSERT_EQ(grid.rowCount(), 1);
  EXPECT_EQ(rowTexts(grid, 0), (QStringList{"", "", "", "", "", QString::fromUtf8(NoPlansHint)}));
  EXPECT_EQ(w.view.CurrentPlanIndex(), -1);
  EXPECT_FALSE(grid.selectionModel()->hasSelection()) << "the hint is no row to act on";
  ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().size() == 1; }, 3000));  // the thread's start line
  const std::vector<std::string> before = logLines();
  w.view.runPlanButton()->click();
  EXPECT_FALSE(w.logic.IsManualRunActive());
  EXPECT_EQ(logLines(), before);  // the thread was not stopped and restarted
}

TEST_F(WindowWithStore, GridShowsPlansWithTheirStoredResults) {
  testsupport::writePlans(store, {{"张三", EncodeTime(7, 5, 0, 0), "/home/zs/文档"},
                                  {"李四", EncodeTime(16, 0, 0, 0), "/home/ls/" + std::string(200, 'x')}});
  testsupport::writeResults(store, {{"李四", EncodeDateTime({2026, 1, 2, 16, 0, 3, 0}), erSucceeded}});
  QtWindow w;
  w.view.show();
  const TPlanGrid& grid = *w.view.planGrid();
  ASSERT_EQ(grid.rowCount(), 2);
  // Neither folder exists here: both plans are disabled, as maintctl status says.
  EXPECT_EQ(rowTexts(grid, 0), (QStringList{"1", "张三", "07:05", "-", "目录不存在", "/home/zs/文档"}));
  EXPECT_EQ(rowTexts(grid, 1).mid(0, 5),
            (QStringList{"2", "李四", "16:00", "2026-01-02 16:00", "目录不存在"}));

  // The folder keeps its width; the four narrow columns take the rest.
  EXPECT_EQ(grid.columnWidth(TPlanGrid::colPath), 400);
  int narrow = 0;
  for (int c = TPlanGrid::colUser; c <= TPlanGrid::colResult; ++c) {
    EXPECT_GT(grid.columnWidth(c), 93);
    narrow += grid.columnWidth(c);
  }
  EXPECT_LE(48 + narrow + 400, grid.viewport()->width());
  EXPECT_GT(48 + narrow + 400, grid.viewport()->width() - 4);
  // Only a cut-off text has a hint.
  EXPECT_TRUE(grid.IsCellTextCut(1, TPlanGrid::colPath));
  EXPECT_FALSE(grid.IsCellTextCut(0, TPlanGrid::colPath));
}

// The only row is always the selected one: its failed result must still
// read, white on red rather than a pale tint on the selection's blue.
TEST_F(WindowWithStore, AFailedResultOnTheSelectedRowStaysRed) {
  testsupport::TempDir folder;
  testsupport::writePlans(store, {{"张三", EncodeTime(0, 0, 0, 0), folder.str()}});
  testsupport::writeResults(store, {{"张三", NowLocal(), erFailed}});
  QtWindow w;
  w.view.show();
  TPlanGrid& grid = *w.view.planGrid();
  grid.setFocus();
  ASSERT_EQ(grid.currentRow(), 0);
  ASSERT_EQ(grid.item(0, TPlanGrid::colResult)->text(), QStringLiteral("失败"));
  const QRect cell = grid.visualItemRect(grid.item(0, TPlanGrid::colResult));
  const QImage image = grid.viewport()->grab().toImage();
  int red = 0, white = 0;
  for (int x = cell.left(); x <= cell.right(); ++x) {
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 180 && c.green() < 60 && c.blue() < 60) ++red;
      if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++white;
    }
  }
  const int area = cell.width() * cell.height();
  EXPECT_GT(red, area / 2) << "the cell's background is the result's red";
  EXPECT_GT(white, 0) << "its text white";
}

TEST_F(WindowWithStore, ShowingAgainLoadsTheStoreAfresh) {
  QtWindow w;
  w.view.show();
  w.view.close();
  testsupport::writePlans(store, {{"王五", 0.5, "/srv/w"}});
  store.AddLog("王五", llError, "推送失败");
  emit w.view.trayIcon()->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(w.view.isVisible());
  EXPECT_EQ(rowTexts(*w.view.planGrid(), 0).mid(1, 2), (QStringList{"王五", "12:00"}));

  // The log's last line is the new record, shown in red on black.
  const TLogView& view = *w.view.logView();
  const QTextBlock last = view.document()->lastBlock();
  EXPECT_TRUE(last.text().endsWith(QStringLiteral("[错误] 王五> 推送失败")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return view.ShownLineColour(last.blockNumber()) == TLogLineColour::Error; }, 2000));

  // What the operator typed is gone at the next refresh, also when the log
  // did not change.
  const QString logText = view.toPlainText();
  QTest::keyClicks(w.view.logView(), "typed");
  ASSERT_NE(view.toPlainText(), logText);
  w.view.refreshButton()->click();
  EXPECT_EQ(view.toPlainText(), logText);
}

TEST_F(WindowWithStore, RightClickChoosesThePlanThatTheMenuRuns) {
  testsupport::GitRemoteFixture git;
  testsupport::writeFile(git.work() + "/new.txt", "new\n");
  testsupport::writePlans(store, {{"甲", 0.9, git.path("none")},
                                  {"乙", 0.9, git.path("none")},
                                  {"丙", 0.99, git.work()}});  // not due: only the manual run touches it
  QtWindow w;
  w.view.show();
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w.view.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000));
  TPlanGrid& grid = *w.view.planGrid();
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, grid.visualItemRect(grid.item(2, 1)).center());
  ASSERT_EQ(grid.currentRow(), 2);
  store.EmptyLog();

  QAction& runPlan = *w.view.planMenu()->actions().at(0);  // "立即执行当前计划"
  runPlan.trigger();
  // The run goes on off the window's thread; meanwhile the window is busy
  // and the run cannot be started again.
  EXPECT_TRUE(w.logic.IsManualRunActive());
  EXPECT_FALSE(runPlan.isEnabled());
  EXPECT_FALSE(w.view.runPlanButton()->isEnabled());
  EXPECT_NE(QApplication::overrideCursor(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.logic.IsManualRunActive(); }, 60000));
  EXPECT_TRUE(runPlan.isEnabled());
  EXPECT_TRUE(w.view.runPlanButton()->isEnabled());

  // The shell takes the message's inner quotes as its own.
  EXPECT_EQ(testsupport::GitRemoteFixture::lastSubject(git.remote()),
            "在岚舟电脑维护精灵中手动执行的备份计划\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return logLines().size() == 7; }, 3000));  // the thread's start line
  const std::vector<std::string> lines = logLines();
  EXPECT_NE(lines.front().find("自动备份线程> 自动备份线程已经退出"), std::string::npos);
  EXPECT_NE(lines[1].find("丙> 开始执行自动备份计划"), std::string::npos);
  EXPECT_NE(lines[5].find("丙> 备份计划完成"), std::string::npos);
  EXPECT_NE(lines.back().find("自动备份线程> 自动备份线程已经启动"), std::string::npos);
  EXPECT_EQ(w.view.logView()->document()->blockCount(), 6);  // refreshed after each record of the run
  EXPECT_TRUE(testsupport::readResults(store).empty());      // a manual run is not stored
  EXPECT_NE(w.logic.AutoBkupThread(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(runPlan.text(), QStringLiteral("立即执行当前计划"));
}

TEST_F(WindowWithStore, TheKeyboardReachesEveryControlRefreshesAndOpensTheGridsMenu) {
  testsupport::writePlans(
      store,
      {{"甲", 0.9, "/nonexistent/甲"}, {"乙", 0.9, "/nonexistent/乙"}, {"丙", 0.9, "/nonexistent/丙"}});
  QtWindow w;
  w.view.SetAdminPanelVisible(true);
  w.view.SetUploadVisible(true);
  w.view.ShowAndActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.view));
  TPlanGrid& grid = *w.view.planGrid();
  EXPECT_EQ(QApplication::focusWidget(), &grid);  // the plans have the focus when the window opens

  // Tab goes round every control; the log lets it go on.
  const std::set<QWidget*> expected = {
      w.view.runPlanButton(), w.view.refreshButton(), &grid,
      w.view.logView(),       w.view.uploadButton(),  w.view.viewBackupsButton()};
  std::set<QWidget*> reached;
  for (size_t i = 0; i < 2 * expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.insert(QApplication::focusWidget());
  }
  EXPECT_EQ(reached, expected);
  EXPECT_EQ(w.view.runPlanButton()->accessibleName(), QStringLiteral("立即执行当前备份计划"));
  EXPECT_EQ(w.view.refreshButton()->accessibleName(), QStringLiteral("刷新"));

  // F5 refreshes: what was typed into the log is gone. (The backup thread
  // may add its start to the log meanwhile, so only the typed text counts.)
  w.view.logView()->setFocus();
  QTest::keyClicks(w.view.logView(), "typed");
  ASSERT_TRUE(w.view.logView()->toPlainText().contains(QStringLiteral("typed")));
  QTest::keyClick(w.view.logView(), Qt::Key_F5);
  EXPECT_FALSE(w.view.logView()->toPlainText().contains(QStringLiteral("typed")));

  // Shift+F10 on the grid opens its menu at the current row.
  grid.setFocus();
  grid.setCurrentCell(2, 1);
  QTest::keyClick(&grid, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.view.planMenu()->isVisible(); }, 2000));
  const QRect row = grid.visualRect(grid.model()->index(2, 1));
  EXPECT_EQ(w.view.planMenu()->pos(), grid.viewport()->mapToGlobal(QPoint(row.left(), row.bottom())));
  w.view.planMenu()->hide();
}

TEST_F(WindowWithStore, AdministratorPanelIsHiddenByDefault) {
  QtWindow w;
  w.view.show();
  EXPECT_FALSE(w.view.adminPanel()->isVisible());
}

}  // namespace
