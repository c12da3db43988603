#pragma once

#include <string_view>

// A tiny hook for benchmarks and process tests: when the environment variable
// MAINTD_EVENT_LOG names a file, the daemon appends one line
// "<event> <milliseconds since the Unix epoch>" for each of these events:
//   ready  - the message loop runs, the window is hidden and polling
//   shown  - ShowFromOtherInstance ran
//   exit   - the message loop ended
// Without the variable nothing is written.
void TraceEvent(std::string_view event);
