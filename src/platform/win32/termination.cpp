#include "platform/termination.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace platform {

namespace {

// Windows asks a process to end through its console (Ctrl+C, Ctrl+Break,
// closing the console, logoff, shutdown) and, for a process with windows,
// through WM_ENDSESSION to its top-level windows. Both only raise this flag
// of the installed object; the main loop polls takeRequest().
std::atomic<std::atomic<bool>*> installedFlag{nullptr};

// How long the system's last requests (close, logoff, shutdown) are held up
// so that the main loop can clean up: the process ends when they return.
constexpr DWORD kGraceMs = 4000;

void raiseRequest() {
  if (std::atomic<bool>* flag = installedFlag.load()) flag->store(true);
}

BOOL WINAPI onConsoleControl(DWORD event) {
  raiseRequest();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(kGraceMs);  // the main thread ends the process meanwhile
  return TRUE;
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    if (wParam) {
      raiseRequest();
      ::Sleep(kGraceMs);
    }
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

constexpr wchar_t kSessionClass[] = L"MaintdSessionEndWindow";

}  // namespace

struct TerminationRequests::State {
  std::atomic<bool> requested{false};
  bool installed = false;
  std::atomic<HWND> window{nullptr};
  std::thread windowThread;

  // A hidden top-level window of its own thread receives WM_ENDSESSION.
  void runSessionWindow(HANDLE ready) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kSessionClass;
    ::RegisterClassW(&windowClass);  // fails harmlessly when registered before
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kSessionClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
    window.store(hwnd);
    ::SetEvent(ready);
    if (hwnd == nullptr) return;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.message == WM_CLOSE && message.hwnd == hwnd) break;
      ::DispatchMessageW(&message);
    }
    ::DestroyWindow(hwnd);
  }
};

TerminationRequests::TerminationRequests() : state_(std::make_unique<State>()) {}

TerminationRequests::~TerminationRequests() {
  if (!state_->installed) return;
  ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  if (HWND hwnd = state_->window.load()) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  if (state_->windowThread.joinable()) state_->windowThread.join();
  installedFlag.store(nullptr);
}

bool TerminationRequests::install(std::string* error) {
  if (state_->installed) return true;
  std::atomic<bool>* expected = nullptr;
  if (!installedFlag.compare_exchange_strong(expected, &state_->requested)) {
    if (error) *error = "termination requests are already being caught";
    return false;
  }
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    installedFlag.store(nullptr);
    if (error) *error = "SetConsoleCtrlHandler failed";
    return false;
  }
  state_->installed = true;
  const HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  State* raw = state_.get();
  state_->windowThread = std::thread([raw, ready] { raw->runSessionWindow(ready); });
  ::WaitForSingleObject(ready, INFINITE);
  ::CloseHandle(ready);
  return true;
}

int TerminationRequests::notifyDescriptor() const {
  return -1;
}

bool TerminationRequests::takeRequest() {
  return state_->requested.exchange(false);
}

}  // namespace platform
