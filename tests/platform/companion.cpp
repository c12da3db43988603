// A stand-in for the production system's companion program: it speaks the
// control channel's wire format with nothing but the Win32 API (none of the
// daemon's code), so it checks the daemon's side from the outside.
//
//   companion --server ID [--reply ID] [--type N] [--timeout MS] MESSAGE...
//
// Each MESSAGE (its UTF-8 bytes, or the bytes of "hex:7265713a..." written
// out) goes to the window of class "FPCMsgWindowCls" titled ID as one
// WM_COPYDATA (dwData the type, default 1). With --reply, the program serves
// its own window titled with that ID on a thread of its own while it sends.
// One line per message on standard output:
//   result=<SendMessage's result> replies=<type:text|...>
// where the replies are those its window received before SendMessage
// returned; "result=none" when no server window exists, "result=timeout"
// when the server did not answer within the time (default 10 s).
// Exit status 0, or 2 for a bad command line or a reply window that could
// not be created.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/win32_stdout.h"

namespace {

constexpr wchar_t kWindowClass[] = L"FPCMsgWindowCls";

bool fromHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (const char c : hex.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else
        return false;
    }
    bytes += static_cast<char>(value);
  }
  return true;
}

// Control bytes and '|' written as \xHH, so a reply stays on its line.
std::string printable(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '|' || c == '\\') {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// The companion's own server: a hidden window on a thread of its own that
// answers every WM_COPYDATA with 1 and keeps what came.
class ReplyWindow {
 public:
  bool start(const std::wstring& title) {
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, title, ready] { run(title, ready); });
    ::WaitForSingleObject(ready, INFINITE);
    ::CloseHandle(ready);
    return window_ != nullptr;
  }
  ~ReplyWindow() {
    if (!thread_.joinable()) return;
    ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(received_, {});
  }

 private:
  void run(const std::wstring& title, HANDLE ready) {
    threadId_ = ::GetCurrentThreadId();
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassW(&windowClass);
    window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetEvent(ready);
    if (window_ == nullptr) return;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    ::DestroyWindow(window_);
  }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, wParam, lParam);
    auto* self = reinterpret_cast<ReplyWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (self == nullptr || data == nullptr) return 0;
    const std::string payload(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->received_.push_back(std::to_string(static_cast<uint32_t>(data->dwData)) + ":" + payload);
    return 1;
  }

  std::thread thread_;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> received_;
};

int usage() {
  WriteStdout("usage: companion --server ID [--reply ID] [--type N] [--timeout MS] MESSAGE...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring server, reply;
  ULONG_PTR type = 1;
  UINT timeoutMs = 10000;
  std::vector<std::string> messages;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--server" && hasValue) {
      server = argv[++i];
    } else if (arg == L"--reply" && hasValue) {
      reply = argv[++i];
    } else if (arg == L"--type" && hasValue) {
      type = std::wcstoull(argv[++i], nullptr, 10);
    } else if (arg == L"--timeout" && hasValue) {
      timeoutMs = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 10));
    } else {
      std::string bytes = Utf8OfWide(arg);
      if (bytes.rfind("hex:", 0) == 0) {
        std::string raw;
        if (!fromHex(bytes.substr(4), raw)) return usage();
        bytes = raw;
      }
      messages.push_back(bytes);
    }
  }
  if (server.empty()) return usage();

  ReplyWindow replyWindow;
  if (!reply.empty() && !replyWindow.start(reply)) {
    WriteStdout("cannot create the reply window: " + std::to_string(::GetLastError()) + "\n");
    return 2;
  }
  for (std::string& payload : messages) {
    std::string line;
    const HWND window = ::FindWindowW(kWindowClass, server.c_str());
    if (window == nullptr) {
      line = "result=none";
    } else {
      COPYDATASTRUCT data{};
      data.dwData = type;
      data.cbData = static_cast<DWORD>(payload.size());
      data.lpData = payload.empty() ? nullptr : payload.data();
      DWORD_PTR result = 0;
      if (::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                timeoutMs, &result) == 0)
        line = "result=timeout";
      else
        line = "result=" + std::to_string(result);
    }
    line += " replies=";
    const std::vector<std::string> replies = replyWindow.take();
    for (size_t i = 0; i < replies.size(); ++i) line += (i ? "|" : "") + printable(replies[i]);
    WriteStdout(line + "\n");
  }
  return 0;
}
