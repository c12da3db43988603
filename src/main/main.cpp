// The Qt entry of the daemon: the application object, then the start-up
// order every front end shares (RunDaemon).

#include <string>
#include <vector>

#include "daemon_main/application.h"
#include "daemon_main/qt_front_end.h"
#include "window_logic/daemon_start.h"

int main(int argc, char* argv[]) {
  // Taken before the GUI platform removes its own options from argv.
  const std::vector<std::string> commandLine = CommandLineItems(argc, argv);
  TApplication app(argc, argv);
  TQtFrontEnd frontEnd(app);
  return RunDaemon(frontEnd, commandLine);
}
