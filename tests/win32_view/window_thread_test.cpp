// The window's thread of the Win32 view: posted calls from other threads,
// timers and folder watches all run in the thread's message loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_id.h"
#include "win32_view/win32_window_thread.h"

namespace {

using namespace std::chrono_literals;

// Runs the calling thread's message loop until done() holds or the bound
// passes; false on the bound.
template <class Done>
bool pumpUntil(Done done, std::chrono::milliseconds bound = 10s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  }
  return true;
}

class WindowThread : public testing::Test {
 protected:
  std::vector<std::string> reports;
  TWin32WindowThread thread{[this](const std::string& text) { reports.push_back(text); }};
};

TEST_F(WindowThread, CallsPostedFromOtherThreadsRunOnTheWindowThreadInTheOrderPosted) {
  const DWORD windowThread = ::GetCurrentThreadId();
  std::vector<int> order;
  bool allOnWindowThread = true;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i)
      thread.Post([&, i] {
        order.push_back(i);
        allOnWindowThread = allOnWindowThread && ::GetCurrentThreadId() == windowThread;
      });
  });
  poster.join();
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 200; }));
  EXPECT_TRUE(allOnWindowThread);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
}

TEST_F(WindowThread, AnExceptionOfAPostedCallIsReportedAndTheLoopGoesOn) {
  bool after = false;
  thread.Post([] { throw std::runtime_error("store busy"); });
  thread.Post([&] { after = true; });
  ASSERT_TRUE(pumpUntil([&] { return after; }));
  EXPECT_EQ(reports, std::vector<std::string>{"store busy"});
}

TEST_F(WindowThread, TimersFireUntilStoppedAndMayFreeThemselves) {
  int ticks = 0;
  auto timer = thread.CreateTimer(30ms, [&] { ++ticks; });
  EXPECT_FALSE(timer->IsActive());
  EXPECT_EQ(timer->Interval(), 30ms);
  timer->Start();
  EXPECT_TRUE(timer->IsActive());
  ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
  timer->Stop();
  const int stoppedAt = ticks;
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(ticks, stoppedAt);

  // A handler that frees its own timer (a one-shot) returns safely.
  std::unique_ptr<IWindowTimer> oneShot;
  int shots = 0;
  oneShot = thread.CreateTimer(10ms, [&] {
    ++shots;
    oneShot.reset();
  });
  oneShot->Start();
  ASSERT_TRUE(pumpUntil([&] { return oneShot == nullptr; }));
  pumpUntil([] { return false; }, 100ms);
  EXPECT_EQ(shots, 1);
}

TEST_F(WindowThread, AWatchedFolderReportsANewFileUntilTheWatchIsFreed) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("win32-watch-" + std::to_string(platform::currentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  int changes = 0;
  auto watch = thread.WatchFolder(folder.string(), [&] { ++changes; });
  ASSERT_NE(watch, nullptr);
  std::ofstream(folder / "SI_maintd_exe-0000ABCD") << "x";
  EXPECT_TRUE(pumpUntil([&] { return changes > 0; }));
  watch.reset();
  const int before = changes;
  std::ofstream(folder / "SI_maintd_exe-0000ABCE") << "y";
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(thread.WatchFolder((folder / "missing").string(), [] {}), nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

LRESULT CALLBACK answeringWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP + 7) {
    *reinterpret_cast<bool*>(::GetWindowLongPtrW(window, GWLP_USERDATA)) = true;
    return 42;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// A wait of the window's thread (the stop of the backup thread) keeps its
// windows answering: a message another thread sends meanwhile is answered,
// and a request to end the loop is kept for the loop around the wait.
TEST_F(WindowThread, AWaitAnswersSentMessagesAndKeepsTheLoopsEnd) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = answeringWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"MaintdTestAnswering";
  ::RegisterClassW(&windowClass);
  const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  bool handled = false;
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handled));

  DWORD_PTR answer = 0;
  std::atomic<bool> senderDone{false};
  ::PostQuitMessage(3);  // "退出程序" before the wait
  std::thread sender([&] {
    std::this_thread::sleep_for(100ms);
    // A bounded send: unanswered, it gives up, and the wait below ends by
    // the sender's post all the same (and the test fails).
    ::SendMessageTimeoutW(window, WM_APP + 7, 0, 0, SMTO_NORMAL, 5000, &answer);
    senderDone = true;
    thread.Post([] {});
  });
  thread.RunUntil([&] { return senderDone.load(); });
  sender.join();
  EXPECT_TRUE(handled);
  EXPECT_EQ(answer, 42u);

  MSG message;
  ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the loop's end was lost";
  EXPECT_EQ(message.wParam, 3u);
  ::DestroyWindow(window);
}

}  // namespace
