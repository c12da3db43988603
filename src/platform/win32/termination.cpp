#include "platform/termination.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

namespace {

// Windows asks a process to end through its console (Ctrl+C, Ctrl+Break,
// closing the console, logoff, shutdown) and, for a process with windows,
// through WM_ENDSESSION to its top-level windows. Both only raise the flag
// of the installed object and call its notification, which posts to the main
// loop; the loop then takes the request.
struct Installed {
  std::atomic<bool>* flag;
  std::function<void()>* notify;
};
std::atomic<Installed*> installed{nullptr};

// How long the system's last requests (close, logoff, shutdown) are held up
// so that the main loop can clean up: the process ends when they return.
constexpr DWORD kGraceMs = 4000;

void raiseRequest() {
  if (Installed* target = installed.load()) {
    target->flag->store(true);
    if (*target->notify) (*target->notify)();
  }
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
  std::function<void()> notify;
  Installed target{&requested, &notify};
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
  installed.store(nullptr);
}

bool TerminationRequests::install(std::string* error) {
  if (state_->installed) return true;
  Installed* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, &state_->target)) {
    if (error) *error = "termination requests are already being caught";
    return false;
  }
  if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
    installed.store(nullptr);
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

void TerminationRequests::setNotify(std::function<void()> onRequest) {
  state_->notify = std::move(onRequest);
}

bool TerminationRequests::takeRequest() {
  return state_->requested.exchange(false);
}

}  // namespace platform
