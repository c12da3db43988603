// The Qt window as a view of the window's logic on Qt's event loop: its
// widgets, menus and close box, the window's thread (queued calls, timers,
// the exchange folder's watch), errors reported at the handler.

#include "qt_view/qt_main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>
#include <thread>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "qt_window.h"
#include "single_instance/si_messages.h"
#include "single_instance/single_instance.h"
#include "support/temp_dir.h"

namespace {

using testsupport::QtWindow;

QString qs(const std::string& s) {
  return QString::fromUtf8(s.c_str());
}

QAction* menuItem(const TQtMainWindow& w, const QString& text) {
  for (QAction* a : w.trayMenu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

TEST(QtMainWindow, StartsHiddenWithCaptionSizeAndTrayTexts) {
  QtWindow w;
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w.view.windowTitle(), qs(MainWindowCaption()));
  EXPECT_EQ(w.view.size(), QSize(1000, 666));
  EXPECT_EQ(w.view.trayIcon()->toolTip(), qs(TrayHint()));
  QStringList items;
  for (QAction* a : w.view.trayMenu()->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{QStringLiteral("打开程序"), QStringLiteral("退出程序")}));
  EXPECT_TRUE(w.view.statusText().isEmpty());
  // Shown although the offscreen platform has no notification area: one
  // that appears later gets the icon.
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(w.view.trayIcon()->isVisible());
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return w.view.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000))
      << "the backup thread's message came through a queued call";
}

TEST(QtMainWindow, ClosingOnlyHidesAndOpenShowsAgain) {
  QtWindow w;
  menuItem(w.view, QStringLiteral("打开程序"))->trigger();
  EXPECT_TRUE(w.view.isVisible());
  w.view.close();
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_FALSE(w.logic.TerminationRequested());
  emit w.view.trayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(w.view.isVisible());
}

TEST(QtMainWindow, ExitMenuItemEndsTheMessageLoop) {
  QtWindow w;
  w.view.show();
  QTimer::singleShot(0, &w.view, [&] { menuItem(w.view, QStringLiteral("退出程序"))->trigger(); });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // would mean the loop did not end
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(w.logic.TerminationRequested());
  EXPECT_FALSE(w.view.isVisible());
}

TEST(QtWindowThread, PostedCallsRunOnTheWindowsThreadInOrderTimersAndWatchesToo) {
  TQtWindowThread thread;
  std::vector<int> order;
  std::thread::id ranOn;
  std::thread other([&] {
    for (int i = 0; i < 3; ++i)
      thread.Post([&, i] {
        order.push_back(i);
        ranOn = std::this_thread::get_id();
      });
  });
  other.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; }, 2000));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  int ticks = 0;
  auto timer = thread.CreateTimer(std::chrono::milliseconds(10), [&] { ++ticks; });
  EXPECT_FALSE(timer->IsActive());
  EXPECT_EQ(timer->Interval(), std::chrono::milliseconds(10));
  timer->Start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
  timer->Stop();
  const int stopped = ticks;
  QTest::qWait(50);
  EXPECT_EQ(ticks, stopped);

  testsupport::TempDir folder;
  int changes = 0;
  auto watch = thread.WatchFolder(folder.str(), [&] { ++changes; });
  ASSERT_NE(watch, nullptr);
  testsupport::writeFile(folder.file("new"), "x");
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 2000));
  EXPECT_EQ(thread.WatchFolder(folder.file("missing"), [] {}), nullptr);
}

TEST(QtMainWindow, RunsTheBackupThreadFromCreationToDestruction) {
  TdmLocalDB store;  // the window's own store: same folder
  store.EmptyLog();
  {
    QtWindow w;
    ASSERT_NE(w.logic.AutoBkupThread(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return w.view.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000));
    w.logic.StartAutoBkupThread();  // one thread at most: no second start line below
  }
  std::vector<std::string> lines;
  store.ReadLog(lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("自动备份线程已经启动"), std::string::npos);
  EXPECT_NE(lines[1].find("自动备份线程已经退出"), std::string::npos);  // stopped when the window was freed
}

// An error in a button's, menu item's or the icon's handler is reported
// there (on stderr, as there is no screen) and never unwinds into Qt.
TEST(QtMainWindow, HandlerErrorsAreReportedAtTheHandler) {
  TdmLocalDB store;
  QtWindow w;
  w.logic.StopAutoBkupThread();
  testsupport::writeFile(store.LogFileName(), "damaged");
  std::string message;
  try {
    std::vector<std::string> lines;
    store.ReadLog(lines);
  } catch (const std::exception& e) {
    message = e.what();
  }
  ASSERT_FALSE(message.empty());
  const struct {
    const char* name;
    std::function<void()> fire;
  } handlers[] = {
      {"刷新", [&] { w.view.refreshButton()->click(); }},
      {"打开程序", [&] { menuItem(w.view, QStringLiteral("打开程序"))->trigger(); }},
      {"icon", [&] { emit w.view.trayIcon()->activated(QSystemTrayIcon::Trigger); }},
  };
  for (const auto& h : handlers) {
    SCOPED_TRACE(h.name);
    w.view.hide();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(h.fire());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("maintd: " + message), std::string::npos);
  }
  std::remove(store.LogFileName().c_str());
}

TEST(QtMainWindow, PollsTheGuardAndShowsOnARequest) {
  testsupport::TempDir dir;
  TSingleInstanceGuard guard(dir.str(), "maintd");
  ASSERT_EQ(guard.Start(), TInstanceRole::First);
  QtWindow w(&guard);
  guard.SetParametersHandler(
      [&](const std::vector<std::string>& items) { w.logic.ShowFromOtherInstance(items); });
  testsupport::writeFile(dir.file("SI_maintd-00000001"),
                         single_instance::encodeMessage(single_instance::kMsgCheck, ""));
  testsupport::writeFile(dir.file("SI_maintd-00000002"),
                         single_instance::encodeMessage(single_instance::kMsgParameters, "maintd"));
  // One request per 500 ms: the check first, the parameters at the next poll.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return testsupport::readFile(dir.file("SI_maintd-00000001-r")).size() == 14; }, 1500));
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.view.isVisible(); }, 1500));
}

}  // namespace
