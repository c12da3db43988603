#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app_def/app_def.h"
#include "dm_localdb/dm_localdb.h"
#include "platform/process_id.h"
#include "support/fake_main_view.h"
#include "support/manual_window_thread.h"
#include "support/temp_dir.h"
#include "window_logic/main_window_controller.h"

namespace testsupport {

// The window's logic on a fake view and a hand-run window thread, with a
// store, a control channel and a reply server name of its own.
class ControllerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    controller.reset();
    thread.RunPosted();  // what came late finds the controller gone
  }

  TMainWindowSettings settings() const {
    const std::string id = std::to_string(platform::currentProcessId());
    TMainWindowSettings s;
    s.dataDir = data.str();
    s.controlServerId = "maintd-test-control-" + id;
    s.replyServerId = "maintd-test-reply-" + id;
    s.channelDir = channel.str();
    s.executablePath = data.file("maintd");
    s.backupClock = backupClock;
    s.library = library;
    return s;
  }
  void create(TSingleInstanceGuard* guard = nullptr, std::vector<std::string> arguments = {},
              TdmUpgrader* upgrader = nullptr) {
    controller.reset();
    view = FakeMainView();
    controller = std::make_unique<TMainWindowController>(view, thread, guard, upgrader, std::move(arguments),
                                                         settings());
    view.controller = controller.get();
  }
  // Runs posted calls until the backup thread said it runs.
  bool threadRunning() {
    return thread.RunPostedUntil([&] { return view.status == "自动备份已经在后台运行"; });
  }
  // Replaces a table file with bytes that are no table, by renaming a new
  // file over it as the store's writers do: a reader may map it meanwhile,
  // and a mapped file changed in place ends a POSIX program. Where a reader
  // holding it keeps the rename from working (Windows), it is written in
  // place, which a mapping there survives.
  static void damage(const std::string& tableFile) {
    writeFile(tableFile + ".damaged", "damaged");
    std::error_code error;
    std::filesystem::rename(tableFile + ".damaged", tableFile, error);
    if (error) {
      std::filesystem::remove(tableFile + ".damaged", error);
      writeFile(tableFile, "damaged");
    }
  }
  std::vector<std::string> logTexts() const {
    std::vector<std::string> lines;
    store.ReadLog(lines);
    for (std::string& line : lines) line = line.substr(24);  // without the time
    return lines;
  }
  ManualWindowThread::Timer& displayTimer() { return *thread.TimerOf(std::chrono::seconds(30)); }
  ManualWindowThread::Timer& singleInstanceTimer() { return *thread.TimerOf(std::chrono::milliseconds(500)); }
  ManualWindowThread::Timer& earlyPollTimer() { return *thread.TimerOf(std::chrono::milliseconds(5)); }

  TempDir data;
  TempDir channel;
  TdmLocalDB store{data.str()};         // the folder the controller's own store uses
  IClock* backupClock = nullptr;        // set before create(): the backup thread's clock
  ISoftwareLibrary* library = nullptr;  // set before create(): the library of the upload and upgrade check
  ManualWindowThread thread;
  FakeMainView view;
  std::unique_ptr<TMainWindowController> controller;  // last: goes first
};

}  // namespace testsupport
