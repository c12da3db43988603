#pragma once

#include <string>
#include <vector>

// True when the arguments (without the program name) hold the administrator
// option: -admin, --admin, or --admin= followed by anything. Case matters.
bool HasAdminOption(const std::vector<std::string>& arguments);
