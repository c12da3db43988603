// The plans' health in the window: the tray icon's badge, one bubble per
// failed run of the running daemon, and the failed result in red.

#include <gtest/gtest.h>

#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include "dm_localdb/dm_localdb.h"
#include "qt_view/app_icon.h"
#include "qt_view/health_icon.h"
#include "qt_view/plan_grid.h"
#include "qt_view/qt_main_window.h"
#include "qt_window.h"
#include "support/store_rows.h"
#include "support/temp_dir.h"

namespace {

QImage imageOf(const QIcon& icon) {
  return icon.pixmap(16, 16).toImage();
}

TEST(HealthIcon, PlainWhileQuietABadgeForStaleOrFailed) {
  const QImage plain = imageOf(AppIcon());
  EXPECT_EQ(imageOf(HealthIcon(hsOk)), plain);
  EXPECT_EQ(imageOf(HealthIcon(hsDisabled)), plain);
  const QImage stale = imageOf(HealthIcon(hsStale));
  const QImage failed = imageOf(HealthIcon(hsFailed));
  EXPECT_NE(stale, plain);
  EXPECT_NE(failed, plain);
  EXPECT_NE(failed, stale);
  // The badge sits in the lower right corner: red there for a failure.
  const QColor corner = failed.pixelColor(12, 12);
  EXPECT_GT(corner.red(), 180);
  EXPECT_LT(corner.green(), 60);
}

// The window with its bubbles counted instead of shown.
class CountingWindow : public TQtMainWindow {
 public:
  std::vector<std::pair<QString, QString>> notifications;

  void ShowNotification(const std::string& title, const std::string& text) override {
    notifications.emplace_back(QString::fromStdString(title), QString::fromStdString(text));
  }
};

// Waits for the running daemon's first minute tick, so it can take a minute.
TEST(HealthInTheWindow, AFailingRunGivesExactlyOneBubbleAndARedResult) {
  testsupport::TempDir notARepository;
  TdmLocalDB store;  // the window's own store: same folder
  testsupport::writePlans(store, {{"tester", 0.0, notARepository.str()}});  // due since midnight
  testsupport::writeResults(store, {});
  store.EmptyLog();

  testsupport::QtWindowOf<CountingWindow> window;
  CountingWindow& w = window.view;
  const QImage plain = imageOf(AppIcon());
  EXPECT_EQ(imageOf(w.trayIcon()->icon()), imageOf(HealthIcon(hsStale))) << "due, and never ran";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.notifications.empty(); }, 75000));
  ASSERT_EQ(testsupport::readResults(store).at(0).result, erFailed);
  EXPECT_EQ(w.notifications[0].first, QStringLiteral("备份失败：tester"));
  EXPECT_TRUE(w.notifications[0].second.contains(QStringLiteral("检查变动的文件失败：")))
      << w.notifications[0].second.toStdString();
  EXPECT_TRUE(w.notifications[0].second.contains(QString::fromStdString(notARepository.str())));
  EXPECT_EQ(imageOf(w.trayIcon()->icon()), imageOf(HealthIcon(hsFailed)));
  EXPECT_EQ(w.trayIcon()->toolTip(), QString::fromUtf8((TrayHint() + "\ntester：备份失败").c_str()))
      << "the hint says what is wrong";

  // Clicking the bubble opens the window; the refreshes and ticks after that
  // tell the same failure no more.
  emit w.trayIcon()->messageClicked();
  EXPECT_TRUE(w.isVisible());
  w.refreshButton()->click();
  w.refreshButton()->click();
  EXPECT_EQ(w.notifications.size(), 1u);

  const QTableWidgetItem* result = w.planGrid()->item(0, TPlanGrid::colResult);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->text(), QStringLiteral("失败"));
  EXPECT_GT(result->foreground().color().red(), 180);
  EXPECT_LT(result->foreground().color().green(), 60);

  // A later success takes the badge away and keeps quiet.
  testsupport::writeResults(store, {{"tester", NowLocal(), erSucceeded}});
  w.refreshButton()->click();
  EXPECT_EQ(imageOf(w.trayIcon()->icon()), plain);
  EXPECT_EQ(w.planGrid()->item(0, TPlanGrid::colResult)->foreground().style(), Qt::NoBrush);
  EXPECT_EQ(w.trayIcon()->toolTip(), QString::fromUtf8(TrayHint().c_str()));
  EXPECT_EQ(w.notifications.size(), 1u);
  testsupport::writePlans(store, {});  // nothing due when the window goes
}

}  // namespace
