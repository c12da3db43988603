#pragma once

#include <chrono>

class TAppConfig;

// The configuration entry that bounds each git command of a plan run, in
// whole minutes (for slow links or huge folders).
inline constexpr const char* GitCommandTimeoutEntry = "GitCommandTimeoutMinutes";

// The bound given by config's entry when it holds a whole number of minutes
// from 1 to 10080 (a week); DefaultShellCommandTimeout otherwise, also when
// config is null.
std::chrono::milliseconds GitCommandTimeout(const TAppConfig* config);
