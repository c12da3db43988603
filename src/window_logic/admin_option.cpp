/*
 * Searches for an exact or a prefix match; rfind at 0 rejects "x--admin=1".
 */
#include "window_logic/admin_option.h"

#include <algorithm>

bool HasAdminOption(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) {
    return a == "-admin" || a == "--admin" || a.rfind("--admin=", 0) == 0;
  });
}
