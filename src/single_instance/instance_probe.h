#pragma once

#include <string>

#include "platform/exclusive_hold.h"

// Whether a copy of the program executableFileName runs for this user: its
// single-instance guard holds the lock file in exchangeDir (empty: the
// user's temporary directory, as the guard itself chooses it). Takes no
// lock and creates no file, so a copy starting meanwhile is not disturbed.
platform::HoldState ProbeRunningInstance(const std::string& executableFileName, std::string exchangeDir,
                                         std::string* error);
