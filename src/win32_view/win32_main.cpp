// Entry of maintd.exe, the daemon's Windows program: the command line in
// UTF-8, then the start-up order every front end shares.
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/win32/wide_text.h"
#include "win32_view/win32_front_end.h"
#include "window_logic/daemon_start.h"
#include "window_logic/daemon_usage.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A later start was begun by the user and may bring a window to the
  // front; it passes that right on to the running copy, whose window it
  // asks to show.
  ::AllowSetForegroundWindow(ASFW_ANY);

  std::vector<std::string> arguments = platform::commandLineArguments(0, nullptr);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A GUI program has no console to print to: the usage in a box.
  if (IsUsageRequest(
          std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()))) {
    ::MessageBoxW(nullptr, platform::win32::toWide(DaemonUsage()).c_str(), L"maintd",
                  MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  try {
    TWin32FrontEnd frontEnd;
    return RunDaemon(frontEnd, CommandLineItems(static_cast<int>(arguments.size()), argv.data()));
  } catch (const std::exception& e) {
    // Only the window's thread can fail here, before anything else exists.
    ::MessageBoxW(nullptr, platform::win32::toWide(e.what()).c_str(), L"maintd", MB_OK | MB_ICONERROR);
    return 1;
  }
}
