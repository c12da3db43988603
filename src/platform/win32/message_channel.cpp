#include "platform/message_channel.h"

#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "message_filter.h"
#include "platform/file_ops.h"
#include "wide_text.h"

namespace platform {

namespace {

// The transport: each server is a hidden top-level window of the class
// below whose title is the server's identifier, owned by the server's
// listening thread; a message is one WM_COPYDATA sent to it (dwData the
// type, lpData/cbData the payload bytes), answered 1 when handled, else 0.
// The channel directory has no meaning here.
constexpr wchar_t kWindowClass[] = L"FPCMsgWindowCls";

LRESULT CALLBACK channelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool registerWindowClass(HINSTANCE instance) {
  WNDCLASSW existing{};
  if (::GetClassInfoW(instance, kWindowClass, &existing)) return true;
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = channelWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  // Another thread may have registered it in the meantime.
  return ::RegisterClassW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The server's listening side; the window's user data points to it.
struct Listener {
  MessageServer::Handler handler;
  std::wstring title;
  std::atomic<bool> stopping{false};
  std::atomic<HWND> window{nullptr};

  bool handle(const COPYDATASTRUCT& data) const {
    const std::string payload(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
    try {
      return handler(static_cast<uint32_t>(data.dwData), payload);
    } catch (...) {
      return false;
    }
  }

  // The listening thread: creates the window, reports start-up (an empty
  // text when ready), then serves until asked to stop.
  void run(std::promise<std::string>& started) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!registerWindowClass(instance)) {
      started.set_value("Failed to register message window class");
      return;
    }
    HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
    if (hwnd == nullptr) {
      started.set_value("Failed to create message window " + win32::toUtf8(title));
      return;
    }
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    win32::allowFromLowerIntegrity(hwnd, WM_COPYDATA);
    window.store(hwnd);
    started.set_value({});
    while (!stopping) {
      // Sent messages (WM_COPYDATA from any thread or process) are dispatched
      // inside PeekMessageW; posted ones are dispatched here.
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
      if (stopping) break;
      // Sleeps until a message comes; stop() posts one.
      ::MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    window.store(nullptr);
    ::DestroyWindow(hwnd);
  }
};

LRESULT CALLBACK channelWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* state = reinterpret_cast<const Listener*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    return state != nullptr && data != nullptr && state->handle(*data) ? 1 : 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct MessageServer::State {
  Listener listener;
  std::thread thread;
};

MessageServer::MessageServer() = default;

MessageServer::~MessageServer() {
  stop();
}

bool MessageServer::active() const {
  return state_ != nullptr;
}

void MessageServer::start(const std::string& id, Handler handler, const std::string& /*channelDir*/) {
  stop();
  auto state = std::make_unique<State>();
  state->listener.handler = std::move(handler);
  state->listener.title = win32::toWide(id);
  std::promise<std::string> started;
  std::future<std::string> startError = started.get_future();
  Listener* raw = &state->listener;
  state->thread = std::thread([raw, &started] { raw->run(started); });
  const std::string error = startError.get();
  if (!error.empty()) {
    state->thread.join();
    throw EChannelError(error);
  }
  state_ = std::move(state);
}

void MessageServer::stop() {
  if (!state_) return;
  state_->listener.stopping = true;
  if (HWND hwnd = state_->listener.window.load())
    ::PostMessageW(hwnd, WM_NULL, 0, 0);  // ends the current wait
  state_->thread.join();
  state_.reset();
}

bool messageServerExists(const std::string& id, const std::string& /*channelDir*/,
                         std::chrono::milliseconds /*timeout*/) {
  return ::FindWindowW(kWindowClass, win32::toWide(id).c_str()) != nullptr;
}

SendResult sendMessage(const std::string& id, uint32_t type, const std::string& payload,
                       const std::string& /*channelDir*/, std::chrono::milliseconds timeout,
                       std::string* reason) {
  std::string ignored;
  std::string& why = reason != nullptr ? *reason : ignored;
  const HWND hwnd = ::FindWindowW(kWindowClass, win32::toWide(id).c_str());
  if (hwnd == nullptr) {
    why = "no window serves " + id;
    return SendResult::NoServer;
  }
  if (payload.size() > MAXDWORD) {
    why = "message too long: " + std::to_string(payload.size()) + " bytes";
    return SendResult::Failed;
  }
  COPYDATASTRUCT data{};
  data.dwData = type;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.empty() ? nullptr : const_cast<char*>(payload.data());
  ::SetLastError(ERROR_SUCCESS);
  DWORD_PTR answer = 0;
  if (timeout > std::chrono::milliseconds::zero()) {
    if (::SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                              static_cast<UINT>(timeout.count()), &answer) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_INVALID_WINDOW_HANDLE) {
        why = "the window of " + id + " went away";
        return SendResult::NoServer;
      }
      if (error == ERROR_TIMEOUT || error == ERROR_SUCCESS) {
        why = "no answer within " + std::to_string(timeout.count()) + " ms";
        return SendResult::TimedOut;
      }
      // Refused at once, for instance access denied by a receiver of a
      // higher integrity level.
      why = "the message to " + id + " was refused: " + systemErrorText(static_cast<int>(error));
      return SendResult::Failed;
    }
  } else {
    answer = static_cast<DWORD_PTR>(::SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
  }
  if (answer == 1) return SendResult::Handled;
  const DWORD error = ::GetLastError();
  // The window went away between the look-up and the message.
  if (error == ERROR_INVALID_WINDOW_HANDLE) {
    why = "the window of " + id + " went away";
    return SendResult::NoServer;
  }
  if (error != ERROR_SUCCESS) {
    why = "the message to " + id + " was refused: " + systemErrorText(static_cast<int>(error));
    return SendResult::Failed;
  }
  why = "the server did not handle the message";
  return SendResult::Failed;
}

}  // namespace platform
