#pragma once

#include <string>
#include <vector>

// True when the arguments (without the program name) ask for the usage text
// ("-h" or "--help"): the entry prints it and ends instead of starting or
// showing the running copy.
bool IsUsageRequest(const std::vector<std::string>& arguments);

// The daemon's usage text, lines ending in "\n".
std::string DaemonUsage();
