#include "qt_view/qt_front_end.h"

#include "qt_view/application.h"
#include "qt_view/qt_main_window.h"

TQtFrontEnd::TQtFrontEnd(TApplication& app) : app_(app) {
  // No application display name: the platform would append it to the
  // window caption, which must read exactly as MainWindowCaption().
  // The window and the tray menu come and go; only termination ends the loop.
  QApplication::setQuitOnLastWindowClosed(false);
}

TQtFrontEnd::~TQtFrontEnd() = default;

bool TQtFrontEnd::InstallTermination(std::function<void()> onRequest, std::string* error) {
  QObject::connect(&termination_, &TTerminationWatcher::requested, std::move(onRequest));
  return termination_.Install(error);
}

void TQtFrontEnd::TakeTerminationRequest() {
  termination_.takeRequest();
}

void TQtFrontEnd::EndMessageLoops() {
  // Also ends nested loops (an error box), and one started later returns at once.
  QCoreApplication::exit(0);
}

IMainView& TQtFrontEnd::CreateMainView() {
  window_ = std::make_unique<TQtMainWindow>();
  return *window_;
}

void TQtFrontEnd::ConnectMainView(TMainWindowController* controller) {
  if (window_) window_->Connect(controller);
}

void TQtFrontEnd::DestroyMainView() {
  window_.reset();
}

int TQtFrontEnd::RunMessageLoop() {
  return app_.exec();
}

void TQtFrontEnd::ShowStartupError(const std::string& text) {
  TApplication::ShowException(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
