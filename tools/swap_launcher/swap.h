#pragma once

#include <chrono>
#include <string>

class TAppConfig;

// Puts a downloaded build of the daemon in place of the installed one and
// makes sure the user is never left without a working daemon:
//  1. waits until the daemon at target has ended (its single-instance lock
//     in the user's temporary directory is free);
//  2. keeps the old program beside target (target + ".old"), replaces
//     target with newBuild atomically, keeping target's permissions, and
//     removes target's .version file;
//  3. starts target and waits until it holds the single-instance lock and
//     has written its .version file naming expectedVersion (any version
//     when "");
//  4. when it ends before that, or the bound passes, puts the old program
//     back, starts it, writes an error record to the backup log and records
//     expectedVersion as rolled back, so the daemon does not try it again.
struct SwapRequest {
  std::string newBuild;
  std::string target;
  std::string expectedVersion;
  std::string lockDir;  // the daemon's exchange directory; "" for the user's temporary directory
  std::string dataDir;  // the backup log's folder; "" for the user's data folder
  std::chrono::milliseconds waitForExit{std::chrono::seconds(60)};
  std::chrono::milliseconds waitForReplace{std::chrono::seconds(30)};
  std::chrono::milliseconds waitForConfirm{DefaultUpgradeConfirmTimeout()};

  static constexpr std::chrono::seconds DefaultUpgradeConfirmTimeout() { return std::chrono::seconds(30); }
};

enum class SwapOutcome {
  Upgraded,    // the new build runs
  RolledBack,  // the new build did not come up; the old one runs again
  Failed,      // nothing was changed (or the old program could not be restarted)
};

struct SwapResult {
  SwapOutcome outcome = SwapOutcome::Failed;
  std::string error;  // why, unless Upgraded
};

SwapResult SwapAndRestart(const SwapRequest& request);

// The configuration entry that bounds how long the new build has to come up,
// in whole seconds from 1 to 600 (slow computers); the default otherwise,
// also when config is null.
inline constexpr const char* UpgradeConfirmEntry = "UpgradeConfirmSeconds";
std::chrono::milliseconds UpgradeConfirmTimeout(const TAppConfig* config);

// The text of the backup-log record of a rollback.
std::string RollbackLogText(const std::string& version);
