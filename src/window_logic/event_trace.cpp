/*
 * Opens, appends to and closes the file on each call, so nothing is kept between events. A file
 * that cannot be opened is ignored silently.
 */
#include "window_logic/event_trace.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

void TraceEvent(std::string_view event) {
  const char* path = std::getenv("MAINTD_EVENT_LOG");
  if (path == nullptr || *path == '\0') return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  std::ofstream out(path, std::ios::app);
  out << event << ' ' << now.count() << '\n';
}
