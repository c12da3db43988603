#pragma once

#include <chrono>
#include <string>

// Puts a downloaded build of the daemon in place of the installed one: waits
// until the daemon at target has ended (its single-instance lock in the
// user's temporary directory is free), replaces target with newBuild
// atomically, keeping target's permissions, and starts target again.
struct SwapRequest {
  std::string newBuild;
  std::string target;
  std::string lockDir;  // the daemon's exchange directory; "" for the user's temporary directory
  std::chrono::milliseconds waitForExit{std::chrono::seconds(60)};
  std::chrono::milliseconds waitForReplace{std::chrono::seconds(30)};
};

// Returns "" on success, else what went wrong; target is then unchanged.
std::string SwapAndRestart(const SwapRequest& request);
