#include "win32_view/win32_window_thread.h"

#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/win32/wide_text.h"
#include "window_logic/error_text.h"

namespace {

constexpr wchar_t kClassName[] = L"MaintdWindowThread";
constexpr UINT kRunPosted = WM_APP + 1;

std::string lastErrorText(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace

// A SetTimer timer of the thread's window. Stop and Start take effect at
// once; a stopped timer's pending WM_TIMER is dropped with it.
class TWin32WindowThread::Timer : public IWindowTimer {
 public:
  Timer(TWin32WindowThread& owner, std::chrono::milliseconds interval, std::function<void()> onTimeout)
      : owner_(owner), id_(owner.nextTimerId_++), interval_(interval) {
    owner_.timers_[id_] = std::make_shared<std::function<void()>>(std::move(onTimeout));
  }
  ~Timer() override {
    Stop();
    owner_.timers_.erase(id_);
  }
  void Start() override {
    const auto ms = static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, interval_.count()));
    active_ = ::SetTimer(owner_.window_, id_, ms, nullptr) != 0;  // the same id restarts the period
  }
  void Stop() override {
    if (active_) ::KillTimer(owner_.window_, id_);
    active_ = false;
  }
  bool IsActive() const override { return active_; }
  std::chrono::milliseconds Interval() const override { return interval_; }

 private:
  TWin32WindowThread& owner_;
  const UINT_PTR id_;
  const std::chrono::milliseconds interval_;
  bool active_ = false;
};

namespace {

// A folder watched by a helper thread that waits for the system's change
// notification (or the end of the watch) and posts one call per batch of
// changes; a call that arrives after the watch was freed does nothing.
class FolderWatch : public IFolderWatch {
 public:
  FolderWatch(TWin32WindowThread& thread, HANDLE change, std::function<void()> onChange)
      : change_(change),
        stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        state_(std::make_shared<State>()) {
    state_->onChange = std::move(onChange);
    helper_ = std::thread([this, &thread, state = state_] {
      const HANDLE handles[] = {stop_, change_};
      while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        if (!state->pending.exchange(true)) {
          thread.Post([state] {
            state->pending = false;
            if (state->onChange) state->onChange();
          });
        }
        if (!::FindNextChangeNotification(change_)) break;
      }
    });
  }
  ~FolderWatch() override {
    state_->onChange = nullptr;  // on the window's thread, like the posted calls
    ::SetEvent(stop_);
    helper_.join();
    ::FindCloseChangeNotification(change_);
    ::CloseHandle(stop_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

 private:
  struct State {
    std::function<void()> onChange;
    std::atomic<bool> pending{false};
  };
  HANDLE change_;
  HANDLE stop_;
  std::shared_ptr<State> state_;
  std::thread helper_;  // last: started once the handles are set
};

}  // namespace

TWin32WindowThread::TWin32WindowThread(ErrorReport report) : report_(std::move(report)) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error(lastErrorText("RegisterClassExW"));
  window_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
  if (window_ == nullptr) throw std::runtime_error(lastErrorText("CreateWindowExW"));
}

TWin32WindowThread::~TWin32WindowThread() {
  for (const auto& [id, call] : timers_) ::KillTimer(window_, id);
  ::DestroyWindow(window_);
}

void TWin32WindowThread::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  posted_.push_back(std::move(call));
  // One wake-up message for any number of calls queued before it is taken.
  if (!wakePending_) wakePending_ = ::PostMessageW(window_, kRunPosted, 0, 0) != 0;
}

void TWin32WindowThread::RunUntil(const std::function<bool()>& done) {
  std::optional<WPARAM> quit;
  while (!done()) {
    MSG message;
    // Messages sent from other threads are dispatched inside PeekMessageW.
    if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (done()) break;
      ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      continue;
    }
    if (message.message == WM_QUIT) {
      quit = message.wParam;  // for the loop around this wait
      continue;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  if (quit) ::PostQuitMessage(static_cast<int>(*quit));
}

std::unique_ptr<IWindowTimer> TWin32WindowThread::CreateTimer(std::chrono::milliseconds interval,
                                                              std::function<void()> onTimeout) {
  return std::make_unique<Timer>(*this, interval, std::move(onTimeout));
}

std::unique_ptr<IFolderWatch> TWin32WindowThread::WatchFolder(const std::string& folder,
                                                              std::function<void()> onChange) {
  const HANDLE change = ::FindFirstChangeNotificationW(
      platform::win32::toWide(folder).c_str(), FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) return nullptr;  // the caller's timer covers it
  return std::make_unique<FolderWatch>(*this, change, std::move(onChange));
}

void TWin32WindowThread::RunReported(const std::function<void()>& call) const {
  try {
    call();
  } catch (...) {
    if (report_) report_(CurrentExceptionText());
  }
}

void TWin32WindowThread::runPosted() {
  // Calls posted while these run wait for the next wake-up, so a call that
  // posts itself again cannot starve the rest of the loop.
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(posted_);
    wakePending_ = false;
  }
  for (const auto& call : calls) RunReported(call);
}

void TWin32WindowThread::runTimer(UINT_PTR id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  const std::shared_ptr<std::function<void()>> call = found->second;
  RunReported(*call);
}

LRESULT CALLBACK TWin32WindowThread::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TWin32WindowThread*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == kRunPosted) {
      self->runPosted();
      return 0;
    }
    if (message == WM_TIMER) {
      self->runTimer(wParam);
      return 0;
    }
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}
