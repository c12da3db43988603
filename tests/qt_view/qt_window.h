#pragma once

#include <string>
#include <vector>

#include "qt_view/qt_main_window.h"
#include "qt_view/qt_window_thread.h"
#include "window_logic/main_window_controller.h"

namespace testsupport {

// The Qt window with its logic on Qt's event loop, created as the daemon
// creates it (its store and control channel those of the test environment).
template <class View = TQtMainWindow>
struct QtWindowOf {
  explicit QtWindowOf(TSingleInstanceGuard* guard = nullptr, std::vector<std::string> arguments = {})
      : logic(view, thread, guard, nullptr, std::move(arguments)) {
    view.Connect(&logic);
  }
  ~QtWindowOf() { view.Connect(nullptr); }
  QtWindowOf(const QtWindowOf&) = delete;
  QtWindowOf& operator=(const QtWindowOf&) = delete;

  TQtWindowThread thread;
  View view;
  TMainWindowController logic;  // last: goes first
};
using QtWindow = QtWindowOf<>;

}  // namespace testsupport
