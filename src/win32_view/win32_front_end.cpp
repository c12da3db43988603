#include "win32_view/win32_front_end.h"

#include <windows.h>

#include "app_def/app_def.h"
#include "platform/win32/wide_text.h"
#include "win32_view/win32_main_window.h"
#include "win32_view/win32_window_thread.h"

namespace {

void showErrorBox(const std::string& text) {
  ::MessageBoxW(nullptr, platform::win32::toWide(text).c_str(), platform::win32::toWide(AppTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

TWin32FrontEnd::TWin32FrontEnd() : thread_(std::make_unique<TWin32WindowThread>(showErrorBox)) {}

TWin32FrontEnd::~TWin32FrontEnd() {
  window_.reset();
}

bool TWin32FrontEnd::InstallTermination(std::function<void()> onRequest, std::string* error) {
  onTermination_ = std::move(onRequest);
  // The system's requests come on other threads (console control, the
  // session's end): they post their turn to this thread's loop.
  TWin32WindowThread* const thread = thread_.get();
  termination_.setNotify([this, thread] { thread->Post([this] { TakeTerminationRequest(); }); });
  return termination_.install(error);
}

void TWin32FrontEnd::TakeTerminationRequest() {
  if (termination_.takeRequest() && onTermination_) onTermination_();
}

void TWin32FrontEnd::EndMessageLoops() {
  loopsEnded_ = true;
  // A modal loop (a message box) ends on WM_QUIT and posts it again for the
  // loop around it.
  ::PostQuitMessage(0);
}

IWindowThread& TWin32FrontEnd::WindowThread() {
  return *thread_;
}

IMainView& TWin32FrontEnd::CreateMainView() {
  window_ = std::make_unique<TWin32MainWindow>();
  return *window_;
}

void TWin32FrontEnd::ConnectMainView(TMainWindowController* controller) {
  if (window_) window_->SetController(controller);
}

void TWin32FrontEnd::DestroyMainView() {
  window_.reset();
}

int TWin32FrontEnd::RunMessageLoop() {
  if (loopsEnded_) return 0;
  MSG message;
  BOOL got;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) > 0) {
    // F5, Tab and the arrow keys of the window.
    if (window_ && window_->TranslateKeyboard(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void TWin32FrontEnd::ShowStartupError(const std::string& text) {
  showErrorBox(text);
}
