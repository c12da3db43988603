// The Qt entry of the daemon: the application object, then the start-up
// order every front end shares (RunDaemon).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "qt_view/application.h"
#include "qt_view/qt_front_end.h"
#include "window_logic/daemon_start.h"
#include "window_logic/daemon_usage.h"

namespace {

// Whether Qt's window system can start: without one it aborts the process
// (a core dump) from the application object's constructor.
bool hasDisplay() {
  const std::string qpa = platform::environmentVariable("QT_QPA_PLATFORM");
  const bool x11 = !platform::environmentVariable("DISPLAY").empty();
  const bool wayland = !platform::environmentVariable("WAYLAND_DISPLAY").empty();
  if (qpa.empty()) return x11 || wayland;
  if (qpa.rfind("xcb", 0) == 0) return x11;
  if (qpa.rfind("wayland", 0) == 0) return wayland;
  return true;  // offscreen, vnc, eglfs...: no display server to reach
}

}  // namespace

int main(int argc, char* argv[]) {
  // Taken before the GUI platform removes its own options from argv.
  const std::vector<std::string> commandLine = CommandLineItems(argc, argv);
  if (IsUsageRequest(std::vector<std::string>(commandLine.begin() + 1, commandLine.end()))) {
    const std::string usage = DaemonUsage();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (!hasDisplay()) {
    std::fprintf(stderr,
                 "maintd: no display to show the window on (DISPLAY is not set); "
                 "QT_QPA_PLATFORM=offscreen runs it without one\n");
    return 1;
  }
  TApplication app(argc, argv);
  TQtFrontEnd frontEnd(app);
  return RunDaemon(frontEnd, commandLine);
}
