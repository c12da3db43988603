/*
 * Compares whole arguments with the two help spellings, in any position, and builds the fixed help
 * text. Neither function prints or exits; both are left to the caller.
 */
#include "window_logic/daemon_usage.h"

bool IsUsageRequest(const std::vector<std::string>& arguments) {
  for (const std::string& a : arguments)
    if (a == "-h" || a == "--help") return true;
  return false;
}

std::string DaemonUsage() {
  return "usage: maintd [-admin]\n"
         "Starts the maintenance daemon hidden in the notification area. When a copy\n"
         "runs already for this user, it shows that copy's window instead.\n"
         "  -admin       also show the administrator panel (also on a running copy)\n"
         "  -h, --help   print this text and end\n";
}
