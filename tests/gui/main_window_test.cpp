/*
 * Drives the real main window without a screen and checks how it lives behind its tray icon:
 * closing hides it, and only the exit item ends the program. The window owns at most one backup
 * thread, whose messages reach the status text through the event loop, so tests wait for texts
 * instead of reading them at once. Given a single-instance guard, it also polls for requests of
 * other instances. Stores made here without a folder share the window's own files, so a test that
 * damages one removes or empties it.
 */
#include "daemon_main/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "app_def/app_def.h"
#include "bkup_plan/notify_target.h"
#include "dm_localdb/dm_localdb.h"
#include "main/si_messages.h"
#include "main/single_instance.h"
#include "support/temp_dir.h"

namespace {

QString qs(const std::string& s) {
  return QString::fromUtf8(s.c_str());
}

// Finds a tray menu item by its exact text and gives nullptr when there is none. Callers use the
// result unchecked, so a changed menu text has to be changed here too.
QAction* menuItem(const TfmMain& w, const QString& text) {
  for (QAction* a : w.trayMenu()->actions())
    if (a->text() == text) return a;
  return nullptr;
}

TEST(MainWindow, StartsHiddenWithCaptionSizeAndTrayTexts) {
  TfmMain w(nullptr);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.windowTitle(), qs(MainWindowCaption()));
  EXPECT_EQ(w.size(), QSize(1000, 666));
  EXPECT_EQ(w.trayIcon()->toolTip(), qs(TrayHint()));
  QStringList items;
  for (QAction* a : w.trayMenu()->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{QStringLiteral("打开程序"), QStringLiteral("退出程序")}));
  // The backup thread's start message needs the event loop, which has not run yet in this test.
  EXPECT_TRUE(w.statusText().isEmpty());
  EXPECT_FALSE(w.isPollingSingleInstance());
  // Shown although the offscreen platform has no notification area: one
  // that appears later gets the icon.
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_TRUE(w.trayIcon()->isVisible());
}

TEST(MainWindow, ClosingOnlyHidesAndOpenShowsAgain) {
  TfmMain w(nullptr);
  menuItem(w, QStringLiteral("打开程序"))->trigger();
  EXPECT_TRUE(w.isVisible());
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.terminationRequested());
  emit w.trayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(w.isVisible());
}

TEST(MainWindow, ExitMenuItemEndsTheMessageLoop) {
  TfmMain w(nullptr);
  w.show();
  // Fires only once exec() is running, so the exit item meets a live message loop.
  QTimer::singleShot(0, &w, [&] { menuItem(w, QStringLiteral("退出程序"))->trigger(); });
  // The code 7 tells this emergency exit from the normal 0 expected below.
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // would mean the loop did not end
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(w.terminationRequested());
  EXPECT_FALSE(w.isVisible());
}

TEST(MainWindow, ShowFromOtherInstanceShowsAHiddenWindowAndKeepsAVisibleOne) {
  TfmMain w(nullptr);
  w.ShowFromOtherInstance({"/usr/bin/maintd", "-admin"});
  EXPECT_TRUE(w.isVisible());
  w.ShowFromOtherInstance({});
  EXPECT_TRUE(w.isVisible());
}

TEST(MainWindow, ThreadMessagesArriveOnTheMainThread) {
  TfmMain w(nullptr);
  // The window's own thread must not post between the messages of the test.
  w.StopAutoBkupThread();
  // Waits until the thread's farewell has been shown; arriving later, it could overwrite a text
  // expected below.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return w.statusText() == QStringLiteral("自动备份已经在后台退出"); }, 3000));
  const struct {
    int message;
    QString pattern;
  } cases[] = {
      {WM_AUTO_BKUP_STARTED, QStringLiteral("^自动备份已经在后台运行$")},
      {WM_AUTO_BKUP_TICK,
       QStringLiteral(
           "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} 自动备份线程检查备份计划是否开始$")},
      {WM_AUTO_BKUP_STOPPED, QStringLiteral("^自动备份已经在后台退出$")},
  };
  // Each expected text differs from the one shown before it, starting from the stopped text above,
  // so a match proves that the new message arrived.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::thread worker([&] { w.PostNotify(c.message); });
    // The join blocks the main thread, so PostNotify must return without waiting for the event
    // loop; otherwise both threads would hang here.
    worker.join();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QRegularExpression(c.pattern).match(w.statusText()).hasMatch(); }, 2000))
        << w.statusText().toStdString();
  }
}

TEST(MainWindow, RunsTheBackupThreadFromCreationToDestruction) {
  TdmLocalDB store;  // the window's own store: same folder
  // Emptied before the window exists, because its thread writes the first line as soon as it
  // starts.
  store.EmptyLog();
  {
    TfmMain w(nullptr);
    ASSERT_NE(w.AutoBkupThread(), nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.statusText() == QStringLiteral("自动备份已经在后台运行"); }, 3000));
    w.StartAutoBkupThread();  // one thread at most: no second start line below
  }
  std::vector<std::string> lines;
  store.ReadLog(lines);
  // One start and one stop. The block above has freed the window, so the stop line is already
  // written, and the second start call added nothing.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("自动备份线程已经启动"), std::string::npos);
  EXPECT_NE(lines[1].find("自动备份线程已经退出"), std::string::npos);  // stopped when the window was freed
}

TEST(MainWindow, ADamagedPlanTableLeavesTheWindowServing) {
  testsupport::TempDir dir;
  TSingleInstanceGuard guard(dir.str(), "maintd");
  ASSERT_EQ(guard.start(), TInstanceRole::siFirst);
  TdmLocalDB store;
  // Damaged before the window is created, so that construction itself meets the unreadable table.
  std::ofstream(store.PlanFileName(), std::ios::binary) << "not a table";
  TfmMain w(&guard);
  EXPECT_TRUE(w.isPollingSingleInstance());
  EXPECT_NE(w.AutoBkupThread(), nullptr);
  // The file lies in the shared store folder and would otherwise upset later tests.
  std::remove(store.PlanFileName().c_str());
}

// An error in a button's, menu item's or the icon's handler is reported
// there (on stderr, as there is no screen) and never unwinds into Qt.
TEST(MainWindow, HandlerErrorsAreReportedAtTheHandler) {
  TdmLocalDB store;
  TfmMain w(nullptr);
  w.StopAutoBkupThread();
  // Done after the thread has stopped, so that only the handlers run into the damaged log.
  testsupport::writeFile(store.LogFileName(), "damaged");
  std::string message;
  try {
    std::vector<std::string> lines;
    store.ReadLog(lines);
  } catch (const std::exception& e) {
    message = e.what();
  }
  // With an empty message the search below would accept any error at all.
  ASSERT_FALSE(message.empty());
  const struct {
    const char* name;
    std::function<void()> fire;
  } handlers[] = {
      {"刷新", [&] { w.refreshButton()->click(); }},
      {"打开程序", [&] { menuItem(w, QStringLiteral("打开程序"))->trigger(); }},
      {"icon", [&] { emit w.trayIcon()->activated(QSystemTrayIcon::Trigger); }},
  };
  for (const auto& h : handlers) {
    SCOPED_TRACE(h.name);
    // Each handler starts from a hidden window, whatever the one before it did.
    w.hide();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(h.fire());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("maintd: " + message), std::string::npos);
  }
  std::remove(store.LogFileName().c_str());
}

TEST(MainWindow, PollsTheGuardAndShowsOnARequest) {
  testsupport::TempDir dir;
  TSingleInstanceGuard guard(dir.str(), "maintd");
  ASSERT_EQ(guard.start(), TInstanceRole::siFirst);
  TfmMain w(&guard);
  // Set only now because the handler refers to the window, which itself needs the guard first.
  guard.setParametersHandler([&](const std::vector<std::string>& items) { w.ShowFromOtherInstance(items); });
  EXPECT_TRUE(w.isPollingSingleInstance());
  testsupport::writeFile(dir.file("SI_maintd-00000001"),
                         single_instance::encodeMessage(single_instance::kMsgCheck, ""));
  testsupport::writeFile(dir.file("SI_maintd-00000002"),
                         single_instance::encodeMessage(single_instance::kMsgParameters, "maintd"));
  // One request per 500 ms: the check first, the parameters at the next poll.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return testsupport::readFile(dir.file("SI_maintd-00000001-r")).size() == 14; }, 1500));
  // The check has been answered, yet the window stays hidden: only the parameters message shows
  // it. This relies on the pause between two polls.
  EXPECT_FALSE(w.isVisible());
  // 1500 ms leaves room for about three polls of 500 ms.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 1500));
  EXPECT_TRUE(w.isPollingSingleInstance());
}

TEST(MainWindow, PollingGoesOnWhenShowingFails) {
  testsupport::TempDir dir;
  TSingleInstanceGuard guard(dir.str(), "maintd");
  ASSERT_EQ(guard.start(), TInstanceRole::siFirst);
  TfmMain w(&guard);
  int calls = 0;
  guard.setParametersHandler([&](const std::vector<std::string>&) {
    // Only the first call throws, so reaching a count of 2 needs a poll after the failure.
    if (++calls == 1) throw std::runtime_error("store unreadable");
  });
  testsupport::writeFile(dir.file("SI_maintd-00000001"),
                         single_instance::encodeMessage(single_instance::kMsgParameters, "maintd"));
  testsupport::writeFile(dir.file("SI_maintd-00000002"),
                         single_instance::encodeMessage(single_instance::kMsgParameters, "maintd"));
  // The first handler's error is reported by the application object and the
  // timer keeps polling, so the second request is served.
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 3000));
  EXPECT_TRUE(w.isPollingSingleInstance());
}

}  // namespace
